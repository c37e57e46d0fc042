/*
 * Builds the share picker's JSON lists from live desktop queries. list_screens turns each monitor
 * into an entry titled with its number and size, then moves the primary monitor to the front.
 * list_windows filters top-level windows down to shareable ones, sorts games first and minimized
 * windows last, and caps the list. Only after that does it take thumbnails and icons. Pictures are
 * small bitmap data URLs, or null where capture fails or the area is too small.
 */
#include "capture/sources/capture_lists.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "capture/sources/bmp_data_url.h"
#include "games/known_games.h"
#include "games/unicode_text.h"
#include "tide/text.h"

namespace tide::capture {
namespace {

using platform::NativeHandle;

constexpr int kMinThumbSide = 16;
constexpr int kIconSide = 32;

std::string handle_text(NativeHandle h) {
  // The native handle as signed 64-bit decimal, the form every entry's id uses.
  return std::to_string(static_cast<std::int64_t>(h));
}

boost::json::value picture_or_null(std::string url) {
  // An empty URL means the picture could not be made, and becomes JSON null.
  if (url.empty()) return nullptr;
  return boost::json::value(std::move(url));
}

std::string screen_thumb(platform::Desktop& desktop, const platform::Rect& area) {
  const ThumbSize t = thumb_size(area.width(), area.height());
  // The buffer is sized to the thumbnail, and the same width and height are passed to the capture.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(t.width) * t.height * 4, 0);
  if (!desktop.capture_screen_area(area, t.width, t.height, pixels)) return {};
  return bmp_data_url(t.width, t.height, pixels);
}

std::string window_thumb(platform::Desktop& desktop, NativeHandle window, int width, int height) {
  const ThumbSize t = thumb_size(width, height);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(t.width) * t.height * 4, 0);
  if (!desktop.capture_window(window, width, height, t.width, t.height, pixels)) return {};
  // A near-black capture yields no thumbnail, so the entry shows null instead.
  if (is_black_frame(pixels)) return {};
  return bmp_data_url(t.width, t.height, pixels);
}

std::string window_icon(platform::Desktop& desktop, NativeHandle window) {
  // Three icon sources are tried in order, taking the first non-zero handle, which is then
  // rendered at 32x32.
  std::uint64_t icon = desktop.window_icon(window, platform::IconQuery::big_message);
  if (!icon) icon = desktop.window_icon(window, platform::IconQuery::class_icon);
  if (!icon) icon = desktop.window_icon(window, platform::IconQuery::small2_message);
  if (!icon) return {};
  std::array<std::uint8_t, kIconSide * kIconSide * 4> pixels{};
  if (!desktop.render_icon(icon, pixels)) return {};
  return bmp_data_url(kIconSide, kIconSide, pixels);
}

std::string last_path_component(const std::u16string& path) {
  // Both backslash and slash count as separators; with neither, the whole path is the name.
  const auto cut = path.find_last_of(u"\\/");
  return text::utf16_to_utf8(cut == std::u16string::npos
                                 ? std::u16string_view(path)
                                 : std::u16string_view(path).substr(cut + 1));
}

// Windows of the system's own shell that nobody shares.
bool is_shell_window(const std::string& exe, const std::string& title) {
  static constexpr std::array<std::string_view, 5> kShell{
      "lockapp.exe", "searchhost.exe", "textinputhost.exe", "shellexperiencehost.exe",
      "startmenuexperiencehost.exe"};
  const std::string lower = text::to_lower_ascii(exe);
  if (std::find(kShell.begin(), kShell.end(), lower) != kShell.end()) return true;
  // explorer.exe is dropped only for its window titled exactly "Program Manager", so its other
  // windows stay.
  return lower == "explorer.exe" && title == "Program Manager";
}

bool looks_fullscreen(platform::Desktop& desktop, NativeHandle window, const platform::Rect& rect) {
  // A window with the full caption style never counts as full screen; otherwise its rect must
  // cover its whole monitor, e.g. 0,0,1920,1080 on a 1920x1080 monitor at the origin.
  if ((desktop.style(window) & platform::kStyleCaption) == platform::kStyleCaption) return false;
  const NativeHandle monitor = desktop.monitor_from_window(window);
  if (monitor == 0) return false;
  const auto info = desktop.monitor_info(monitor);
  if (!info) return false;
  const platform::Rect& m = info->monitor;
  return rect.left <= m.left && rect.top <= m.top && rect.right >= m.right &&
         rect.bottom >= m.bottom;
}

struct WindowCandidate {
  NativeHandle handle;
  platform::Rect rect;
  bool minimized;
  bool fullscreen;
  std::string title;
  std::string exe;
  // Result of game_for_executable for the exe; it decides the first sort key and the entry's
  // "game" field.
  std::optional<std::string_view> game;
};

}  // namespace

