/*
 * Checks that parse_accelerator turns a written shortcut into a modifier mask plus a key code, or
 * into an error string that names the part it could not read. It also checks that every key code
 * format_accelerator can write parses back to the same value, and that each such code has X11 key
 * symbols. The cases fix the expected codes: F1 is 112 and F24 is 135, so the function keys take
 * consecutive codes. "Control++" gives 187, the same code as "Control+=".
 */
#include "platform/accelerator.h"

#include <gtest/gtest.h>

#include "platform/posix/x11_keys.h"

namespace tide::platform {
namespace {

// Short names for the modifier bits, so an expected mask such as C | S reads like the text
// "Control+Shift".
constexpr std::uint32_t C = kAccelCtrl, A = kAccelAlt, S = kAccelShift, W = kAccelSuper;

// A letter key is expected as its upper-case character whatever case it is written in, so
// "control+shift+m" and "Control+Shift+M" give the same value. The aliases "Ctrl" and "Meta" land
// on the Control and Super bits, and blanks around parts are ignored.
TEST(Accelerator, ParsesTheWebClientsForms) {
  const struct {
    const char* text;
    Accelerator want;
  } cases[] = {
      {"Control+Shift+M", {C | S, 'M'}},
      {"Alt+num3", {A, 99}},
      {"Super+F10", {W, 121}},
      {"Control+Alt+Shift+Super+5", {C | A | S | W, '5'}},
      {"F1", {0, 112}},
      {"F24", {0, 135}},
      {"num0", {0, 96}},
      {"num9", {0, 105}},
      {"Control+`", {C, 192}},
      {"Control+-", {C, 189}},
      {"Control+=", {C, 187}},
      {"Control+[", {C, 219}},
      {"Control+]", {C, 221}},
      {"Control+\\", {C, 220}},
      {"Control+;", {C, 186}},
      {"Control+'", {C, 222}},
      {"Control+,", {C, 188}},
      {"Control+.", {C, 190}},
      {"Control+/", {C, 191}},
      {"Shift+Space", {S, 32}},
      {"Insert", {0, 45}},
      {"Home", {0, 36}},
      {"End", {0, 35}},
      {"PageUp", {0, 33}},
      {"PageDown", {0, 34}},
      {"Pause", {0, 19}},
      {"ScrollLock", {0, 145}},
      {"numadd", {0, 107}},
      {"numsub", {0, 109}},
      {"nummult", {0, 106}},
      {"numdiv", {0, 111}},
      {"numdec", {0, 110}},
      // Other spellings people write: case, aliases, blanks, the plus key itself.
      {"control+shift+m", {C | S, 'M'}},
      {"Ctrl+Meta+k", {C | W, 'K'}},
      {" Control + M ", {C, 'M'}},
      {"Control++", {C, 187}},
      {"NUMADD", {0, 107}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_accelerator(c.text);
    // If the parser returns its error string instead of an Accelerator, this stops the case and
    // prints that reason.
    ASSERT_TRUE(std::holds_alternative<Accelerator>(got)) << std::get<std::string>(got);
    EXPECT_EQ(std::get<Accelerator>(got), c.want);
  }
}

// Messages are matched by substring, so a reason may carry more text than the expected part.
// "M+Control" is reported as an unknown modifier, which shows that every part before the last is
// read as a modifier. "Control+Ctrl" counts as a duplicate even though the two spellings differ.
TEST(Accelerator, RefusesWithAReasonThatNamesTheFault) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "empty shortcut"},
      {"   ", "empty shortcut"},
      {"Control+", "no key in shortcut `Control+`"},
      {"Control+Shift", "no key in shortcut `Control+Shift`"},
      {"Hyper+M", "unknown modifier `Hyper` in shortcut `Hyper+M`"},
      {"M+Control", "unknown modifier `M` in shortcut `M+Control`"},
      {"Control+Ctrl+M", "modifier `Ctrl` twice in shortcut `Control+Ctrl+M`"},
      {"Control+KeyM", "unknown key `KeyM` in shortcut `Control+KeyM`"},
      {"F25", "unknown key `F25`"},
      {"F0", "unknown key `F0`"},
      {"F01", "unknown key `F01`"},
      {"num10", "unknown key `num10`"},
      {"Mouse4", "unknown key `Mouse4`"},
      {"Control+ü", "unknown key `ü`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_accelerator(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_NE(std::get<std::string>(got).find(c.error), std::string::npos)
        << std::get<std::string>(got);
  }
  // A 100-letter key name must be refused; only the kind of result is checked here, not the
  // wording.
  EXPECT_TRUE(std::holds_alternative<std::string>(parse_accelerator(std::string(100, 'A'))));
}

// Every key with a written form reads back as itself, and every one of them has a key on X11, so
// no accelerator that parses fails later for want of a key symbol.
TEST(Accelerator, WrittenFormsReadBackAndHaveX11Keys) {
  int written = 0;
  for (std::uint32_t vk = 1; vk < 256; ++vk) {
    // Every code is formatted with Control and Shift, so the round trip also covers reading the
    // modifier prefix.
    const std::string text = format_accelerator({C | S, vk});
    // Texts with a '#' are skipped as codes that have no written form, and they are not counted.
    if (text.find('#') != std::string::npos) continue;
    ++written;
    SCOPED_TRACE(text);
    auto back = parse_accelerator(text);
    ASSERT_TRUE(std::holds_alternative<Accelerator>(back)) << std::get<std::string>(back);
    EXPECT_EQ(std::get<Accelerator>(back), (Accelerator{C | S, vk}));
    // Each written key must give at least one keysym, or an accelerator that parses could not be
    // bound later.
    EXPECT_FALSE(posix::vk_keysyms(vk).empty());
  }
  // Letters, digits, F1-F24, keypad digits and operators, punctuation and named keys.
  EXPECT_GE(written, 26 + 10 + 24 + 10 + 5 + 11 + 8);
  // The mask has no order of its own, so the writer picks one: Control, Alt, Shift, Super.
  EXPECT_EQ(format_accelerator({C | A | S | W, 99}), "Control+Alt+Shift+Super+num3");
  // With no modifiers only the key is written, and 192 comes out as the same backtick that
  // "Control+`" parses.
  EXPECT_EQ(format_accelerator({0, 192}), "`");
}

}  // namespace
}  // namespace tide::platform
