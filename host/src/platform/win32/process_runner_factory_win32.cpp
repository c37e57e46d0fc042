/*
 * Forwards the generic process runner factory to the Win32 implementation.
 */
#include "platform/process_runner.h"
#include "platform/win32/backends_win32.h"

namespace tide::platform {

std::unique_ptr<ProcessRunner> make_process_runner() {
  return win32::make_process_runner();
}

}  // namespace tide::platform
