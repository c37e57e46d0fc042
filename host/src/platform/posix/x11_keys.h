#pragma once
// Windows virtual-key codes in X11 terms: the key symbols whose keys make a code read as down, and
// the modifier bits of the shortcuts. Plain tables, no display needed.
#include <cstdint>
#include <span>

namespace tide::platform::posix {

// The key symbols (X KeySym values) of one virtual-key code: the key counts as down when any key
// carrying one of them is down. Empty for codes without a keyboard key here (mouse buttons,
// unknown codes, codes outside 1..255).
std::span<const unsigned long> vk_keysyms(std::uint32_t vk);

// Pointer-button mask bit (Button1Mask...) of a mouse-button code: left, right, middle. 0 for the
// extra buttons, which the core protocol's button mask does not carry, and for every other code.
unsigned vk_button_mask(std::uint32_t vk);

}  // namespace tide::platform::posix
