/*
 * Mints and checks the service's secrets. A grant creates a session and an access token, and the
 * store keeps only their token_hash values while the raw tokens go back to the caller.
 * check_access resolves a presented access token against those stored hashes. Sign-in tokens are
 * HMAC-signed strings checked without the store, and the TOTP, relay credential and proof-of-work
 * helpers depend only on their arguments.
 */
#include "auth/tokens.h"

#include <cstdio>

#include "util/clock.h"
#include "util/crypto.h"

namespace tide::svc::auth {

std::string token_hash(std::string_view token) {
  return crypto::sha256_hex(token);
}
std::string new_id() {
  return crypto::random_hex(10);
}

std::string issue_access(Context& ctx, const std::string& session_id, const std::string& user_id,
                         std::int64_t& expires_in_s) {
  const std::string access = crypto::random_token(32);
  // The caller gets the lifetime in seconds, while the store gets an absolute expiry in
  // milliseconds.
  expires_in_s = ctx.settings.access_ttl_s;
  ctx.store.accounts().add_access_token(token_hash(access), session_id, user_id,
                                        now_ms() + ctx.settings.access_ttl_s * 1000);
  return access;
}

boost::json::object issue_grant(Context& ctx, const User& u, std::string_view user_agent,
                                const std::string& ip) {
  const std::int64_t now = now_ms();
  Session s;
  s.id = new_id();
  s.user_id = u.id;
  s.user_agent = std::string(user_agent.substr(0, 200));
  s.ip = ip;
  s.created_at = s.last_used_at = now;
  s.expires_at = now + ctx.settings.refresh_ttl_s * 1000;
  const std::string refresh = crypto::random_token(32);
  // The session must exist before the access token, because the access token is stored under s.id.
  ctx.store.accounts().create_session(s, token_hash(refresh));
  std::int64_t expires_in = 0;
  const std::string access = issue_access(ctx, s.id, u.id, expires_in);
  return boost::json::object{{"access_token", access},
                             {"refresh_token", refresh},
                             {"user_id", u.id},
                             {"username", u.username},
                             {"expires_in", expires_in}};
}

TokenState check_access(Context& ctx, std::string_view token, Caller& out) {
  // Tokens that are empty or longer than 512 characters are rejected before any hashing or lookup.
  if (token.empty() || token.size() > 512) return TokenState::unknown;
  auto t = ctx.store.accounts().access_token(token_hash(token));
  if (!t) return TokenState::unknown;
  // Revocation is tested before expiry, so a token that is both revoked and expired reports
  // revoked. out is filled only on ok.
  if (t->session_revoked) return TokenState::revoked;
  if (t->expires_at <= now_ms()) return TokenState::expired;
  out.user_id = t->user_id;
  out.session_id = t->session_id;
  return TokenState::ok;
}

std::string make_signin_token(const Settings& s, const std::string& user_id, std::int64_t now) {
  // For example, with user "u1", now = 1000 and a 600 s ttl, the body is "u1.601000.<nonce>", and
  // the MAC is appended after one more dot.
  const std::string body = user_id + "." + std::to_string(now + s.signin_token_ttl_s * 1000) + "." +
                           crypto::random_hex(8);
  return body + "." + crypto::base64url(crypto::hmac_sha256_raw(s.signin_secret, body));
}

std::optional<std::string> verify_signin_token(const Settings& s, std::string_view token,
                                               std::int64_t now) {
  if (token.size() > 512) return std::nullopt;
  // The split is at the last dot, so the MAC is checked before any field of the body is parsed or
  // trusted.
  const auto last = token.rfind('.');
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view body = token.substr(0, last);
  const std::string mac = crypto::base64url(crypto::hmac_sha256_raw(s.signin_secret, body));
  if (!crypto::equal_const_time(mac, token.substr(last + 1))) return std::nullopt;
  const auto d1 = body.find('.');
  // The user id is everything before the first dot and the expiry lies between the first and
  // second dots. The rest of the body, the nonce, is not read.
  const auto d2 = body.find('.', d1 == std::string_view::npos ? 0 : d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos) return std::nullopt;
  const std::string expiry(body.substr(d1 + 1, d2 - d1 - 1));
  char* end = nullptr;
  const long long exp = std::strtoll(expiry.c_str(), &end, 10);
  // The expiry must consume the whole field and lie strictly after now. An empty field parses to 0
  // and so fails.
  if (*end != '\0' || exp <= now) return std::nullopt;
  return std::string(body.substr(0, d1));
}

std::string totp_code(std::string_view secret_raw, std::int64_t step) {
  // The step counter is written big-endian into 8 bytes, with the lowest byte at index 7.
  std::string msg(8, '\0');
  for (int i = 7; i >= 0; --i) {
    msg[static_cast<std::size_t>(i)] = static_cast<char>(step & 0xff);
    step >>= 8;
  }
  const std::string h = crypto::hmac_sha1_raw(secret_raw, msg);
  // The low 4 bits of the last byte of the 20-byte SHA-1 pick an offset from 0 to 15. The 4 bytes
  // read from there form a 31-bit number, because the top bit is masked off.
  const int offset = static_cast<unsigned char>(h[19]) & 0x0f;
  const std::uint32_t bin =
      ((static_cast<unsigned char>(h[static_cast<std::size_t>(offset)]) & 0x7fu) << 24) |
      (static_cast<unsigned char>(h[static_cast<std::size_t>(offset + 1)]) << 16) |
      (static_cast<unsigned char>(h[static_cast<std::size_t>(offset + 2)]) << 8) |
      static_cast<unsigned char>(h[static_cast<std::size_t>(offset + 3)]);
  char buf[8];
  // The buffer holds six digits plus the terminator, and %06u keeps leading zeros, so 1234 becomes
  // "001234".
  std::snprintf(buf, sizeof buf, "%06u", bin % 1000000u);
  return buf;
}

std::optional<std::int64_t> totp_match(std::string_view secret_raw, std::string_view code,
                                       std::int64_t now_ms_v) {
  if (code.size() != 6) return std::nullopt;
  // For example, now = 95000 ms gives 95 s and step 3, so steps 3, 2 and 4 are tried in that
  // order. The matching step is returned so the caller can tell which one was used.
  const std::int64_t step = now_ms_v / 1000 / 30;
  for (std::int64_t s : {step, step - 1, step + 1})
    if (crypto::equal_const_time(totp_code(secret_raw, s), code)) return s;
  return std::nullopt;
}

TurnCredential turn_credential(std::string_view secret, const std::string& user_id,
                               std::int64_t expiry_s) {
  TurnCredential c;
  c.username = std::to_string(expiry_s) + ":" + user_id;
  c.credential = crypto::base64(crypto::hmac_sha1_raw(secret, c.username));
  return c;
}

bool pow_ok(std::string_view challenge, std::string_view nonce, int difficulty) {
  // The nonce must be a canonical decimal of 1 to 20 digits. Rejecting leading zeros, except for
  // "0" alone, gives each number a single accepted spelling.
  if (nonce.empty() || nonce.size() > 20) return false;
  for (char c : nonce)
    if (c < '0' || c > '9') return false;
  if (nonce.size() > 1 && nonce[0] == '0') return false;
  std::string text(challenge);
  text += ':';
  text += nonce;
  return crypto::leading_zero_bits(crypto::sha256_raw(text)) >= difficulty;
}

}  // namespace tide::svc::auth
