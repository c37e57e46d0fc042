// Signing in with a password or a token of the sign-in web site, and the two-factor hand-off.
#include "accounts/operations.h"
#include "tide/text.h"
#include "util/clock.h"
#include "util/crypto.h"
#include "util/refusal.h"

namespace tide::svc::accounts {

namespace {

// The growing delays of one account and address pair, and of the address as a whole.
struct Attempt {
  // Limiter state lives in the shared context, so every Attempt built for the same keys sees the
  // same counts.
  Context& ctx;
  // pair is "<account>|<address>" and limits one account from one address, while address alone
  // limits that address across all accounts.
  std::string pair, address;

  // Either limiter can block. The longer of the two waits is reported in the 429 as retry_after,
  // in seconds.
  void check(std::int64_t now) const {
    const std::int64_t wait = std::max(ctx.login_failures.retry_after_s(pair, now),
                                       ctx.address_failures.retry_after_s(address, now));
    if (wait > 0) throw Refusal(429, reason::rate_limited, {{"retry_after", wait}});
  }
  void failed(std::int64_t now) const {
    ctx.login_failures.fail(pair, now);
    ctx.address_failures.fail(address, now);
  }
  // Success clears only the pair, so failures already counted against the address stay until they
  // leave their window.
  void succeeded() const { ctx.login_failures.clear(pair); }
};

// For example, account "login:x" from address A gives the pair "login:x|A" and the address key A.
Attempt attempt(Context& ctx, std::string_view account, const Client& c) {
  return Attempt{ctx, std::string(account) + "|" + c.address, c.address};
}

}  // namespace

User check_credentials(Context& ctx, const std::string& login, const std::string& password,
                       const Client& c) {
  // Only the rate key is lowercased, so case variants of a login share one counter, while the
  // lookup uses the login as typed.
  const Attempt a = attempt(ctx, "login:" + tide::text::to_lower_ascii(login), c);
  // The limit is checked before any password work, so a blocked client costs no hashing.
  a.check(now_ms());
  auto u = ctx.store.accounts().user_by_login(login);
  // A login that names no account (or a guest, which has no password) costs the same work as a
  // wrong password, so the answer's timing does not tell which accounts exist.
  const bool ok = u && !u->is_guest ? ctx.passwords.verify(password, u->password_hash)
                                    : ctx.passwords.verify_nobody(password);
  if (!ok) {
    a.failed(now_ms());
    throw Refusal(401, reason::bad_credentials);
  }
  a.succeeded();
  // u is set here, because ok can only be true through the verify branch that requires u.
  return *u;
}

object sign_in(Context& ctx, const User& u, const Client& c) {
  // Accounts without TOTP go straight to a grant.
  if (u.totp_enabled) {
    // An over-long device token is refused before hashing. The store is asked by hash, with the
    // current time for expiry.
    const bool trusted_ok = !c.trusted_device.empty() && c.trusted_device.size() <= 512 &&
                            ctx.store.accounts().trusted_device_valid(
                                u.id, auth::token_hash(c.trusted_device), now_ms());
    if (!trusted_ok) {
      // The raw ticket goes only to the client, and the store keeps its hash with an expiry of
      // mfa_ttl_s*1000 ms from now, for example now+300000 for 300 s.
      const std::string ticket = crypto::random_token(32);
      ctx.store.accounts().put_mfa(auth::token_hash(ticket),
                                   MfaTicket{u.id, now_ms() + ctx.settings.mfa_ttl_s * 1000, 0});
      // This path throws, so no session or grant is created while a second factor is required.
      throw Refusal(403, reason::mfa_required,
                    {{"mfa_token", ticket},
                     {"method", "totp"},
                     {"methods", array{"totp"}},
                     {"reasons", array{"new_device"}},
                     {"reasons_ru", array{"вход с нового устройства"}},
                     {"expires_in", ctx.settings.mfa_ttl_s},
                     {"recovery_code_allowed", true},
                     {"telegram_match", nullptr}});
    }
  }
  return auth::issue_grant(ctx, u, c.user_agent, c.address);
}

object account_grant(Context& ctx, const User& u, const Client& c) {
  // If sign_in throws the second-factor refusal, no corvin token is made.
  object g = sign_in(ctx, u, c);
  const std::string corvin = crypto::random_token(32);
  // The session just created is found again by hashing the refresh token from the grant.
  auto s = ctx.store.accounts().session_by_refresh(
      auth::token_hash(std::string(g["refresh_token"].as_string())));
  if (s)
    ctx.store.accounts().put_once("corvin", auth::token_hash(corvin), u.id + " " + s->id,
                                  now_ms() + ctx.settings.refresh_ttl_s * 1000);
  g["corvin_token"] = corvin;
  return g;
}

object account_grant_for_token(Context& ctx, const std::string& token, const Client& c) {
  const std::int64_t now = now_ms();
  // All sign-in token attempts from one address share the pair "signin-token|<address>".
  const Attempt a = attempt(ctx, "signin-token", c);
  a.check(now);
  auto uid = auth::verify_signin_token(ctx.settings, token, now);
  // A false from put_once refuses the token, so each token can sign in only once. The marker lasts
  // ttl + 60 s past this use, which outlives any expiry the token can carry.
  if (!uid ||
      !ctx.store.accounts().put_once("signin-used", auth::token_hash(token), "",
                                     now + ctx.settings.signin_token_ttl_s * 1000 + 60000)) {
    // Failures on this path count only against the address.
    ctx.address_failures.fail(c.address, now);
    throw Refusal(401, reason::login_token_invalid);
  }
  auto u = ctx.store.accounts().user_by_id(*uid);
  if (!u) throw Refusal(401, reason::login_token_invalid);
  return account_grant(ctx, *u, c);
}

}  // namespace tide::svc::accounts
