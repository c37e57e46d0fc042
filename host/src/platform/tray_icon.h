#pragma once
// The program's icon in the system's notification area: one picture, a tooltip and a small menu.
// The icon reports the left button released over it and the menu item chosen; only the tooltip
// changes while it lives, and destroying it takes it out of the notification area.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/notifications.h"

namespace tide::platform {

struct TrayMenuEntry {
  std::string id;  // empty for a separator
  std::string text;
};

struct TrayIconSetup {
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  // Both run on the icon's own thread: every release of the left button (also the releases within
  // a double click), and the id of the menu item chosen.
  std::function<void()> on_left_click;
  std::function<void(const std::string& item)> on_menu;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // False when the system refused the change (or the icon's connection is gone).
  virtual bool set_tooltip(std::string_view text) = 0;
  // Notices shown as the icon's balloons, living as long as the icon; null where the system's
  // notification area shows none (the XEmbed tray).
  virtual Notifications* balloons() { return nullptr; }
};

// Answered at once when the system has no notification area this process can reach.
inline constexpr std::string_view kNoSystemTray = "no system tray";

using TrayIconResult = std::variant<std::unique_ptr<TrayIcon>, std::string>;
using TrayIconFactory = std::function<TrayIconResult(TrayIconSetup)>;

// The system's icon: Shell_NotifyIcon on Windows, the XEmbed system tray on X11. Never blocks on
// an absent tray: the answer then is kNoSystemTray (or why the system refused).
TrayIconResult make_tray_icon(TrayIconSetup setup);

// A tooltip as the Windows notification area holds it: at most `max_units` UTF-16 units, cut
// before a character that would not fit whole.
std::u16string tray_tip_units(std::string_view utf8, std::size_t max_units = 127);

// The application icon as straight (not premultiplied) 0xAARRGGBB pixels, row by row from the top.
inline constexpr int kTrayImageSize = 32;
using TrayImage = std::array<std::uint32_t, kTrayImageSize * kTrayImageSize>;
const TrayImage& tray_image();

}  // namespace tide::platform
