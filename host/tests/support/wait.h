#pragma once
// Waiting in tests for something another thread or process brings about, without timing
// assertions: the limit only bounds how long a broken run hangs.
#include <chrono>
#include <functional>
#include <thread>

namespace tide::testing {

// Looks at `done` every `step` until it holds or `limit` has passed; `between` runs before each
// look (a message pump on a thread that owns windows, say).
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20),
                       std::chrono::milliseconds step = std::chrono::milliseconds(20),
                       const std::function<void()>& between = {}) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (between) between();
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  if (between) between();
  return done();
}

}  // namespace tide::testing
