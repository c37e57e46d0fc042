/*
 * Returns the arguments after the program name; fatal reports go to standard error with a fixed
 * prefix, and their first argument is unused.
 */
#include <iostream>

#include "platform/console.h"

namespace tide::platform {

std::vector<std::string> command_line_args(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

void report_fatal(std::string_view, std::string_view message) {
  std::cerr << "corvin-tide: " << message << '\n';
}

}  // namespace tide::platform
