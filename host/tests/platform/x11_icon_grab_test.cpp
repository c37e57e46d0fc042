// The pixel work behind the Linux share picker: icon pictures from window hints and the box filter
// of thumbnails.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/posix/x11_grab.h"
#include "platform/posix/x11_icon.h"

namespace tide::platform::posix {
namespace {

std::vector<std::uint32_t> icon_entry(std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
  std::vector<std::uint32_t> v{w, h};
  v.insert(v.end(), static_cast<std::size_t>(w) * h, argb);
  return v;
}

std::vector<std::uint32_t> join(std::initializer_list<std::vector<std::uint32_t>> parts) {
  std::vector<std::uint32_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Blue, green, red of the rendered icon's pixel.
std::array<int, 3> bgr(const std::array<std::uint8_t, 4096>& px, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * kIconSide + x) * 4;
  return {px[at], px[at + 1], px[at + 2]};
}

constexpr std::array<int, 3> kBackground{43, 26, 16};

TEST(NetWmIcon, PicksTheSizeNearestAboveThirtyTwoElseTheLargest) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> words;
    std::array<int, 3> colour;
  } cases[] = {
      {"smallest of those at least 32",
       join({icon_entry(16, 16, 0xFF00FF00), icon_entry(64, 64, 0xFF0000FF),
             icon_entry(48, 48, 0xFFFF0000), icon_entry(128, 128, 0xFFFFFFFF)}),
       {0, 0, 255}},
      {"all smaller: the largest",
       join({icon_entry(16, 16, 0xFF00FF00), icon_entry(24, 24, 0xFF0000FF)}),
       {255, 0, 0}},
      {"wide but too short counts as small",
       join({icon_entry(64, 16, 0xFF00FF00), icon_entry(20, 20, 0xFF0000FF)}),
       {0, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 4096> px{};
    ASSERT_TRUE(render_net_wm_icon(c.words, px));
    EXPECT_EQ(bgr(px, 0, 0), c.colour);
    EXPECT_EQ(bgr(px, 31, 31), c.colour);
    EXPECT_EQ(px[3], 255);
  }
}

TEST(NetWmIcon, TransparencyShowsTheBackgroundAndDoesNotDarkenEdges) {
  // 32 x 32: left half fully transparent black, right half opaque red, one column half-transparent
  // white.
  std::vector<std::uint32_t> words{32, 32};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      words.push_back(x < 16 ? 0x00000000 : x == 31 ? 0x80FFFFFF : 0xFFFF0000);
  std::array<std::uint8_t, 4096> px{};
  ASSERT_TRUE(render_net_wm_icon(words, px));
  EXPECT_EQ(bgr(px, 3, 9), kBackground);
  EXPECT_EQ(bgr(px, 20, 9), (std::array<int, 3>{0, 0, 255}));
  // Half of white over the background: (255 * 128 + bg * 127) / 255, rounded.
  EXPECT_EQ(bgr(px, 31, 9), (std::array<int, 3>{149, 141, 136}));

  // Scaled down from 64: a 2 x 2 block of two transparent black and two opaque red pixels keeps
  // the red at full strength half covering the background, not red mixed with black.
  std::vector<std::uint32_t> big{64, 64};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) big.push_back(x % 2 == 0 ? 0x00000000 : 0xFFFF0000);
  ASSERT_TRUE(render_net_wm_icon(big, px));
  EXPECT_EQ(bgr(px, 7, 7), (std::array<int, 3>{22, 13, 136}));
}

TEST(NetWmIcon, RefusesMalformedPropertiesWithoutReadingPastThem) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> words;
  } cases[] = {
      {"empty", {}},
      {"size only", {32, 32}},
      {"data shorter than the size", {4, 4, 1, 2, 3}},
      {"zero width", {0, 4}},
      {"absurd size", {0xFFFFFFFF, 0xFFFFFFFF, 1, 2}},
      {"size whose product wraps 32 bits", {65536, 65537, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 4096> px{};
    EXPECT_FALSE(render_net_wm_icon(c.words, px));
  }
  // A good picture followed by a broken one still gives the good one.
  auto words = join({icon_entry(32, 32, 0xFF00FF00), {9999, 9999, 1}});
  std::array<std::uint8_t, 4096> px{};
  ASSERT_TRUE(render_net_wm_icon(words, px));
  EXPECT_EQ(bgr(px, 16, 16), (std::array<int, 3>{0, 255, 0}));
  // Too small an output buffer is refused.
  std::array<std::uint8_t, 100> small{};
  EXPECT_FALSE(render_net_wm_icon(words, small));
}

TEST(BoxScale, AveragesEverySourcePixelOfEachOutputPixel) {
  // 5 x 3 source, padded to 24 bytes a row, whose blue value is x + 10 * y; green 200, red 7.
  const int sw = 5, sh = 3;
  const std::size_t stride = 24;
  std::vector<std::uint8_t> src(stride * sh, 0xEE);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      std::uint8_t* p = src.data() + y * stride + x * 4;
      p[0] = static_cast<std::uint8_t>(x + 10 * y);
      p[1] = 200;
      p[2] = 7;
    }
  const struct {
    int tw, th;
    std::vector<int> blue;  // row by row
  } cases[] = {
      {5, 3, {0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24}},  // same size: a copy
      {1, 1, {12}},            // everything: (0+1+2+3+4) / 5 + 10 = 12
      {2, 1, {10, 13}},        // columns 0-1 and 2-4: (0+1)/2+10 = 10, (2+3+4)/3+10 = 13
      {2, 2, {0, 3, 15, 18}},  // rows 0 and 1-2
      {10,
       3,
       {0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  10, 10, 11, 11, 12,
        12, 13, 13, 14, 14, 20, 20, 21, 21, 22, 22, 23, 23, 24, 24}},  // enlarging repeats pixels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tw) + "x" + std::to_string(c.th));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(c.tw) * c.th * 4, 0);
    box_scale_bgrx(src, sw, sh, stride, c.tw, c.th, out);
    std::vector<int> blue;
    for (std::size_t i = 0; i < out.size(); i += 4) {
      blue.push_back(out[i]);
      EXPECT_EQ(out[i + 1], 200);
      EXPECT_EQ(out[i + 2], 7);
      EXPECT_EQ(out[i + 3], 255);
    }
    EXPECT_EQ(blue, c.blue);
  }
}

}  // namespace
}  // namespace tide::platform::posix
