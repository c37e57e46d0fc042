#include <thread>

#include "platform/precise_sleep.h"

namespace tide::platform {

// clock_nanosleep underneath already has microsecond resolution.
void precise_sleep(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

}  // namespace tide::platform
