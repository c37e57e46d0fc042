/*
 * Turns Windows virtual-key codes into X KeySym lists and mouse-button codes into core button-mask
 * bits. The named entries in the table and the letter, digit and F-key ranges are gathered once,
 * on first use, into one vector per code from 0 to 255. `vk_keysyms` hands out a view into that
 * built map. `vk_button_mask` is a plain switch that uses no table.
 */
#include "platform/posix/x11_keys.h"

#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <vector>

namespace tide::platform::posix {
namespace {

struct Entry {
  std::uint32_t vk;
  // Entries with fewer than three symbols leave the rest zero-initialised, and the map builder
  // skips those zeros.
  std::array<unsigned long, 3> syms;  // 0 ends the list
};

// With Num Lock off the keypad keys carry their navigation symbols on the same keys, so a keypad
// code reads as down either way; the navigation codes below name the separate navigation keys.
constexpr Entry kTable[] = {
    {3, {XK_Cancel}},
    {8, {XK_BackSpace}},
    {9, {XK_Tab, XK_ISO_Left_Tab}},
    {12, {XK_KP_Begin, XK_Clear}},
    {13, {XK_Return, XK_KP_Enter}},
    {16, {XK_Shift_L, XK_Shift_R}},
    {17, {XK_Control_L, XK_Control_R}},
    {18, {XK_Alt_L, XK_Alt_R, XK_ISO_Level3_Shift}},
    {19, {XK_Pause}},
    {20, {XK_Caps_Lock}},
    {27, {XK_Escape}},
    {32, {XK_space}},
    {33, {XK_Prior}},
    {34, {XK_Next}},
    {35, {XK_End}},
    {36, {XK_Home}},
    {37, {XK_Left}},
    {38, {XK_Up}},
    {39, {XK_Right}},
    {40, {XK_Down}},
    {44, {XK_Print}},
    {45, {XK_Insert}},
    {46, {XK_Delete}},
    {91, {XK_Super_L}},
    {92, {XK_Super_R}},
    {93, {XK_Menu}},
    {96, {XK_KP_0}},
    {97, {XK_KP_1}},
    {98, {XK_KP_2}},
    {99, {XK_KP_3}},
    {100, {XK_KP_4}},
    {101, {XK_KP_5}},
    {102, {XK_KP_6}},
    {103, {XK_KP_7}},
    {104, {XK_KP_8}},
    {105, {XK_KP_9}},
    {106, {XK_KP_Multiply}},
    {107, {XK_KP_Add}},
    {108, {XK_KP_Separator}},
    {109, {XK_KP_Subtract}},
    {110, {XK_KP_Decimal}},
    {111, {XK_KP_Divide}},
    {144, {XK_Num_Lock}},
    {145, {XK_Scroll_Lock}},
    {160, {XK_Shift_L}},
    {161, {XK_Shift_R}},
    {162, {XK_Control_L}},
    {163, {XK_Control_R}},
    {164, {XK_Alt_L}},
    {165, {XK_Alt_R, XK_ISO_Level3_Shift}},
    {173, {XF86XK_AudioMute}},
    {174, {XF86XK_AudioLowerVolume}},
    {175, {XF86XK_AudioRaiseVolume}},
    {176, {XF86XK_AudioNext}},
    {177, {XF86XK_AudioPrev}},
    {178, {XF86XK_AudioStop}},
    {179, {XF86XK_AudioPlay}},
    {186, {XK_semicolon}},
    {187, {XK_equal}},
    {188, {XK_comma}},
    {189, {XK_minus}},
    {190, {XK_period}},
    {191, {XK_slash}},
    {192, {XK_grave}},
    {219, {XK_bracketleft}},
    {220, {XK_backslash}},
    {221, {XK_bracketright}},
    {222, {XK_apostrophe}},
    {226, {XK_less}},
};

// One span per code, built once from the table above and the ranges (letters, digits, F-keys).
struct Map {
  std::array<std::vector<unsigned long>, 256> syms;
  Map() {
    // Letter codes are the upper-case ASCII values but map to the lower-case KeySyms, which X
    // reports for unshifted keys: 'C' (67) gives XK_a + 2.
    for (std::uint32_t c = 'A'; c <= 'Z'; ++c) syms[c] = {XK_a + (c - 'A')};
    for (std::uint32_t c = '0'; c <= '9'; ++c) syms[c] = {XK_0 + (c - '0')};
    // Codes 112 to 135 give F1 to F24, so code 115 gives XK_F1 + 3.
    for (std::uint32_t n = 0; n < 24; ++n) syms[112 + n] = {XK_F1 + n};
    // Table symbols are appended after the range fills, in table order.
    for (const auto& e : kTable)
      for (unsigned long s : e.syms)
        if (s != 0) syms[e.vk].push_back(s);
  }
};

const Map& map() {
  // A function-local static is built on the first call, with thread-safe initialisation, and lives
  // until the program ends, so the spans `vk_keysyms` returns stay valid.
  static const Map m;
  return m;
}

}  // namespace

std::span<const unsigned long> vk_keysyms(std::uint32_t vk) {
  // Code 0 and codes above 255 fall outside the 256-slot array. A code inside the range that has
  // no entry gives an empty vector.
  if (vk < 1 || vk > 255) return {};
  return map().syms[vk];
}

unsigned vk_button_mask(std::uint32_t vk) {
  switch (vk) {
    // Code 1 is left, 2 right and 4 middle. X numbers the right button 3 and the middle button 2,
    // so codes 2 and 4 swap.
    case 1:
      return Button1Mask;
    case 2:
      return Button3Mask;
    case 4:
      return Button2Mask;
    default:
      return 0;
  }
}

}  // namespace tide::platform::posix
