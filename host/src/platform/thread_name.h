#pragma once
// Names the calling thread for debuggers and the system's process views.
#include <string_view>

namespace tide::platform {

// Best effort: a system that cannot name threads, or limits the length, gets what fits.
void name_current_thread(std::string_view name);

}  // namespace tide::platform
