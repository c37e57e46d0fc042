#include "hotkeys/key_test.h"

#include "hotkeys/hotkey_record.h"

namespace tide::hotkeys {
namespace {

constexpr std::uint32_t kVkNumpad0 = 0x60;
constexpr std::uint32_t kVkDecimal = 0x6E;

// What the keypad sends with Num Lock off, for NUMPAD0..NUMPAD9 and DECIMAL:
// INSERT, END, DOWN, NEXT, LEFT, CLEAR, RIGHT, HOME, UP, PRIOR, DELETE.
constexpr std::uint32_t kKeypadNavigation[11] = {0x2D, 0x23, 0x28, 0x22, 0x25, 0x0C,
                                                 0x27, 0x24, 0x26, 0x21, 0x2E};

std::uint32_t navigation_twin(std::uint32_t vk) {
  if (vk >= kVkNumpad0 && vk <= kVkNumpad0 + 9) return kKeypadNavigation[vk - kVkNumpad0];
  if (vk == kVkDecimal) return kKeypadNavigation[10];
  return 0;
}

}  // namespace

bool key_down(platform::KeyboardState& keyboard, std::uint32_t vk) {
  if (vk < 1 || vk > 255) return false;
  if (keyboard.async_down(vk)) return true;
  const std::uint32_t twin = navigation_twin(vk);
  if (twin == 0) return false;
  if (keyboard.num_lock_on()) return false;
  return keyboard.async_down(twin);
}

std::uint32_t modifier_set(platform::KeyboardState& kb) {
  std::uint32_t mods = 0;
  // CONTROL, LCONTROL, RCONTROL; MENU, LMENU, RMENU; SHIFT, LSHIFT, RSHIFT; LWIN, RWIN.
  if (key_down(kb, 0x11) || key_down(kb, 0xA2) || key_down(kb, 0xA3)) mods |= kModCtrl;
  if (key_down(kb, 0x12) || key_down(kb, 0xA4) || key_down(kb, 0xA5)) mods |= kModAlt;
  if (key_down(kb, 0x10) || key_down(kb, 0xA0) || key_down(kb, 0xA1)) mods |= kModShift;
  if (key_down(kb, 0x5B) || key_down(kb, 0x5C)) mods |= kModWin;
  return mods;
}

}  // namespace tide::hotkeys
