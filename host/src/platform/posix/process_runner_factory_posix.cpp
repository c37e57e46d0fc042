/*
 * Hands the platform's process-runner request to the POSIX backend.
 */
#include "platform/posix/backends_posix.h"
#include "platform/process_runner.h"

namespace tide::platform {

std::unique_ptr<ProcessRunner> make_process_runner() {
  return posix::make_process_runner();
}

}  // namespace tide::platform
