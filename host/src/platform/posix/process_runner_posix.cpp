// Child processes through posix_spawnp (search path), standard input and error on /dev/null,
// standard output collected through a pipe until the child closes it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/posix/backends_posix.h"
#include "platform/posix/unique_fd.h"
#include "platform/process_runner.h"

// The current environment, passed to each child unchanged.
extern char** environ;

namespace tide::platform::posix {
namespace {

// Owns posix_spawn file actions, destroying them only when init succeeded.
class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&a_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&a_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_{};
  bool ok_ = false;
};

class PosixProcessRunner final : public ProcessRunner {
 public:
  std::optional<ProcessOutput> run(std::string_view program,
                                   std::span<const std::string> args) override {
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child; the dup2 action below still gives it the write
    // end as standard output, since dup2 clears close-on-exec on the copy.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix::UniqueFd read_end(fds[0]);
    posix::UniqueFd write_end(fds[1]);

    SpawnActions actions;
    if (!actions.ok()) return std::nullopt;
    if (::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1) != 0 ||
        ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0)
      return std::nullopt;

    // argv[0] is the program name as given; posix_spawnp searches PATH for it.
    const std::string prog(program);
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(prog);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The char pointers stay valid because owned is not resized after this.
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (::posix_spawnp(&pid, prog.c_str(), actions.get(), nullptr, argv.data(), environ) != 0)
      return std::nullopt;
    // Our copy of the write end must close, or read would never see end of file after the child
    // exits.
    write_end.reset();

    ProcessOutput out;
    char buf[16384];
    bool read_failed = false;
    for (;;) {
      const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
      if (n > 0) {
        out.stdout_bytes.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        read_failed = true;
        break;
      }
    }
    read_end.reset();
    int status = 0;
    // Waits even after a read error, so no zombie is left; EINTR repeats the wait.
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return std::nullopt;
    }
    if (read_failed) return std::nullopt;
    // exit(3) gives 3 and death by SIGKILL (9) gives 137; any other status gives 128.
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status)
                                      : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return out;
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_process_runner() {
  return std::make_unique<PosixProcessRunner>();
}

}  // namespace tide::platform::posix
