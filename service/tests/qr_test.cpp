// The QR Code encoder, checked against the published tables and, where the tools are present,
// against an independent decoder.
#include "util/qr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace tide::svc::qr {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Field arithmetic of our own (shift and add), so the checks do not lean on the encoder's tables.
std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  unsigned r = 0, x = a;
  for (int i = 0; i < 8; ++i) {
    if (b & (1U << i)) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<std::uint8_t>(r);
}

std::uint8_t alpha_pow(int e) {
  std::uint8_t r = 1;
  for (int i = 0; i < e; ++i) r = gf_mul(r, 2);
  return r;
}

// A codeword (data then error correction, highest power first) of a Reed-Solomon code with
// `degree` check symbols vanishes at a^0 .. a^(degree-1).
bool syndromes_vanish(const Bytes& codeword, int degree) {
  for (int i = 0; i < degree; ++i) {
    const std::uint8_t x = alpha_pow(i);
    std::uint8_t acc = 0;
    for (std::uint8_t c : codeword) acc = static_cast<std::uint8_t>(gf_mul(acc, x) ^ c);
    if (acc != 0) return false;
  }
  return true;
}

std::string bits_of(std::uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1U) ? '1' : '0';
  return s;
}

TEST(QrReedSolomon, GeneratorPolynomialsMatchThePublishedExponents) {
  const struct {
    int degree;
    std::vector<int> exponents;
  } cases[] = {{7, {0, 87, 229, 146, 149, 238, 102, 21}},
               {10, {0, 251, 67, 46, 61, 118, 70, 64, 94, 32, 45}}};
  for (const auto& c : cases) {
    Bytes want;
    for (int e : c.exponents) want.push_back(alpha_pow(e));
    EXPECT_EQ(detail::rs_generator(c.degree), want) << "degree " << c.degree;
  }
}

TEST(QrReedSolomon, RemainderMatchesTheWorkedExample) {
  // Version 1-M, "01234567" in numeric mode.
  const Bytes data = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11,
                      0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11};
  const Bytes want = {0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55};
  EXPECT_EQ(detail::rs_remainder(data, 10), want);
}

TEST(QrCodewords, ByteModeDataBlockAndItsCheckWords) {
  // mode 0100, count 00000101, "hello", terminator, then the 0xEC 0x11 pad.
  const Bytes want = {0x40, 0x56, 0x86, 0x56, 0xC6, 0xC6, 0xF0, 0xEC,
                      0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC};
  EXPECT_EQ(detail::data_block("hello", 1, Ecc::medium), want);

  const auto all = detail::interleaved_codewords("hello", 1, Ecc::medium);
  ASSERT_EQ(all.size(), 26U);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), all.begin()));
  EXPECT_TRUE(syndromes_vanish(all, 10));
  // A single changed data byte must show in the check words.
  Bytes broken = all;
  broken[3] ^= 0x01;
  EXPECT_FALSE(syndromes_vanish(broken, 10));

  // A 16-bit count from version 10 on: 0100, then 0x0003 across the byte boundaries.
  EXPECT_EQ(detail::data_block("abc", 10, Ecc::medium)[0], 0x40);
  EXPECT_EQ(detail::data_block("abc", 10, Ecc::medium)[1], 0x00);
  EXPECT_EQ(detail::data_block("abc", 10, Ecc::medium)[2], 0x36);
}

