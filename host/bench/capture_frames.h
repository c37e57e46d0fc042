#pragma once
// Captured pictures for the benchmarks: a desktop-like frame and a session that hands it over as
// the system would, copied into a readable buffer with padded rows.
#include <time.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/screen_capture.h"

namespace tide::bench {

inline double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A desktop-like frame: smooth areas, text-like edges and some noise, so the encoder does real
// work.
inline std::vector<std::uint8_t> desktop_frame(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      const bool text = (y / 14) % 3 == 0 && (x / 3 + y) % 7 < 2;
      p[0] = text ? 20 : static_cast<std::uint8_t>(x * 255 / w);
      p[1] = text ? 20 : static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>(120 + (seed >> 28));
      p[3] = 255;
    }
  return px;
}

// The captured buffer as a session hands it over: the system's picture copied into memory we can
// read (the staging copy), with padded rows.
class CopyingSession final : public platform::CaptureSession {
 public:
  CopyingSession(const std::vector<std::uint8_t>& source, std::uint32_t w, std::uint32_t h)
      : source_(source), w_(w), h_(h), pitch_(std::size_t{w} * 4 + 64), mapped_(pitch_ * h) {}
  std::uint32_t start_width() const override { return w_; }
  std::uint32_t start_height() const override { return h_; }
  bool closed() override { return false; }
  std::optional<platform::CapturedFrame> newest_frame() override {
    for (std::uint32_t y = 0; y < h_; ++y)
      std::memcpy(&mapped_[y * pitch_], &source_[std::size_t{y} * w_ * 4], std::size_t{w_} * 4);
    return platform::CapturedFrame{mapped_.data(),
                                   pitch_,
                                   w_,
                                   h_,
                                   static_cast<std::int32_t>(w_),
                                   static_cast<std::int32_t>(h_)};
  }
  void release_frame() override {}

 private:
  const std::vector<std::uint8_t>& source_;
  std::uint32_t w_, h_;
  std::size_t pitch_;
  std::vector<std::uint8_t> mapped_;
};

}  // namespace tide::bench
