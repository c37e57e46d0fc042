#pragma once
// Still pictures from the X server for the share picker: an area of the screen, and a window's own
// content through the Composite extension, so that parts covered by other windows still show.
// Both are scaled down with a box filter into 32-bit top-down blue-green-red-x. Xlib's header stays
// in the .cpp; callers hold an error trap around these calls.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/desktop.h"

struct _XDisplay;

namespace tide::platform::posix {

// Every source pixel that falls into an output pixel is averaged into it (the box filter of a
// downscale; an upscale repeats pixels). `src` is sw x sh pixels of blue-green-red-x with
// `src_stride` bytes a row; `out` is tw x th pixels, the fourth byte 255.
void box_scale_bgrx(std::span<const std::uint8_t> src, int sw, int sh, std::size_t src_stride,
                    int tw, int th, std::span<std::uint8_t> out);

// `area` of the screen (root coordinates; the part outside the screen is left out) scaled into
// tw x th. False when nothing could be read.
bool grab_screen_area(_XDisplay* display, const Rect& area, int tw, int th,
                      std::span<std::uint8_t> out);

// The window's content at its current size scaled into tw x th. With the Composite extension the
// picture comes from the off-screen copy of its top-level frame, so covered parts are included;
// without it, straight from the screen. False for an unmapped window or a failed read.
bool grab_window(_XDisplay* display, unsigned long window, int tw, int th,
                 std::span<std::uint8_t> out);

}  // namespace tide::platform::posix
