#pragma once
#include <chrono>

namespace tide::platform {

// Sleeps at least `pause`, on a high-resolution timer where the system has one (the default timer
// of some systems rounds a 15 ms pause up to 31 ms).
void precise_sleep(std::chrono::milliseconds pause);

}  // namespace tide::platform
