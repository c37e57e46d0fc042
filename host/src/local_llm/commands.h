#pragma once
// The local assistant's commands: corvin_llm_status, corvin_llm_stream and corvin_llm.
#include "local_llm/module.h"
#include "shell/bridge/command_table.h"

namespace tide::local_llm {

void register_commands(shell::CommandTable& table, LocalLlm& llm);

}  // namespace tide::local_llm
