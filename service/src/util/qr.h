#pragma once
// A QR Code (ISO/IEC 18004) encoder for the sign-in links the service hands out: byte mode,
// error correction level L or M, versions 1-40 picked by the length of the text, and the mask
// with the lowest penalty. The result is a module matrix; `to_svg` draws it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tide::svc::qr {

enum class Ecc { low, medium };

inline constexpr int kMinVersion = 1;
inline constexpr int kMaxVersion = 40;

// A square of modules, row by row; true is dark.
struct Matrix {
  int size = 0;
  std::vector<bool> dark;

  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

struct Symbol {
  int version = 0;
  Ecc ecc = Ecc::medium;
  int mask = 0;
  Matrix modules;
};

// Encodes `data` as bytes. Throws std::length_error when it does not fit in version 40.
Symbol encode(std::string_view data, Ecc ecc = Ecc::medium);

// Draws the symbol as one path of unit squares on white, with the 4-module quiet zone.
std::string to_svg(const Matrix& m);

// The building blocks, exposed so each can be checked against the published values.
namespace detail {

// The smallest version whose byte-mode capacity holds `length` bytes; 0 when none does.
int choose_version(std::size_t length, Ecc ecc);
// Number of data codewords (excluding error correction) of a version and level.
int data_codewords(int version, Ecc ecc);
// The generator polynomial of the given degree, highest-order coefficient (always 1) first.
std::vector<std::uint8_t> rs_generator(int degree);
// The error correction codewords of one block.
std::vector<std::uint8_t> rs_remainder(std::span<const std::uint8_t> data, int degree);
// The data codewords of `data` in byte mode for a version (mode, count, bytes, terminator, pad).
std::vector<std::uint8_t> data_block(std::string_view data, int version, Ecc ecc);
// The final sequence of codewords: blocks with their error correction, interleaved.
std::vector<std::uint8_t> interleaved_codewords(std::string_view data, int version, Ecc ecc);
// The 15 format bits (level and mask, BCH-protected and masked), most significant first.
std::uint32_t format_bits(Ecc ecc, int mask);
// The 18 version bits (BCH-protected), for versions 7 and up.
std::uint32_t version_bits(int version);
// Centre coordinates of the alignment patterns along one axis.
std::vector<int> alignment_positions(int version);
// The symbol for a fixed mask (0-7).
Matrix build(std::string_view data, int version, Ecc ecc, int mask);
// The penalty score of a finished matrix (rules N1-N4).
int penalty(const Matrix& m);

}  // namespace detail
}  // namespace tide::svc::qr
