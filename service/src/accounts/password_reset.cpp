// A forgotten password: a code sent to the account's address replaces the password and ends every
// session of the account. The request answers alike whether or not the address has an account, so
// it tells nobody which addresses are registered.
#include "accounts/operations.h"
#include "accounts/rules.h"
#include "gateway/hub.h"
#include "tide/text.h"
#include "util/clock.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/refusal.h"

namespace tide::svc::accounts {

namespace {

constexpr const char* kResetKind = "password-reset";
constexpr std::int64_t kResetTtlMs = 10 * 60000;
// How long the form waits before it offers to send another code.
constexpr std::int64_t kResetResendS = 60;

std::string reset_hash(const std::string& email, std::string_view code) {
  return auth::token_hash("reset:" + email + ":" + std::string(code));
}

std::string normal_email(const std::string& given) {
  return tide::text::to_lower_ascii(tide::text::trim(given));
}

// The stored record of a waiting code; nullopt when it cannot be read.
struct WaitingReset {
  std::string user_id;
  ResetCode code;
};

object to_json(const WaitingReset& w) {
  return object{{"user_id", w.user_id},
                {"code_hash", w.code.code_hash},
                {"attempts", w.code.attempts},
                {"expires_at", w.code.expires_at}};
}

std::optional<WaitingReset> from_json(const std::string& text) {
  boost::system::error_code ec;
  const auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto& o = v.as_object();
  const auto* user = o.if_contains("user_id");
  const auto* hash = o.if_contains("code_hash");
  const auto* attempts = o.if_contains("attempts");
  const auto* expires = o.if_contains("expires_at");
  if (!user || !user->is_string() || !hash || !hash->is_string() || !attempts ||
      !attempts->is_int64() || !expires || !expires->is_int64())
    return std::nullopt;
  return WaitingReset{std::string(user->as_string()),
                      ResetCode{std::string(hash->as_string()),
                                static_cast<int>(attempts->as_int64()), expires->as_int64()}};
}

bool put_waiting(Context& ctx, const std::string& email, const WaitingReset& w) {
  return ctx.store.accounts().put_once(kResetKind, email, boost::json::serialize(to_json(w)),
                                       w.code.expires_at);
}

[[noreturn]] void expired() {
  throw Refusal(400, reason::code_expired);
}

}  // namespace

object request_password_reset(Context& ctx, const std::string& email_given, const Client& c) {
  if (!ctx.settings.local_accounts) throw Refusal(403, reason::local_sign_in_disabled);
  const std::string email = normal_email(email_given);
  if (!valid_email(email)) throw Refusal(400, reason::email_invalid);
  const std::int64_t now = now_ms();
  // Every request counts against the sender's address like a registration, account or not, so the
  // form can neither flood a mailbox nor tell by its limit which addresses are registered.
  if (const auto wait = ctx.registrations.retry_after_s(c.address, now); wait > 0)
    throw Refusal(429, reason::slow_down, {{"retry_after", wait}});
  ctx.registrations.fail(c.address, now);
  const object answer{{"ok", true}, {"resend_after", kResetResendS}};
  const auto u = ctx.store.accounts().user_by_login(email);
  if (!u || u->is_guest || u->email != email) return answer;

  // A new code replaces the waiting one: only the newest works.
  ctx.store.accounts().take_once(kResetKind, email, now);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06u", crypto::random_below(1000000));
  // A request running at the same moment may have stored its code first; that one is mailed.
  if (!put_waiting(ctx, email,
                   WaitingReset{u->id, ResetCode{reset_hash(email, digits), 0, now + kResetTtlMs}}))
    return answer;
  ctx.mailer.send_code(email, kResetKind, digits);
  log::line("password reset code sent for " + u->id);
  return answer;
}

void confirm_password_reset(Context& ctx, const std::string& email_given, const std::string& code,
                            const std::string& password) {
  if (!ctx.settings.local_accounts) throw Refusal(403, reason::local_sign_in_disabled);
  // The new password is checked first: a refused one costs no try of the code.
  if (auto problem = password_problem(password)) throw Refusal(400, *problem);
  const std::string email = normal_email(email_given);
  const std::int64_t now = now_ms();
  const std::string key = "reset:" + email;
  if (const auto wait = ctx.code_failures.retry_after_s(key, now); wait > 0)
    throw Refusal(429, reason::slow_down, {{"retry_after", wait}});
  const auto stored = ctx.store.accounts().take_once(kResetKind, email, now);
  if (!stored) expired();
  auto w = from_json(*stored);
  if (!w) expired();
  switch (check_reset_code(w->code, reset_hash(email, code), now)) {
    case ResetCheck::expired:
      expired();
    case ResetCheck::used_up:
      throw Refusal(429, reason::too_many_attempts);
    case ResetCheck::wrong:
      ctx.code_failures.fail(key, now);
      // The code goes back with one try less; after the last one a new code is needed.
      if (++w->code.attempts < kResetCodeTries) put_waiting(ctx, email, *w);
      throw Refusal(400, reason::invalid_code);
    case ResetCheck::accepted:
      break;
  }
  const auto u = ctx.store.accounts().user_by_id(w->user_id);
  if (!u || u->email != email) expired();
  ctx.store.accounts().set_password_hash(u->id, ctx.passwords.hash(password));
  // Whoever held a session, perhaps with the password that was forgotten or stolen, is signed out.
  ctx.hub.revoke_sessions(ctx.store.accounts().revoke_all_sessions(u->id));
  ctx.code_failures.clear(key);
  log::line("password reset for " + u->id);
}

}  // namespace tide::svc::accounts
