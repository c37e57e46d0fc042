#pragma once
#include "audiodev/vbcable/installer.h"
#include "shell/bridge/command_table.h"

namespace tide::audiodev::vbcable {

void register_commands(shell::CommandTable& table, CableInstaller& installer);

}  // namespace tide::audiodev::vbcable
