/*
 * Declares factories for the POSIX backends; each returns the backend for one of the platform
 * interfaces included above, owned by the caller through unique_ptr.
 */
#pragma once
// One constructor per facade; system_posix.cpp puts them together.
#include <memory>

#include "platform/desktop.h"
#include "platform/foreground.h"
#include "platform/keyboard.h"
#include "platform/process_runner.h"
#include "platform/process_table.h"
#include "platform/screen_capture.h"

namespace tide::platform::posix {

std::unique_ptr<KeyboardState> make_keyboard();
std::unique_ptr<Foreground> make_foreground();
std::unique_ptr<ProcessRunner> make_process_runner();
std::unique_ptr<ProcessTable> make_process_table();
std::unique_ptr<Desktop> make_desktop();
std::unique_ptr<ScreenCapture> make_screen_capture();

}  // namespace tide::platform::posix
