/*
 * Keeps one running instance per user and identifier. claim_single_instance holds an exclusive
 * file lock while it tries to hand this launch to a running instance over a Unix socket in the
 * user's runtime directory. When nobody answers, it removes any stale socket file, binds a new
 * owner-only one and starts PosixInstanceServer. The server's thread accepts connections and
 * checks that the peer is the same user. It then reads a 4-byte little-endian length and that many
 * bytes for decode_launch, hands the result to on_launch and replies "ok". Destroying the server
 * stops its thread and removes the socket file.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/paths.h"
#include "platform/posix/unique_fd.h"
#include "platform/single_instance.h"

namespace tide::platform {
namespace {

// Bounds every send and receive on the socket to a few seconds, so a stalled peer cannot hold the
// accept loop or a forwarding launch forever.
void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a peer that already closed give an error here instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, char* buf, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::recv(fd, buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the peer closed before len bytes arrived, which counts as failure.
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<ForwardedLaunch> read_launch(int fd) {
  unsigned char len_bytes[4];
  if (!read_exact(fd, reinterpret_cast<char*>(len_bytes), 4)) return std::nullopt;
  // The bytes 05 00 00 00 give a length of 5. The top byte is widened first so the shift by 24
  // works in unsigned arithmetic.
  const std::uint32_t len = len_bytes[0] | (len_bytes[1] << 8) | (len_bytes[2] << 16) |
                            (static_cast<std::uint32_t>(len_bytes[3]) << 24);
  // Checked before the body is allocated, so a bogus length cannot make it reserve up to 4 GiB.
  if (len > kMaxLaunchMessage) return std::nullopt;
  std::string body(len, '\0');
  if (!read_exact(fd, body.data(), len)) return std::nullopt;
  return decode_launch(body);
}

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string s = path.string();
  // sun_path must also hold the terminating NUL, so a path exactly as long as the field is
  // refused.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

class PosixInstanceServer final : public InstanceServer {
 public:
  // thread_ is the last member declared, so run() starts only after the descriptor, path and
  // callback are set.
  PosixInstanceServer(int listen_fd, std::filesystem::path path,
                      std::function<void(ForwardedLaunch)> on_launch)
      : fd_(listen_fd),
        path_(std::move(path)),
        on_launch_(std::move(on_launch)),
        thread_([this] { run(); }) {}

  ~PosixInstanceServer() override {
    // Set before the shutdown, so the failing accept in run() sees it and returns.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept
    // Joined before close, so the thread never calls accept on a closed or reused descriptor
    // number.
    thread_.join();
    ::close(fd_);
    std::error_code ec;
    // Errors are ignored; a socket file left behind is unlinked by the next claim.
    std::filesystem::remove(path_, ec);
  }

 private:
  void run() {
    while (!stopping_) {
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // After a shutdown, accept may fail with errors other than EINTR or ECONNABORTED, so
        // stopping_ is checked here too.
        if (stopping_) return;
        // A transient failure (out of descriptors): wait a little rather than spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      // The guard closes the connection on every continue below as well as after the reply.
      posix::UniqueFd guard(conn);
      // Only this user's processes may hand over a command line.
      ucred cred{};
      socklen_t cred_len = sizeof cred;
      // SO_PEERCRED reports the uid of the connecting process.
      if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 ||
          cred.uid != ::getuid())
        continue;
      set_timeouts(conn, 2);
      auto launch = read_launch(conn);
      if (!launch) continue;
      // Handed over before the answer, so that the later launch ends only once we have its request.
      on_launch_(std::move(*launch));
      // A failed reply is ignored; the launch has already been delivered.
      write_all(conn, "ok");
    }
  }

  int fd_;
  std::filesystem::path path_;
  std::function<void(ForwardedLaunch)> on_launch_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// True when a running instance took the launch.
bool try_forward(const sockaddr_un& addr, const ForwardedLaunch& me) {
  // False when there is no socket file, when a stale file refuses the connection, or when no "ok"
  // arrives within the timeout.
  posix::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return false;
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  set_timeouts(s.get(), 2);
  if (!write_all(s.get(), encode_launch(me))) return false;
  char ok[2];
  return read_exact(s.get(), ok, 2) && ok[0] == 'o' && ok[1] == 'k';
}

}  // namespace

InstanceClaim claim_single_instance(std::string_view identifier, const ForwardedLaunch& me,
                                    std::function<void(ForwardedLaunch)> on_launch) {
  InstanceClaim claim;
  const auto dir = user_runtime_dir(identifier);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  const auto sock_path = dir / "instance.sock";
  sockaddr_un addr{};
  if (!make_address(sock_path, addr)) {
    claim.error = "socket path too long: " + sock_path.string();
    return claim;
  }
  // The lock makes check-and-listen one step, so two launches at the same moment cannot both win.
  posix::UniqueFd lock(::open((dir / "instance.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) {
    claim.error = "cannot lock " + (dir / "instance.lock").string() + ": " + std::strerror(errno);
    return claim;
  }
  // The lock is still held here, so only one launch at a time probes the socket and decides.
  if (try_forward(addr, me)) {
    claim.forwarded = true;
    return claim;
  }
  // Nobody answered: a socket file left there belongs to an instance that has gone.
  ::unlink(sock_path.c_str());
  posix::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The umask is process-wide and is narrowed only around bind, so the socket file is created
  // owner-only.
  const mode_t old_mask = ::umask(0077);
  const bool bound =
      listener.get() >= 0 &&
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(listener.get(), 16) != 0) {
    claim.error = "cannot listen on " + sock_path.string() + ": " + std::strerror(errno);
    return claim;
  }
  // Ownership of the listening descriptor passes to the server, which closes it in its destructor.
  const int fd = listener.release();
  claim.server = std::make_unique<PosixInstanceServer>(fd, sock_path, std::move(on_launch));
  // The lock is released only on return, after listening has begun, so a launch waiting on it then
  // finds a live socket to forward to.
  return claim;
}

}  // namespace tide::platform
