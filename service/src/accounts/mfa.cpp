// Two-factor confirmation with an authenticator app: the sign-in step and its management.
#include <cctype>

#include "accounts/operations.h"
#include "accounts/reauth.h"
#include "tide/text.h"
#include "util/clock.h"
#include "util/crypto.h"
#include "util/refusal.h"

namespace tide::svc::accounts {

namespace {

// The tries one ticket allows: once 5 wrong answers are counted, the next call deletes the ticket
// and answers 429.
constexpr int kMaxTicketAttempts = 5;
constexpr int kRecoveryCodes = 10;

// Drops dashes and spaces and lowercases, so a code typed with or without its dash, in either
// case, hashes the same.
std::string normalise_recovery(std::string_view code) {
  std::string out;
  for (char c : code) {
    if (c == '-' || c == ' ') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// Shows each code with a dash after its fifth character but stores only hashes salted with the
// user id. The returned array is the only place the plain codes appear.
array new_recovery_codes(Context& ctx, const std::string& user_id) {
  array shown;
  std::vector<std::string> hashes;
  for (int i = 0; i < kRecoveryCodes; ++i) {
    const std::string raw = crypto::random_hex(5);
    shown.emplace_back(raw.substr(0, 5) + "-" + raw.substr(5));
    hashes.push_back(auth::token_hash(user_id + ":" + normalise_recovery(raw)));
  }
  ctx.store.accounts().set_recovery_codes(user_id, hashes);
  return shown;
}

// An empty or undecodable secret refuses every code.
bool totp_ok(Context& ctx, const User& u, std::string_view code) {
  auto secret = crypto::base32_decode(u.totp_secret);
  if (!secret || secret->empty()) return false;
  auto step = auth::totp_match(*secret, code, now_ms());
  // A code works once: a replayed code of the same time step is refused.
  return step && ctx.store.accounts().use_totp_step(u.id, *step);
}

}  // namespace

object mfa_verify(Context& ctx, const MfaAnswer& answer, const Client& c) {
  auto& store = ctx.store.accounts();
  const std::int64_t now = now_ms();
  const std::string hash = auth::token_hash(answer.ticket);
  const std::string address_key = "mfa-ip:" + c.address;
  // The address delay is checked before the ticket, so wrong codes slow an address even across new
  // tickets.
  if (const auto wait = ctx.code_failures.retry_after_s(address_key, now); wait > 0)
    throw Refusal(429, reason::rate_limited, {{"retry_after", wait}});
  auto t = store.mfa(hash);
  // A missing ticket and an expired one get the same answer; an expired one is also deleted.
  if (!t || t->expires_at <= now) {
    if (t) store.delete_mfa(hash);
    throw Refusal(401, reason::mfa_expired);
  }
  if (t->attempts >= kMaxTicketAttempts) {
    store.delete_mfa(hash);
    throw Refusal(429, reason::too_many_wrong_codes);
  }
  // A ticket whose user is gone is answered as expired.
  auto u = store.user_by_id(t->user_id);
  if (!u) throw Refusal(401, reason::mfa_expired);
  bool ok = false;
  // An app code takes precedence when a recovery code is also sent.
  if (answer.code) {
    ok = totp_ok(ctx, *u, *answer.code);
  } else if (answer.recovery_code) {
    ok = store.use_recovery_code(
        u->id, auth::token_hash(u->id + ":" + normalise_recovery(*answer.recovery_code)));
  } else if (answer.other_method) {
    throw Refusal(400, reason::mfa_method_unavailable);
  } else {
    throw Refusal(400, reason::code_missing);
  }
  // A wrong answer counts against both the ticket and the address.
  if (!ok) {
    store.bump_mfa_attempts(hash);
    ctx.code_failures.fail(address_key, now);
    throw Refusal(401, reason::invalid_code);
  }
  // The ticket is deleted before the grant is issued, so it yields one grant only.
  store.delete_mfa(hash);
  object g = auth::issue_grant(ctx, *u, c.user_agent, c.address);
  // Only the device token's hash is stored; the plain token is returned in this answer alone, with
  // created and last-used both set to now.
  if (answer.trust_device) {
    const std::string device_token = crypto::random_token(32);
    store.add_trusted_device(TrustedDevice{auth::new_id(), u->id, auth::token_hash(device_token),
                                           answer.device_kind, now, now});
    g["trusted_device_token"] = device_token;
  }
  return g;
}

object mfa_status(Context& ctx, const auth::Caller& caller) {
  const User u = signed_in_user(ctx, caller);
  auto& store = ctx.store.accounts();
  // When two-factor is off, the method is an empty string and the method list is empty.
  return object{{"enabled", u.totp_enabled},
                {"method", u.totp_enabled ? "totp" : ""},
                {"methods", u.totp_enabled ? array{"totp"} : array{}},
                {"recovery_codes_left", store.recovery_codes_left(u.id)},
                {"trusted_devices", static_cast<std::int64_t>(store.trusted_devices(u.id).size())}};
}

object mfa_setup(Context& ctx, const auth::Caller& caller,
                 const std::optional<std::string>& password, const Client& c) {
  const User u = require_password(ctx, caller, password, c);
  if (u.totp_enabled) throw Refusal(409, reason::mfa_already_on);
  // The new secret is stored as not enabled until `mfa_enable` proves the app produces matching
  // codes.
  const std::string secret = crypto::base32(crypto::random_bytes(20));
  ctx.store.accounts().set_totp(u.id, secret, false);
  const std::string label = tide::text::percent_encode("Corvin Tide:" + u.username);
  return object{{"secret", secret},
                {"otpauth_url", "otpauth://totp/" + label + "?secret=" + secret +
                                    "&issuer=Corvin%20Tide&algorithm=SHA1&digits=6&period=30"}};
}

// The code is checked against the secret stored by `mfa_setup`, and a matched step is used up like
// a sign-in code.
object mfa_enable(Context& ctx, const auth::Caller& caller, const std::string& code) {
  const User u = signed_in_user(ctx, caller);
  if (u.totp_enabled) throw Refusal(409, reason::mfa_already_on);
  if (u.totp_secret.empty()) throw Refusal(400, reason::mfa_setup_first);
  if (!totp_ok(ctx, u, code)) throw Refusal(400, reason::invalid_code);
  ctx.store.accounts().set_totp(u.id, u.totp_secret, true);
  return object{{"enabled", true}, {"recovery_codes", new_recovery_codes(ctx, u.id)}};
}

// Clears the secret, the recovery codes and all trusted devices, whether or not two-factor was on.
void mfa_disable(Context& ctx, const auth::Caller& caller,
                 const std::optional<std::string>& password, const Client& c) {
  const User u = require_password(ctx, caller, password, c);
  auto& store = ctx.store.accounts();
  store.set_totp(u.id, "", false);
  store.set_recovery_codes(u.id, {});
  store.delete_trusted_devices(u.id);
}

// New codes are stored in place of the earlier set, which `mfa_disable` also empties by passing no
// hashes.
object mfa_new_recovery_codes(Context& ctx, const auth::Caller& caller,
                              const std::optional<std::string>& password, const Client& c) {
  const User u = require_password(ctx, caller, password, c);
  if (!u.totp_enabled) throw Refusal(400, reason::mfa_off);
  return object{{"recovery_codes", new_recovery_codes(ctx, u.id)}};
}

array trusted_devices(Context& ctx, const auth::Caller& caller) {
  array out;
  // Only the id, kind and times are listed; the token hashes stay stored.
  for (const auto& d : ctx.store.accounts().trusted_devices(caller.user_id))
    out.push_back(object{{"id", d.id},
                         {"kind", d.kind},
                         {"created_at", iso_time(d.created_at)},
                         {"last_used_at", iso_time(d.last_used_at)}});
  return out;
}

void forget_trusted_device(Context& ctx, const auth::Caller& caller, const std::string& id) {
  // 404 when no device with this id belongs to the caller.
  if (!ctx.store.accounts().delete_trusted_device(caller.user_id, id))
    throw Refusal(404, reason::device_not_found);
}

void forget_trusted_devices(Context& ctx, const auth::Caller& caller) {
  ctx.store.accounts().delete_trusted_devices(caller.user_id);
}

}  // namespace tide::svc::accounts
