// The browser's windows on this system are not ours to restyle: none of these calls is available.
#include "platform/window_native.h"

namespace tide::platform {

bool set_exclude_from_capture(NativeWindow, bool) {
  return false;
}
bool harden_overlay(NativeWindow, bool) {
  return false;
}
void flash_taskbar(NativeWindow) {}
bool is_foreground(NativeWindow) {
  return false;
}

}  // namespace tide::platform
