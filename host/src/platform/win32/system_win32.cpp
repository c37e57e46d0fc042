/*
 * Builds the Windows platform bundle from each Win32 backend factory and enables process listing
 * through tasklist.
 */
#include "platform/system.h"
#include "platform/win32/backends_win32.h"

namespace tide::platform {

SystemPlatform make_system_platform() {
  SystemPlatform p;
  p.keyboard = win32::make_keyboard();
  p.foreground = win32::make_foreground();
  p.runner = win32::make_process_runner();
  p.processes = win32::make_process_table();
  p.desktop = win32::make_desktop();
  p.screen_capture = win32::make_screen_capture();
  p.list_processes_with_tasklist = true;
  return p;
}

}  // namespace tide::platform
