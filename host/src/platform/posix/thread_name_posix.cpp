#include <pthread.h>

#include <string>

#include "platform/thread_name.h"

namespace tide::platform {

void name_current_thread(std::string_view name) {
  // The kernel keeps 15 bytes of a thread's name.
  const std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace tide::platform
