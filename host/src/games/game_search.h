#pragma once
#include <optional>
#include <span>
#include <string>

#include "platform/desktop.h"
#include "platform/foreground.h"

namespace tide::games {

// The display name of the first known game in the process list. The list's order decides between
// several running games; a known executable without a name of its own (a Java runtime) is passed
// over.
std::optional<std::string> find_game(std::span<const std::string> image_names);

// A window rectangle that covers its monitor up to 8 pixels at each edge and is more than 200
// pixels each way.
bool covers_monitor(const platform::Rect& window, const platform::Rect& monitor);

// Whether another program's window in front covers its whole monitor (not the work area: a
// maximised window beside a visible taskbar does not count). Every failure answers false.
bool foreground_fullscreen(platform::Foreground& fg, platform::Desktop& desktop);

}  // namespace tide::games
