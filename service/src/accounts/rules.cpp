/*
 * Implements the account rules that need no storage: the character and length checks for logins
 * and display names, the verdict on a typed reset code, backoff arithmetic over a failure record,
 * and the client address behind trusted proxies. backoff_wait_ms and after_failure read the same
 * FailureRecord under one BackoffRule: a caller asks for the wait before an attempt and stores
 * what after_failure returns when the attempt fails.
 */
#include "accounts/rules.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "tide/text.h"
#include "util/crypto.h"

namespace tide::svc::accounts {

bool valid_username(std::string_view u) {
  // Length is counted in bytes, and only ASCII is allowed, so any byte of a multibyte character
  // fails.
  if (u.size() < 2 || u.size() > 32) return false;
  return std::all_of(u.begin(), u.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  });
}

bool valid_email(std::string_view e) {
  // Only the shape is checked: 3 to 254 bytes, exactly one "@" with at least one byte on each
  // side, and no byte at or below space; "a@b" passes.
  if (e.size() < 3 || e.size() > 254) return false;
  const auto at = e.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 >= e.size()) return false;
  if (e.find('@', at + 1) != std::string_view::npos) return false;
  return std::none_of(e.begin(), e.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

ResetCheck check_reset_code(const ResetCode& waiting, std::string_view given_hash,
                            std::int64_t now) {
  // Expiry is checked first and the tries second, so an expired or used-up code is refused without
  // comparing hashes.
  if (waiting.expires_at <= now) return ResetCheck::expired;
  if (waiting.attempts >= kResetCodeTries) return ResetCheck::used_up;
  return crypto::equal_const_time(given_hash, waiting.code_hash) ? ResetCheck::accepted
                                                                 : ResetCheck::wrong;
}

std::optional<Said> password_problem(std::string_view p) {
  // Lengths are counted in bytes: 8 to 256 are accepted.
  if (p.size() < 8) return reason::password_too_short;
  if (p.size() > 256) return reason::password_too_long;
  return std::nullopt;
}

std::optional<Said> display_name_problem(std::string_view trimmed, std::size_t max_utf16) {
  if (!tide::text::is_valid_utf8(trimmed) || tide::text::has_control_chars(trimmed))
    return reason::display_name_chars;
  // Length is counted in UTF-16 units, so a character outside the Basic Multilingual Plane counts
  // as 2.
  const std::size_t units = tide::text::utf8_to_utf16(trimmed).size();
  if (units == 0 || units > max_utf16) return with(reason::display_name_length, max_utf16);
  return std::nullopt;
}

std::int64_t backoff_delay_ms(int failures, const BackoffRule& rule) {
  // With the default rule, 4 failures give 0, 5 give 10000 ms, 6 give 20000 and 7 give 40000;
  // doubling stops once d reaches the cap, and min keeps the result at 900000 at most.
  if (failures < rule.free_failures) return 0;
  std::int64_t d = rule.first_delay_ms;
  for (int i = rule.free_failures; i < failures && d < rule.max_delay_ms; ++i) d *= 2;
  return std::min(d, rule.max_delay_ms);
}

std::int64_t backoff_wait_ms(const FailureRecord& r, std::int64_t now, const BackoffRule& rule) {
  // With 6 failures at last_ms 1000 and now 5000, the wait is 1000 + 20000 - 5000 = 16000 ms; with
  // no failures, or after forget_after_ms of quiet, it is 0.
  if (r.failures == 0 || now - r.last_ms >= rule.forget_after_ms) return 0;
  return std::max<std::int64_t>(0, r.last_ms + backoff_delay_ms(r.failures, rule) - now);
}

FailureRecord after_failure(FailureRecord r, std::int64_t now, const BackoffRule& rule) {
  // A key quiet past forget_after_ms starts again from zero before this failure is added, matching
  // the reset in backoff_wait_ms.
  if (now - r.last_ms >= rule.forget_after_ms) r.failures = 0;
  // Past the cap the count stops mattering; keep it from growing without end.
  r.failures = std::min(r.failures + 1, rule.free_failures + 64);
  r.last_ms = now;
  return r;
}

namespace {

std::optional<std::string> normal_address(std::string_view text) {
  text = tide::text::trim(text);
  // Text is trimmed; empty text or text over 64 bytes is refused before parsing.
  if (text.empty() || text.size() > 64) return std::nullopt;
  boost::system::error_code ec;
  const auto a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

bool trusted(const std::string& address, const std::vector<std::string>& proxies) {
  return std::any_of(proxies.begin(), proxies.end(), [&](const std::string& p) {
    // Proxy entries are normalized on each call; an entry that does not parse never matches.
    const auto n = normal_address(p);
    return n && *n == address;
  });
}

}  // namespace

std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted_proxies) {
  const auto me = normal_address(peer);
  const std::string peer_text = me ? *me : std::string(peer);
  // An unparsable peer is returned as given; with no trusted proxies, or an untrusted peer, the
  // header is not read at all.
  if (!me || trusted_proxies.empty() || !trusted(*me, trusted_proxies)) return peer_text;
  // A header over 4096 bytes is ignored whole and the peer is the answer.
  if (forwarded_for.size() > 4096) return peer_text;
  std::string nearest = peer_text;
  // Walk from the nearest hop outwards; the first address no trusted proxy vouches for is the
  // client. A malformed entry ends the walk: nothing before it can be believed.
  std::string_view rest = forwarded_for;
  while (!rest.empty()) {
    const auto comma = rest.rfind(',');
    const std::string_view item = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    const auto a = normal_address(item);
    // On a malformed entry, the last good address read stays the answer.
    if (!a) break;
    nearest = *a;
    if (!trusted(*a, trusted_proxies)) break;
  }
  return nearest;
}

}  // namespace tide::svc::accounts
