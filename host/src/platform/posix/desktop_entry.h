#pragma once
// Desktop entry files (.desktop), as the autostart and link-handler entries write them.
#include <string>
#include <string_view>

namespace tide::platform::posix {

// One argument of an Exec value, in double quotes. Two levels of escaping apply: the argument's own
// quoting (", `, $ and \ take a backslash) and then the value's string escapes, which double every
// backslash; "%" is doubled so that it is never read as a field code. Read back by the desktop's
// launcher, the argument is exactly `arg`, whatever the path holds.
std::string desktop_exec_arg(std::string_view arg);

}  // namespace tide::platform::posix
