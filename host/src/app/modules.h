#pragma once
// The program's feature modules, created once per process and wired into the command table.
#include <memory>

#include "app/exit_hooks.h"
#include "shell/bridge/command_table.h"

namespace tide::app {

// Owns every feature module's process-wide state for the life of the process.
class HostModules {
 public:
  HostModules();
  ~HostModules();
  HostModules(const HostModules&) = delete;
  HostModules& operator=(const HostModules&) = delete;

  void register_commands(shell::CommandTable& table);
  // Procedures a module needs run when the program ends (after the event loop).
  void register_exit_procedures(ExitHooks& hooks);
  // Ends the modules' own threads that send events, before the shell that carries them goes away.
  void stop_threads();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tide::app
