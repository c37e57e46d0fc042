/*
 * Finds the first running known game and tests whether the foreground window of another process
 * fills its monitor, using the platform's window and monitor queries.
 */
#include "games/game_search.h"

#include "games/known_games.h"

namespace tide::games {

std::optional<std::string> find_game(std::span<const std::string> image_names) {
  for (const std::string& raw : image_names) {
    const KnownGame* g = find_known_game(normalize_image_name(raw));
    // An entry with an empty name does not stop the scan; the search moves on to later processes.
    if (g && !g->name.empty()) return std::string(g->name);
  }
  return std::nullopt;
}

bool covers_monitor(const platform::Rect& w, const platform::Rect& m) {
  constexpr int kSlack = 8;
  constexpr int kMinSide = 200;
  // For a 0,0,1920,1080 monitor, a window at -8,-8,1928,1088 counts, but one at 0,0,1920,1040
  // misses the bottom by 40; a side of exactly 200 also fails, since the test is strict.
  return w.left <= m.left + kSlack && w.top <= m.top + kSlack && w.right >= m.right - kSlack &&
         w.bottom >= m.bottom - kSlack && w.width() > kMinSide && w.height() > kMinSide;
}

bool foreground_fullscreen(platform::Foreground& fg, platform::Desktop& desktop) {
  const platform::NativeHandle window = fg.foreground_window();
  if (window == 0) return false;
  const std::uint32_t pid = fg.window_process_id(window);
  // The app's own process is excluded, so its own fullscreen window never counts as a game in
  // front.
  if (pid == 0 || pid == fg.own_process_id()) return false;
  const auto rect = desktop.window_rect(window);
  if (!rect) return false;
  const platform::NativeHandle monitor = desktop.monitor_from_window(window);
  if (monitor == 0) return false;
  const auto info = desktop.monitor_info(monitor);
  if (!info) return false;
  return covers_monitor(*rect, info->monitor);
}

}  // namespace tide::games
