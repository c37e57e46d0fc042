/*
 * Builds the pieces of a share's sound answer: comma-joined decimal pid lists, the single
 * space-separated key=value console line, and the fixed answer for a share that did not ask for
 * sound.
 */
#include "capture/audio/audio_answer.h"

namespace tide::capture::audio {

std::string join_pids(std::span<const std::uint32_t> pids) {
  std::string out;
  for (const auto pid : pids) {
    if (!out.empty()) out += ',';
    out += std::to_string(pid);
  }
  return out;
}

std::string audio_log_line(const LogFields& f) {
  std::string line = "ct-share-audio: path=";
  line.append(f.path);
  line += " reason=";
  line.append(f.reason);
  line += " mode=";
  line.append(f.mode);
  // self is always printed, while target, covered and webview print as empty values when unset,
  // giving for example "exclude_pid= covered=".
  line += " exclude_pid=" + f.target + " covered=" + f.covered + " webview=" + f.webview +
          " self=" + std::to_string(f.self);
  if (!f.error.empty()) {
    // The page prints one console line per share.
    line += " error=";
    for (const char c : f.error) line += (c == '\r' || c == '\n') ? ' ' : c;
  }
  return line;
}

AudioAnswer audio_off(std::uint32_t own_pid) {
  LogFields log;
  log.path = "off";
  log.reason = "disabled";
  log.self = own_pid;
  return {false, "off", audio_log_line(log)};
}

}  // namespace tide::capture::audio
