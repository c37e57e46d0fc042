/*
 * Converts between UTF-8 and UTF-16, validates UTF-8 and provides small ASCII and URL helpers. One
 * decoder, decode_one, steps over a single code point; on malformed input it returns U+FFFD and
 * advances one byte. next_code_point, has_control_chars, utf8_to_utf16 and is_valid_utf8 each
 * drive that decoder in a loop. utf16_to_utf8 builds its output through append_utf8.
 */
#include "tide/text.h"

#include <cstdint>

namespace tide::text {
namespace {
// Declared ahead so that the public functions defined above it can call it.
char32_t decode_one(std::string_view in, std::size_t& i, bool& ok);
}  // namespace

// Chooses 1 to 4 bytes by range; U+00E9 is below 0x800, so it becomes 0xC3 0xA9. The caller must
// keep cp at or below 0x10FFFF, because surrogate values are not rejected here.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Advances i past one code point and discards the validity flag, so a malformed byte comes back as
// U+FFFD one byte at a time. i must be below in.size().
char32_t next_code_point(std::string_view in, std::size_t& i) {
  bool ok = true;
  return decode_one(in, i, ok);
}

bool has_control_chars(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = next_code_point(utf8, i);
    // Flags C0 controls, DEL and C1 controls such as U+0085. A malformed byte decodes to U+FFFD,
    // which is not flagged.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    // Invisible marks that reorder or break the text around them: with them a name can pass for
    // another ("exe.txt" shown backwards) or carry its direction over into what follows it.
    if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029)
      return true;
  }
  return false;
}

namespace {
// Decodes one code point at `i`; returns U+FFFD and advances one byte on malformed input.
char32_t decode_one(std::string_view in, std::size_t& i, bool& ok) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  // The lead byte's top bits give the sequence length, and its low bits supply the first payload
  // bits.
  const unsigned char c = b(i);
  ok = true;
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    ok = false;
    ++i;
    return 0xFFFD;
  }
  // The sequence would run past the end, as in the truncated "\xE2\x82".
  if (i + len > in.size()) {
    ok = false;
    ++i;
    return 0xFFFD;
  }
  // Each continuation byte must have the form 10xxxxxx, and each adds six bits.
  for (int k = 1; k < len; ++k) {
    const unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) {
      ok = false;
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Rejects encodings longer than needed, such as C0 AF for '/'. Also rejects values above
  // U+10FFFF and surrogates encoded directly, such as ED A0 80.
  const bool overlong =
      (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ok = false;
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}
}  // namespace

std::string utf16_to_utf8(std::u16string_view in) {
  std::string out;
  // The reservation is a lower bound, because non-ASCII units take two or three bytes each.
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        // Combines a high and a low surrogate. D83C DFAE gives 0x10000 + (0x3C << 10) + 0x3AE =
        // 0x1F3AE.
        c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
        ++i;
      } else {
        // A high surrogate without a low one after it becomes U+FFFD, as does a lone low surrogate
        // below, so the output is always valid UTF-8.
        c = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    bool ok = true;
    const char32_t cp = decode_one(in, i, ok);
    // Code points above U+FFFF are split into a surrogate pair. The U+FFFD produced for malformed
    // input goes in as one unit.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Stops at the first malformed sequence. An empty string counts as valid.
bool is_valid_utf8(std::string_view in) {
  std::size_t i = 0;
  while (i < in.size()) {
    bool ok = true;
    decode_one(in, i, ok);
    if (!ok) return false;
  }
  return true;
}

// Only A-Z change; every other byte, non-ASCII included, is copied as is.
std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  // Only space, tab, CR and LF are trimmed; other whitespace stays.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with_icase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  // Folds only ASCII letters, so non-ASCII prefixes must match byte for byte.
  return to_lower_ascii(s.substr(0, prefix.size())) == to_lower_ascii(prefix);
}

// Leaves the unreserved set (letters, digits, "-_.~") as is and writes every other byte as %XX
// with uppercase hex. Multibyte UTF-8 is encoded byte by byte, so é becomes %C3%A9.
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // A '%' needs two more characters: in "bad%2", i is 3 and i+2 is 5, not below the size of 5,
      // so decoding fails.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex(s[i + 1]);
      const int lo = hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Decoded bytes are not checked for UTF-8, and %00 yields a NUL byte.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace tide::text
