#pragma once
// Baseline JPEG pictures of 32-bit blue-green-red-x pixels (the fourth byte is ignored), written
// into a buffer that the bridge can send as it is.
#include <cstddef>
#include <cstdint>

#include "shell/bridge/channel.h"

namespace tide::capture::video {

struct JpegSettings {
  int quality = 90;
  bool subsample = false;  // 4:2:0 chroma when set, 4:4:4 otherwise
  friend bool operator==(const JpegSettings&, const JpegSettings&) = default;
};

// Higher frame rates spend fewer bytes and less time on each picture.
JpegSettings jpeg_settings_for(std::uint32_t fps);

class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // One complete JPEG file of `height` rows of `width` pixels, `pitch` bytes apart. Throws
  // platform::CaptureError with the encoder's text.
  shell::SharedBytes encode(const std::uint8_t* pixels, std::uint32_t width, std::size_t pitch,
                            std::uint32_t height, JpegSettings settings);

 private:
  void* handle_;
};

}  // namespace tide::capture::video
