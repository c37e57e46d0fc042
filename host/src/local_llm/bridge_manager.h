#pragma once
// Finds, reuses, replaces, starts and waits for the bridge process that serves the local agent.
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_llm/health.h"
#include "local_llm/token.h"
#include "platform/bridge_process.h"

namespace tide::local_llm {

struct BridgeSettings {
  std::filesystem::path data_folder;
  std::string_view script;  // the built-in bridge script, written out byte for byte
  std::uint16_t first_port = 18790;
  std::uint16_t port_count = 10;
  // Interpreter choice: Windows looks for pythonw.exe in LOCALAPPDATA and the agent's virtual
  // environments; elsewhere the agent's venv/bin/python3, then python3 from the search path.
  bool windows_layout = false;
  std::optional<std::string> local_app_data;
  std::chrono::milliseconds ready_timeout{240000};
  std::chrono::milliseconds ready_poll{700};
  std::chrono::milliseconds kill_settle{500};
  RandomSource random = system_random;
};

// The settings of the running system.
BridgeSettings system_bridge_settings();

// The interpreter to start the bridge with: the first candidate that is a regular file, else the
// bare fallback name.
std::string choose_interpreter(bool windows_layout,
                               const std::optional<std::string>& local_app_data,
                               std::string_view agent_dir);

struct Found {
  std::uint16_t port;
  HealthRecord health;
};

struct StartOutcome {
  std::optional<std::uint16_t> port;
  std::string error;
};

struct ReadyOutcome {
  enum class Kind { ready, unavailable, error } kind;
  std::uint16_t port = 0;
  std::string error;
};

class BridgeManager {
 public:
  BridgeManager(BridgeSettings settings, platform::BridgeProcesses& processes);

  // The first port of the range with an up-to-date bridge for this folder; outdated bridges of the
  // folder are killed on the way, other folders' bridges left alone.
  std::optional<Found> probe(std::string_view agent_dir);
  StartOutcome start(std::string_view agent_dir);
  // The status object of corvin_llm_status.
  boost::json::object status(std::string_view agent_dir, bool start_if_stopped);
  ReadyOutcome ensure_ready(std::string_view agent_dir);

  std::string token();
  const BridgeSettings& settings() const { return settings_; }
  std::filesystem::path log_path() const { return settings_.data_folder / "corvin_bridge.log"; }
  std::filesystem::path script_path() const { return settings_.data_folder / "corvin_bridge.py"; }

 private:
  struct Record {
    std::unique_ptr<platform::DetachedChild> child;
    std::string agent_dir;
    std::uint16_t port = 0;
  };

  // The recorded port when the record is for this folder and its child still runs.
  std::optional<std::uint16_t> live_record_port(std::string_view agent_dir);
  bool record_exited_for_port(std::uint16_t port);
  std::optional<std::string> write_script();
  std::optional<std::uint16_t> free_port();
  std::string log_tail();

  BridgeSettings settings_;
  platform::BridgeProcesses& processes_;
  std::mutex start_mu_;
  std::mutex record_mu_;
  std::optional<Record> record_;
};

}  // namespace tide::local_llm