boost::json::array list_screens(platform::Desktop& desktop, bool with_thumbs) {
  boost::json::array out;
  const std::vector<NativeHandle> handles = desktop.monitors();
  out.reserve(handles.size());
  std::size_t primary_at = handles.size();
  int number = 0;
  for (NativeHandle h : handles) {
    ++number;  // a monitor that cannot be read still uses up its number
    const auto info = desktop.monitor_info(h);
    if (!info) continue;
    const int width = info->monitor.width();
    const int height = info->monitor.height();
    // Titles read e.g. "Экран 2 (основной) · 2560×1440"; numbers follow the monitor order,
    // unreadable monitors included.
    std::string title = "Экран " + std::to_string(number) + (info->primary ? " (основной)" : "") +
                        " · " + std::to_string(width) + "×" + std::to_string(height);
    boost::json::object e;
    e["id"] = handle_text(h);
    e["title"] = std::move(title);
    e["width"] = width;
    e["height"] = height;
    e["primary"] = info->primary;
    // Monitors under 16 pixels on a side, or a failed capture, get a null thumb.
    e["thumb"] = with_thumbs && width >= kMinThumbSide && height >= kMinThumbSide
                     ? picture_or_null(screen_thumb(desktop, info->monitor))
                     : boost::json::value(nullptr);
    // Records the first primary's index in out rather than in handles, because unreadable monitors
    // are skipped.
    if (info->primary && primary_at == handles.size()) primary_at = out.size();
    out.emplace_back(std::move(e));
  }
  // Stable: the (first) primary monitor moves to the front, the others keep their order.
  if (primary_at != handles.size() && primary_at != 0)
    std::rotate(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(primary_at),
                out.begin() + static_cast<std::ptrdiff_t>(primary_at) + 1);
  return out;
}

boost::json::array list_windows(platform::Desktop& desktop, bool with_thumbs) {
  const std::vector<NativeHandle> handles = desktop.top_level_windows();
  std::vector<WindowCandidate> kept;
  for (NativeHandle h : handles) {
    // Invisible, owned, tool and cloaked windows are skipped; an unknown cloak state counts as not
    // cloaked.
    if (!desktop.is_visible(h)) continue;
    if (desktop.has_owner(h)) continue;
    if (desktop.ex_style(h) & platform::kExStyleToolWindow) continue;
    if (desktop.is_cloaked(h).value_or(false)) continue;
    const std::u16string title16 = desktop.window_text(h);
    // Untitled windows are skipped here, and titles made only of whitespace are skipped after
    // conversion.
    if (title16.empty()) continue;
    const std::uint32_t pid = desktop.window_process_id(h);
    if (desktop.is_own_process(pid)) continue;  // none of the client's own windows

    std::string exe;
    // An unreadable image path leaves exe empty, which matches no shell name and no game.
    if (auto path = desktop.process_image_path(pid)) exe = last_path_component(*path);
    std::string title = text::utf16_to_utf8(title16);
    if (is_shell_window(exe, title)) continue;
    if (games::unicode::trim_space(title).empty()) continue;

    // An unreadable rect becomes a default Rect, which keeps the window listed.
    const platform::Rect rect = desktop.window_rect(h).value_or(platform::Rect{});
    const bool minimized = desktop.is_iconic(h);
    const auto game = games::game_for_executable(exe);
    kept.push_back({h, rect, minimized, looks_fullscreen(desktop, h, rect), std::move(title),
                    std::move(exe), game});
  }
  // The sort keys are known before any picture is taken, so only the entries that survive the cap
  // cost a thumbnail and an icon.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const WindowCandidate& a, const WindowCandidate& b) {
                     // Games come first; among equals, shown windows precede minimized ones, and
                     // stable_sort keeps the desktop order otherwise.
                     if (a.game.has_value() != b.game.has_value()) return a.game.has_value();
                     return !a.minimized && b.minimized;
                   });
  // Cutting to kMaxWindowEntries after the sort keeps games and shown windows in preference.
  if (kept.size() > kMaxWindowEntries) kept.resize(kMaxWindowEntries);

  boost::json::array out;
  out.reserve(kept.size());
  for (WindowCandidate& c : kept) {
    const int width = c.rect.width();
    const int height = c.rect.height();
    boost::json::value thumb = nullptr;
    // Minimized or tiny windows get no thumbnail, but they are still listed and still get an icon.
    if (with_thumbs && !c.minimized && width >= kMinThumbSide && height >= kMinThumbSide)
      thumb = picture_or_null(window_thumb(desktop, c.handle, width, height));
    boost::json::object e;
    e["id"] = handle_text(c.handle);
    e["title"] = std::move(c.title);
    e["exe"] = std::move(c.exe);
    e["game"] = c.game ? boost::json::value(*c.game) : boost::json::value(nullptr);
    e["thumb"] = std::move(thumb);
    e["icon"] = picture_or_null(window_icon(desktop, c.handle));
    e["width"] = width;
    e["height"] = height;
    e["fullscreen"] = c.fullscreen;
    e["minimized"] = c.minimized;
    out.emplace_back(std::move(e));
  }
  return out;
}

}  // namespace tide::capture
