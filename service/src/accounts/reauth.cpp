/*
 * Loads the caller's account and, before protected changes, checks its password again with a
 * failure backoff keyed by account id and client address. require_password builds on
 * signed_in_user and refuses guests and missing passwords before any counting.
 */
#include "accounts/reauth.h"

#include "util/clock.h"
#include "util/refusal.h"

namespace tide::svc::accounts {

User signed_in_user(Context& ctx, const auth::Caller& caller) {
  auto u = ctx.store.accounts().user_by_id(caller.user_id);
  if (!u) throw Refusal(401, reason::unauthorized);
  return *u;
}

User require_password(Context& ctx, const auth::Caller& caller,
                      const std::optional<std::string>& password, const Client& c) {
  const User u = signed_in_user(ctx, caller);
  if (u.is_guest) throw Refusal(400, reason::guest_has_no_password);
  if (!password) throw Refusal(400, with(reason::field_required, "password"));
  const std::string key = "password:" + u.id + "|" + c.address;
  const std::int64_t now = now_ms();
  // The wait is checked before verifying, so a blocked key costs no hashing; a correct password
  // clears the key.
  if (const auto wait = ctx.login_failures.retry_after_s(key, now); wait > 0)
    throw Refusal(429, reason::rate_limited, {{"retry_after", wait}});
  if (!ctx.passwords.verify(*password, u.password_hash)) {
    ctx.login_failures.fail(key, now);
    throw Refusal(400, reason::wrong_password);
  }
  ctx.login_failures.clear(key);
  return u;
}

}  // namespace tide::svc::accounts
