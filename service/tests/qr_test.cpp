// The QR symbols of sign-in links: our SVG writer, and the whole chain checked, where the tools
// are present, against an independent decoder.
#include "util/qr.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>

namespace tide::svc::qr {
namespace {

TEST(QrEncode, LongerTextTakesALargerSymbolUntilNoneHoldsIt) {
  int last = 0;
  for (std::size_t length : {10U, 100U, 1000U, 2331U}) {
    const Symbol s = encode(std::string(length, 'x'));
    EXPECT_GT(s.version, last) << length;
    EXPECT_EQ(s.modules.size, 17 + 4 * s.version);
    EXPECT_EQ(s.modules.dark.size(), static_cast<std::size_t>(s.modules.size * s.modules.size));
    last = s.version;
  }
  EXPECT_THROW(encode(std::string(2332, 'x')), std::length_error);
  EXPECT_NO_THROW(encode(std::string(2953, 'x'), Ecc::low));
  EXPECT_THROW(encode(std::string(2954, 'x'), Ecc::low), std::length_error);
}

// "hello" must fit version 1, a side of 21 modules. The viewBox of 29 by 29 leaves a margin of
// four modules on every side. Every unit square in the single path must be a dark module, and the
// number of squares must equal the number of dark modules.
TEST(QrSvg, OnePathOfDarkSquaresInsideTheQuietZone) {
  const Symbol s = encode("hello");
  ASSERT_EQ(s.modules.size, 21);
  const std::string svg = to_svg(s.modules);
  EXPECT_NE(svg.find("viewBox=\"0 0 29 29\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("fill=\"#fff\""), std::string::npos);
  // find and rfind agree only if "<path" occurs at most once, so all dark squares share one path.
  EXPECT_EQ(svg.find("<path"), svg.rfind("<path"));
  const std::regex square("M(\\d+),(\\d+)h1v1h-1z");
  std::size_t squares = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), square); it != std::sregex_iterator();
       ++it) {
    // Subtracting the margin of 4 turns SVG coordinates back into module coordinates, so x and y
    // must fall within 0 to 20.
    const int x = std::stoi((*it)[1]) - 4, y = std::stoi((*it)[2]) - 4;
    ASSERT_TRUE(x >= 0 && y >= 0 && x < 21 && y < 21) << x << "," << y;
    EXPECT_TRUE(s.modules.at(x, y));
    ++squares;
  }
  std::size_t dark = 0;
  for (bool d : s.modules.dark) dark += d ? 1 : 0;
  EXPECT_EQ(squares, dark);
}

// Round trips through a rasteriser and a real decoder, when both are installed.
bool have_tool(const char* probe) {
  // std::system returns the shell's exit status, and zero means the probe found the tool.
  return std::system(probe) == 0;
}

// Reads the command's whole standard output in 4096-byte chunks. If popen fails it returns an
// empty string, just as an unreadable scan would.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

TEST(QrDecode, ScannedBackByAnIndependentDecoder) {
  if (!have_tool("command -v zbarimg >/dev/null 2>&1") ||
      !have_tool("command -v convert >/dev/null 2>&1"))
    GTEST_SKIP() << "zbarimg or convert is not installed";
  // The fixed seed makes the random texts the same on every run, so a failing length can be
  // repeated.
  std::mt19937 rng(7);
  const auto noise = [&rng](std::size_t n) {
    std::string s;
    // rng() % 75 added to '0' gives characters from '0' to 'z', all printable ASCII.
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 75);
    return s;
  };
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tide-qr-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  // Writes the SVG, rasterises it to PNG and decodes it. zbarimg ends its output with a newline,
  // which is stripped before comparing.
  const auto scan = [&dir](const Matrix& m, const std::string& name) {
    const auto svg = dir / (name + ".svg");
    const auto png = dir / (name + ".png");
    std::ofstream(svg) << to_svg(m);
    run("convert '" + svg.string() + "' '" + png.string() + "' 2>/dev/null");
    std::string text = run("zbarimg --raw -q '" + png.string() + "' 2>/dev/null");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };

  const std::string link = "corvintide://qr-login/0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string first = scan(encode(link).modules, "link");
  // The PNG can only be checked after the first scan. If convert made none, the test skips rather
  // than failing on a missing converter.
  if (!std::filesystem::exists(dir / "link.png")) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "convert cannot read SVG here (it needs rsvg-convert)";
  }
  EXPECT_EQ(first, link);
  // Larger versions: version information, several alignment patterns, unequal blocks.
  for (std::size_t length : {120U, 200U, 213U, 400U}) {
    const std::string text = noise(length);
    const Symbol s = encode(text);
    EXPECT_EQ(scan(s.modules, "len" + std::to_string(length)), text) << "version " << s.version;
  }
  const std::string low = noise(271);
  EXPECT_EQ(scan(encode(low, Ecc::low).modules, "low"), low);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tide::svc::qr
