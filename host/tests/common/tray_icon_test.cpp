/*
 * Checks the tray's tooltip text and icon. tray_tip_units turns UTF-8 into at most 127 UTF-16
 * units and never cuts a character in half, and the test turns the units back into UTF-8 to
 * compare them. tray_image is read as a square of 32-bit pixels whose top byte is alpha.
 */
#include "platform/tray_icon.h"

#include <gtest/gtest.h>

#include <string>

#include "tide/text.h"

namespace tide::platform {
namespace {

// Builds the multi-byte inputs. For example, repeat("й", 60) gives 60 characters of two UTF-8
// bytes each, and each of them is one UTF-16 unit.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TrayTip, CutToTheFieldWithoutSplittingACharacter) {
  const std::string wave = "\xF0\x9F\x8C\x8A";  // one character, two UTF-16 units
  struct Case {
    std::string in;
    std::size_t units;
    std::string out;
  };
  // Take the last case: 100 'x' plus 60 'й' is 160 units. The cut at 127 keeps 100 + 27, so
  // exactly 27 of the 'й' survive. The first case is short enough to pass through whole.
  const Case cases[] = {
      {"Corvin Tide — 12 непрочитанных", 30, "Corvin Tide — 12 непрочитанных"},
      {std::string(127, 'x'), 127, std::string(127, 'x')},
      {std::string(200, 'x'), 127, std::string(127, 'x')},
      // The pair would straddle the limit: it goes whole.
      {std::string(126, 'x') + wave + "y", 126, std::string(126, 'x')},
      // It fits exactly: it stays.
      {std::string(125, 'x') + wave + "y", 127, std::string(125, 'x') + wave},
      {std::string(100, 'x') + repeat("й", 60), 127, std::string(100, 'x') + repeat("й", 27)},
  };
  for (const auto& c : cases) {
    const auto units = tray_tip_units(c.in);
    EXPECT_LE(units.size(), 127u);
    EXPECT_EQ(units.size(), c.units) << c.in.size();
    EXPECT_EQ(text::utf16_to_utf8(units), c.out);
  }
}

TEST(TrayImage, OpaqueInsideTransparentAtTheCorners) {
  const auto& px = tray_image();
  // Pixels are stored row by row, so (x, y) sits at index y * kTrayImageSize + x. Shifting right
  // by 24 leaves only the alpha byte.
  const auto at = [&](int x, int y) {
    return px[static_cast<std::size_t>(y * kTrayImageSize + x)];
  };
  const int last = kTrayImageSize - 1;
  for (auto [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}})
    EXPECT_EQ(at(x, y) >> 24, 0u) << x << "," << y;
  EXPECT_EQ(at(kTrayImageSize / 2, kTrayImageSize / 2) >> 24, 0xFFu);
  EXPECT_EQ(at(kTrayImageSize / 2, 4) >> 24, 0xFFu);
}

}  // namespace
}  // namespace tide::platform
