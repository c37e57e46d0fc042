#pragma once
// QR codes for the sign-in links the service hands out: the symbol comes from libqrencode (byte
// mode, the smallest version that holds the text, error correction level L or M); `to_svg` draws
// it.
#include <string>
#include <string_view>
#include <vector>

namespace tide::svc::qr {

enum class Ecc { low, medium };

// A square of modules, row by row; true is dark.
struct Matrix {
  int size = 0;
  std::vector<bool> dark;

  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

struct Symbol {
  int version = 0;
  Ecc ecc = Ecc::medium;
  Matrix modules;
};

// Encodes `data` as bytes. Throws std::length_error when it does not fit in version 40.
Symbol encode(std::string_view data, Ecc ecc = Ecc::medium);

// Draws the symbol as one path of unit squares on white, with the 4-module quiet zone.
std::string to_svg(const Matrix& m);

// The SVG of the symbol for `text` at level M.
std::string svg_for(std::string_view text);

}  // namespace tide::svc::qr
