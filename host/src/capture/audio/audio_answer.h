#pragma once
// What a share start tells the page about its sound: whether it runs, one status word and one
// console line that says why.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tide::capture::audio {

inline constexpr std::string_view kExcludeMode = "EXCLUDE_TARGET_PROCESS_TREE";

struct AudioAnswer {
  bool running = false;  // `audio` of the start result: true exactly when status is "ok"
  std::string status;    // "off", "exclude", "failed" or "ok"
  std::string log;       // `audio_log`
};

// "a,b,c" in decimal, no spaces; empty for an empty list.
std::string join_pids(std::span<const std::uint32_t> pids);

struct LogFields {
  std::string_view path;
  std::string_view reason;
  std::string_view mode;
  std::string target;  // decimal, or empty
  std::string covered;
  std::string webview;
  std::uint32_t self = 0;
  std::string_view error;  // appended only when not empty, with line breaks made spaces
};

std::string audio_log_line(const LogFields& fields);

// A share that did not ask for sound.
AudioAnswer audio_off(std::uint32_t own_pid);

}  // namespace tide::capture::audio
