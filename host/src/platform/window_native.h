#pragma once
// Calls on a native top-level window that the shell's own window facility does not offer.
#include <cstdint>
#include <optional>
#include <string>

namespace tide::platform {

// A native window handle as a number (an HWND on Windows).
using NativeWindow = std::uintptr_t;

// Hides the window from screen capture (or shows it again); false when the system refuses.
bool set_exclude_from_capture(NativeWindow window, bool enabled);

// Click-through, never focused, no taskbar button, topmost. Returns whether the topmost placement
// succeeded; `exclude_from_capture` is attempted too and its failure ignored.
bool harden_overlay(NativeWindow window, bool exclude_from_capture);

// Flashes the window's taskbar button four times; does nothing while the window is active.
void flash_taskbar(NativeWindow window);

// True when the window is the foreground window.
bool is_foreground(NativeWindow window);

}  // namespace tide::platform
