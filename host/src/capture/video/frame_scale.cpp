#include "capture/video/frame_scale.h"

#include <algorithm>
#include <array>

namespace tide::capture::video {
namespace {

std::uint32_t even_at_least_2(std::uint32_t v) {
  return std::max<std::uint32_t>(2, v & ~1u);
}

// sum / n for sums of up to nine 8-bit samples, by a multiply and a shift instead of a division
// per channel: ceil(2^16 / n) is exact for every such sum.
constexpr std::array<std::uint32_t, 10> kReciprocal = {0,     65536, 32768, 21846, 16384,
                                                       13108, 10923, 9363,  8192,  7282};

}  // namespace

PictureSize crop_size(std::int32_t content_width, std::int32_t content_height,
                      std::uint32_t buffer_width, std::uint32_t buffer_height) {
  const auto side = [](std::int32_t content, std::uint32_t buffer) {
    return std::min(static_cast<std::uint32_t>(std::max(content, 2)), buffer);
  };
  return {side(content_width, buffer_width), side(content_height, buffer_height)};
}

PictureSize output_size(PictureSize crop, std::uint32_t max_width, std::uint32_t max_height) {
  const std::uint64_t cw = crop.width, ch = crop.height;
  const std::uint64_t mw = std::max<std::uint32_t>(max_width, 2);
  const std::uint64_t mh = std::max<std::uint32_t>(max_height, 2);
  std::uint64_t ow = cw, oh = ch;
  if (cw > mw || ch > mh) {
    if (cw * mh >= mw * ch) {
      ow = mw;
      oh = std::max<std::uint64_t>(1, mw * ch / cw);
    } else {
      ow = std::max<std::uint64_t>(1, cw * mh / ch);
      oh = mh;
    }
  }
  return {even_at_least_2(static_cast<std::uint32_t>(ow)),
          even_at_least_2(static_cast<std::uint32_t>(oh))};
}

void BoxScaler::build(std::vector<Taps>& taps, std::uint32_t from, std::uint32_t to) {
  taps.resize(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    const std::uint64_t a = std::uint64_t{i} * from / to;
    const std::uint64_t b = std::min<std::uint64_t>(
        std::max<std::uint64_t>(a + 1, (std::uint64_t{i} + 1) * from / to), from);
    const auto x0 = static_cast<std::uint32_t>(a);
    const auto x1 = static_cast<std::uint32_t>(b);
    Taps& t = taps[i];
    if (x1 - x0 <= 1) {
      t = {{x0, x0, x0}, 1};
    } else if (x1 - x0 == 2) {
      t = {{x0, x1 - 1, x1 - 1}, 2};
    } else {
      t = {{x0, x0 + (x1 - x0) / 2, x1 - 1}, 3};
    }
  }
}

void BoxScaler::scale(const std::uint8_t* src, std::size_t src_pitch, PictureSize crop,
                      PictureSize out, std::span<std::uint8_t> dst) {
  if (!(crop == crop_ && out == out_)) {
    build(columns_, crop.width, out.width);
    build(rows_, crop.height, out.height);
    crop_ = crop;
    out_ = out;
  }
  std::uint8_t* o = dst.data();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const Taps& r = rows_[y];
    const std::uint8_t* lines[3];
    for (std::uint32_t k = 0; k < r.count; ++k) lines[k] = src + r.at[k] * src_pitch;
    for (std::uint32_t x = 0; x < out.width; ++x, o += 4) {
      const Taps& c = columns_[x];
      std::uint32_t b = 0, g = 0, red = 0;
      for (std::uint32_t k = 0; k < r.count; ++k) {
        const std::uint8_t* line = lines[k];
        for (std::uint32_t j = 0; j < c.count; ++j) {
          const std::uint8_t* p = line + std::size_t{c.at[j]} * 4;
          b += p[0];
          g += p[1];
          red += p[2];
        }
      }
      const std::uint32_t m = kReciprocal[r.count * c.count];
      o[0] = static_cast<std::uint8_t>((b * m) >> 16);
      o[1] = static_cast<std::uint8_t>((g * m) >> 16);
      o[2] = static_cast<std::uint8_t>((red * m) >> 16);
      o[3] = 255;
    }
  }
}

}  // namespace tide::capture::video
