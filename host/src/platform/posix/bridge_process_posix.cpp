#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "platform/bridge_process.h"

extern char** environ;

namespace tide::platform {
namespace {

class PosixChild final : public DetachedChild {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override {
    // The child outlives this handle; someone has to collect its exit status when it ends, or it
    // stays behind as a zombie for the life of the host.
    if (!has_exited()) std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
  }
  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;
  bool has_exited() override {
    if (exited_) return true;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) exited_ = true;
    return exited_;
  }
  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_;
  bool exited_ = false;
};

// Only a process whose command line names the bridge script may be killed: the pid comes from an
// answer on a local port that any program could have sent.
bool is_bridge_process(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  if (!in) return false;
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return cmdline.find("corvin_bridge") != std::string::npos;
}

class PosixBridgeProcesses final : public BridgeProcesses {
 public:
  std::unique_ptr<DetachedChild> start(const DetachedSpawn& spawn, std::string& error) override {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    for (const auto& [k, v] : spawn.env) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings{spawn.program};
    argv_strings.insert(argv_strings.end(), spawn.args.begin(), spawn.args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: the bridge must not end with the host's terminal or process group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, spawn.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      error = std::strerror(rc);
      return nullptr;
    }
    return std::make_unique<PosixChild>(pid);
  }

  void kill_bridge(std::uint32_t pid) override {
    if (pid == 0 || pid == static_cast<std::uint32_t>(::getpid()) || !is_bridge_process(pid))
      return;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Reap it if it was our own child; harmless otherwise.
    ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
  }
};

}  // namespace

std::unique_ptr<BridgeProcesses> make_system_bridge_processes() {
  return std::make_unique<PosixBridgeProcesses>();
}

}  // namespace tide::platform
