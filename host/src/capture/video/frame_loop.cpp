/*
 * Runs a capture thread's frame loop and turns each captured frame into a JPEG. FrameLoop paces
 * itself by the limits' frame rate, which it reads again on every round. It asks the session for
 * its newest frame and hands that frame to FramePipeline, then sends the result on the video
 * channel. When no new frame comes, it sends the last picture again. The loop ends on a stop flag,
 * a closed session or an exception, and a failure is reported on the events channel.
 */
#include "capture/video/frame_loop.h"

#include <boost/json.hpp>
#include <thread>

namespace tide::capture::video {

LoopClock::time_point SteadyLoopClock::now() {
  return std::chrono::steady_clock::now();
}

void SteadyLoopClock::sleep_until(time_point when) {
  std::this_thread::sleep_until(when);
}

std::string_view reason_text(EndReason reason) {
  switch (reason) {
    case EndReason::stopped:
      return "stopped";
    case EndReason::closed:
      return "closed";
    case EndReason::error:
      return "error";
  }
  // Reached only by a value outside the three named ones.
  return "error";
}

shell::SharedBytes FramePipeline::picture(platform::CaptureSession& session,
                                          const platform::CapturedFrame& frame,
                                          const CaptureLimits& limits) {
  const PictureSize crop =
      crop_size(frame.content_width, frame.content_height, frame.width, frame.height);
  const PictureSize out = output_size(crop, limits.width, limits.height);
  const JpegSettings settings = jpeg_settings_for(limits.fps);
  if (out == crop) {
    // Nothing to scale: the encoder reads the frame's own rows, and nothing is copied.
    auto jpeg = encoder_.encode(frame.pixels, crop.width, frame.row_pitch, crop.height, settings);
    // Released only after encoding, because the encoder reads the frame's pixels in place.
    session.release_frame();
    return jpeg;
  }
  // The buffer is reused between frames. A 1920 x 1080 crop under limits of 1280 x 720 needs 1280
  // * 720 * 4 = 3,686,400 bytes.
  scaled_.resize(std::size_t{out.width} * out.height * 4);
  scaler_.scale(frame.pixels, frame.row_pitch, crop, out, scaled_);
  // Here the frame can go back before encoding, because the scaler has already copied what it
  // needs.
  session.release_frame();
  return encoder_.encode(scaled_.data(), out.width, std::size_t{out.width} * 4, out.height,
                         settings);
}

EndReason FrameLoop::run() {
  using std::chrono::microseconds;
  auto deadline = clock_.now();
  // A flag that is already set ends the loop before any frame is taken.
  if (stop_.load()) return EndReason::stopped;
  std::optional<shell::SharedBytes> last;
  LoopClock::time_point last_sent{};
  for (;;) {
    if (session_.closed()) return EndReason::closed;
    const CaptureLimits limits = params_.get();
    // At 30 fps the interval is 33,333 microseconds; below 2 fps it is a whole second, which also
    // keeps a zero fps from dividing.
    const microseconds interval(limits.fps < 2 ? 1'000'000 : 1'000'000 / limits.fps);
    deadline += interval;
    // The deadline advances by a fixed step each round, so time spent encoding does not push the
    // schedule back.
    if (const auto now = clock_.now(); now < deadline) {
      clock_.sleep_until(deadline);
    } else if (now - deadline > 4 * interval) {
      // After a stall the schedule starts again from now instead of bursting to catch up.
      deadline = now;
    }
    try {
      if (auto frame = session_.newest_frame()) {
        last = pipeline_.picture(session_, *frame, limits);
        if (video_) video_->send_shared_bytes(*last);
        last_sent = clock_.now();
      } else if (last && clock_.now() - last_sent > kResendStill) {
        if (video_) video_->send_shared_bytes(*last);
        last_sent = clock_.now();
      }
    } catch (const std::exception& e) {
      // CaptureError texts and the encoder's; anything else (memory) ends the capture the same way.
      session_.release_frame();
      if (events_) events_->send(boost::json::object{{"type", "error"}, {"message", e.what()}});
      return EndReason::error;
    }
    // The stop flag is checked once per round, after the frame's work.
    if (stop_.load()) return EndReason::stopped;
  }
}

}  // namespace tide::capture::video
