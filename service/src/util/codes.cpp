/*
 * Creates and checks the public codes. New invite codes and QR ids come from the crypto helpers'
 * random source. invite_key and qr_key turn typed text into one stored form: they reject any wrong
 * length or character and fold the case, so a lookup matches however the text was cased.
 * is_plain_id checks only the shape of an id and changes nothing.
 */
#include "util/codes.h"

#include <algorithm>

#include "util/crypto.h"

namespace tide::svc::codes {
namespace {

// There are 36 symbols, all upper case, so an 8-character code drawn from them already equals its
// own invite_key form.
constexpr std::string_view kInviteAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string new_invite_code() {
  return crypto::random_text(8, kInviteAlphabet);
}

std::optional<std::string> invite_key(std::string_view text) {
  // Length is checked before any character is examined, so "ab1" fails at once and "ab12" becomes
  // "AB12".
  if (text.size() < 4 || text.size() > 16) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!ascii_alnum(c)) return std::nullopt;
    out.push_back(upper(c));
  }
  return out;
}

std::string new_qr_id() {
  return crypto::random_uuid();
}

std::optional<std::string> qr_key(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The dashes of the 8-4-4-4-12 form sit at offsets 8, 13, 18 and 23. Every other offset must
    // be a hex digit, so upper-case input is accepted and stored lower-cased.
    const bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_here ? c != '-' : !hex_digit(c)) return std::nullopt;
    out.push_back(lower(c));
  }
  return out;
}

bool is_plain_id(std::string_view id) {
  // Nothing is folded here: "Ab-1" and "ab-1" stay two different ids.
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return ascii_alnum(c) || c == '-' || c == '_';
  });
}

}  // namespace tide::svc::codes
