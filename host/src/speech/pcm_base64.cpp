/*
 * Decodes Base64 audio into raw bytes one character at a time, accepting both alphabets through
 * sextet and stopping at a caller-given byte limit.
 */
#include "speech/pcm_base64.h"

namespace tide::speech {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

std::variant<std::string, PcmDecodeError> decode_pcm_base64(std::string_view text,
                                                            std::size_t max_bytes) {
  std::string out;
  // Every four characters give three bytes, and the reservation is capped at max_bytes, so a huge
  // input does not allocate its full size up front.
  out.reserve(std::min(text.size() / 4 * 3 + 3, max_bytes));
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=') continue;
    const int v = sextet(c);
    if (v < 0) return PcmDecodeError::invalid_character;
    // Old high bits fall off the unsigned value; only the low count bits are still pending. After
    // two characters count is 12, so one byte is emitted and 4 bits wait.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      if (out.size() == max_bytes) return PcmDecodeError::too_large;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace tide::speech
