#pragma once
// Monitors, top-level windows and their pictures, as the share picker and the full-screen test need
// them. Every call stands alone: whatever a call opens (device contexts, bitmaps, process handles)
// it releases before it returns.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foreground.h"

namespace tide::platform {

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct MonitorInfo {
  Rect monitor;
  Rect work;
  bool primary = false;
};

// Window style bits the listings look at (same values as the system's).
inline constexpr std::uint32_t kStyleBorder = 0x00800000;
inline constexpr std::uint32_t kStyleDlgFrame = 0x00400000;
inline constexpr std::uint32_t kStyleCaption = kStyleBorder | kStyleDlgFrame;
inline constexpr std::uint32_t kExStyleToolWindow = 0x00000080;

// Where a window's icon comes from, in the order the listing asks.
enum class IconQuery {
  big_message,     // WM_GETICON ICON_BIG, 50 ms, abort if hung
  class_icon,      // the window class's large icon
  small2_message,  // WM_GETICON ICON_SMALL2, 50 ms, abort if hung
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Monitors in enumeration order.
  virtual std::vector<NativeHandle> monitors() = 0;
  virtual std::optional<MonitorInfo> monitor_info(NativeHandle monitor) = 0;
  // The monitor nearest to the window; 0 when there is none.
  virtual NativeHandle monitor_from_window(NativeHandle window) = 0;

  // Top-level windows in Z-order, topmost first (what was collected before a failure).
  virtual std::vector<NativeHandle> top_level_windows() = 0;
  virtual bool is_visible(NativeHandle window) = 0;
  virtual bool has_owner(NativeHandle window) = 0;
  virtual std::uint32_t style(NativeHandle window) = 0;
  virtual std::uint32_t ex_style(NativeHandle window) = 0;
  // DWM's cloaked attribute; nullopt when the query fails.
  virtual std::optional<bool> is_cloaked(NativeHandle window) = 0;
  // The window text exactly as read; empty when it has none.
  virtual std::u16string window_text(NativeHandle window) = 0;
  virtual std::uint32_t window_process_id(NativeHandle window) = 0;
  virtual std::uint32_t own_process_id() = 0;
  // The full image path of a process (Win32 form); nullopt when it cannot be opened or read.
  virtual std::optional<std::u16string> process_image_path(std::uint32_t pid) = 0;
  virtual std::optional<Rect> window_rect(NativeHandle window) = 0;
  virtual bool is_iconic(NativeHandle window) = 0;
  // Whether the handle still names a window.
  virtual bool is_window(NativeHandle window) = 0;
  // The window's visible frame as the window manager draws it, without drop shadows; nullopt when
  // the query fails.
  virtual std::optional<Rect> frame_bounds(NativeHandle window) = 0;
  // Whether a window's process is this program's own: this process, and where our windows are shown
  // by a browser we started, that browser's processes too.
  virtual bool is_own_process(std::uint32_t pid) { return pid == own_process_id(); }

  // Pictures, read back as 32-bit top-down blue-green-red-x into `out` (tw * th * 4 bytes, zero
  // filled by the caller). Each answers true only when exactly th lines were read.
  // The monitor area `source` (virtual-screen coordinates) scaled into tw x th, layered windows
  // included.
  virtual bool capture_screen_area(const Rect& source, int tw, int th,
                                   std::span<std::uint8_t> out) = 0;
  // The window painted by itself at its full size (width x height), scaled into tw x th.
  virtual bool capture_window(NativeHandle window, int width, int height, int tw, int th,
                              std::span<std::uint8_t> out) = 0;
  // An icon handle's value, 0 for none. The icon is the window's or its class's: not ours to
  // destroy.
  virtual std::uint64_t window_icon(NativeHandle window, IconQuery query) = 0;
  // The icon drawn at 32 x 32 over the client's background colour; `out` is 4096 bytes.
  virtual bool render_icon(std::uint64_t icon, std::span<std::uint8_t> out) = 0;
};

}  // namespace tide::platform
