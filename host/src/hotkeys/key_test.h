#pragma once
#include <cstdint>

#include "platform/keyboard.h"

namespace tide::hotkeys {

// Whether a virtual key is down. With Num Lock off the keypad sends navigation keys instead of its
// digits, so a keypad code is also down when its navigation twin is.
bool key_down(platform::KeyboardState& keyboard, std::uint32_t vk);

// The modifier bits (Ctrl 1, Alt 2, Shift 4, Windows 8) held right now.
std::uint32_t modifier_set(platform::KeyboardState& keyboard);

}  // namespace tide::hotkeys
