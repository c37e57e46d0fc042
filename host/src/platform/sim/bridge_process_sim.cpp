/*
 * Simulates starting and killing detached bridge processes. `start` either fails with the scripted
 * text or records the spawn and returns a child that shares its state with this tracker, so a kill
 * marks the child exited and the returned object reports it. One mutex guards every list.
 */
#include "platform/sim/bridge_process_sim.h"

namespace tide::platform::sim {
namespace {

class SimChild final : public DetachedChild {
 public:
  explicit SimChild(std::shared_ptr<SimBridgeProcesses::Child> c) : c_(std::move(c)) {}
  // Reads the shared flag, so a kill or a test writing through `child(n)` shows up here.
  bool has_exited() override { return c_->exited; }
  std::uint32_t pid() const override { return c_->pid; }

 private:
  std::shared_ptr<SimBridgeProcesses::Child> c_;
};

}  // namespace

std::unique_ptr<DetachedChild> SimBridgeProcesses::start(const DetachedSpawn& spawn,
                                                         std::string& error) {
  std::lock_guard lock(mu_);
  if (fail_) {
    error = *fail_;
    return nullptr;
  }
  spawns_.push_back(spawn);
  auto c = std::make_shared<Child>();
  // Pids count up from 40000 in start order, so the third successful start gets 40002; failed
  // starts take no pid.
  c->pid = 40000 + static_cast<std::uint32_t>(children_.size());
  children_.push_back(c);
  return std::make_unique<SimChild>(c);
}

void SimBridgeProcesses::kill_bridge(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  kills_.push_back(pid);
  // The kill is logged even when no child has that pid.
  for (auto& c : children_)
    if (c->pid == pid) c->exited = true;
}

void SimBridgeProcesses::fail_starts_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  fail_ = std::move(error);
}

std::vector<DetachedSpawn> SimBridgeProcesses::spawns() const {
  std::lock_guard lock(mu_);
  return spawns_;
}

std::vector<std::uint32_t> SimBridgeProcesses::kills() const {
  std::lock_guard lock(mu_);
  return kills_;
}

std::shared_ptr<SimBridgeProcesses::Child> SimBridgeProcesses::child(std::size_t n) const {
  std::lock_guard lock(mu_);
  // An out-of-range n gives null instead of throwing.
  return n < children_.size() ? children_[n] : nullptr;
}

}  // namespace tide::platform::sim
