#pragma once
// The process's own command line and how it tells the user that it cannot start.
#include <string>
#include <string_view>
#include <vector>

namespace tide::platform {

// The arguments after the program path, as UTF-8. On Windows they are read from the wide command
// line (the narrow argv loses characters outside the ANSI code page).
std::vector<std::string> command_line_args(int argc, char** argv);

// Shows a start-up failure where the user will see it: the error stream, and on Windows (which
// gives a windowed program no console) a message box too.
void report_fatal(std::string_view product, std::string_view message);

}  // namespace tide::platform
