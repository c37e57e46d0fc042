#include "local_llm/warm_up.h"

#include <system_error>

#include "local_llm/paths.h"

namespace tide::local_llm {

std::filesystem::path default_agent_core() {
  return utf8_path("C:\\local_agent\\agent_core.py");
}

bool warm_up_model_server(const std::filesystem::path& agent_core, const FallbackSettings& settings,
                          platform::BridgeProcesses& processes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(agent_core, ec)))
    return false;
  if (!find_fallback_server(settings)) start_lm_studio(settings, processes);
  return true;
}

void warm_up_model_server() {
  auto processes = platform::make_system_bridge_processes();
  warm_up_model_server(default_agent_core(), system_fallback_settings(), *processes);
}

}  // namespace tide::local_llm
