#pragma once
// An in-memory desktop: monitors and windows with their styles, owners, processes and pixels, as a
// test sets them up.
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "platform/desktop.h"

namespace tide::platform::sim {

// Colour of a picture's pixel at (x, y) of the picture, as 0xRRGGBB.
using PixelSource = std::function<std::uint32_t(int x, int y)>;

struct SimMonitor {
  NativeHandle handle = 0;
  Rect rect;
  Rect work;
  bool primary = false;
  bool info_readable = true;
  std::uint32_t colour = 0x336699;
  PixelSource pixels;  // overrides `colour` when set
};

struct SimWindow {
  NativeHandle handle = 0;
  std::u16string title;
  std::uint32_t pid = 0;
  Rect rect;
  bool rect_readable = true;
  std::optional<Rect> frame;  // the window manager's frame bounds; nullopt: that query fails
  bool visible = true;
  bool owned = false;
  std::uint32_t style = 0x00CF0000;  // an ordinary overlapped window with a caption
  std::uint32_t ex_style = 0;
  std::optional<bool> cloaked = false;  // nullopt: the DWM query fails
  bool iconic = false;
  bool paints = true;  // PrintWindow succeeds
  std::uint32_t colour = 0x808080;
  PixelSource pixels;
  std::uint64_t big_icon = 0;
  std::uint64_t class_icon = 0;
  std::uint64_t small_icon = 0;
};

class SimDesktop final : public Desktop {
 public:
  // Deques: references handed out by add_* stay valid while a test adds more.
  std::deque<SimMonitor> monitor_list;                  // enumeration order
  std::deque<SimWindow> window_list;                    // Z-order, topmost first
  std::map<std::uint32_t, std::u16string> image_paths;  // pid -> full image path
  std::uint32_t own_pid = 100;
  bool icons_render = true;

  SimMonitor& add_monitor(Rect rect, bool primary);
  SimWindow& add_window(std::u16string title, std::uint32_t pid, Rect rect);
  void set_process(std::uint32_t pid, std::u16string image_path) {
    image_paths[pid] = std::move(image_path);
  }

  std::vector<NativeHandle> monitors() override;
  std::optional<MonitorInfo> monitor_info(NativeHandle monitor) override;
  NativeHandle monitor_from_window(NativeHandle window) override;
  std::vector<NativeHandle> top_level_windows() override;
  bool is_visible(NativeHandle window) override;
  bool has_owner(NativeHandle window) override;
  std::uint32_t style(NativeHandle window) override;
  std::uint32_t ex_style(NativeHandle window) override;
  std::optional<bool> is_cloaked(NativeHandle window) override;
  std::u16string window_text(NativeHandle window) override;
  std::uint32_t window_process_id(NativeHandle window) override;
  std::uint32_t own_process_id() override { return own_pid; }
  std::optional<std::u16string> process_image_path(std::uint32_t pid) override;
  std::optional<Rect> window_rect(NativeHandle window) override;
  bool is_iconic(NativeHandle window) override;
  bool is_window(NativeHandle window) override;
  std::optional<Rect> frame_bounds(NativeHandle window) override;
  bool capture_screen_area(const Rect& source, int tw, int th,
                           std::span<std::uint8_t> out) override;
  bool capture_window(NativeHandle window, int width, int height, int tw, int th,
                      std::span<std::uint8_t> out) override;
  std::uint64_t window_icon(NativeHandle window, IconQuery query) override;
  bool render_icon(std::uint64_t icon, std::span<std::uint8_t> out) override;

  // What the listings asked for, so tests can see which pictures were taken.
  std::vector<NativeHandle> captured_windows;
  std::vector<Rect> captured_areas;
  std::vector<std::pair<NativeHandle, IconQuery>> icon_queries;

 private:
  const SimWindow* find(NativeHandle window) const;
  NativeHandle next_handle_ = 0x10010;
};

}  // namespace tide::platform::sim
