#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/loopback_socket.h"

namespace tide::platform {
namespace {

std::string last_error() {
  return std::strerror(errno);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// 2500 ms becomes 2 s and 500000 µs; 0 gives a zero timeval, which for SO_RCVTIMEO and SO_SNDTIMEO
// means no timeout.
timeval to_timeval(std::uint32_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

}  // namespace

// A second call finds -1 and does nothing.
void LoopbackSocket::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

LoopbackSocket LoopbackSocket::connect(std::uint16_t port, std::string& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = last_error();
    return {};
  }
  LoopbackSocket s(fd);
  auto addr = loopback(port);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error = last_error();
    return {};
  }
  no_delay(fd);
  return s;
}

LoopbackSocket LoopbackSocket::listen(std::uint16_t port, std::string& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = last_error();
    return {};
  }
  LoopbackSocket s(fd);
  // Lets a port whose last connection lingers in TIME_WAIT be reused; a port with a live listener
  // still fails to bind.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The backlog of 16 bounds connections waiting for accept.
  auto addr = loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0) {
    error = last_error();
    return {};
  }
  return s;
}

// Returns 0 when closed or when the lookup fails; after listening on port 0 it gives the port the
// system chose.
std::uint16_t LoopbackSocket::local_port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (handle_ < 0 ||
      ::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 0;
  return ntohs(a.sin_port);
}

std::optional<std::string> LoopbackSocket::set_timeouts(std::uint32_t recv_ms,
                                                        std::uint32_t send_ms) {
  auto r = to_timeval(recv_ms);
  auto s = to_timeval(send_ms);
  const int fd = static_cast<int>(handle_);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s) != 0)
    return last_error();
  return std::nullopt;
}

// Reads the flags first so only O_NONBLOCK changes.
std::optional<std::string> LoopbackSocket::set_nonblocking(bool on) {
  const int fd = static_cast<int>(handle_);
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return last_error();
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) != 0) return last_error();
  return std::nullopt;
}

// send may take only part of the data, so the rest is sent again; MSG_NOSIGNAL turns a closed peer
// into an error return instead of SIGPIPE.
std::optional<std::string> LoopbackSocket::send_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(static_cast<int>(handle_), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// A zero-byte read means the peer closed; only one read is made, so ok may carry less than the
// buffer holds.
LoopbackSocket::Received LoopbackSocket::receive(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(handle_), buffer.data(), buffer.size(), 0);
    if (n > 0) return {Status::ok, static_cast<std::size_t>(n), {}};
    if (n == 0) return {Status::closed, 0, {}};
    if (errno == EINTR) continue;
    return {Status::failed, 0, last_error()};
  }
}

LoopbackSocket LoopbackSocket::accept(Received& outcome) {
  for (;;) {
    int fd = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      no_delay(fd);
      outcome = {Status::ok, 0, {}};
      return LoopbackSocket(fd);
    }
    if (errno == EINTR) continue;
    // Only a nonblocking listener reports would_block; the returned socket is then empty.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      outcome = {Status::would_block, 0, {}};
    } else {
      outcome = {Status::failed, 0, last_error()};
    }
    return {};
  }
}

}  // namespace tide::platform
