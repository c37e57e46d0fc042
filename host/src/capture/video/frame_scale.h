#pragma once
// From a captured frame to the picture that is sent: the crop of the frame that holds content, and
// a box-filtered downscale to the share's limits (never up), in even sizes for the JPEG's chroma
// subsampling.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tide::capture::video {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The top-left part of a frame buffer that holds content: the content size raised to at least 2
// on each side, but no larger than the buffer.
PictureSize crop_size(std::int32_t content_width, std::int32_t content_height,
                      std::uint32_t buffer_width, std::uint32_t buffer_height);

// The sent picture's size for a crop of `crop` under the limits: the crop itself when it fits,
// otherwise the largest size of the same aspect inside the limits; both sides lowered to even
// numbers, at least 2.
PictureSize output_size(PictureSize crop, std::uint32_t max_width, std::uint32_t max_height);

// Downscales 32-bit pixels with a small box filter: each output pixel averages up to 3 x 3 source
// samples spread over the source pixels it covers. The sampling tables are kept while the sizes
// stay the same, which they do from frame to frame.
class BoxScaler {
 public:
  // `src` holds crop.height rows of `src_pitch` bytes; `dst` gets out.width * out.height * 4 bytes,
  // blue, green, red and an alpha of 255.
  void scale(const std::uint8_t* src, std::size_t src_pitch, PictureSize crop, PictureSize out,
             std::span<std::uint8_t> dst);

 private:
  struct Taps {
    std::uint32_t at[3];  // source indices (columns or rows)
    std::uint32_t count;
  };
  static void build(std::vector<Taps>& taps, std::uint32_t from, std::uint32_t to);

  PictureSize crop_{};
  PictureSize out_{};
  std::vector<Taps> columns_;
  std::vector<Taps> rows_;
  std::vector<std::uint16_t> row_sum_;
  // Per output column, its divisor in four 16-bit lanes, for rows of 1, 2 and 3 taps.
  std::array<std::vector<std::uint16_t>, 3>
      divisors_;  // one output row's tapped source rows, added per channel
};

}  // namespace tide::capture::video
