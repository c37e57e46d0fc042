#include "audiodev/vbcable/commands.h"

namespace tide::audiodev::vbcable {

void register_commands(shell::CommandTable& table, CableInstaller& installer) {
  // On the main thread on purpose: the interface waits for the installer, and two installations
  // can never write the same two files at once.
  table.add_simple("install_vb_cable", shell::RunOn::main, [&installer](shell::CallContext&) {
    auto result = installer.install();
    if (auto* error = std::get_if<std::string>(&result)) return shell::CommandResult::fail(*error);
    return shell::CommandResult::ok(answer_json(std::get<InstallAnswer>(result)));
  });
}

}  // namespace tide::audiodev::vbcable