TEST(QrCodewords, BlocksOfUnequalLengthAreInterleaved) {
  // Version 8-M: two blocks of 38 data codewords, then two of 39, each with 22 check words.
  const struct {
    int version;
    Ecc ecc;
    std::vector<int> data_lengths;
    int ecc_len;
  } cases[] = {{8, Ecc::medium, {38, 38, 39, 39}, 22},
               {10, Ecc::medium, {43, 43, 43, 43, 44}, 26},
               {5, Ecc::low, {108}, 26}};
  std::string text;
  for (int i = 0; i < 120; ++i) text += static_cast<char>('!' + (i * 7) % 90);
  for (const auto& c : cases) {
    const std::string fit = text.substr(0, 100);
    const auto data = detail::data_block(fit, c.version, c.ecc);
    const auto all = detail::interleaved_codewords(fit, c.version, c.ecc);
    const std::size_t blocks = c.data_lengths.size();
    std::size_t total_data = 0;
    for (int n : c.data_lengths) total_data += static_cast<std::size_t>(n);
    ASSERT_EQ(data.size(), total_data) << "version " << c.version;
    ASSERT_EQ(all.size(), total_data + blocks * static_cast<std::size_t>(c.ecc_len));

    // Undo the interleaving: column by column over the data, then over the check words.
    std::vector<Bytes> parts(blocks);
    std::size_t at = 0;
    const int longest = *std::max_element(c.data_lengths.begin(), c.data_lengths.end());
    for (int i = 0; i < longest; ++i)
      for (std::size_t b = 0; b < blocks; ++b)
        if (i < c.data_lengths[b]) parts[b].push_back(all[at++]);
    for (int i = 0; i < c.ecc_len; ++i)
      for (std::size_t b = 0; b < blocks; ++b) parts[b].push_back(all[at++]);

    std::size_t offset = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      const auto n = static_cast<std::size_t>(c.data_lengths[b]);
      EXPECT_TRUE(std::equal(data.begin() + static_cast<std::ptrdiff_t>(offset),
                             data.begin() + static_cast<std::ptrdiff_t>(offset + n),
                             parts[b].begin()))
          << "version " << c.version << " block " << b;
      EXPECT_TRUE(syndromes_vanish(parts[b], c.ecc_len))
          << "version " << c.version << " block " << b;
      offset += n;
    }
  }
}

TEST(QrFormat, FormatAndVersionBitsMatchTheTables) {
  const char* medium[] = {"101010000010010", "101000100100101", "101111001111100",
                          "101101101001011", "100010111111001", "100000011001110",
                          "100111110010111", "100101010100000"};
  const char* low[] = {"111011111000100", "111001011110011", "111110110101010", "111100010011101",
                       "110011000101111", "110001100011000", "110110001000001", "110100101110110"};
  for (int mask = 0; mask < 8; ++mask) {
    EXPECT_EQ(bits_of(detail::format_bits(Ecc::medium, mask), 15), medium[mask])
        << "M mask " << mask;
    EXPECT_EQ(bits_of(detail::format_bits(Ecc::low, mask), 15), low[mask]) << "L mask " << mask;
  }
  const struct {
    int version;
    std::uint32_t bits;
  } versions[] = {{7, 0x07C94}, {8, 0x085BC}, {10, 0x0A4D3}, {21, 0x15683}, {40, 0x28C69}};
  for (const auto& v : versions) EXPECT_EQ(detail::version_bits(v.version), v.bits) << v.version;
  EXPECT_EQ(bits_of(detail::version_bits(7), 18), "000111110010010100");
}

