#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/environment.h"
#include "platform/posix/unique_fd.h"
#include "platform/process_launcher.h"

namespace tide::platform {
namespace {

class PosixPipe final : public ControlPipe {
 public:
  PosixPipe(posix::UniqueFd to_child, posix::UniqueFd from_child)
      : to_(std::move(to_child)), from_(std::move(from_child)) {}
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(to_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  std::optional<std::string> read_some() override {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(from_.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      return std::string(buf, static_cast<std::size_t>(n));
    }
  }
  void close() override {
    // shutdown() would not wake a reader of a pipe; the reading end is a socket for that reason.
    ::shutdown(from_.get(), SHUT_RDWR);
    ::shutdown(to_.get(), SHUT_RDWR);
  }

 private:
  posix::UniqueFd to_;
  posix::UniqueFd from_;
};

class PosixProcess final : public LaunchedProcess {
 public:
  PosixProcess(pid_t pid, std::unique_ptr<PosixPipe> pipe) : pid_(pid), pipe_(std::move(pipe)) {}
  ~PosixProcess() override { terminate(); }
  int pid() const override { return pid_; }
  ControlPipe* pipe() override { return pipe_.get(); }
  void wait_exit() override {
    // Polls rather than blocking in waitpid, which would race with terminate() for the status.
    while (pid_.load() > 0 && ::kill(pid_.load(), 0) == 0) {
      int st = 0;
      const pid_t p = pid_.load();
      if (p > 0 && ::waitpid(p, &st, WNOHANG) == p) {
        pid_.store(-1);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  void terminate() override {
    if (pid_ <= 0) return;
    if (pipe_) pipe_->close();
    // The browser leads its own process group; its helpers go with it.
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::atomic<pid_t> pid_;
  std::unique_ptr<PosixPipe> pipe_;
};

class PosixLauncher final : public ProcessLauncher {
 public:
  std::unique_ptr<LaunchedProcess> launch(const LaunchRequest& req, std::string& error) override {
    // Socket pairs rather than pipes so that close() can wake a blocked reader.
    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    if (req.control_pipe) {
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_child) != 0 ||
          ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, from_child) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return nullptr;
      }
    }
    posix::UniqueFd our_write(to_child[0]), child_read(to_child[1]), our_read(from_child[0]),
        child_write(from_child[1]);

    // Opened before the fork: the child may only make async-signal-safe calls.
    posix::UniqueFd output;
    if (!req.output_path.empty()) {
      output = posix::UniqueFd(::open(
          req.output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!output.valid()) {
        error = "cannot open " + req.output_path + ": " + std::strerror(errno);
        return nullptr;
      }
    }

    std::vector<std::string> argv_s;
    argv_s.push_back(req.program);
    argv_s.insert(argv_s.end(), req.args.begin(), req.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
      error = std::string("fork: ") + std::strerror(errno);
      return nullptr;
    }
    if (pid == 0) {
      // Child: only async-signal-safe calls from here on.
      ::setpgid(0, 0);
      // First, while the output may still sit on 3 or 4 where the control pipe goes.
      if (output.valid() && (::dup2(output.get(), 1) < 0 || ::dup2(output.get(), 2) < 0))
        ::_exit(127);
      if (req.control_pipe) {
        // Move the ends out of the way first, in case they already sit on 3 or 4.
        const int r = ::fcntl(child_read.get(), F_DUPFD_CLOEXEC, 10);
        const int w = ::fcntl(child_write.get(), F_DUPFD_CLOEXEC, 10);
        if (r < 0 || w < 0 || ::dup2(r, 3) < 0 || ::dup2(w, 4) < 0) ::_exit(127);
      }
      const int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) ::dup2(devnull, 0);
      // Nothing else of ours may live on in the browser: a listening socket held by it would make a
      // later launch of the program believe that an instance still runs.
      const unsigned first = req.control_pipe ? 5 : 3;
      if (::close_range(first, ~0U, 0) != 0)
        for (int fd = static_cast<int>(first); fd < 4096; ++fd) ::close(fd);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    child_read.reset();
    child_write.reset();
    std::unique_ptr<PosixPipe> pipe;
    if (req.control_pipe)
      pipe = std::make_unique<PosixPipe>(std::move(our_write), std::move(our_read));
    return std::make_unique<PosixProcess>(pid, std::move(pipe));
  }
};

}  // namespace

std::unique_ptr<ProcessLauncher> make_process_launcher() {
  return std::make_unique<PosixLauncher>();
}

std::optional<std::string> find_browser() {
  if (auto b = get_env("TIDE_BROWSER"); b && !b->empty()) return *b;
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome",
                        "/usr/bin/google-chrome-stable", "/usr/bin/microsoft-edge"}) {
    if (::access(p, X_OK) == 0) return std::string(p);
  }
  return std::nullopt;
}

bool running_as_root() {
  return ::geteuid() == 0;
}

}  // namespace tide::platform
