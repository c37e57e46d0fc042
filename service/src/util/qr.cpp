#include "util/qr.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace tide::svc::qr {
namespace detail {
namespace {

// Error correction codewords per block and number of blocks, by version (index 0 unused).
constexpr std::array<int, 41> kEccPerBlockL = {
    0,  7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
    28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
constexpr std::array<int, 41> kEccPerBlockM = {
    0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
    26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
constexpr std::array<int, 41> kBlocksL = {0,  1,  1,  1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,
                                          4,  6,  6,  6,  6,  7,  8,  8,  9,  9,  10, 12, 12, 12,
                                          13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25};
constexpr std::array<int, 41> kBlocksM = {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,
                                          9,  10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25,
                                          26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};

int ecc_per_block(int version, Ecc ecc) {
  return ecc == Ecc::low ? kEccPerBlockL[version] : kEccPerBlockM[version];
}
int block_count(int version, Ecc ecc) {
  return ecc == Ecc::low ? kBlocksL[version] : kBlocksM[version];
}

// Modules left for codewords once the function patterns (and format/version areas) are taken.
int raw_data_modules(int version) {
  int n = (16 * version + 128) * version + 64;
  if (version >= 2) {
    const int align = version / 7 + 2;
    n -= (25 * align - 10) * align - 55;
    if (version >= 7) n -= 36;
  }
  return n;
}

int count_bits(int version) {
  return version <= 9 ? 8 : 16;
}

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1 (0x11D).
struct Field {
  std::array<std::uint8_t, 512> exp{};
  std::array<int, 256> log{};
  constexpr Field() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x);
      log[static_cast<std::size_t>(x)] = i;
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i)
      exp[static_cast<std::size_t>(i)] = exp[static_cast<std::size_t>(i - 255)];
  }
  constexpr std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
    if (a == 0 || b == 0) return 0;
    return exp[static_cast<std::size_t>(log[a] + log[b])];
  }
};
constexpr Field kField{};

class Grid {
 public:
  explicit Grid(int size)
      : size_(size),
        dark_(static_cast<std::size_t>(size * size)),
        function_(static_cast<std::size_t>(size * size)) {}

  int size() const { return size_; }
  bool dark(int x, int y) const { return dark_[index(x, y)]; }
  bool is_function(int x, int y) const { return function_[index(x, y)]; }
  void set_function(int x, int y, bool d) {
    dark_[index(x, y)] = d;
    function_[index(x, y)] = true;
  }
  void set(int x, int y, bool d) { dark_[index(x, y)] = d; }
  void flip(int x, int y) { dark_[index(x, y)] = !dark_[index(x, y)]; }
  Matrix matrix() const { return Matrix{size_, dark_}; }

 private:
  std::size_t index(int x, int y) const { return static_cast<std::size_t>(y * size_ + x); }
  int size_;
  std::vector<bool> dark_;
  std::vector<bool> function_;
};

// A finder with its separator: a 9x9 square centred on (cx, cy), clipped at the edges.
void draw_finder(Grid& g, int cx, int cy) {
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) {
      const int x = cx + dx, y = cy + dy;
      if (x < 0 || y < 0 || x >= g.size() || y >= g.size()) continue;
      const int ring = std::max(std::abs(dx), std::abs(dy));
      g.set_function(x, y, ring != 2 && ring != 4);
    }
}

void draw_alignment(Grid& g, int cx, int cy) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      g.set_function(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
}

void draw_format(Grid& g, Ecc ecc, int mask) {
  const std::uint32_t bits = format_bits(ecc, mask);
  const auto bit = [bits](int i) { return ((bits >> i) & 1U) != 0; };
  const int n = g.size();
  // Around the top-left finder: bits 0-7 down column 8 (skipping the timing row), 8-14 along row 8.
  for (int i = 0; i <= 5; ++i) g.set_function(8, i, bit(i));
  g.set_function(8, 7, bit(6));
  g.set_function(8, 8, bit(7));
  g.set_function(7, 8, bit(8));
  for (int i = 9; i < 15; ++i) g.set_function(14 - i, 8, bit(i));
  // The copy split between the other two finders.
  for (int i = 0; i < 8; ++i) g.set_function(n - 1 - i, 8, bit(i));
  for (int i = 8; i < 15; ++i) g.set_function(8, n - 15 + i, bit(i));
  g.set_function(8, n - 8, true);  // the dark module
}

