#pragma once
// Start-up warm-up of a local model server, so the first assistant question is answered sooner.
#include <filesystem>

#include "local_llm/chat.h"
#include "platform/bridge_process.h"

namespace tide::local_llm {

// Blocks (up to the fallback search plus LM Studio's 30-second start): when `agent_core` is a
// regular file (not a folder, not a link), looks for a model server with a usable model and, when
// none answers, starts LM Studio's server. Returns whether a search was made at all. The outcome is
// not reported anywhere.
bool warm_up_model_server(const std::filesystem::path& agent_core, const FallbackSettings& settings,
                          platform::BridgeProcesses& processes);

// The same with the running system's ports and process starter, for the agent installed in
// `agent_dir`; meant to run on its own short-lived thread at start-up.
void warm_up_model_server(const std::filesystem::path& agent_dir);

}  // namespace tide::local_llm
