#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tide::svc {

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "2026-12-15T02:28:13.123Z"
std::string iso_time(std::int64_t ms);
// Accepts "YYYY-MM-DDTHH:MM:SS" with optional fraction and "Z" or a "+HH:MM"/"-HH:MM" offset.
std::optional<std::int64_t> parse_iso_time(std::string_view text);

}  // namespace tide::svc
