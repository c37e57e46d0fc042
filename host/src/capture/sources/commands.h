#pragma once
#include "platform/desktop.h"
#include "shell/bridge/command_table.h"

namespace tide::capture {

// list_capture_screens, list_capture_windows: blocking-pool jobs that never fail;
// capture_source_rect on the main thread.
void register_commands(shell::CommandTable& table, platform::Desktop& desktop);

}  // namespace tide::capture
