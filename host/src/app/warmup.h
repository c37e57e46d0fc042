#pragma once
// The model-server warm-up started at start-up: only when the local agent is installed does the
// first assistant request benefit from a model server that is already up.
#include <filesystem>

namespace tide::app {

// The file whose presence says the local agent is installed in `agent_dir`.
std::filesystem::path agent_marker(const std::filesystem::path& agent_dir);

// True when the marker is a regular file (a folder or a link does not count).
bool agent_installed(const std::filesystem::path& agent_dir);

// The body of the warm-up thread: the file check, then the model-server search and start.
void model_server_warmup(const std::filesystem::path& agent_dir);

// Looks for a local model server with a usable model and starts one when none answers. Provided by
// the assistant module; until it is, nothing is searched.
void search_and_start_model_server();

}  // namespace tide::app
