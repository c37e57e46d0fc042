/*
 * Clamps the requested limits into the header's ranges: a width of 0 becomes 160, and an fps of
 * 120 becomes 60.
 */
#include "capture/video/params.h"

#include <algorithm>

namespace tide::capture::video {

CaptureLimits clamp_limits(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  return {std::clamp<std::uint32_t>(width, 160, 3840), std::clamp<std::uint32_t>(height, 90, 2160),
          std::clamp<std::uint32_t>(fps, 5, 60)};
}

}  // namespace tide::capture::video
