#pragma once
#include <filesystem>

namespace tide::app {

// The body of the start-up warm-up thread: when the local agent is installed in `agent_dir`, a
// model server is looked for and started, so the first assistant question is answered sooner.
void model_server_warmup(const std::filesystem::path& agent_dir);

}  // namespace tide::app
