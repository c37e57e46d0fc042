/*
 * Tests parse_source_id, which turns an id text into a signed 64-bit number, and source_rect,
 * which gives a screen's or a window's rectangle on a simulated desktop with a hidden flag, or
 * null when nothing can be placed.
 */
#include "capture/sources/source_rect.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop_sim.h"
#include "tide/json.h"

namespace tide::capture {
namespace {

using platform::Rect;
using platform::sim::SimDesktop;

// Only an optional sign, decimal digits and white space around them are accepted; overflow, inner
// spaces, a doubled sign and hex fail.
TEST(SourceId, ParsesSignedDecimalsWithSpaceAround) {
  const struct {
    const char* text;
    std::optional<std::int64_t> id;
  } cases[] = {
      {"65537", 65537},
      {"  65537\t\n", 65537},
      {"+42", 42},
      {"-42", -42},
      {"\u00A042\u2003", 42},  // Unicode white space is trimmed too
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},  // beyond 64 bits
      {"12a4", std::nullopt},
      {"4 2", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"++5", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_source_id(c.text), c.id) << '"' << c.text << '"';
}

class SourceRectTest : public ::testing::Test {
 protected:
  SimDesktop d;
  std::string rect(std::string_view kind, std::string_view id) {
    return json::to_string(source_rect(d, kind, id));
  }
  // Padding the handle with spaces makes every lookup go through the trimming too.
  std::string id_of(platform::NativeHandle h) { return " " + std::to_string(h) + " "; }
};

// 4480 - 1920 = 2560 wide and 1240 - (-200) = 1440 high; negative coordinates pass through as they
// are.
TEST_F(SourceRectTest, Screens) {
  auto& second = d.add_monitor({1920, -200, 4480, 1240}, false);
  EXPECT_EQ(rect("screen", id_of(second.handle)),
            R"({"x":1920,"y":-200,"width":2560,"height":1440,"hidden":false})");
  second.info_readable = false;  // a monitor that went away
  EXPECT_EQ(rect("screen", id_of(second.handle)), "null");
  // An unknown handle and an id that does not parse both give null.
  EXPECT_EQ(rect("screen", "12345"), "null");
  EXPECT_EQ(rect("screen", "1x"), "null");
}

// 1010 - 90 = 920 by 740 - 40 = 700 from the window rectangle, then 1003 - 97 = 906 by 733 - 40 =
// 693 once frame bounds exist.
TEST_F(SourceRectTest, WindowsPreferTheFrameBoundsAndReportHiddenOnes) {
  auto& w = d.add_window(u"Editor", 7, {90, 40, 1010, 740});
  const std::string id = id_of(w.handle);
  // Without frame bounds the window rectangle serves.
  EXPECT_EQ(rect("window", id), R"({"x":90,"y":40,"width":920,"height":700,"hidden":false})");
  // The visible frame leaves the invisible resize borders out.
  w.frame = Rect{97, 40, 1003, 733};
  EXPECT_EQ(rect("window", id), R"({"x":97,"y":40,"width":906,"height":693,"hidden":false})");
  // Any kind but "screen" means a window.
  EXPECT_EQ(rect("Screen", id), R"({"x":97,"y":40,"width":906,"height":693,"hidden":false})");

  // Minimised or invisible windows keep their rectangle but report hidden.
  w.iconic = true;
  EXPECT_EQ(rect("window", id), R"({"x":97,"y":40,"width":906,"height":693,"hidden":true})");
  w.iconic = false;
  w.visible = false;
  EXPECT_EQ(rect("window", id), R"({"x":97,"y":40,"width":906,"height":693,"hidden":true})");

  // Neither rectangle readable: nothing to place.
  w.frame.reset();
  w.rect_readable = false;
  EXPECT_EQ(rect("window", id), "null");

  // A closed window: an empty rectangle, hidden.
  d.window_list.clear();
  // An id that parses but names no window gives a zero rectangle marked hidden; an id that does
  // not parse gives null.
  EXPECT_EQ(rect("window", id), R"({"x":0,"y":0,"width":0,"height":0,"hidden":true})");
  EXPECT_EQ(rect("window", "not a window"), "null");
}

}  // namespace
}  // namespace tide::capture
