#include "capture/sources/source_rect.h"

#include <boost/json/object.hpp>
#include <charconv>

#include "games/unicode_text.h"

namespace tide::capture {
namespace {

boost::json::value rect_json(const platform::Rect& r, bool hidden) {
  boost::json::object o;
  o["x"] = r.left;
  o["y"] = r.top;
  o["width"] = r.width();
  o["height"] = r.height();
  o["hidden"] = hidden;
  return o;
}

}  // namespace

std::optional<platform::NativeHandle> parse_source_id(std::string_view text) {
  std::string_view s = games::unicode::trim_space(text);
  // from_chars takes a minus but no plus; a plus may not hide a second sign behind it.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  }
  platform::NativeHandle value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

boost::json::value source_rect(platform::Desktop& desktop, std::string_view kind,
                               std::string_view id) {
  const auto handle = parse_source_id(id);
  if (!handle) return nullptr;
  if (kind == "screen") {
    const auto info = desktop.monitor_info(*handle);
    if (!info) return nullptr;
    return rect_json(info->monitor, false);
  }
  // Any other kind is a window; a window that went away is reported hidden, not lost, so that the
  // overlay simply disappears.
  if (!desktop.is_window(*handle)) return rect_json({}, true);
  const bool hidden = desktop.is_iconic(*handle) || !desktop.is_visible(*handle);
  auto rect = desktop.frame_bounds(*handle);
  if (!rect) rect = desktop.window_rect(*handle);
  if (!rect) return nullptr;
  return rect_json(*rect, hidden);
}

}  // namespace tide::capture