void draw_version(Grid& g, int version) {
  if (version < 7) return;
  const std::uint32_t bits = version_bits(version);
  const int n = g.size();
  for (int i = 0; i < 18; ++i) {
    const bool d = ((bits >> i) & 1U) != 0;
    const int a = n - 11 + i % 3, b = i / 3;
    g.set_function(a, b, d);
    g.set_function(b, a, d);
  }
}

void draw_function_patterns(Grid& g, int version, Ecc ecc, int mask) {
  const int n = g.size();
  for (int i = 0; i < n; ++i) {
    g.set_function(6, i, i % 2 == 0);
    g.set_function(i, 6, i % 2 == 0);
  }
  draw_finder(g, 3, 3);
  draw_finder(g, n - 4, 3);
  draw_finder(g, 3, n - 4);
  const auto pos = alignment_positions(version);
  const std::size_t last = pos.empty() ? 0 : pos.size() - 1;
  for (std::size_t i = 0; i < pos.size(); ++i)
    for (std::size_t j = 0; j < pos.size(); ++j) {
      // The three corners already hold finders.
      if ((i == 0 && j == 0) || (i == 0 && j == last) || (i == last && j == 0)) continue;
      draw_alignment(g, pos[i], pos[j]);
    }
  draw_format(g, ecc, mask);
  draw_version(g, version);
}

// Codewords go up and down two-module columns from the right, skipping the vertical timing line.
void place_codewords(Grid& g, const std::vector<std::uint8_t>& words) {
  const int n = g.size();
  const std::size_t total_bits = words.size() * 8;
  std::size_t i = 0;
  for (int right = n - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    const bool upward = ((right + 1) & 2) == 0;
    for (int vert = 0; vert < n; ++vert) {
      const int y = upward ? n - 1 - vert : vert;
      for (int j = 0; j < 2; ++j) {
        const int x = right - j;
        if (g.is_function(x, y)) continue;
        // Remainder bits past the last codeword stay light.
        if (i < total_bits) {
          g.set(x, y, ((words[i >> 3] >> (7 - (i & 7))) & 1) != 0);
          ++i;
        }
      }
    }
  }
}

bool mask_hit(int mask, int x, int y) {
  switch (mask) {
    case 0:
      return (x + y) % 2 == 0;
    case 1:
      return y % 2 == 0;
    case 2:
      return x % 3 == 0;
    case 3:
      return (x + y) % 3 == 0;
    case 4:
      return (x / 3 + y / 2) % 2 == 0;
    case 5:
      return x * y % 2 + x * y % 3 == 0;
    case 6:
      return (x * y % 2 + x * y % 3) % 2 == 0;
    default:
      return ((x + y) % 2 + x * y % 3) % 2 == 0;
  }
}

void apply_mask(Grid& g, int mask) {
  for (int y = 0; y < g.size(); ++y)
    for (int x = 0; x < g.size(); ++x)
      if (!g.is_function(x, y) && mask_hit(mask, x, y)) g.flip(x, y);
}

void check_version(int version) {
  if (version < kMinVersion || version > kMaxVersion)
    throw std::invalid_argument("QR version out of range");
}

// Rules N1 and N3 along one line of modules.
int line_penalty(const std::vector<bool>& line) {
  int score = 0;
  const int n = static_cast<int>(line.size());
  int run = 1;
  for (int i = 1; i <= n; ++i) {
    if (i < n && line[static_cast<std::size_t>(i)] == line[static_cast<std::size_t>(i - 1)]) {
      ++run;
      continue;
    }
    if (run >= 5) score += 3 + (run - 5);
    run = 1;
  }
  // 1:1:3:1:1 finder look-alikes with four light modules on one side; beyond the edge is light.
  static constexpr std::array<bool, 11> kLeft = {false, false, false, false, true, false,
                                                 true,  true,  true,  false, true};
  static constexpr std::array<bool, 11> kRight = {true, false, true,  true,  true, false,
                                                  true, false, false, false, false};
  const auto at = [&](int i) { return i >= 0 && i < n && line[static_cast<std::size_t>(i)]; };
  for (int start = -4; start + 11 <= n + 4; ++start) {
    bool left = true, right = true;
    for (int k = 0; k < 11 && (left || right); ++k) {
      const bool d = at(start + k);
      left = left && d == kLeft[static_cast<std::size_t>(k)];
      right = right && d == kRight[static_cast<std::size_t>(k)];
    }
    if (left) score += 40;
    if (right) score += 40;
  }
  return score;
}

}  // namespace

