#pragma once
// The built-in table of games we recognise by executable name; the share picker and game detection
// both read it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tide::games {

struct KnownGame {
  std::string_view exe;   // lower case
  std::string_view name;  // UTF-8; empty for executables that are not a game by themselves
};

std::span<const KnownGame> known_games();

// The first table entry whose executable equals `lower_exe` exactly, or null.
const KnownGame* find_known_game(std::string_view lower_exe);

// An image name as a lister prints it, made comparable with the table: white space trimmed at both
// ends, then double quotes, then lower-cased.
std::string normalize_image_name(std::string_view raw);

// The display name for an executable name as a window's process reports it; nullopt when it is not
// a known game (or is a known executable without a name of its own).
std::optional<std::string_view> game_for_executable(std::string_view raw_exe);

}  // namespace tide::games
