#pragma once
// Sessions, grants and the small token schemes of the service.
#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "context.h"

namespace tide::svc::auth {

// Stored form of every bearer secret (access, refresh, trusted-device, QR, ticket tokens).
std::string token_hash(std::string_view token);
std::string new_id();  // 20 hexadecimal digits

// Creates a session for a client (its user agent and address are shown in the session list) and
// answers {access_token, refresh_token, user_id, username, expires_in}.
boost::json::object issue_grant(Context& ctx, const User& u, std::string_view user_agent,
                                const std::string& ip);
// A new access token for an existing session.
std::string issue_access(Context& ctx, const std::string& session_id, const std::string& user_id,
                         std::int64_t& expires_in_s);

struct Caller {
  std::string user_id, session_id;
};
enum class TokenState { ok, unknown, expired, revoked };
TokenState check_access(Context& ctx, std::string_view token, Caller& out);

// Tokens of the sign-in web site: "<user id>.<expiry ms>.<nonce>.<mac>" with an HMAC-SHA-256 over
// the first three parts under the configured secret.
std::string make_signin_token(const Settings& s, const std::string& user_id, std::int64_t now);
std::optional<std::string> verify_signin_token(const Settings& s, std::string_view token,
                                               std::int64_t now);

// RFC 6238 (SHA-1, 30 s steps, 6 digits).
std::string totp_code(std::string_view secret_raw, std::int64_t step);
// The matching step within one step of drift, or nullopt.
std::optional<std::int64_t> totp_match(std::string_view secret_raw, std::string_view code,
                                       std::int64_t now_ms);

// Time-limited relay credentials: username "<expiry>:<user id>", credential base64 of
// HMAC-SHA1(secret, username).
struct TurnCredential {
  std::string username, credential;
};
TurnCredential turn_credential(std::string_view secret, const std::string& user_id,
                               std::int64_t expiry_s);

// Proof of work: SHA-256("<challenge>:<nonce>") with at least `difficulty` leading zero bits.
bool pow_ok(std::string_view challenge, std::string_view nonce, int difficulty);

}  // namespace tide::svc::auth
