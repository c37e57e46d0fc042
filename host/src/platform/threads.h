#pragma once
// Threads whose stack size matters.
#include <cstddef>
#include <functional>

namespace tide::platform {

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it to end. Returns false
// (and runs nothing) when the thread cannot be created.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace tide::platform
