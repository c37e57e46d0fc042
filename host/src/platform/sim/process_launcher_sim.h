#pragma once
// Child processes in memory: tests see every launch and play the child's side of its control pipe.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/process_launcher.h"

namespace tide::platform::sim {

class SimPipe final : public ControlPipe {
 public:
  bool write(std::string_view bytes) override;
  std::optional<std::string> read_some() override;
  void close() override;

  // The child's side.
  void child_send(std::string bytes);
  void child_close();
  std::vector<std::string> received()
      const;  // everything written by the host, as one string per write

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> to_host_;
  std::vector<std::string> from_host_;
  bool closed_ = false;
};

class SimProcess final : public LaunchedProcess {
 public:
  SimProcess(int pid, std::shared_ptr<SimPipe> pipe) : pid_(pid), pipe_(std::move(pipe)) {}
  int pid() const override { return pid_; }
  ControlPipe* pipe() override { return pipe_.get(); }
  void terminate() override;
  void wait_exit() override;
  // The child ends by itself.
  void exit();
  bool terminated() const;

 private:
  int pid_;
  std::shared_ptr<SimPipe> pipe_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  bool terminated_ = false;
};

class SimLauncher final : public ProcessLauncher {
 public:
  std::unique_ptr<LaunchedProcess> launch(const LaunchRequest& request,
                                          std::string& error) override;

  struct Launch {
    LaunchRequest request;
    std::shared_ptr<SimPipe> pipe;
    SimProcess* process;  // owned by the caller; valid until it destroys the process
  };
  std::vector<Launch> launches() const;
  std::string fail_with;  // when set, launches fail with this error

 private:
  mutable std::mutex mu_;
  std::vector<Launch> launches_;
};

}  // namespace tide::platform::sim
