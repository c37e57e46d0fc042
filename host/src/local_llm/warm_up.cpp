/*
 * Starts a local model server early for an installed agent, so a later fallback search finds one
 * running; the result of start_lm_studio is discarded.
 */
#include "local_llm/warm_up.h"

#include <system_error>

namespace tide::local_llm {

bool warm_up_model_server(const std::filesystem::path& agent_core, const FallbackSettings& settings,
                          platform::BridgeProcesses& processes) {
  std::error_code ec;
  // symlink_status keeps a link to a file from counting, and an error reads as not a file.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(agent_core, ec)))
    return false;
  if (!find_fallback_server(settings)) start_lm_studio(settings, processes);
  return true;
}

void warm_up_model_server(const std::filesystem::path& agent_dir) {
  auto processes = platform::make_system_bridge_processes();
  warm_up_model_server(agent_dir / "agent_core.py", system_fallback_settings(), *processes);
}

}  // namespace tide::local_llm
