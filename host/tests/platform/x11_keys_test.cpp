/*
 * Checks how virtual-key codes map to X keysyms and to core pointer-button masks. The table test
 * copies `vk_keysyms` into a vector, so each case fixes both the set of keysyms and their order. A
 * code with no key gives an empty list. The button test pins the three mouse codes to their
 * core-protocol masks and every other code to zero.
 */
#include "platform/posix/x11_keys.h"

#include <gtest/gtest.h>

#include <vector>

// After gtest: Xlib's macros would otherwise reach its headers.
#include <X11/X.h>
#include <X11/keysym.h>

namespace tide::platform::posix {
namespace {

// Copying the range into a vector lets `EXPECT_EQ` compare length and order, and print both sides
// when they differ.
std::vector<unsigned long> syms(std::uint32_t vk) {
  auto s = vk_keysyms(vk);
  return {s.begin(), s.end()};
}

TEST(X11Keys, VirtualKeysMapToTheirKeySymbols) {
  using V = std::vector<unsigned long>;
  // Each expected list is in the order the mapping yields it, since vectors compare element by
  // element.
  const struct {
    std::uint32_t vk;
    V want;
  } cases[] = {
      {'A', {XK_a}},
      {'Z', {XK_z}},
      {'0', {XK_0}},
      {'9', {XK_9}},
      {112, {XK_F1}},
      {121, {XK_F10}},
      {135, {XK_F24}},
      {96, {XK_KP_0}},
      {105, {XK_KP_9}},
      {106, {XK_KP_Multiply}},
      {107, {XK_KP_Add}},
      {109, {XK_KP_Subtract}},
      {110, {XK_KP_Decimal}},
      {111, {XK_KP_Divide}},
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
      {32, {XK_space}},
      {13, {XK_Return, XK_KP_Enter}},
      {45, {XK_Insert}},
      {46, {XK_Delete}},
      {36, {XK_Home}},
      {35, {XK_End}},
      {33, {XK_Prior}},
      {34, {XK_Next}},
      {37, {XK_Left}},
      {38, {XK_Up}},
      {39, {XK_Right}},
      {40, {XK_Down}},
      {19, {XK_Pause}},
      {145, {XK_Scroll_Lock}},
      {12, {XK_KP_Begin, XK_Clear}},
      // The generic modifier codes read either side; the sided ones only theirs.
      {16, {XK_Shift_L, XK_Shift_R}},
      {17, {XK_Control_L, XK_Control_R}},
      {18, {XK_Alt_L, XK_Alt_R, XK_ISO_Level3_Shift}},
      {91, {XK_Super_L}},
      {92, {XK_Super_R}},
      {160, {XK_Shift_L}},
      {161, {XK_Shift_R}},
      {162, {XK_Control_L}},
      {163, {XK_Control_R}},
      {164, {XK_Alt_L}},
      {165, {XK_Alt_R, XK_ISO_Level3_Shift}},
      // Mouse buttons, unused and out-of-range codes have no key.
      {0, {}},
      {1, {}},
      {2, {}},
      {4, {}},
      {5, {}},
      {6, {}},
      {7, {}},
      {255, {}},
      {256, {}},
      {0x10000 + 'A', {}},
  };
  for (const auto& c : cases) {
    // Tags any failure with the code under test, because one loop checks every row.
    SCOPED_TRACE(c.vk);
    EXPECT_EQ(syms(c.vk), c.want);
  }
}

TEST(X11Keys, MouseButtonsFromThePointerMask) {
  EXPECT_EQ(vk_button_mask(1), static_cast<unsigned>(Button1Mask));  // left
  // X numbers the right button 3 and the middle button 2, so codes 2 and 4 cross over here.
  EXPECT_EQ(vk_button_mask(2), static_cast<unsigned>(Button3Mask));  // right
  EXPECT_EQ(vk_button_mask(4), static_cast<unsigned>(Button2Mask));  // middle
  // The extra buttons are not in the core protocol's mask: honestly never down.
  for (std::uint32_t vk : {0u, 3u, 5u, 6u, 'A' + 0u}) EXPECT_EQ(vk_button_mask(vk), 0u) << vk;
}

}  // namespace
}  // namespace tide::platform::posix
