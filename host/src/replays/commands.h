/*
 * Wires the replay finder into the shell's command table as one blocking command.
 */
#pragma once
#include "platform/file_tree.h"
#include "platform/process_runner.h"
#include "shell/bridge/command_table.h"

namespace tide::replays {

void register_commands(shell::CommandTable& table, platform::FileTree& files,
                       platform::ProcessRunner& runner);

}  // namespace tide::replays