int data_codewords(int version, Ecc ecc) {
  check_version(version);
  return raw_data_modules(version) / 8 - ecc_per_block(version, ecc) * block_count(version, ecc);
}

int choose_version(std::size_t length, Ecc ecc) {
  for (int v = kMinVersion; v <= kMaxVersion; ++v) {
    if (length >= (std::size_t{1} << count_bits(v))) continue;
    const std::size_t needed = 4 + static_cast<std::size_t>(count_bits(v)) + 8 * length;
    if (needed <= static_cast<std::size_t>(data_codewords(v, ecc)) * 8) return v;
  }
  return 0;
}

std::vector<std::uint8_t> rs_generator(int degree) {
  // Product of (x - a^i) for i = 0..degree-1, highest-order coefficient first.
  std::vector<std::uint8_t> g{1};
  for (int i = 0; i < degree; ++i) {
    const std::uint8_t root = kField.exp[static_cast<std::size_t>(i)];
    std::vector<std::uint8_t> next(g.size() + 1, 0);
    for (std::size_t j = 0; j < g.size(); ++j) {
      next[j] ^= g[j];
      next[j + 1] ^= kField.mul(g[j], root);
    }
    g = std::move(next);
  }
  return g;
}

std::vector<std::uint8_t> rs_remainder(std::span<const std::uint8_t> data, int degree) {
  const auto gen = rs_generator(degree);
  std::vector<std::uint8_t> rem(static_cast<std::size_t>(degree), 0);
  for (std::uint8_t b : data) {
    const std::uint8_t factor = b ^ rem.front();
    std::rotate(rem.begin(), rem.begin() + 1, rem.end());
    rem.back() = 0;
    for (std::size_t i = 0; i < rem.size(); ++i) rem[i] ^= kField.mul(gen[i + 1], factor);
  }
  return rem;
}

std::vector<std::uint8_t> data_block(std::string_view data, int version, Ecc ecc) {
  const int capacity = data_codewords(version, ecc);
  const int cc = count_bits(version);
  if (data.size() >= (std::size_t{1} << cc) ||
      4 + cc + 8 * data.size() > static_cast<std::size_t>(capacity) * 8)
    throw std::length_error("data does not fit the QR version");
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(capacity));
  std::uint32_t acc = 0;
  int acc_bits = 0;
  const auto put = [&](std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = (acc << 1) | ((value >> i) & 1U);
      if (++acc_bits == 8) {
        out.push_back(static_cast<std::uint8_t>(acc));
        acc = 0;
        acc_bits = 0;
      }
    }
  };
  put(0b0100, 4);  // byte mode
  put(static_cast<std::uint32_t>(data.size()), cc);
  for (char c : data) put(static_cast<unsigned char>(c), 8);
  // Terminator (up to four zero bits), then zeros to the byte boundary.
  const std::size_t room = static_cast<std::size_t>(capacity) * 8 -
                           (out.size() * 8 + static_cast<std::size_t>(acc_bits));
  put(0, static_cast<int>(std::min<std::size_t>(4, room)));
  if (acc_bits != 0) put(0, 8 - acc_bits);
  for (std::uint8_t pad = 0xEC; out.size() < static_cast<std::size_t>(capacity); pad ^= 0xEC ^ 0x11)
    out.push_back(pad);
  return out;
}

std::vector<std::uint8_t> interleaved_codewords(std::string_view data, int version, Ecc ecc) {
  const auto words = data_block(data, version, ecc);
  const int blocks = block_count(version, ecc);
  const int ecc_len = ecc_per_block(version, ecc);
  const int raw = raw_data_modules(version) / 8;
  // The first blocks are one data codeword shorter than the rest.
  const int short_blocks = blocks - raw % blocks;
  const int short_data = raw / blocks - ecc_len;

  std::vector<std::vector<std::uint8_t>> data_parts, ecc_parts;
  std::size_t at = 0;
  for (int b = 0; b < blocks; ++b) {
    const auto len = static_cast<std::size_t>(short_data + (b < short_blocks ? 0 : 1));
    std::span<const std::uint8_t> part(words.data() + at, len);
    at += len;
    data_parts.emplace_back(part.begin(), part.end());
    ecc_parts.push_back(rs_remainder(part, ecc_len));
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(raw));
  for (std::size_t i = 0; i <= static_cast<std::size_t>(short_data); ++i)
    for (const auto& part : data_parts)
      if (i < part.size()) out.push_back(part[i]);
  for (std::size_t i = 0; i < static_cast<std::size_t>(ecc_len); ++i)
    for (const auto& part : ecc_parts) out.push_back(part[i]);
  return out;
}

