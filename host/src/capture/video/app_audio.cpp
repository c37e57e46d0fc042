/*
 * Builds the single log line that reports how a share's application sound went, and two fallback
 * answers. audio_off is the answer when no sound was asked for. no_app_audio is an AppAudioStart
 * that always says "off" or "failed" and never starts any sound.
 */
#include "capture/video/app_audio.h"

namespace tide::capture::video {

std::string audio_log_line(std::string_view path, std::string_view reason, std::string_view mode,
                           std::string_view target, std::string_view covered,
                           std::string_view webview, std::uint32_t own_pid,
                           std::string_view error) {
  // For example, audio_off(42) logs "ct-share-audio: path=off reason=disabled mode= exclude_pid=
  // covered= webview= self=42".
  std::string line = "ct-share-audio: path=";
  line.append(path).append(" reason=").append(reason).append(" mode=").append(mode);
  line.append(" exclude_pid=").append(target).append(" covered=").append(covered);
  line.append(" webview=").append(webview).append(" self=").append(std::to_string(own_pid));
  // An empty error leaves the error field out altogether.
  if (!error.empty()) {
    line.append(" error=");
    // Carriage returns and line feeds become spaces, so an error text cannot break the record over
    // several lines.
    for (char c : error) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  return line;
}

AppAudioAnswer audio_off(std::uint32_t own_pid) {
  return {false, "off", audio_log_line("off", "disabled", "", "", "", "", own_pid)};
}

AppAudioStart no_app_audio(std::uint32_t own_pid) {
  return [own_pid](const AppAudioRequest& request) {
    // Not wanted gives the same answer as audio_off; wanted gives "failed" with reason
    // "unsupported".
    if (!request.wanted) return audio_off(own_pid);
    return AppAudioAnswer{false, "failed",
                          audio_log_line("none", "unsupported", "", "", "", "", own_pid)};
  };
}

}  // namespace tide::capture::video
