/*
 * Encodes raw blue-green-red-x pixels as a 24-bit bitmap file and as a base64 data URL, and adds
 * two thumbnail helpers: a near-black test and a proportional size.
 */
#include "capture/sources/bmp_data_url.h"

#include <algorithm>
#include <cstring>

#include "tide/base64.h"

namespace tide::capture {
namespace {

void put_u16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  put_u16(p, v & 0xFFFF);
  put_u16(p + 2, v >> 16);
}

constexpr std::size_t kHeaderSize = 54;

}  // namespace

std::string bmp_file(int width, int height, std::span<const std::uint8_t> bgrx) {
  // Rejects non-positive sizes and a buffer shorter than width*height*4 with an empty string,
  // which bmp_data_url passes on.
  if (width <= 0 || height <= 0 || bgrx.size() < static_cast<std::size_t>(width) * height * 4)
    return {};
  const std::size_t stride = bmp_stride(width);
  // Example: width 5 gives stride 16 (15 rounded up), so a 5x2 picture makes 54 + 32 = 86 bytes.
  const std::size_t size = kHeaderSize + stride * static_cast<std::size_t>(height);
  std::string file(size, '\0');  // zero: reserved words, compression and row padding
  auto* out = reinterpret_cast<std::uint8_t*>(file.data());
  out[0] = 'B';
  out[1] = 'M';
  put_u32(out + 2, static_cast<std::uint32_t>(size));
  put_u32(out + 10, kHeaderSize);
  // 40 is the info header size; a positive height at offset 22 marks bottom-up rows.
  put_u32(out + 14, 40);
  put_u32(out + 18, static_cast<std::uint32_t>(width));
  put_u32(out + 22, static_cast<std::uint32_t>(height));
  put_u16(out + 26, 1);
  // One plane at 24 bits a pixel: the loop below drops each source pixel's fourth byte.
  put_u16(out + 28, 24);
  const std::size_t src_stride = static_cast<std::size_t>(width) * 4;
  for (int row = 0; row < height; ++row) {
    // Bottom-up: the file's first row is the picture's last.
    const std::uint8_t* src = bgrx.data() + static_cast<std::size_t>(height - 1 - row) * src_stride;
    std::uint8_t* dst = out + kHeaderSize + static_cast<std::size_t>(row) * stride;
    for (int x = 0; x < width; ++x, src += 4, dst += 3) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    }
  }
  return file;
}

std::string bmp_data_url(int width, int height, std::span<const std::uint8_t> bgrx) {
  const std::string file = bmp_file(width, height, bgrx);
  if (file.empty()) return {};
  std::string url;
  url.reserve(kBmpDataUrlPrefix.size() + base64::encoded_size(file.size()));
  url.append(kBmpDataUrlPrefix);
  base64::encode_to(std::as_bytes(std::span(file.data(), file.size())), url);
  return url;
}

bool is_black_frame(std::span<const std::uint8_t> bgrx) {
  for (std::size_t i = 0; i + 4 <= bgrx.size(); i += 4) {
    // Only blue, green and red are tested; trailing bytes short of a whole pixel are ignored.
    if ((bgrx[i] | bgrx[i + 1] | bgrx[i + 2]) > 7) return false;
  }
  return true;
}

ThumbSize thumb_size(int width, int height) {
  const int tw = std::min(width, 240);
  // Example: 1920x1080 gives 240 wide and 1080*240/1920 = 135 high; a non-positive width gives
  // height 0, raised to 1.
  const long long th = width > 0 ? static_cast<long long>(height) * tw / width : 0;
  return {tw, static_cast<int>(std::max<long long>(th, 1))};
}

}  // namespace tide::capture
