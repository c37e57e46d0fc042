#pragma once
#include <functional>
#include <iosfwd>
#include <string_view>

#include "shell/bridge/command_table.h"

namespace tide::app {

// Runs one registered command without any window, on the same runtime as in the application:
// prints its JSON result (one compact line) to `out` and returns 0, or its error text to `err`
// and returns 1.
// `before_teardown` runs while the command's shell handle still exists, for threads that may
// still send events through it.
int invoke_command(const shell::CommandTable& table, std::string_view name,
                   std::string_view args_json, std::ostream& out, std::ostream& err,
                   const std::function<void()>& before_teardown = {});

}  // namespace tide::app
