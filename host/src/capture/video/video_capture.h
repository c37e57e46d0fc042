#pragma once
// Screen and window shares: starting one (its own capture thread, then the sound), stopping it,
// changing its limits while it runs. Pictures go to the page's onVideo channel as JPEG files,
// happenings to onEvent as {"type":"error","message":TEXT} and, exactly once per capture that
// started, {"type":"ended","reason":"stopped"|"closed"|"error"}.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/video/app_audio.h"
#include "capture/video/capture_registry.h"
#include "capture/video/frame_loop.h"
#include "platform/screen_capture.h"
#include "shell/bridge/command_table.h"

namespace tide::capture::video {

struct StartRequest {
  std::string kind;  // "screen" or "window"
  std::string id;    // the source's handle in decimal, as the picker listed it
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  bool audio = false;
  shell::ChannelPtr on_video;
  shell::ChannelPtr on_audio;
  shell::ChannelPtr on_event;
};

// The source id as text: trimmed, an optional sign, a signed 64-bit decimal number.
std::optional<std::int64_t> parse_source_id(std::string_view text);

class VideoCapture {
 public:
  struct Options {
    // How long a start waits for the capture thread to report.
    std::chrono::milliseconds start_timeout{8000};
    // The clock of each capture thread's loop.
    std::function<std::unique_ptr<LoopClock>()> make_clock = [] {
      return std::make_unique<SteadyLoopClock>();
    };
  };

  VideoCapture(platform::ScreenCapture& screens, AppAudioStart audio)
      : VideoCapture(screens, std::move(audio), Options{}) {}
  VideoCapture(platform::ScreenCapture& screens, AppAudioStart audio, Options options);
  // Stops every capture and waits for the threads.
  ~VideoCapture();
  VideoCapture(const VideoCapture&) = delete;
  VideoCapture& operator=(const VideoCapture&) = delete;

  bool supported();
  // The result object, or the error text. Blocks up to the start time-out (and the sound's).
  shell::CommandResult start(const StartRequest& request);
  void stop(std::uint32_t id) { registry_.stop(id); }
  bool set_params(std::uint32_t id, std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    return registry_.set_limits(id, clamp_limits(width, height, fps));
  }
  // Stops every capture and waits (a bounded time) for their threads to end.
  void shutdown();

 private:
  struct Report {
    std::string error;  // empty on success
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  void run_thread(std::uint32_t id, platform::CaptureSource source, StopFlag stop,
                  std::shared_ptr<CaptureParams> params, shell::ChannelPtr on_video,
                  shell::ChannelPtr on_event, std::function<void(Report)> report);

  platform::ScreenCapture& screens_;
  AppAudioStart audio_;
  Options options_;
  CaptureRegistry registry_;
  std::atomic<std::uint32_t> next_id_{1};
  std::mutex threads_mu_;
  std::condition_variable threads_cv_;
  int threads_ = 0;
};

// native_capture_supported, native_capture_start, native_capture_stop,
// native_capture_set_params.
void register_commands(shell::CommandTable& table, VideoCapture& capture);

}  // namespace tide::capture::video
