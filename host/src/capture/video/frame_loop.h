#pragma once
// The capture thread's loop: paces the frames, takes the newest picture, crops, scales and encodes
// it and sends it; repeats a still picture twice a second so that late viewers see it.
#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

#include "capture/video/frame_scale.h"
#include "capture/video/jpeg_encoder.h"
#include "capture/video/params.h"
#include "platform/screen_capture.h"
#include "shell/bridge/channel.h"

namespace tide::capture::video {

// Time as the loop sees it; tests drive it by hand.
class LoopClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~LoopClock() = default;
  virtual time_point now() = 0;
  virtual void sleep_until(time_point when) = 0;
};

class SteadyLoopClock final : public LoopClock {
 public:
  time_point now() override;
  void sleep_until(time_point when) override;
};

enum class EndReason { stopped, closed, error };
std::string_view reason_text(EndReason reason);

// A still picture is sent again once this long has passed without a new one.
inline constexpr std::chrono::milliseconds kResendStill{500};

// From a captured frame to the JPEG that is sent: crop, scale down to the limits, encode with the
// settings of the frame rate. Gives the frame back to its session as soon as its pixels are used.
class FramePipeline {
 public:
  // Throws platform::CaptureError.
  shell::SharedBytes picture(platform::CaptureSession& session,
                             const platform::CapturedFrame& frame, const CaptureLimits& limits);

 private:
  JpegEncoder encoder_;
  BoxScaler scaler_;
  std::vector<std::uint8_t> scaled_;
};

class FrameLoop {
 public:
  // `video` may be null (pictures then go nowhere); `events` gets the error message, if any.
  FrameLoop(platform::CaptureSession& session, const CaptureParams& params,
            const std::atomic<bool>& stop, shell::Channel* video, shell::Channel* events,
            LoopClock& clock)
      : session_(session),
        params_(params),
        stop_(stop),
        video_(video),
        events_(events),
        clock_(clock) {}

  // Runs until the stop flag is set, the source closes or a frame fails.
  EndReason run();

 private:
  platform::CaptureSession& session_;
  const CaptureParams& params_;
  const std::atomic<bool>& stop_;
  shell::Channel* video_;
  shell::Channel* events_;
  LoopClock& clock_;
  FramePipeline pipeline_;
};

}  // namespace tide::capture::video