TEST(QrVersion, SmallestVersionThatHoldsTheBytes) {
  const struct {
    std::size_t length;
    Ecc ecc;
    int version;
  } cases[] = {{0, Ecc::medium, 1},     {14, Ecc::medium, 1},   {15, Ecc::medium, 2},
               {62, Ecc::medium, 4},    {63, Ecc::medium, 5},   {180, Ecc::medium, 9},
               {181, Ecc::medium, 10},  {213, Ecc::medium, 10}, {214, Ecc::medium, 11},
               {17, Ecc::low, 1},       {18, Ecc::low, 2},      {271, Ecc::low, 10},
               {2331, Ecc::medium, 40}, {2332, Ecc::medium, 0}, {2953, Ecc::low, 40},
               {2954, Ecc::low, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(detail::choose_version(c.length, c.ecc), c.version)
        << c.length << (c.ecc == Ecc::low ? " L" : " M");
  EXPECT_THROW(encode(std::string(2332, 'x')), std::length_error);
  EXPECT_EQ(encode(std::string(2331, 'x')).version, 40);
}

TEST(QrVersion, AlignmentPatternCentres) {
  const struct {
    int version;
    std::vector<int> centres;
  } cases[] = {{1, {}},
               {2, {6, 18}},
               {7, {6, 22, 38}},
               {10, {6, 28, 50}},
               {14, {6, 26, 46, 66}},
               {32, {6, 34, 60, 86, 112, 138}},
               {36, {6, 24, 50, 76, 102, 128, 154}},
               {40, {6, 30, 58, 86, 114, 142, 170}}};
  for (const auto& c : cases)
    EXPECT_EQ(detail::alignment_positions(c.version), c.centres) << c.version;
}

// The 7x7 finder ring pattern at a corner, with its light separator inside the symbol.
void expect_finder(const Matrix& m, int left, int top, const char* where) {
  for (int dy = -1; dy <= 7; ++dy)
    for (int dx = -1; dx <= 7; ++dx) {
      const int x = left + dx, y = top + dy;
      if (x < 0 || y < 0 || x >= m.size || y >= m.size) continue;
      const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
      EXPECT_EQ(m.at(x, y), ring != 2 && ring != 4) << where << " at " << x << "," << y;
    }
}

TEST(QrMatrix, FunctionPatternsAreInPlace) {
  for (int version : {1, 7, 10}) {
    const int mask = version % 8;
    const Matrix m = detail::build("qr" + std::to_string(version), version, Ecc::medium, mask);
    const int n = m.size;
    ASSERT_EQ(n, 17 + 4 * version);
    ASSERT_EQ(m.dark.size(), static_cast<std::size_t>(n * n));
    expect_finder(m, 0, 0, "top-left");
    expect_finder(m, n - 7, 0, "top-right");
    expect_finder(m, 0, n - 7, "bottom-left");
    for (int i = 8; i < n - 8; ++i) {
      EXPECT_EQ(m.at(i, 6), i % 2 == 0) << "timing row " << i;
      EXPECT_EQ(m.at(6, i), i % 2 == 0) << "timing column " << i;
    }
    EXPECT_TRUE(m.at(8, n - 8)) << "dark module";

    // Both copies of the format information, most significant bit first.
    std::uint32_t first = 0, second = 0;
    const std::array<std::array<int, 2>, 15> first_path = {{{0, 8},
                                                            {1, 8},
                                                            {2, 8},
                                                            {3, 8},
                                                            {4, 8},
                                                            {5, 8},
                                                            {7, 8},
                                                            {8, 8},
                                                            {8, 7},
                                                            {8, 5},
                                                            {8, 4},
                                                            {8, 3},
                                                            {8, 2},
                                                            {8, 1},
                                                            {8, 0}}};
    for (const auto& [x, y] : first_path) first = (first << 1) | (m.at(x, y) ? 1U : 0U);
    for (int i = 0; i < 7; ++i) second = (second << 1) | (m.at(8, n - 1 - i) ? 1U : 0U);
    for (int i = 0; i < 8; ++i) second = (second << 1) | (m.at(n - 8 + i, 8) ? 1U : 0U);
    EXPECT_EQ(first, detail::format_bits(Ecc::medium, mask)) << "version " << version;
    EXPECT_EQ(second, detail::format_bits(Ecc::medium, mask)) << "version " << version;

    // Version information: a 6x3 block above the bottom-left finder, mirrored left of the
    // top-right.
    if (version >= 7) {
      for (int i = 0; i < 18; ++i) {
        const bool bit = (detail::version_bits(version) >> i) & 1U;
        EXPECT_EQ(m.at(i / 3, n - 11 + i % 3), bit) << "bottom-left version bit " << i;
        EXPECT_EQ(m.at(n - 11 + i % 3, i / 3), bit) << "top-right version bit " << i;
      }
    }
    // An alignment pattern centred at the last position in both axes.
    const int c = detail::alignment_positions(version).empty()
                      ? 0
                      : detail::alignment_positions(version).back();
    if (c != 0) {
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          EXPECT_EQ(m.at(c + dx, c + dy), std::max(std::abs(dx), std::abs(dy)) != 1) << "alignment";
    }
  }
}

Matrix matrix_of(int n, const std::function<bool(int, int)>& dark) {
  Matrix m{n, std::vector<bool>(static_cast<std::size_t>(n * n))};
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) m.dark[static_cast<std::size_t>(y * n + x)] = dark(x, y);
  return m;
}

TEST(QrMask, PenaltyScoresOfHandWorkedMatrices) {
  const struct {
    const char* name;
    std::function<bool(int, int)> dark;
    int score;
  } cases[] = {
      // 42 lines of one 21-run (19 each), 400 uniform 2x2 blocks, 0% dark (10 steps of 5%).
      {"all light", [](int, int) { return false; }, 42 * 19 + 400 * 3 + 100},
      {"all dark", [](int, int) { return true; }, 42 * 19 + 400 * 3 + 100},
      {"checkerboard", [](int x, int y) { return (x + y) % 2 == 0; }, 0},
      // Only the rows score: 21 of them, one run each; 231 of 441 dark is within 5%.
      {"striped rows", [](int, int y) { return y % 2 == 0; }, 21 * 19},
      // 1011101 at the top left, light on both sides (the edge counts as light): 2 x 40, plus
      // runs (row 0: 14 light, 20 light rows, 5 columns with 20 light, 16 light columns),
      // 393 uniform blocks and 5 dark of 441 (9 steps).
      {"finder look-alike",
       [](int x, int y) { return y == 0 && (x == 0 || x == 2 || x == 3 || x == 4 || x == 6); },
       80 + 12 + 20 * 19 + 5 * 18 + 16 * 19 + 393 * 3 + 90},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::penalty(matrix_of(21, c.dark)), c.score) << c.name;
}

TEST(QrMask, EncodeKeepsTheLowestPenaltyMask) {
  const std::string link = "corvintide://qr-login/0f8fad5b-d9cb-469f-a165-70867728950e";
  const Symbol s = encode(link);
  EXPECT_EQ(s.version, 4);
  int lowest = -1, best = 0;
  for (int mask = 0; mask < 8; ++mask) {
    const int p = detail::penalty(detail::build(link, s.version, Ecc::medium, mask));
    if (lowest < 0 || p < best) lowest = mask, best = p;
  }
  EXPECT_EQ(s.mask, lowest);
  EXPECT_EQ(s.modules.dark, detail::build(link, s.version, Ecc::medium, lowest).dark);
}

TEST(QrSvg, OnePathOfDarkSquaresInsideTheQuietZone) {
  const Symbol s = encode("hello");
  ASSERT_EQ(s.modules.size, 21);
  const std::string svg = to_svg(s.modules);
  EXPECT_NE(svg.find("viewBox=\"0 0 29 29\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("fill=\"#fff\""), std::string::npos);
  EXPECT_EQ(svg.find("<path"), svg.rfind("<path"));
  const std::regex square("M(\\d+),(\\d+)h1v1h-1z");
  std::size_t squares = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), square); it != std::sregex_iterator();
       ++it) {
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
  return std::system(probe) == 0;
}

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
  std::mt19937 rng(7);
  const auto noise = [&rng](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 75);
    return s;
  };
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tide-qr-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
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
  if (!std::filesystem::exists(dir / "link.png")) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "convert cannot read SVG here (it needs rsvg-convert)";
  }
  EXPECT_EQ(first, link);
  // Every mask, so each pattern is checked by the decoder and not only the one the score picks.
  for (int mask = 0; mask < 8; ++mask)
    EXPECT_EQ(scan(detail::build(link, 4, Ecc::medium, mask), "mask" + std::to_string(mask)), link)
        << "mask " << mask;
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
