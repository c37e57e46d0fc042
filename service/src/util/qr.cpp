/*
 * Turns text into a QR module matrix through libqrencode, then draws that matrix as an SVG;
 * svg_for chains the two at level M. The encoder's result is owned by a unique_ptr that calls
 * QRcode_free, so it is released on every path out of encode. Only the colour bit of each module
 * is copied into the Matrix.
 */
#include "util/qr.h"

#include <qrencode.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace tide::svc::qr {

namespace {

struct FreeCode {
  void operator()(QRcode* c) const { QRcode_free(c); }
};

}  // namespace

Symbol encode(std::string_view data, Ecc ecc) {
  // errno is cleared so that, after a null result, it holds libqrencode's own error. ERANGE or
  // EINVAL become length_error, and anything else becomes a system_error carrying that errno.
  errno = 0;
  const std::unique_ptr<QRcode, FreeCode> code(QRcode_encodeData(
      static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0,
      ecc == Ecc::low ? QR_ECLEVEL_L : QR_ECLEVEL_M));
  if (!code) {
    if (errno == ERANGE || errno == EINVAL) throw std::length_error("too long for a QR code");
    throw std::system_error(errno, std::generic_category(), "QR encoding failed");
  }
  Symbol s;
  s.version = code->version;
  s.ecc = ecc;
  s.modules.size = code->width;
  // The module count is width × width; for example, version 1 is 21 wide, giving 441 modules.
  const auto n = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  s.modules.dark.resize(n);
  // The lowest bit of each byte is the module's colour; the others describe its role.
  for (std::size_t i = 0; i < n; ++i) s.modules.dark[i] = (code->data[i] & 1U) != 0;
  return s;
}

std::string to_svg(const Matrix& m) {
  constexpr int kQuiet = 4;
  constexpr int kPixelsPerModule = 6;  // a natural size for pages that do not scale the picture
  // The side is measured in module units and includes 4 quiet modules on each edge. For version 1
  // that is 21 + 8 = 29 units, drawn at 29 × 6 = 174 pixels.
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

std::string svg_for(std::string_view text) {
  return to_svg(encode(text).modules);
}

}  // namespace tide::svc::qr
