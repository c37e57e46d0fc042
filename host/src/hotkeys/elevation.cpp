/*
 * Reports whether another process owns the foreground window and runs elevated while this one does
 * not; every failure, and our own window, give false.
 */
#include "hotkeys/elevation.h"

namespace tide::hotkeys {

bool foreground_elevated(platform::Foreground& fg) {
  if (fg.own_token_elevated().value_or(false)) return false;
  const platform::NativeHandle window = fg.foreground_window();
  if (window == 0) return false;
  const std::uint32_t pid = fg.window_process_id(window);
  if (pid == 0 || pid == fg.own_process_id()) return false;
  return fg.process_token_elevated(pid).value_or(false);
}

}  // namespace tide::hotkeys
