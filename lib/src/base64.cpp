/*
 * Encodes bytes as standard base64 with '=' padding and decodes that text back to bytes. The
 * encoder turns each 3-byte group into four characters of kAlphabet and pads a 1- or 2-byte tail.
 * The decoder looks each character up in kReverse, a compile-time table built from the same
 * alphabet. It shifts the 6-bit values into an accumulator and emits a byte each time eight bits
 * are pending.
 */
#include "tide/base64.h"

#include <array>

namespace tide::base64 {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Builds the character-to-value table. Every byte outside kAlphabet maps to -1, so decode can
// reject a character with one lookup; for example 'A' maps to 0 and '/' maps to 63.
constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> r{};
  for (auto& x : r) x = -1;
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return r;
}
constexpr auto kReverse = make_reverse();
}  // namespace

// Rounds up to whole groups of three and counts four characters per group, padding included: 4
// bytes give (4+2)/3*4 = 8, and 0 bytes give 0.
std::size_t encoded_size(std::size_t raw_size) { return (raw_size + 2) / 3 * 4; }

// Appends to out instead of replacing it. The string is grown once by the exact encoded size, then
// filled through a raw pointer that starts at the old end.
void encode_to(std::span<const std::byte> data, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + encoded_size(data.size()));
  char* p = out.data() + start;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return std::to_integer<unsigned>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    // Packs three bytes into a 24-bit number, which is read out as four 6-bit indices from the top
    // down.
    const unsigned n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    *p++ = kAlphabet[(n >> 18) & 63];
    *p++ = kAlphabet[(n >> 12) & 63];
    *p++ = kAlphabet[(n >> 6) & 63];
    *p++ = kAlphabet[n & 63];
  }
  const std::size_t rest = data.size() - i;
  // A 1-byte tail gives two characters, since 8 bits need two sextets, plus "=="; "f" becomes
  // "Zg==". A 2-byte tail gives three characters plus one '='.
  if (rest == 1) {
    const unsigned n = at(i) << 16;
    *p++ = kAlphabet[(n >> 18) & 63];
    *p++ = kAlphabet[(n >> 12) & 63];
    *p++ = '=';
    *p++ = '=';
  } else if (rest == 2) {
    const unsigned n = (at(i) << 16) | (at(i + 1) << 8);
    *p++ = kAlphabet[(n >> 18) & 63];
    *p++ = kAlphabet[(n >> 12) & 63];
    *p++ = kAlphabet[(n >> 6) & 63];
    *p++ = '=';
  }
}

std::string encode(std::span<const std::byte> data) {
  std::string out;
  encode_to(data, out);
  return out;
}

std::string encode(std::string_view data) {
  return encode(std::as_bytes(std::span(data.data(), data.size())));
}

std::optional<std::vector<std::byte>> decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Once padding is removed, a length of 4k+1 leaves one lone sextet, which is too few bits for a
  // byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::byte> out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    // The unsigned char cast makes bytes of 0x80 and above index the table instead of a negative
    // position. Those bytes map to -1, so the whole decode fails.
    const int v = kReverse[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    // The top eight pending bits form the next byte, and the 0xFF mask drops older bits still held
    // above them. A final 2 or 4 leftover bits are discarded.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::byte>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace tide::base64
