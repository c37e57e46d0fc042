#pragma once
// The seam to the share's application sound: after the picture has started, the capture start asks
// for the sound with the capture's stop flag (so that the sound ends with the picture) and puts the
// answer into its result.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/bridge/channel.h"

namespace tide::capture::video {

struct AppAudioRequest {
  bool wanted = false;
  std::shared_ptr<std::atomic<bool>> stop;
  shell::ChannelPtr channel;  // onAudio
};

struct AppAudioAnswer {
  bool running = false;
  std::string status;  // "ok", "off", "exclude" or "failed"
  std::string log;     // one line for the page's console
};

// Never fails: every problem is a status.
using AppAudioStart = std::function<AppAudioAnswer(const AppAudioRequest&)>;

// The console line of a share's sound; `error` is appended only when not empty, on one line.
std::string audio_log_line(std::string_view path, std::string_view reason, std::string_view mode,
                           std::string_view target, std::string_view covered,
                           std::string_view webview, std::uint32_t own_pid,
                           std::string_view error = {});

// The answer for a share that did not ask for sound.
AppAudioAnswer audio_off(std::uint32_t own_pid);

// For a host without application sound capture: off when not asked for, failed otherwise.
AppAudioStart no_app_audio(std::uint32_t own_pid);

}  // namespace tide::capture::video
