/*
 * Runs a function to completion on a fresh thread with a chosen stack size, blocking the caller
 * until it finishes; it returns false, without running the function, when the thread cannot be set
 * up.
 */
#include <pthread.h>

#include "platform/threads.h"

namespace tide::platform {
namespace {
void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // A size pthread refuses, such as one below the system minimum, leaves `sized` false, so no
  // thread is created and the call fails.
  const bool sized = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread{};
  const bool created = sized && pthread_create(&thread, &attr, &trampoline,
                                               const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return false;
  // Joining before returning keeps `fn`, which the thread reaches only by address, alive for the
  // whole run.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace tide::platform
