#pragma once
// The updater with the system's installer step. On Linux the package manager runs as a child
// process and is waited for. On Windows the installer must replace the running program's own file,
// which it cannot while the program runs: it is started and left running, and the program ends.
#include <functional>
#include <memory>

#include "platform/process_launcher.h"
#include "platform/process_runner.h"
#include "shell/updater/updater.h"

namespace tide::shell::updater {

// Runs a plan with `runner`; a failure names the program and its exit status.
InstallRunner install_runner(std::shared_ptr<platform::ProcessRunner> runner);

// Starts the installer without waiting for it, then calls `hand_over`, which ends the program.
InstallRunner hand_over_runner(std::shared_ptr<platform::ProcessLauncher> launcher,
                               std::function<void()> hand_over);

// `hand_over` ends the program once a Windows installer has started.
std::unique_ptr<Updater> make_system_updater(UpdaterSettings settings,
                                             std::function<void()> hand_over);

}  // namespace tide::shell::updater
