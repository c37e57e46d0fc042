#pragma once
// The account rules that need no storage: what a name, an e-mail address, a password and a
// display name may look like, how long a failed sign-in makes the next attempt wait, and which
// address a request comes from. Each returns a value; nothing here throws or remembers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/refusal.h"

namespace tide::svc::accounts {

// 2-32 characters of Latin letters, digits, "_", "." and "-".
bool valid_username(std::string_view u);
bool valid_email(std::string_view e);
// The text to show when the password is refused; nullopt when it is acceptable.
std::optional<Said> password_problem(std::string_view p);
// A name others see (display names): trimmed by the caller; at least one character, at most
// `max_utf16` UTF-16 units, valid UTF-8, no control characters or direction overrides. The text to
// show when refused; nullopt when acceptable.
std::optional<Said> display_name_problem(std::string_view trimmed, std::size_t max_utf16);

// A password-reset code waiting for its confirmation: only its hash is kept.
struct ResetCode {
  std::string code_hash;
  int attempts = 0;  // wrong codes typed so far
  std::int64_t expires_at = 0;
};
inline constexpr int kResetCodeTries = 5;
enum class ResetCheck { accepted, wrong, expired, used_up };
// How a typed code (as its hash) fares against the waiting one at `now`. A code that has used its
// tries stays refused even when the right one comes: the tries are what makes guessing hopeless.
ResetCheck check_reset_code(const ResetCode& waiting, std::string_view given_hash,
                            std::int64_t now);

// Growing delays after failed attempts: the first `free_failures` cost nothing, each further one
// doubles the wait from `first_delay_ms` up to `max_delay_ms`; a key quiet for `forget_after_ms`
// starts afresh.
struct BackoffRule {
  int free_failures = 5;
  std::int64_t first_delay_ms = 10000;
  std::int64_t max_delay_ms = 15 * 60000;
  std::int64_t forget_after_ms = 60 * 60000;
};
struct FailureRecord {
  int failures = 0;
  std::int64_t last_ms = 0;
};
// The delay that `failures` failures impose after the last one.
std::int64_t backoff_delay_ms(int failures, const BackoffRule& rule);
// Milliseconds until the next attempt may run; 0 when it may now.
std::int64_t backoff_wait_ms(const FailureRecord& r, std::int64_t now, const BackoffRule& rule);
// The record after one more failure at `now`.
FailureRecord after_failure(FailureRecord r, std::int64_t now, const BackoffRule& rule);

// The address a request comes from. `peer` is the socket's peer; when it is one of
// `trusted_proxies`, the forwarding header (comma-separated, the nearest hop last) names the
// client: the last entry that is not itself a trusted proxy. Anything unparsable, and the header
// of a peer that is not a trusted proxy, is ignored.
std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted_proxies);

}  // namespace tide::svc::accounts
