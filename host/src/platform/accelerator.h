#pragma once
// Accelerators of the shell's global shortcuts as pages write them ("Control+Shift+M", "Alt+num3",
// "Super+F10", "Control+`"): modifier names joined by "+", the key last. Parsed here once for every
// backend into the Windows key vocabulary, which the X11 backend maps onward to its key symbols.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tide::platform {

// Modifier bits, the same set the hotkey records use.
inline constexpr std::uint32_t kAccelCtrl = 1;
inline constexpr std::uint32_t kAccelAlt = 2;
inline constexpr std::uint32_t kAccelShift = 4;
inline constexpr std::uint32_t kAccelSuper = 8;

struct Accelerator {
  std::uint32_t mods = 0;  // kAccel* bits
  std::uint32_t vk = 0;    // Windows virtual-key code, 1..254
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
  friend auto operator<=>(const Accelerator&, const Accelerator&) = default;
};

// The accelerator, or an error text that names what is wrong with it.
std::variant<Accelerator, std::string> parse_accelerator(std::string_view text);

// The one spelling of an accelerator: modifiers in the order Control, Alt, Shift, Super, then the
// key as the web client writes it.
std::string format_accelerator(const Accelerator& accel);

}  // namespace tide::platform
