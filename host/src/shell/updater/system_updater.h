#pragma once
// The updater with the system's installer step: the installer runs as a child process and is
// waited for.
#include <memory>

#include "platform/process_runner.h"
#include "shell/updater/updater.h"

namespace tide::shell::updater {

// Runs a plan with `runner`; a failure names the program and its exit status.
InstallRunner install_runner(std::shared_ptr<platform::ProcessRunner> runner);

std::unique_ptr<Updater> make_system_updater(UpdaterSettings settings);

}  // namespace tide::shell::updater
