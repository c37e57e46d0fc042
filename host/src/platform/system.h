#pragma once
// The real facades of the system the program runs on.
#include <memory>

#include "platform/desktop.h"
#include "platform/foreground.h"
#include "platform/keyboard.h"
#include "platform/process_runner.h"
#include "platform/process_table.h"
#include "platform/screen_capture.h"

namespace tide::platform {

struct SystemPlatform {
  std::unique_ptr<KeyboardState> keyboard;
  std::unique_ptr<Foreground> foreground;
  std::unique_ptr<ProcessRunner> runner;
  std::unique_ptr<ProcessTable> processes;
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<ScreenCapture> screen_capture;
  // Windows lists its processes with `tasklist`; elsewhere the process table is read directly.
  bool list_processes_with_tasklist = false;
};

SystemPlatform make_system_platform();

}  // namespace tide::platform
