#pragma once
// How large and how often a capture sends its pictures, as the page asks for them, clamped to what
// a share can carry.
#include <cstdint>
#include <mutex>

namespace tide::capture::video {

struct CaptureLimits {
  std::uint32_t width = 0;   // largest picture width
  std::uint32_t height = 0;  // largest picture height
  std::uint32_t fps = 0;     // pictures per second

  friend bool operator==(const CaptureLimits&, const CaptureLimits&) = default;
};

// Width to 160 ... 3840, height to 90 ... 2160, fps to 5 ... 60.
CaptureLimits clamp_limits(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

// The limits of one running capture: the page changes them while the capture thread reads them
// once per frame.
class CaptureParams {
 public:
  explicit CaptureParams(CaptureLimits limits) : limits_(limits) {}
  CaptureLimits get() const {
    std::lock_guard lock(mu_);
    return limits_;
  }
  void set(CaptureLimits limits) {
    std::lock_guard lock(mu_);
    limits_ = limits;
  }

 private:
  mutable std::mutex mu_;
  CaptureLimits limits_;
};

}  // namespace tide::capture::video
