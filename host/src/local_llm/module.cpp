/*
 * Builds the local assistant from its settings and a process starter. processes_ is declared
 * first, so it is created before, and destroyed after, bridges_ and assistant_, which both keep
 * references to *processes_.
 */
#include "local_llm/module.h"

namespace tide::local_llm {

LocalLlm::LocalLlm(BridgeSettings bridge, FallbackSettings fallback,
                   std::unique_ptr<platform::BridgeProcesses> processes)
    : processes_(std::move(processes)),
      bridges_(std::move(bridge), *processes_),
      assistant_(bridges_, std::move(fallback), *processes_) {}

std::unique_ptr<LocalLlm> LocalLlm::for_system() {
  return std::make_unique<LocalLlm>(system_bridge_settings(), system_fallback_settings(),
                                    platform::make_system_bridge_processes());
}

}  // namespace tide::local_llm
