/*
 * Decodes a picture data URL from a JSON value into its bytes and size, adding a test failure for
 * each header field that differs from a 24-bit, uncompressed, bottom-up layout with a 54-byte
 * header. Bmp::at then reads single colour channels from those bytes.
 */
#pragma once
// Reads back the picture data URLs of the capture listings and checks every header field.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "capture/sources/bmp_data_url.h"
#include "tide/base64.h"
#include "tide/json.h"

namespace tide::testing {

struct Bmp {
  std::vector<std::byte> bytes;
  int width = 0;
  int height = 0;
  // Channel 0 blue, 1 green, 2 red of the pixel at (x, y), y counted from the top.
  std::uint8_t at(int x, int y_from_top, int channel) const {
    // Rows are stored bottom first after the 54-byte header, each bmp_stride(width) bytes long, so
    // with height 4 the top row (y_from_top 0) is stored row 3.
    const std::size_t stride = capture::bmp_stride(width);
    return std::to_integer<std::uint8_t>(
        bytes[54 + static_cast<std::size_t>(height - 1 - y_from_top) * stride +
              static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(channel)]);
  }
};

// Little-endian: bytes 0x36 0x00 0x00 0x00 give 54.
inline std::uint32_t bmp_u32(const std::vector<std::byte>& b, std::size_t at) {
  return std::to_integer<std::uint32_t>(b[at]) | std::to_integer<std::uint32_t>(b[at + 1]) << 8 |
         std::to_integer<std::uint32_t>(b[at + 2]) << 16 |
         std::to_integer<std::uint32_t>(b[at + 3]) << 24;
}

inline Bmp decode_bmp(const boost::json::value& v) {
  // On any early failure the returned Bmp is 0 by 0 with no bytes.
  Bmp out;
  if (!v.is_string()) {
    ADD_FAILURE() << "not a picture: " << json::to_string(v);
    return out;
  }
  std::string_view s = v.get_string();
  EXPECT_TRUE(s.starts_with(capture::kBmpDataUrlPrefix));
  s.remove_prefix(capture::kBmpDataUrlPrefix.size());
  auto bytes = base64::decode(s);
  if (!bytes || bytes->size() < 54) {
    ADD_FAILURE() << "bad base64";
    return out;
  }
  out.bytes = std::move(*bytes);
  const auto& b = out.bytes;
  EXPECT_EQ(std::to_integer<char>(b[0]), 'B');
  EXPECT_EQ(std::to_integer<char>(b[1]), 'M');
  out.width = static_cast<int>(bmp_u32(b, 18));
  out.height = static_cast<int>(bmp_u32(b, 22));
  EXPECT_EQ(bmp_u32(b, 2), b.size());
  EXPECT_EQ(b.size(), 54 + capture::bmp_stride(out.width) * static_cast<std::size_t>(out.height));
  EXPECT_EQ(bmp_u32(b, 6), 0u);
  EXPECT_EQ(bmp_u32(b, 10), 54u);
  EXPECT_EQ(bmp_u32(b, 14), 40u);
  // Planes (1) and bits per pixel (24) are two 16-bit fields read here as one word: 1 | 24 << 16 =
  // 0x00180001.
  EXPECT_EQ(bmp_u32(b, 26), 1u | 24u << 16);
  // Compression, image size, both resolutions and both palette counts must all be zero.
  for (std::size_t i = 30; i < 54; ++i)
    EXPECT_EQ(std::to_integer<int>(b[i]), 0) << "header byte " << i;
  return out;
}

}  // namespace tide::testing
