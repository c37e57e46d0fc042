#pragma once
#include <cstdint>
#include <string>

namespace tide::hotkeys {

// Modifier bits of a hotkey record and of the modifier set read from the keyboard.
inline constexpr std::uint32_t kModCtrl = 1;
inline constexpr std::uint32_t kModAlt = 2;
inline constexpr std::uint32_t kModShift = 4;
inline constexpr std::uint32_t kModWin = 8;

// One soundpad or voice-toggle hotkey, as the web client sends it.
struct HotkeyRecord {
  std::string id;
  std::uint32_t mods = 0;
  std::uint32_t vk = 0;
};

}  // namespace tide::hotkeys