std::uint32_t format_bits(Ecc ecc, int mask) {
  if (mask < 0 || mask > 7) throw std::invalid_argument("QR mask out of range");
  const std::uint32_t level = ecc == Ecc::low ? 0b01 : 0b00;
  const std::uint32_t value = (level << 3) | static_cast<std::uint32_t>(mask);
  std::uint32_t rem = value;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  return ((value << 10) | (rem & 0x3FF)) ^ 0x5412;
}

std::uint32_t version_bits(int version) {
  check_version(version);
  const auto value = static_cast<std::uint32_t>(version);
  std::uint32_t rem = value;
  for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
  return (value << 12) | (rem & 0xFFF);
}

std::vector<int> alignment_positions(int version) {
  check_version(version);
  if (version == 1) return {};
  const int count = version / 7 + 2;
  const int size = version * 4 + 17;
  // Evenly spaced (by an even step) from the far edge back towards 6; version 32 is the odd one.
  const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
  std::vector<int> out(static_cast<std::size_t>(count));
  out[0] = 6;
  for (int i = count - 1, pos = size - 7; i >= 1; --i, pos -= step)
    out[static_cast<std::size_t>(i)] = pos;
  return out;
}

Matrix build(std::string_view data, int version, Ecc ecc, int mask) {
  check_version(version);
  Grid g(version * 4 + 17);
  draw_function_patterns(g, version, ecc, mask);
  place_codewords(g, interleaved_codewords(data, version, ecc));
  apply_mask(g, mask);
  return g.matrix();
}

int penalty(const Matrix& m) {
  const int n = m.size;
  int score = 0;
  std::vector<bool> line(static_cast<std::size_t>(n));
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) line[static_cast<std::size_t>(x)] = m.at(x, y);
    score += line_penalty(line);
  }
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) line[static_cast<std::size_t>(y)] = m.at(x, y);
    score += line_penalty(line);
  }
  int dark = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      if (m.at(x, y)) ++dark;
      if (x + 1 < n && y + 1 < n) {
        const bool c = m.at(x, y);
        if (c == m.at(x + 1, y) && c == m.at(x, y + 1) && c == m.at(x + 1, y + 1)) score += 3;
      }
    }
  // Ten points for each full 5% the dark share strays from one half.
  const int total = n * n;
  score += std::abs(dark * 20 - total * 10) / total * 10;
  return score;
}

}  // namespace detail

Symbol encode(std::string_view data, Ecc ecc) {
  const int version = detail::choose_version(data.size(), ecc);
  if (version == 0) throw std::length_error("data too long for a QR code");
  Symbol best;
  int best_score = std::numeric_limits<int>::max();
  for (int mask = 0; mask < 8; ++mask) {
    Matrix m = detail::build(data, version, ecc, mask);
    const int score = detail::penalty(m);
    if (score < best_score) {
      best_score = score;
      best = Symbol{version, ecc, mask, std::move(m)};
    }
  }
  return best;
}

std::string to_svg(const Matrix& m) {
  constexpr int kQuiet = 4;
  constexpr int kPixelsPerModule = 6;  // a natural size for pages that do not scale the picture
  const std::string side = std::to_string(m.size + 2 * kQuiet);
  const std::string px = std::to_string((m.size + 2 * kQuiet) * kPixelsPerModule);
  std::string path;
  for (int y = 0; y < m.size; ++y)
    for (int x = 0; x < m.size; ++x)
      if (m.at(x, y))
        path += "M" + std::to_string(x + kQuiet) + "," + std::to_string(y + kQuiet) + "h1v1h-1z";
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + px +
         "\" height=\"" + px + "\" viewBox=\"0 0 " + side + " " + side +
         "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" "
         "fill=\"#fff\"/><path d=\"" +
         path + "\" fill=\"#000\"/></svg>";
}

}  // namespace tide::svc::qr
