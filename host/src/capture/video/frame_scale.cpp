#include "capture/video/frame_scale.h"

#include <emmintrin.h>  // SSE2, which every x86-64 processor has

#include <algorithm>
#include <array>
#include <cstring>

namespace tide::capture::video {
namespace {

std::uint32_t even_at_least_2(std::uint32_t v) {
  return std::max<std::uint32_t>(2, v & ~1u);
}

// sum / n for sums of up to nine 8-bit samples, by a multiply and a shift instead of a division
// per channel: ceil(2^15 / n) is exact for every such sum and fits a 16-bit lane.
constexpr std::array<std::uint16_t, 10> kReciprocal = {0,    32768, 16384, 10923, 8192,
                                                       6554, 5462,  4682,  4096,  3641};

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
    for (std::uint32_t rows = 1; rows <= 3; ++rows) {
      // One more pixel's room than the output, so that a lone last pixel can load two.
      auto& lanes = divisors_[rows - 1];
      lanes.assign((std::size_t{out.width} + 1) * 4, 0);
      for (std::uint32_t x = 0; x < out.width; ++x)
        std::fill_n(&lanes[std::size_t{x} * 4], 4, kReciprocal[rows * columns_[x].count]);
    }
    crop_ = crop;
    out_ = out;
  }
  // Two passes give the same sums as adding the 1 to 9 samples of each output pixel one by one,
  // in vector registers: first the tapped rows of the output row are added column by column into
  // 16-bit sums, then each output pixel adds its 1 to 3 tapped columns of that row sum, all four
  // channels at once. A sum never exceeds 9 x 255, so 16 bits hold it.
  const std::size_t row_bytes = std::size_t{crop.width} * 4;
  row_sum_.resize(row_bytes);
  std::uint16_t* sum = row_sum_.data();
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  std::uint8_t* o = dst.data();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const Taps& r = rows_[y];
    for (std::uint32_t k = 0; k < r.count; ++k) {
      const std::uint8_t* line = src + r.at[k] * src_pitch;
      std::size_t i = 0;
      for (; i + 16 <= row_bytes; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
        __m128i lo = _mm_unpacklo_epi8(bytes, zero);
        __m128i hi = _mm_unpackhi_epi8(bytes, zero);
        if (k > 0) {
          lo = _mm_add_epi16(lo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + i)));
          hi = _mm_add_epi16(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + i + 8)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i + 8), hi);
      }
      for (; i < row_bytes; ++i)
        sum[i] = static_cast<std::uint16_t>((k > 0 ? sum[i] : 0) + line[i]);
    }
    const auto column = [sum](std::uint32_t at) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sum + std::size_t{at} * 4));
    };
    const auto tapped = [&](const Taps& c) {
      __m128i v = column(c.at[0]);
      if (c.count > 1) v = _mm_add_epi16(v, column(c.at[1]));
      if (c.count > 2) v = _mm_add_epi16(v, column(c.at[2]));
      return v;
    };
    // sum / n as (2 sum x ceil(2^15 / n)) >> 16, exact for every sum of n 8-bit samples; two
    // output pixels per step.
    const std::uint16_t* divisors = divisors_[r.count - 1].data();
    const auto mean = [&](__m128i sums, std::uint32_t x) {
      const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(divisors + x * 4));
      return _mm_or_si128(_mm_packus_epi16(_mm_mulhi_epu16(_mm_slli_epi16(sums, 1), m), zero),
                          alpha);
    };
    std::uint32_t x = 0;
    for (; x + 2 <= out.width; x += 2, o += 8) {
      const __m128i sums = _mm_unpacklo_epi64(tapped(columns_[x]), tapped(columns_[x + 1]));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), mean(sums, x));
    }
    if (x < out.width) {
      const auto value =
          static_cast<std::uint32_t>(_mm_cvtsi128_si32(mean(tapped(columns_[x]), x)));
      std::memcpy(o, &value, sizeof value);
      o += 4;
    }
  }
}

}  // namespace tide::capture::video
