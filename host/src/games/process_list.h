#pragma once
// The image names of the running processes, in the order the system's lister prints them.
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.h"
#include "platform/process_table.h"

namespace tide::games {

// Lines of `tasklist /fo csv /nh` as image names: the first field of each line, quotes removed.
// Invalid UTF-8 becomes U+FFFD (such a name just never matches a game).
std::vector<std::string> parse_tasklist_csv(std::string_view output);

// Runs `tasklist`; an empty list when it cannot be started or read.
std::vector<std::string> list_with_tasklist(platform::ProcessRunner& runner);

// Reads the process table directly (systems without `tasklist`).
std::vector<std::string> list_from_table(platform::ProcessTable& table);

}  // namespace tide::games
