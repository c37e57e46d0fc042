#pragma once
// Capture sources as a test scripts them: what each poll of a session gives (a frame of some size
// and colour, nothing new, a failure, the source going away) and what opening them answers.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/screen_capture.h"

namespace tide::platform::sim {

struct SimFrame {
  std::uint32_t width = 0;  // the frame buffer
  std::uint32_t height = 0;
  std::int32_t content_width = 0;  // 0: the buffer's size
  std::int32_t content_height = 0;
  // Colour at (x, y) as 0xRRGGBB.
  std::function<std::uint32_t(int x, int y)> pixels = [](int, int) { return 0x336699u; };
};

// What one poll of a session gives.
struct SimCaptureStep {
  std::optional<SimFrame> frame;  // nothing new when empty
  std::string error;              // the poll fails with this text
  bool close = false;             // the source goes away before the poll
};

struct SimCaptureSource {
  bool window = false;
  std::uint32_t width = 0;  // the size a session reports at start
  std::uint32_t height = 0;
  std::string open_error;  // opening fails with this text when set

  std::mutex mu;
  std::deque<SimCaptureStep> script;
  // Given at every poll once the script is used up (a source that keeps changing); nothing when
  // empty.
  std::optional<SimFrame> every_poll;
  std::atomic<bool> closed{false};
  // Called at the start of every poll with its number (from 0), on the capture thread.
  std::function<void(int)> on_poll;

  int polls = 0;
  int frames_held = 0;  // frames handed out and not yet released (must end at 0)
};

class SimScreenCapture final : public ScreenCapture {
 public:
  bool is_supported = true;
  // Runs on the capture thread before a source is opened (a test can hold a start up here).
  std::function<void()> before_open;

  SimCaptureSource& add_source(NativeHandle handle, bool window, std::uint32_t width,
                               std::uint32_t height);
  SimCaptureSource* find(NativeHandle handle);

  bool supported() override { return is_supported; }
  CaptureOpen open(const CaptureSource& source) override;

 private:
  std::mutex mu_;
  std::map<NativeHandle, std::unique_ptr<SimCaptureSource>> sources_;
};

}  // namespace tide::platform::sim
