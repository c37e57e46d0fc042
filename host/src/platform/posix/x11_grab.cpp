/*
 * Captures a screen area or a single window from an X server into a caller-sized BGRX buffer whose
 * alpha bytes are all 255. The grab functions read an XImage from the root window, from the
 * Composite extension's off-screen copy of a window's top-level frame, or from the window itself.
 * scale_image passes the common 32-bit little-endian layout straight to box_scale_bgrx, and
 * rewrites any other true-colour layout into plain BGRX first. box_scale_bgrx sets each output
 * pixel to the average of the block of source pixels it covers.
 */
#include "platform/posix/x11_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

namespace tide::platform::posix {
namespace {

// Frees the XImage and its pixel data on every return path.
struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

struct Masks {
  unsigned long red = 0;
  unsigned long green = 0;
  unsigned long blue = 0;
};

// A null visual gives all-zero masks, which makes scale_image return false.
Masks masks_of(const Visual* visual) {
  if (!visual) return {};
  return {visual->red_mask, visual->green_mask, visual->blue_mask};
}

// Called only with non-zero masks. For a 5-bit mask 0xF800: shift 11, bits 5, so raw 31 gives 255
// and raw 16 gives 16*255/31 = 131. A 10-bit channel instead keeps its top 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  const int shift = std::countr_zero(mask);
  const unsigned long value = (pixel & mask) >> shift;
  const int bits = std::popcount(mask >> shift);
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  return static_cast<std::uint8_t>(value * 255 / ((1UL << bits) - 1));
}

// The image scaled into `out`. The usual 24-bit layout is read in place; any other true-colour
// layout goes through Xlib's pixel reader once.
bool scale_image(XImage* image, Masks m, int tw, int th, std::span<std::uint8_t> out) {
  const int w = image->width;
  const int h = image->height;
  const auto stride = static_cast<std::size_t>(image->bytes_per_line);
  // With 32 bits per pixel, least significant byte first and these masks, each pixel's bytes in
  // memory are already blue, green, red, unused.
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && m.red == 0xFF0000 &&
      m.green == 0xFF00 && m.blue == 0xFF) {
    const std::span<const std::uint8_t> src(reinterpret_cast<const std::uint8_t*>(image->data),
                                            stride * static_cast<std::size_t>(h));
    box_scale_bgrx(src, w, h, stride, tw, th, out);
    return true;
  }
  // A zero mask, as with a palette visual or no visual at all, leaves no channel to read.
  if (!m.red || !m.green || !m.blue) return false;  // not a true-colour picture
  // A tightly packed BGRX copy, so its stride is exactly w*4.
  std::vector<std::uint8_t> plain(static_cast<std::size_t>(w) * h * 4);
  std::uint8_t* p = plain.data();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x, p += 4) {
      const unsigned long px = XGetPixel(image, x, y);
      p[0] = channel(px, m.blue);
      p[1] = channel(px, m.green);
      p[2] = channel(px, m.red);
      p[3] = 255;
    }
  }
  box_scale_bgrx(plain, w, h, static_cast<std::size_t>(w) * 4, tw, th, out);
  return true;
}

bool has_name_window_pixmap(Display* d) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XCompositeQueryExtension(d, &event_base, &error_base)) return false;
  if (!XCompositeQueryVersion(d, &major, &minor)) return false;
  // Naming a window's pixmap needs Composite 0.2 or later.
  return major > 0 || minor >= 2;
}

// The ancestor that is a child of the root: the window manager's frame around a client, or the
// window itself where nothing reparented it.
Window top_level_of(Display* d, Window window) {
  Window current = window;
  // At most 64 levels are walked; a deeper chain or a failed query gives 0, which composite_image
  // takes as failure.
  for (int depth = 0; depth < 64; ++depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, current, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    // A parent of 0 occurs only for the root itself, which is then returned as is.
    if (parent == root || parent == 0) return current;
    current = parent;
  }
  return 0;
}

// The window's area out of the off-screen copy that Composite keeps of its top-level frame.
ImagePtr composite_image(Display* d, Window window, const XWindowAttributes& wa, Masks& masks) {
  if (!has_name_window_pixmap(d)) return nullptr;
  const Window top = top_level_of(d, window);
  XWindowAttributes ta;
  if (!top || !XGetWindowAttributes(d, top, &ta)) return nullptr;
  int x = 0, y = 0;
  Window child = 0;
  // The window's origin relative to the top-level window's inside corner.
  if (!XTranslateCoordinates(d, window, top, 0, 0, &x, &y, &child)) return nullptr;
  // The frame's copy starts at the outer corner of its border.
  x += ta.border_width;
  y += ta.border_width;
  // Automatic redirection may sit beside a compositing manager's own; it is ours to take back.
  XCompositeRedirectWindow(d, top, CompositeRedirectAutomatic);
  const Pixmap pixmap = XCompositeNameWindowPixmap(d, top);
  ImagePtr image(XGetImage(d, pixmap, x, y, static_cast<unsigned>(wa.width),
                           static_cast<unsigned>(wa.height), AllPlanes, ZPixmap));
  XFreePixmap(d, pixmap);
  XCompositeUnredirectWindow(d, top, CompositeRedirectAutomatic);
  // The pixels come from the frame's pixmap, so the frame's visual describes them.
  masks = masks_of(ta.visual);
  return image;
}

}  // namespace

