#pragma once
#include <boost/json/value.hpp>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "platform/foreground.h"
#include "platform/process_runner.h"
#include "platform/process_table.h"
#include "shell/bridge/command_table.h"

namespace tide::games {

// What game detection reads. With `use_tasklist` the process list comes from `tasklist` through the
// runner, otherwise from the process table.
struct GameDeps {
  platform::ProcessRunner& runner;
  platform::ProcessTable& processes;
  platform::Foreground& foreground;
  platform::Desktop& desktop;
  bool use_tasklist = true;
};

std::vector<std::string> list_running_images(const GameDeps& deps);
// The answer of `detect_game`: a name or null, never an error.
boost::json::value detect_game(const GameDeps& deps);
// The answer of `quiet_probe`: {game, fullscreen}, never an error.
boost::json::value quiet_probe(const GameDeps& deps);

void register_commands(shell::CommandTable& table, const GameDeps& deps);

}  // namespace tide::games
