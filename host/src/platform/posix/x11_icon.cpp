#include "platform/posix/x11_icon.h"

#include <optional>
#include <vector>

namespace tide::platform::posix {
namespace {

// The client's dark background, so that transparent parts of an icon do not come out black.
constexpr std::uint32_t kBackgroundRed = 16;
constexpr std::uint32_t kBackgroundGreen = 26;
constexpr std::uint32_t kBackgroundBlue = 43;

// Larger pictures than this are not icons; the limit also keeps width * height far from overflow.
constexpr std::uint32_t kMaxIconSide = 4096;

struct IconPicture {
  std::size_t offset;  // of the first pixel in the words
  std::uint32_t width;
  std::uint32_t height;
};

std::vector<IconPicture> pictures(std::span<const std::uint32_t> words) {
  std::vector<IconPicture> out;
  std::size_t at = 0;
  while (words.size() - at >= 2) {
    const std::uint32_t w = words[at];
    const std::uint32_t h = words[at + 1];
    if (w == 0 || h == 0 || w > kMaxIconSide || h > kMaxIconSide) break;
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    if (pixels > words.size() - at - 2) break;
    out.push_back({at + 2, w, h});
    at += 2 + pixels;
  }
  return out;
}

std::optional<IconPicture> best_picture(const std::vector<IconPicture>& all) {
  std::optional<IconPicture> above, largest;
  for (const IconPicture& p : all) {
    const std::size_t area = static_cast<std::size_t>(p.width) * p.height;
    if (p.width >= kIconSide && p.height >= kIconSide &&
        (!above || area < static_cast<std::size_t>(above->width) * above->height))
      above = p;
    if (!largest || area > static_cast<std::size_t>(largest->width) * largest->height) largest = p;
  }
  return above ? above : largest;
}

// The source span [first, last) that one output pixel of `out_size` covers.
void span_of(std::uint32_t i, std::uint32_t in_size, std::uint32_t out_size, std::uint32_t& first,
             std::uint32_t& last) {
  first = static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * in_size / out_size);
  last = static_cast<std::uint32_t>(static_cast<std::uint64_t>(i + 1) * in_size / out_size);
  if (last <= first) last = first + 1;
}

}  // namespace

bool render_net_wm_icon(std::span<const std::uint32_t> words, std::span<std::uint8_t> out) {
  if (out.size() < static_cast<std::size_t>(kIconSide) * kIconSide * 4) return false;
  const auto chosen = best_picture(pictures(words));
  if (!chosen) return false;
  const IconPicture p = *chosen;
  for (std::uint32_t oy = 0; oy < kIconSide; ++oy) {
    std::uint32_t y0 = 0, y1 = 0;
    span_of(oy, p.height, kIconSide, y0, y1);
    for (std::uint32_t ox = 0; ox < kIconSide; ++ox) {
      std::uint32_t x0 = 0, x1 = 0;
      span_of(ox, p.width, kIconSide, x0, x1);
      // Colours are averaged weighted by their alpha, so that a transparent pixel's colour (often
      // black) does not bleed into the visible ones.
      std::uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
      for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
          const std::uint32_t px = words[p.offset + static_cast<std::size_t>(y) * p.width + x];
          const std::uint32_t pa = px >> 24;
          a += pa;
          r += ((px >> 16) & 0xFF) * pa;
          g += ((px >> 8) & 0xFF) * pa;
          b += (px & 0xFF) * pa;
          ++n;
        }
      }
      // Over the background: c = (sum(c*a) + bg * (255*n - sum(a))) / (255*n).
      const std::uint64_t full = 255 * n;
      const std::uint64_t rest = full - a;
      std::uint8_t* o = out.data() + (static_cast<std::size_t>(oy) * kIconSide + ox) * 4;
      o[0] = static_cast<std::uint8_t>((b + kBackgroundBlue * rest + full / 2) / full);
      o[1] = static_cast<std::uint8_t>((g + kBackgroundGreen * rest + full / 2) / full);
      o[2] = static_cast<std::uint8_t>((r + kBackgroundRed * rest + full / 2) / full);
      o[3] = 255;
    }
  }
  return true;
}

}  // namespace tide::platform::posix
