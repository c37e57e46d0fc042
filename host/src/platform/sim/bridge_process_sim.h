#pragma once
// In-memory bridge processes for tests: records what would have been started or killed.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/bridge_process.h"

namespace tide::platform::sim {

class SimBridgeProcesses final : public BridgeProcesses {
 public:
  struct Child {
    std::uint32_t pid;
    std::atomic<bool> exited{false};
  };

  std::unique_ptr<DetachedChild> start(const DetachedSpawn& spawn, std::string& error) override;
  void kill_bridge(std::uint32_t pid) override;

  // When set, every start fails with this text.
  void fail_starts_with(std::optional<std::string> error);
  std::vector<DetachedSpawn> spawns() const;
  std::vector<std::uint32_t> kills() const;
  // The child of the n-th start (0-based); tests mark it exited.
  std::shared_ptr<Child> child(std::size_t n) const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> fail_;
  std::vector<DetachedSpawn> spawns_;
  std::vector<std::shared_ptr<Child>> children_;
  std::vector<std::uint32_t> kills_;
};

}  // namespace tide::platform::sim
