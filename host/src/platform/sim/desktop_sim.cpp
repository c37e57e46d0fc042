/*
 * Answers the simulated desktop's queries from its monitor and window lists. Each window query
 * looks up the handle with `find` and reads the matching SimWindow, returning 0, false, empty or
 * nullopt for unknown handles. Captures and icon queries are logged before any check, so tests see
 * every request. They then paint a flat colour or a test-supplied pixel function into
 * four-byte-per-pixel buffers. Monitors and windows take handles from one counter, so their
 * handles never collide.
 */
#include "platform/sim/desktop_sim.h"

#include <algorithm>
#include <cstdint>

namespace tide::platform::sim {
namespace {

// Writes tw×th pixels of four bytes each, taking the low, middle and high bytes of 0xRRGGBB in
// that order and setting the fourth byte to zero. For example, 0x336699 becomes 99 66 33 00.
// Callers check that `out` holds at least tw*th*4 bytes.
void paint(std::span<std::uint8_t> out, int tw, int th, std::uint32_t colour,
           const PixelSource& pixels) {
  std::uint8_t* p = out.data();
  for (int y = 0; y < th; ++y) {
    for (int x = 0; x < tw; ++x, p += 4) {
      // When a pixel source is set, it is asked for every pixel and overrides the flat colour.
      const std::uint32_t c = pixels ? pixels(x, y) : colour;
      p[0] = static_cast<std::uint8_t>(c);
      p[1] = static_cast<std::uint8_t>(c >> 8);
      p[2] = static_cast<std::uint8_t>(c >> 16);
      p[3] = 0;
    }
  }
}

// Returns the area of the intersection of two rects, or 0 when they only touch or lie apart; the
// product is taken in long long. For example, {0,0,100,100} and {50,50,200,200} give 50*50 = 2500.
long long overlap(const Rect& a, const Rect& b) {
  const long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

SimMonitor& SimDesktop::add_monitor(Rect rect, bool primary) {
  SimMonitor m;
  // The counter starts at 0x10010 and only increases, so handle 0 names nothing and serves as the
  // not-found result.
  m.handle = next_handle_++;
  m.rect = rect;
  // The work area starts equal to the full rect; tests change `work` through the returned
  // reference.
  m.work = rect;
  m.primary = primary;
  monitor_list.push_back(m);
  return monitor_list.back();
}

SimWindow& SimDesktop::add_window(std::u16string title, std::uint32_t pid, Rect rect) {
  SimWindow w;
  w.handle = next_handle_++;
  w.title = std::move(title);
  w.pid = pid;
  w.rect = rect;
  window_list.push_back(std::move(w));
  return window_list.back();
}

const SimWindow* SimDesktop::find(NativeHandle window) const {
  for (const auto& w : window_list)
    if (w.handle == window) return &w;
  return nullptr;
}

std::vector<NativeHandle> SimDesktop::monitors() {
  std::vector<NativeHandle> out;
  for (const auto& m : monitor_list) out.push_back(m.handle);
  return out;
}

std::optional<MonitorInfo> SimDesktop::monitor_info(NativeHandle monitor) {
  for (const auto& m : monitor_list)
    if (m.handle == monitor && m.info_readable) return MonitorInfo{m.rect, m.work, m.primary};
  return std::nullopt;
}

NativeHandle SimDesktop::monitor_from_window(NativeHandle window) {
  const SimWindow* w = find(window);
  // Unknown windows, or a desktop with no monitors, give 0.
  if (!w || monitor_list.empty()) return 0;
  // Nearest: the largest overlap, else the primary.
  NativeHandle best = 0;
  long long best_area = 0;
  for (const auto& m : monitor_list) {
    const long long a = overlap(w->rect, m.rect);
    // The comparison is strictly greater, so on a tie the earlier monitor in the list wins.
    if (a > best_area) best = m.handle, best_area = a;
  }
  if (best) return best;
  for (const auto& m : monitor_list)
    if (m.primary) return m.handle;
  // When nothing overlaps and no monitor is primary, the first monitor listed is returned.
  return monitor_list.front().handle;
}

std::vector<NativeHandle> SimDesktop::top_level_windows() {
  std::vector<NativeHandle> out;
  out.reserve(window_list.size());
  for (const auto& w : window_list) out.push_back(w.handle);
  return out;
}

bool SimDesktop::is_visible(NativeHandle window) {
  const SimWindow* w = find(window);
  return w && w->visible;
}
bool SimDesktop::has_owner(NativeHandle window) {
  const SimWindow* w = find(window);
  return w && w->owned;
}
std::uint32_t SimDesktop::style(NativeHandle window) {
  const SimWindow* w = find(window);
  return w ? w->style : 0;
}
std::uint32_t SimDesktop::ex_style(NativeHandle window) {
  const SimWindow* w = find(window);
  return w ? w->ex_style : 0;
}
std::optional<bool> SimDesktop::is_cloaked(NativeHandle window) {
  const SimWindow* w = find(window);
  // An unknown window gives nullopt, the same result as a failed cloak query.
  return w ? w->cloaked : std::nullopt;
}
std::u16string SimDesktop::window_text(NativeHandle window) {
  const SimWindow* w = find(window);
  return w ? w->title : std::u16string();
}
std::uint32_t SimDesktop::window_process_id(NativeHandle window) {
  const SimWindow* w = find(window);
  return w ? w->pid : 0;
}
std::optional<std::u16string> SimDesktop::process_image_path(std::uint32_t pid) {
  auto it = image_paths.find(pid);
  if (it == image_paths.end()) return std::nullopt;
  return it->second;
}
std::optional<Rect> SimDesktop::window_rect(NativeHandle window) {
  const SimWindow* w = find(window);
  if (!w || !w->rect_readable) return std::nullopt;
  return w->rect;
}
bool SimDesktop::is_iconic(NativeHandle window) {
  const SimWindow* w = find(window);
  return w && w->iconic;
}
bool SimDesktop::is_window(NativeHandle window) {
  return find(window) != nullptr;
}
std::optional<Rect> SimDesktop::frame_bounds(NativeHandle window) {
  const SimWindow* w = find(window);
  if (!w || !w->frame) return std::nullopt;
  return w->frame;
}

bool SimDesktop::capture_screen_area(const Rect& source, int tw, int th,
                                     std::span<std::uint8_t> out) {
  captured_areas.push_back(source);
  // Rejects empty targets and buffers shorter than tw*th*4 bytes; for example, 16×9 needs 576
  // bytes.
  if (tw <= 0 || th <= 0 || out.size() < static_cast<std::size_t>(tw) * th * 4) return false;
  // A picture is produced only when `source` exactly equals some monitor's full rect. Any other
  // area fails, even one that lies inside a monitor.
  for (const auto& m : monitor_list) {
    if (m.rect == source) {
      paint(out, tw, th, m.colour, m.pixels);
      return true;
    }
  }
  return false;
}

bool SimDesktop::capture_window(NativeHandle window, int width, int height, int tw, int th,
                                std::span<std::uint8_t> out) {
  captured_windows.push_back(window);
  const SimWindow* w = find(window);
  // `width` and `height` are only checked to be positive; the picture is always painted at tw×th.
  if (!w || !w->paints || width <= 0 || height <= 0 || tw <= 0 || th <= 0 ||
      out.size() < static_cast<std::size_t>(tw) * th * 4)
    return false;
  paint(out, tw, th, w->colour, w->pixels);
  return true;
}

std::uint64_t SimDesktop::window_icon(NativeHandle window, IconQuery query) {
  icon_queries.emplace_back(window, query);
  const SimWindow* w = find(window);
  if (!w) return 0;
  switch (query) {
    case IconQuery::big_message:
      return w->big_icon;
    case IconQuery::class_icon:
      return w->class_icon;
    case IconQuery::small2_message:
      return w->small_icon;
  }
  // Reached only for a query value outside the three listed cases.
  return 0;
}

bool SimDesktop::render_icon(std::uint64_t icon, std::span<std::uint8_t> out) {
  // The buffer must hold 32×32 pixels of four bytes each (4096 bytes), and icon 0 means no icon.
  if (!icons_render || icon == 0 || out.size() < 32 * 32 * 4) return false;
  // The background colour of the client, then a square of the icon's "colour" (its low 24 bits).
  paint(out, 32, 32, 0x101A2B, {});
  // The whole 32×32 area is filled first, then the middle 16×16 square from (8,8) to (23,23) is
  // overwritten, leaving every fourth byte at 0.
  for (int y = 8; y < 24; ++y)
    for (int x = 8; x < 24; ++x) {
      std::uint8_t* p = out.data() + (y * 32 + x) * 4;
      p[0] = static_cast<std::uint8_t>(icon);
      p[1] = static_cast<std::uint8_t>(icon >> 8);
      p[2] = static_cast<std::uint8_t>(icon >> 16);
    }
  return true;
}

}  // namespace tide::platform::sim
