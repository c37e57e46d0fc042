#pragma once
// Starting and ending the local assistant's bridge: a child that runs detached (no console window,
// standard streams connected to nothing, not waited for) and outlives the host.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tide::platform {

struct DetachedSpawn {
  // A path, or a bare name that the system resolves through the search path.
  std::string program;
  std::vector<std::string> args;
  // Added to (or replacing in) the host's own environment.
  std::vector<std::pair<std::string, std::string>> env;
};

// The host's handle on a started child. Dropping it closes the handle; the child keeps running.
class DetachedChild {
 public:
  virtual ~DetachedChild() = default;
  virtual bool has_exited() = 0;
  virtual std::uint32_t pid() const = 0;
};

class BridgeProcesses {
 public:
  virtual ~BridgeProcesses() = default;
  // nullptr with `error` set (the system's text) when the program cannot be started.
  virtual std::unique_ptr<DetachedChild> start(const DetachedSpawn& spawn, std::string& error) = 0;
  // Forcefully ends an outdated bridge of ours; failures are ignored. Processes that are not a
  // bridge script, and the host itself, are never touched.
  virtual void kill_bridge(std::uint32_t pid) = 0;
};

// The running system's implementation.
std::unique_ptr<BridgeProcesses> make_system_bridge_processes();

}  // namespace tide::platform
