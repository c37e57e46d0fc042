/*
 * Runs a function on a new thread with a requested stack reservation and blocks until it ends; the
 * function is passed by address, and the wait keeps it alive for the whole run.
 */
#include <windows.h>

#include "platform/threads.h"

namespace tide::platform {
namespace {
DWORD WINAPI trampoline(LPVOID arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}
}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  HANDLE thread =
      CreateThread(nullptr, stack_bytes, &trampoline, const_cast<std::function<void()>*>(&fn),
                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // When creation fails, fn is never called.
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

}  // namespace tide::platform
