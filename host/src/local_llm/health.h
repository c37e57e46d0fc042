#pragma once
// What the host reads from a bridge's /health answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tide::local_llm {

struct HealthRecord {
  std::string status;
  std::optional<std::string> agent_dir;
  std::optional<std::string> mode;
  std::optional<std::string> model;
  std::optional<std::string> error;
  std::optional<std::uint64_t> version;
  std::optional<std::uint64_t> pid;
};

// Counts only a JSON object whose `service` is "corvin-tide-bridge" and whose `status` is a string.
std::optional<HealthRecord> parse_health(std::string_view body);

// GET /health without token, 3-second receive limit; nullopt when the port has no bridge.
std::optional<HealthRecord> probe_health(std::uint16_t port);

}  // namespace tide::local_llm
