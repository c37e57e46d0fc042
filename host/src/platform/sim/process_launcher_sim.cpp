/*
 * Simulates launched children and their control pipes using mutexes and condition variables.
 * `launch` records each request and returns a process whose pipe, if one was requested, the test
 * also holds. The host's writes go into a log, and `read_some` blocks until the child side sends
 * or closes. Ending the process, whether by exit or terminate, closes the pipe and wakes
 * `wait_exit`.
 */
#include "platform/sim/process_launcher_sim.h"

namespace tide::platform::sim {

bool SimPipe::write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  // Writes after close are refused and not logged.
  if (closed_) return false;
  from_host_.emplace_back(bytes);
  return true;
}

std::optional<std::string> SimPipe::read_some() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !to_host_.empty(); });
  // Queued data is still delivered after close; nullopt comes only once the queue is empty and the
  // pipe is closed.
  if (to_host_.empty()) return std::nullopt;
  auto s = std::move(to_host_.front());
  to_host_.pop_front();
  return s;
}

void SimPipe::close() {
  child_close();
}

void SimPipe::child_send(std::string bytes) {
  std::lock_guard lock(mu_);
  // Sends after close are dropped.
  if (closed_) return;
  to_host_.push_back(std::move(bytes));
  cv_.notify_all();
}

void SimPipe::child_close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

std::vector<std::string> SimPipe::received() const {
  std::lock_guard lock(mu_);
  return from_host_;
}

void SimProcess::terminate() {
  {
    std::lock_guard lock(mu_);
    terminated_ = true;
  }
  exit();
}

void SimProcess::exit() {
  // The pipe is closed before `ended_` is set, so by the time `wait_exit` returns, blocked readers
  // have already been released.
  if (pipe_) pipe_->child_close();
  std::lock_guard lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

void SimProcess::wait_exit() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ended_; });
}

bool SimProcess::terminated() const {
  std::lock_guard lock(mu_);
  return terminated_;
}

std::unique_ptr<LaunchedProcess> SimLauncher::launch(const LaunchRequest& request,
                                                     std::string& error) {
  std::lock_guard lock(mu_);
  if (!fail_with.empty()) {
    error = fail_with;
    return nullptr;
  }
  auto pipe = request.control_pipe ? std::make_shared<SimPipe>() : nullptr;
  // Pids are 1000 plus the number of earlier successful launches, so the second launch gets 1001.
  auto process = std::make_unique<SimProcess>(static_cast<int>(1000 + launches_.size()), pipe);
  launches_.push_back({request, pipe, process.get()});
  return process;
}

std::vector<SimLauncher::Launch> SimLauncher::launches() const {
  std::lock_guard lock(mu_);
  return launches_;
}

}  // namespace tide::platform::sim