void box_scale_bgrx(std::span<const std::uint8_t> src, int sw, int sh, std::size_t src_stride,
                    int tw, int th, std::span<std::uint8_t> out) {
  // Bad sizes or short buffers return with `out` untouched.
  if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return;
  if (out.size() < static_cast<std::size_t>(tw) * th * 4) return;
  // The last row needs only sw*4 bytes, not a full stride. With sw=3, sh=2 and stride 16, that is
  // 16+12 = 28 bytes.
  if (src.size() < src_stride * static_cast<std::size_t>(sh - 1) + static_cast<std::size_t>(sw) * 4)
    return;
  // Column spans are the same for every row: worked out once.
  std::vector<int> x_first(static_cast<std::size_t>(tw)), x_last(static_cast<std::size_t>(tw));
  for (int x = 0; x < tw; ++x) {
    const auto i = static_cast<std::size_t>(x);
    // The 64-bit product avoids overflow. Shrinking sw=5 to tw=2 gives columns [0,2) and [2,5).
    // Enlarging sw=2 to tw=5 gives columns [0,1) three times and [1,2) twice, because max() keeps
    // every span at least one column wide.
    x_first[i] = static_cast<int>(static_cast<std::int64_t>(x) * sw / tw);
    x_last[i] =
        std::max(x_first[i] + 1, static_cast<int>(static_cast<std::int64_t>(x + 1) * sw / tw));
  }
  // Blue, green and red totals for each output column of the current output row, cleared for every
  // row.
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(tw) * 3);
  for (int oy = 0; oy < th; ++oy) {
    const int y0 = static_cast<int>(static_cast<std::int64_t>(oy) * sh / th);
    const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<std::int64_t>(oy + 1) * sh / th));
    std::fill(sums.begin(), sums.end(), 0);
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* row = src.data() + static_cast<std::size_t>(y) * src_stride;
      for (int ox = 0; ox < tw; ++ox) {
        const auto i = static_cast<std::size_t>(ox);
        std::uint64_t b = 0, g = 0, r = 0;
        for (int x = x_first[i]; x < x_last[i]; ++x) {
          const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
          b += p[0];
          g += p[1];
          r += p[2];
        }
        sums[i * 3] += b;
        sums[i * 3 + 1] += g;
        sums[i * 3 + 2] += r;
      }
    }
    std::uint8_t* o = out.data() + static_cast<std::size_t>(oy) * tw * 4;
    for (int ox = 0; ox < tw; ++ox, o += 4) {
      const auto i = static_cast<std::size_t>(ox);
      // The block's pixel count is at least 1, because both spans are non-empty.
      const auto n = static_cast<std::uint64_t>(x_last[i] - x_first[i]) * (y1 - y0);
      o[0] = static_cast<std::uint8_t>(sums[i * 3] / n);
      o[1] = static_cast<std::uint8_t>(sums[i * 3 + 1] / n);
      o[2] = static_cast<std::uint8_t>(sums[i * 3 + 2] / n);
      o[3] = 255;
    }
  }
}

bool grab_screen_area(Display* d, const Rect& area, int tw, int th, std::span<std::uint8_t> out) {
  const Window root = DefaultRootWindow(d);
  XWindowAttributes ra;
  if (!XGetWindowAttributes(d, root, &ra)) return false;
  // The area is clipped to the root window; one lying wholly off-screen yields false.
  const int left = std::max(area.left, 0);
  const int top = std::max(area.top, 0);
  const int right = std::min(area.right, ra.width);
  const int bottom = std::min(area.bottom, ra.height);
  if (right <= left || bottom <= top) return false;
  ImagePtr image(XGetImage(d, root, left, top, static_cast<unsigned>(right - left),
                           static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap));
  // False when XGetImage fails or the pixel layout cannot be read.
  return image && scale_image(image.get(), masks_of(ra.visual), tw, th, out);
}

bool grab_window(Display* d, unsigned long window, int tw, int th, std::span<std::uint8_t> out) {
  XWindowAttributes wa;
  // Unmapped windows, and mapped windows with an unmapped ancestor, are not grabbed.
  if (!XGetWindowAttributes(d, window, &wa) || wa.map_state != IsViewable) return false;
  if (wa.width <= 0 || wa.height <= 0) return false;
  Masks masks;
  ImagePtr image = composite_image(d, window, wa, masks);
  // Composite is missing, too old, or its read failed.
  if (!image) {
    // Only what is on the screen: covered parts come out as whatever covers them.
    image.reset(XGetImage(d, window, 0, 0, static_cast<unsigned>(wa.width),
                          static_cast<unsigned>(wa.height), AllPlanes, ZPixmap));
    // The pixels now come from the window itself, so its own visual applies.
    masks = masks_of(wa.visual);
  }
  return image && scale_image(image.get(), masks, tw, th, out);
}

}  // namespace tide::platform::posix
