#include "app/modules.h"

#include "corvin_oauth/browser_login.h"
#include "local_llm/module.h"

namespace tide::app {

// Each feature module adds its state here and its commands in register_commands, one line each.
struct HostModules::State {
  std::unique_ptr<local_llm::LocalLlm> local_llm = local_llm::LocalLlm::for_system();
  corvin_oauth::BrowserLogin browser_login{corvin_oauth::system_login_settings()};
};

HostModules::HostModules() : state_(std::make_unique<State>()) {}
HostModules::~HostModules() = default;

void HostModules::register_commands(shell::CommandTable& table) {
  local_llm::register_commands(table, *state_->local_llm);
  corvin_oauth::register_commands(table, state_->browser_login);
}

}  // namespace tide::app
