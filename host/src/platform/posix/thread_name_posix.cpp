#include <pthread.h>

#include "platform/screen_capture.h"

namespace tide::platform {

void name_current_thread(const std::string& name) {
  // The kernel keeps 15 characters of a thread's name and refuses longer ones.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace tide::platform
