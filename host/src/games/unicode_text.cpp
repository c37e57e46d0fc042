/*
 * Trims Unicode white space and lower-cases UTF-8 text, decoding one code point at a time with
 * text::next_code_point. lower maps a single code point by range rules rather than by tables.
 * to_lower re-encodes each result and expands one special capital into two code points.
 */
#include "games/unicode_text.h"

#include "tide/text.h"

namespace tide::games::unicode {
namespace {

// Reads the code point at `i`, giving its length in bytes (malformed bytes read as U+FFFD).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  std::size_t next = i;
  const char32_t c = text::next_code_point(s, next);
  // len is the number of bytes consumed, and callers step forward by it.
  len = next - i;
  return c;
}

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  // Code points 0xC0 to 0xDE move up by 0x20, except 0xD7, which is left unchanged.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;
    if (c == 0x178) return 0xFF;
    // In these two sub-ranges capitals are odd (0x139 becomes 0x13A); elsewhere in 0x100 to 0x17F
    // capitals are even (0x100 becomes 0x101), apart from the four code points returned unchanged
    // just above.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    return (c & 1) ? c : c + 1;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  // 0x400 to 0x40F move up by 0x50 (0x401 becomes 0x451), and 0x410 to 0x42F move up by 0x20
  // (0x410 becomes 0x430).
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
    return (c & 1) ? c : c + 1;
  if (c == 0x4C0) return 0x4CF;
  // Here the capitals are odd, so 0x4C1 becomes 0x4C2.
  if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? c + 1 : c;
  if (c == 0x2126) return 0x3C9;  // Ohm sign
  if (c == 0x212A) return 'k';    // Kelvin sign
  if (c == 0x212B) return 0xE5;   // Angstrom sign
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

}  // namespace

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 0;
    if (!is_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  s.remove_prefix(begin);
  // From the back: find the start of the last code point (skip continuation bytes).
  while (!s.empty()) {
    // Steps back over at most three continuation bytes to find where the last code point begins.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           s.size() - start < 4)
      --start;
    std::size_t len = 0;
    const char32_t c = decode_at(s, start, len);
    // Trimming stops at a non-space, or when the decoded code point does not end exactly at the
    // end of the text, as with a malformed tail.
    if (start + len != s.size() || !is_space(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string to_lower(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t len = 0;
    const char32_t c = decode_at(utf8, i, len);
    i += len;
    // This case makes the output longer than the input, so the reserve above is only a hint.
    if (c == 0x130) {  // capital I with dot: "i" and a combining dot above
      out.push_back('i');
      text::append_utf8(out, 0x307);
      continue;
    }
    text::append_utf8(out, lower(c));
  }
  return out;
}

}  // namespace tide::games::unicode
