/*
 * Builds the POSIX platform facade from the posix:: factory for each part, with process listing
 * through the process table and the tasklist route turned off.
 */
#include "platform/posix/backends_posix.h"
#include "platform/system.h"

namespace tide::platform {

SystemPlatform make_system_platform() {
  SystemPlatform p;
  p.keyboard = posix::make_keyboard();
  p.foreground = posix::make_foreground();
  p.runner = posix::make_process_runner();
  p.processes = posix::make_process_table();
  p.desktop = posix::make_desktop();
  p.screen_capture = posix::make_screen_capture();
  p.list_processes_with_tasklist = false;
  return p;
}

}  // namespace tide::platform
