#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace tide::capture {

inline constexpr std::string_view kBmpDataUrlPrefix = "data:image/bmp;base64,";

// Stride of a 24-bit bitmap row: 3 bytes a pixel, rounded up to 4.
constexpr std::size_t bmp_stride(int width) {
  return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

// A 24-bit bottom-up bitmap file from a 32-bit top-down blue-green-red-x picture of width x height
// (`bgrx` holds width * height * 4 bytes), written into a buffer sized in advance.
std::string bmp_file(int width, int height, std::span<const std::uint8_t> bgrx);

// The same file as "data:image/bmp;base64,...".
std::string bmp_data_url(int width, int height, std::span<const std::uint8_t> bgrx);

// A picture whose every pixel has blue, green and red at most 7: what accelerated or protected
// windows paint when they refuse to be captured.
bool is_black_frame(std::span<const std::uint8_t> bgrx);

struct ThumbSize {
  int width;
  int height;
};
// At most 240 wide, the height in proportion (integer division), never 0.
ThumbSize thumb_size(int width, int height);

}  // namespace tide::capture
