#include "app/modules.h"

namespace tide::app {

// Each feature module adds its state here and its commands in register_commands, one line each.
struct HostModules::State {};

HostModules::HostModules() : state_(std::make_unique<State>()) {}
HostModules::~HostModules() = default;

void HostModules::register_commands(shell::CommandTable& /*table*/) {}

void HostModules::register_exit_procedures(ExitHooks& /*hooks*/) {}

}  // namespace tide::app
