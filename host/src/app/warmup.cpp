/*
 * Forwards the start-up warm-up call straight to the local model server's warm-up routine.
 */
#include "app/warmup.h"

#include "local_llm/warm_up.h"

namespace tide::app {

void model_server_warmup(const std::filesystem::path& agent_dir) {
  local_llm::warm_up_model_server(agent_dir);
}

}  // namespace tide::app
