#include "capture/video/jpeg_encoder.h"

#include <turbojpeg.h>

#include <memory>
#include <string>

#include "platform/screen_capture.h"

namespace tide::capture::video {

JpegSettings jpeg_settings_for(std::uint32_t fps) {
  if (fps < 25) return {90, false};
  if (fps < 50) return {84, true};
  return {78, true};
}

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (handle_) tjDestroy(handle_);
}

shell::SharedBytes JpegEncoder::encode(const std::uint8_t* pixels, std::uint32_t width,
                                       std::size_t pitch, std::uint32_t height,
                                       JpegSettings settings) {
  if (!handle_) throw platform::CaptureError(std::string("JPEG: ") + tjGetErrorStr2(nullptr));
  const int subsamp = settings.subsample ? TJSAMP_420 : TJSAMP_444;
  const auto w = static_cast<int>(width);
  const auto h = static_cast<int>(height);
  // The worst case for these settings, so the encoder never reallocates and the picture is
  // written once, straight into the buffer the bridge sends. Untouched pages of a large block
  // cost no memory.
  const unsigned long capacity = tjBufSize(w, h, subsamp);
  if (capacity == static_cast<unsigned long>(-1))
    throw platform::CaptureError(std::string("JPEG: ") + tjGetErrorStr2(handle_));
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(capacity);
  auto* out = reinterpret_cast<unsigned char*>(buffer.get());
  unsigned long size = capacity;
  if (tjCompress2(handle_, pixels, w, static_cast<int>(pitch), h, TJPF_BGRX, &out, &size, subsamp,
                  settings.quality, TJFLAG_NOREALLOC) != 0)
    throw platform::CaptureError(tjGetErrorStr2(handle_));
  return {std::shared_ptr<const std::byte[]>(std::move(buffer)), size};
}

}  // namespace tide::capture::video
