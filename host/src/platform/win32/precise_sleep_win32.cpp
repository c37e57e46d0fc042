#include "platform/precise_sleep.h"
#include "platform/win32/handles_win32.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tide::platform {

// The plain Sleep rounds up to the system tick (often 15.6 ms), which would turn a 15 ms poll into
// 31 ms; the high-resolution timer (Windows 10 1803 and later) does not.
void precise_sleep(std::chrono::milliseconds pause) {
  win32::UniqueHandle timer(::CreateWaitableTimerExW(
      nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
  if (timer) {
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(pause.count()) * 10000;  // relative, in 100 ns units
    if (::SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE) &&
        ::WaitForSingleObject(timer.get(), INFINITE) == WAIT_OBJECT_0)
      return;
  }
  ::Sleep(static_cast<DWORD>(pause.count()));
}

}  // namespace tide::platform
