// New accounts: with a password (optionally confirmed by an e-mail code) or as a guest.
#include "accounts/operations.h"
#include "accounts/reauth.h"
#include "accounts/rules.h"
#include "gateway/hub.h"
#include "tide/text.h"
#include "util/clock.h"
#include "util/codes.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/refusal.h"

namespace tide::svc::accounts {

namespace {

// Ten minutes for an e-mail code, 60 seconds before another may be sent, two minutes for a guest
// challenge.
constexpr std::int64_t kCodeTtlMs = 600000;
constexpr std::int64_t kResendAfterS = 60;
constexpr std::int64_t kGuestChallengeMs = 120000;

std::string six_digits() {
  char buf[8];
  // random_below(1000000) gives 0 to 999999 and %06u pads with zeros, so 42 becomes "000042";
  // eight bytes hold six digits and the terminator.
  std::snprintf(buf, sizeof buf, "%06u", crypto::random_below(1000000));
  return buf;
}

// The name others will see: the given one trimmed, or the fallback when none is given.
std::string display_or(const std::optional<std::string>& given, const std::string& fallback,
                       std::size_t max_utf16) {
  // An absent or blank name falls back to the default without checks; only a name the user typed
  // goes through display_name_problem.
  if (!given) return fallback;
  const std::string t(tide::text::trim(*given));
  if (t.empty()) return fallback;
  if (auto problem = display_name_problem(t, max_utf16)) throw Refusal(400, *problem);
  return t;
}

// New accounts (and e-mail codes) per address within the configured window.
void count_registration(Context& ctx, const Client& c) {
  const std::int64_t now = now_ms();
  // The wait is checked first, so a refused request adds nothing; every request that passes counts
  // once, whether or not an account follows.
  if (const auto wait = ctx.registrations.retry_after_s(c.address, now); wait > 0)
    throw Refusal(429, reason::too_many_registrations, {{"retry_after", wait}});
  ctx.registrations.fail(c.address, now);
}

// The rules for a new name, e-mail and password; answers the e-mail as it is stored.
std::string checked_login(Context& ctx, const std::string& username, const std::string& email_given,
                          const std::string& password) {
  const std::string email = tide::text::to_lower_ascii(email_given);
  if (!valid_username(username)) throw Refusal(400, reason::username_invalid);
  if (!valid_email(email)) throw Refusal(400, reason::email_invalid);
  if (auto problem = password_problem(password)) throw Refusal(400, *problem);
  // This is a check ahead of time; create_user in new_account can still report a clash that
  // appears in between.
  if (ctx.store.accounts().login_taken(username, email))
    throw Refusal(409, reason::name_or_email_taken);
  return email;
}

User new_account(Context& ctx, User u, const Client& c) {
  u.id = auth::new_id();
  u.created_at = now_ms();
  // A failed insert is answered as a taken name or e-mail, the same 409 as the check ahead of
  // time.
  if (!ctx.store.accounts().create_user(u)) throw Refusal(409, reason::name_or_email_taken);
  log::line("account created: " + u.id + " from " + c.address);
  return u;
}

}  // namespace

object register_account(Context& ctx, const Registration& form, const Client& c) {
  if (!ctx.settings.local_accounts || !ctx.settings.registration_open)
    throw Refusal(403, reason::registration_closed);
  // The form is checked before count_registration, so malformed or already taken requests do not
  // use up the address's quota.
  const std::string display = display_or(form.display_name, form.username, 64);
  const std::string email = checked_login(ctx, form.username, form.email, form.password);
  const std::int64_t now = now_ms();
  const auto pending =
      ctx.settings.email_verification ? ctx.store.accounts().pending(email) : std::nullopt;
  // With verification on, an unexpired pending registration for this e-mail blocks a new one until
  // its resend time; 1500 ms left gives (1500 + 999) / 1000 = 2 seconds.
  if (pending && pending->resend_at > now && pending->expires_at > now)
    throw Refusal(429, reason::code_already_sent,
                  {{"retry_after", (pending->resend_at - now + 999) / 1000}});
  count_registration(ctx, c);
  // The password is hashed once here; with verification on, only this hash waits in the pending
  // record.
  const std::string hash = ctx.passwords.hash(form.password);
  if (ctx.settings.email_verification) {
    const std::string code = six_digits();
    // The code is stored as the hash of "email:code", so a code only matches for the address it
    // was sent to; the record starts with 0 attempts.
    ctx.store.accounts().put_pending(PendingRegistration{
        email, form.username, display, hash, auth::token_hash(email + ":" + code),
        now_ms() + kCodeTtlMs, now_ms() + kResendAfterS * 1000, 0});
    ctx.mailer.send_code(email, "registration", code);
    return object{
        {"verification_required", true}, {"email", email}, {"resend_after", kResendAfterS}};
  }
  User u;
  u.username = form.username;
  u.email = email;
  u.display_name = display;
  u.password_hash = hash;
  // Without verification the account is created and signed in at once.
  return auth::issue_grant(ctx, new_account(ctx, std::move(u), c), c.user_agent, c.address);
}

object verify_registration(Context& ctx, const std::string& email_given, const std::string& code,
                           const Client& c) {
  const std::string email = tide::text::to_lower_ascii(email_given);
  const std::int64_t now = now_ms();
  const std::string key = "verify:" + email;
  // Two limits apply: the backoff on this e-mail's key in code_failures, and at most five wrong
  // codes counted on the pending record.
  if (const auto wait = ctx.code_failures.retry_after_s(key, now); wait > 0)
    throw Refusal(429, reason::slow_down, {{"retry_after", wait}});
  auto p = ctx.store.accounts().pending(email);
  // A missing and an expired registration get the same answer.
  if (!p || p->expires_at <= now) throw Refusal(400, reason::code_expired);
  if (p->attempts >= 5) {
    // After five wrong codes the pending registration is deleted, so the user has to register
    // again.
    ctx.store.accounts().delete_pending(email);
    throw Refusal(429, reason::too_many_attempts);
  }
  if (!crypto::equal_const_time(auth::token_hash(email + ":" + code), p->code_hash)) {
    // A wrong code raises both the stored attempt count and the backoff for this e-mail; the
    // record stays for the next try.
    ctx.store.accounts().bump_pending_attempts(email);
    ctx.code_failures.fail(key, now);
    throw Refusal(400, reason::invalid_code);
  }
  // The pending record is removed before the account is made, and the account gets the name,
  // display name and hash saved at registration time.
  ctx.store.accounts().delete_pending(email);
  User u;
  u.username = p->username;
  u.email = p->email;
  u.display_name = p->display_name;
  u.password_hash = p->password_hash;
  return auth::issue_grant(ctx, new_account(ctx, std::move(u), c), c.user_agent, c.address);
}

object resend_registration_code(Context& ctx, const std::string& email_given) {
  const std::string email = tide::text::to_lower_ascii(email_given);
  const std::int64_t now = now_ms();
  auto p = ctx.store.accounts().pending(email);
  // Missing and expired registrations both answer 404.
  if (!p || p->expires_at <= now) throw Refusal(404, reason::registration_not_found);
  if (p->resend_at > now)
    throw Refusal(429, reason::resend_wait, {{"retry_after", (p->resend_at - now + 999) / 1000}});
  const std::string code = six_digits();
  // A new code replaces the old hash, restarts the ten-minute expiry and resets the attempts to 0,
  // so only the newest code works.
  p->code_hash = auth::token_hash(email + ":" + code);
  p->expires_at = now + kCodeTtlMs;
  p->resend_at = now + kResendAfterS * 1000;
  p->attempts = 0;
  ctx.store.accounts().put_pending(*p);
  ctx.mailer.send_code(email, "registration", code);
  return object{{"ok", true}, {"resend_after", kResendAfterS}};
}

object guest_challenge(Context& ctx) {
  if (!ctx.settings.allow_guests) throw Refusal(403, reason::guests_disabled);
  const std::string challenge = crypto::random_hex(16);
  // The difficulty in force at issue time is stored with the challenge, so a later settings change
  // does not alter challenges already given out.
  ctx.store.accounts().put_once("guest", challenge, std::to_string(ctx.settings.pow_difficulty),
                                now_ms() + kGuestChallengeMs);
  return object{{"challenge", challenge},
                {"difficulty", ctx.settings.pow_difficulty},
                {"expires_in", kGuestChallengeMs / 1000}};
}

object guest_sign_in(Context& ctx, const GuestSignIn& form, const Client& c) {
  if (!ctx.settings.allow_guests) throw Refusal(403, reason::guests_disabled);
  // Guest names may have at most 32 UTF-16 units; registered ones may have 64.
  const std::string name = display_or(form.display_name, "Гость", 32);
  const std::int64_t now = now_ms();
  // The challenge is taken from the store before the proof is checked, so each challenge allows a
  // single attempt.
  auto difficulty = ctx.store.accounts().take_once("guest", form.challenge, now);
  if (!difficulty) throw Refusal(400, reason::challenge_invalid);
  if (!auth::pow_ok(form.challenge, form.nonce, std::atoi(difficulty->c_str())))
    throw Refusal(400, reason::pow_invalid);
  std::optional<Invite> inv;
  // The invite is checked before the account exists: an unparsable or unknown code, or a guild
  // that bars guests, refuses the whole sign-in.
  if (form.invite_code) {
    if (const auto key = codes::invite_key(*form.invite_code))
      inv = ctx.store.guilds().invite(*key);
    if (!inv) throw Refusal(404, reason::invite_not_found);
    auto g = ctx.store.guilds().guild(inv->guild_id);
    if (!g || !g->allow_guests) throw Refusal(403, reason::guests_not_allowed);
  }
  User u;
  u.id = auth::new_id();
  // The name gets a random hex suffix; if it clashes, create_user fails and the client is asked to
  // try again with 503.
  u.username = "guest-" + crypto::random_hex(5);
  u.display_name = name;
  u.is_guest = true;
  u.created_at = now;
  if (!ctx.store.accounts().create_user(u)) throw Refusal(503, reason::try_again);
  // Joining the guild is best effort: if the invite cannot be used or membership fails, the guest
  // is still signed in, only without the guild and without events.
  if (inv && ctx.store.guilds().use_invite(inv->code, now) &&
      ctx.store.guilds().add_member(inv->guild_id, u.id, now)) {
    // The hub learns of the new member before the GUILD_MEMBER_ADD event goes to the guild.
    ctx.hub.member_added(inv->guild_id, u.id);
    ctx.hub.to_guild(inv->guild_id, "GUILD_MEMBER_ADD",
                     object{{"guild_id", inv->guild_id}, {"user_id", u.id}});
  }
  return auth::issue_grant(ctx, u, c.user_agent, c.address);
}

namespace {

constexpr const char* kUpgradeKind = "guest-upgrade";
// Wrong codes allowed on one pending upgrade before it is dropped.
constexpr std::int64_t kUpgradeAttempts = 5;

// The name, e-mail and password a guest asked for, checked like a registration.
struct Upgrade {
  // hash is the password hash; the plain password is not kept.
  std::string username, email, hash;
};

// Both steps of an upgrade check again that registration is open and that the caller is still a
// guest, so a finished upgrade cannot be repeated.
User upgradable_guest(Context& ctx, const auth::Caller& caller) {
  if (!ctx.settings.local_accounts || !ctx.settings.registration_open)
    throw Refusal(403, reason::registration_closed);
  const User u = signed_in_user(ctx, caller);
  if (!u.is_guest) throw Refusal(400, reason::already_full_account);
  return u;
}

void make_full(Context& ctx, const User& u, const Upgrade& up) {
  // The account keeps its id and becomes a full account; the store refuses when the name or e-mail
  // was taken since the check.
  if (!ctx.store.accounts().make_full_account(u.id, up.username, up.email, up.hash))
    throw Refusal(409, reason::name_or_email_taken);
  log::line("guest upgraded: " + u.id);
}

}  // namespace

object guest_upgrade(Context& ctx, const auth::Caller& caller, const GuestUpgrade& form,
                     const Client& c) {
  const User u = upgradable_guest(ctx, caller);
  const std::string email = checked_login(ctx, form.username, form.email, form.password);
  count_registration(ctx, c);
  // The password is hashed before the branch below; with verification on, the hash waits in the
  // pending JSON.
  const Upgrade up{form.username, email, ctx.passwords.hash(form.password)};
  if (!ctx.settings.email_verification) {
    make_full(ctx, u, up);
    return object{{"ok", true}};
  }
  const std::string code = six_digits();
  const std::int64_t expires = now_ms() + kCodeTtlMs;
  // The code hash binds the guest's id instead of the e-mail.
  const object pending{
      {"username", up.username}, {"email", up.email},
      {"hash", up.hash},         {"code_hash", auth::token_hash(u.id + ":" + code)},
      {"attempts", 0},           {"expires_at", expires}};
  // A new request replaces the one before: only the latest code works.
  ctx.store.accounts().take_once(kUpgradeKind, u.id, now_ms());
  // The pending upgrade expires with its code; each wrong try writes back the same expiry.
  ctx.store.accounts().put_once(kUpgradeKind, u.id, boost::json::serialize(pending), expires);
  ctx.mailer.send_code(email, "registration", code);
  return object{{"verification_required", true}, {"email", email}, {"resend_after", kResendAfterS}};
}

object guest_upgrade_verify(Context& ctx, const auth::Caller& caller, const std::string& code) {
  const User u = upgradable_guest(ctx, caller);
  const std::int64_t now = now_ms();
  const std::string key = "upgrade:" + u.id;
  if (const auto wait = ctx.code_failures.retry_after_s(key, now); wait > 0)
    throw Refusal(429, reason::slow_down, {{"retry_after", wait}});
  // take_once removes the pending upgrade at once; it is put back only after a wrong code with
  // tries left, so a correct code, unreadable JSON or the last wrong code leaves nothing stored.
  const auto stored = ctx.store.accounts().take_once(kUpgradeKind, u.id, now);
  if (!stored) throw Refusal(400, reason::code_expired);
  object p;
  try {
    p = boost::json::parse(*stored).as_object();
  } catch (const std::exception&) {
    throw Refusal(400, reason::code_expired);
  }
  // Missing or wrongly typed fields read as empty text or 0 instead of throwing.
  const auto text = [&p](const char* k) -> std::string {
    const auto* v = p.if_contains(k);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  const auto number = [&p](const char* k) -> std::int64_t {
    const auto* v = p.if_contains(k);
    return v && v->is_int64() ? v->as_int64() : 0;
  };
  if (!crypto::equal_const_time(auth::token_hash(u.id + ":" + code), text("code_hash"))) {
    ctx.code_failures.fail(key, now);
    // With 3 attempts stored, a wrong code makes 4, which is below 5, so the record goes back; at
    // 4 stored, the next wrong code makes 5 and the record stays removed.
    const std::int64_t attempts = number("attempts") + 1;
    // The pending upgrade goes back with one attempt less; after the last one a new code is needed.
    if (attempts < kUpgradeAttempts) {
      p["attempts"] = attempts;
      ctx.store.accounts().put_once(kUpgradeKind, u.id, boost::json::serialize(p),
                                    number("expires_at"));
    }
    throw Refusal(400, reason::invalid_code);
  }
  // The name, e-mail and hash come from the stored request, not from this call.
  make_full(ctx, u, Upgrade{text("username"), text("email"), text("hash")});
  return object{{"ok", true}};
}

}  // namespace tide::svc::accounts
