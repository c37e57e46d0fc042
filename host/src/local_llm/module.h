#pragma once
// The local assistant: its process-wide bridge record and the assistant that answers.
#include <memory>

#include "local_llm/bridge_manager.h"
#include "local_llm/chat.h"

namespace tide::local_llm {

class LocalLlm {
 public:
  LocalLlm(BridgeSettings bridge, FallbackSettings fallback,
           std::unique_ptr<platform::BridgeProcesses> processes);
  // The running system's folders, ports and process starter.
  static std::unique_ptr<LocalLlm> for_system();

  BridgeManager& bridges() { return bridges_; }
  Assistant& assistant() { return assistant_; }

 private:
  std::unique_ptr<platform::BridgeProcesses> processes_;
  BridgeManager bridges_;
  Assistant assistant_;
};

}  // namespace tide::local_llm
