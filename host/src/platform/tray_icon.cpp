#include "platform/tray_icon.h"

#include <algorithm>
#include <cmath>

#include "tide/text.h"

namespace tide::platform {
namespace {

// A tide mark: a deep-blue disc with a light wave across its lower half, soft at the edges.
TrayImage draw_image() {
  TrayImage px{};
  constexpr double c = (kTrayImageSize - 1) / 2.0;
  constexpr double radius = kTrayImageSize / 2.0 - 1.0;
  constexpr double pi = 3.14159265358979323846;
  for (int y = 0; y < kTrayImageSize; ++y) {
    for (int x = 0; x < kTrayImageSize; ++x) {
      const double d = std::hypot(x - c, y - c);
      const double cover = std::clamp(radius + 0.5 - d, 0.0, 1.0);
      if (cover <= 0.0) continue;
      const double wave = c + 3.0 + 3.0 * std::sin((x - c) / radius * pi);
      const bool foam = y >= wave && y <= wave + 4.0;
      const std::uint32_t rgb = foam ? 0xE6F4FFu : (y > wave ? 0x1E88E5u : 0x0D3B66u);
      const auto alpha = static_cast<std::uint32_t>(std::lround(cover * 255.0));
      px[static_cast<std::size_t>(y * kTrayImageSize + x)] = (alpha << 24) | rgb;
    }
  }
  return px;
}

}  // namespace

std::u16string tray_tip_units(std::string_view utf8, std::size_t max_units) {
  std::u16string units = text::utf8_to_utf16(utf8);
  if (units.size() <= max_units) return units;
  std::size_t n = max_units;
  // A lead surrogate whose partner is cut off would show as garbage.
  if (n > 0 && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
  units.resize(n);
  return units;
}

const TrayImage& tray_image() {
  static const TrayImage image = draw_image();
  return image;
}

}  // namespace tide::platform
