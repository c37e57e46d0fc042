/*
 * Answers the detect_game and quiet_probe commands. Both read the running image names from
 * tasklist or from the process table, as GameDeps selects, and match them against the known-games
 * table. Any exception becomes a null or false field, so neither command ever reports a failure.
 */
#include "games/commands.h"

#include <exception>

#include "games/game_search.h"
#include "games/process_list.h"

namespace tide::games {
namespace {

boost::json::value name_or_null(const std::optional<std::string>& name) {
  return name ? boost::json::value(*name) : boost::json::value(nullptr);
}

}  // namespace

std::vector<std::string> list_running_images(const GameDeps& deps) {
  return deps.use_tasklist ? list_with_tasklist(deps.runner) : list_from_table(deps.processes);
}

boost::json::value detect_game(const GameDeps& deps) {
  try {
    return name_or_null(find_game(list_running_images(deps)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Each field starts at its fallback and each probe has its own try, so a failing process list
// still lets the fullscreen check answer, and the other way round.
boost::json::value quiet_probe(const GameDeps& deps) {
  boost::json::object out;
  out["game"] = nullptr;
  out["fullscreen"] = false;
  try {
    out["game"] = name_or_null(find_game(list_running_images(deps)));
  } catch (const std::exception&) {
  }
  try {
    out["fullscreen"] = foreground_fullscreen(deps.foreground, deps.desktop);
  } catch (const std::exception&) {
  }
  return out;
}

void register_commands(shell::CommandTable& table, const GameDeps& deps) {
  // deps is copied into each lambda, but GameDeps holds references, so the platform objects it
  // names must outlive the registered commands.
  table.add_simple("detect_game", shell::RunOn::blocking, [deps](shell::CallContext&) {
    return shell::CommandResult::ok(detect_game(deps));
  });
  table.add_simple("quiet_probe", shell::RunOn::blocking, [deps](shell::CallContext&) {
    return shell::CommandResult::ok(quiet_probe(deps));
  });
}

}  // namespace tide::games
