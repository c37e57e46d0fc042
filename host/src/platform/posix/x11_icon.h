#pragma once
// Window icons as X clients publish them (_NET_WM_ICON), turned into the 32 x 32 picture the share
// picker shows. Pure pixel work: the property is read by the desktop facade.
#include <cstdint>
#include <span>

namespace tide::platform::posix {

inline constexpr int kIconSide = 32;

// `words` holds the property's 32-bit values: width, height, then width * height pixels as
// 0xAARRGGBB (straight alpha), repeated for each size the client offers. The size nearest above
// 32 x 32 is chosen (else the largest), scaled to 32 x 32 and laid over the client's background
// colour into `out` (32-bit top-down blue-green-red-x, 4096 bytes). False when the property holds
// no well-formed picture; a malformed tail after good pictures is ignored, since the property is
// written by whatever program owns the window.
bool render_net_wm_icon(std::span<const std::uint32_t> words, std::span<std::uint8_t> out);

}  // namespace tide::platform::posix
