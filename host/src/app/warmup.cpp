#include "app/warmup.h"

#include "platform/paths.h"

namespace tide::app {

std::filesystem::path agent_marker(const std::filesystem::path& agent_dir) {
  return agent_dir / "agent_core.py";
}

bool agent_installed(const std::filesystem::path& agent_dir) {
  return platform::is_regular_file_no_follow(agent_marker(agent_dir));
}

void model_server_warmup(const std::filesystem::path& agent_dir) {
  if (!agent_installed(agent_dir)) return;
  search_and_start_model_server();
}

void search_and_start_model_server() {}

}  // namespace tide::app
