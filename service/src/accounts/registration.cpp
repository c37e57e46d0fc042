// New accounts: with a password (optionally confirmed by an e-mail code) or as a guest.
#include "accounts/operations.h"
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

constexpr std::int64_t kCodeTtlMs = 600000;
constexpr std::int64_t kResendAfterS = 60;
constexpr std::int64_t kGuestChallengeMs = 120000;

std::string six_digits() {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", crypto::random_below(1000000));
  return buf;
}

// The name others will see: the given one trimmed, or the fallback when none is given.
std::string display_or(const std::optional<std::string>& given, const std::string& fallback,
                       std::size_t max_utf16) {
  if (!given) return fallback;
  const std::string t(tide::text::trim(*given));
  if (t.empty()) return fallback;
  if (auto problem = display_name_problem(t, max_utf16)) throw Refusal(400, *problem);
  return t;
}

// New accounts (and e-mail codes) per address within the configured window.
void count_registration(Context& ctx, const Client& c) {
  const std::int64_t now = now_ms();
  if (const auto wait = ctx.registrations.retry_after_s(c.address, now); wait > 0)
    throw Refusal(429, "Слишком много регистраций с этого адреса. Попробуйте позже.",
                  {{"retry_after", wait}});
  ctx.registrations.fail(c.address, now);
}

User new_account(Context& ctx, User u, const Client& c) {
  u.id = auth::new_id();
  u.created_at = now_ms();
  if (!ctx.store.accounts().create_user(u)) throw Refusal(409, "Это имя или почта уже заняты");
  log::line("account created: " + u.id + " from " + c.address);
  return u;
}

}  // namespace

object register_account(Context& ctx, const Registration& form, const Client& c) {
  if (!ctx.settings.local_accounts || !ctx.settings.registration_open)
    throw Refusal(403, "Регистрация сейчас закрыта");
  const std::string email = tide::text::to_lower_ascii(form.email);
  const std::string display = display_or(form.display_name, form.username, 64);
  if (!valid_username(form.username))
    throw Refusal(400, "Имя: 2–32 символа, латиница, цифры, «_», «.», «-»");
  if (!valid_email(email)) throw Refusal(400, "Неверный адрес почты");
  if (auto problem = password_problem(form.password)) throw Refusal(400, *problem);
  if (ctx.store.accounts().login_taken(form.username, email))
    throw Refusal(409, "Это имя или почта уже заняты");
  const std::int64_t now = now_ms();
  const auto pending =
      ctx.settings.email_verification ? ctx.store.accounts().pending(email) : std::nullopt;
  if (pending && pending->resend_at > now && pending->expires_at > now)
    throw Refusal(429, "Код уже отправлен. Подождите немного.",
                  {{"retry_after", (pending->resend_at - now + 999) / 1000}});
  count_registration(ctx, c);
  const std::string hash = ctx.passwords.hash(form.password);
  if (ctx.settings.email_verification) {
    const std::string code = six_digits();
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
  return auth::issue_grant(ctx, new_account(ctx, std::move(u), c), c.user_agent, c.address);
}

object verify_registration(Context& ctx, const std::string& email_given, const std::string& code,
                           const Client& c) {
  const std::string email = tide::text::to_lower_ascii(email_given);
  const std::int64_t now = now_ms();
  const std::string key = "verify:" + email;
  if (const auto wait = ctx.code_failures.retry_after_s(key, now); wait > 0)
    throw Refusal(429, "Слишком много попыток. Подождите немного.", {{"retry_after", wait}});
  auto p = ctx.store.accounts().pending(email);
  if (!p || p->expires_at <= now)
    throw Refusal(400, "Код истёк. Запросите новый.", {{"code", "code_expired"}});
  if (p->attempts >= 5) {
    ctx.store.accounts().delete_pending(email);
    throw Refusal(429, "Слишком много попыток. Запросите новый код.");
  }
  if (!crypto::equal_const_time(auth::token_hash(email + ":" + code), p->code_hash)) {
    ctx.store.accounts().bump_pending_attempts(email);
    ctx.code_failures.fail(key, now);
    throw Refusal(400, "Неверный код", {{"code", "invalid_code"}});
  }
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
  if (!p || p->expires_at <= now) throw Refusal(404, "Регистрация не найдена. Начните заново.");
  if (p->resend_at > now)
    throw Refusal(429, "Подождите перед повторной отправкой",
                  {{"retry_after", (p->resend_at - now + 999) / 1000}});
  const std::string code = six_digits();
  p->code_hash = auth::token_hash(email + ":" + code);
  p->expires_at = now + kCodeTtlMs;
  p->resend_at = now + kResendAfterS * 1000;
  p->attempts = 0;
  ctx.store.accounts().put_pending(*p);
  ctx.mailer.send_code(email, "registration", code);
  return object{{"ok", true}, {"resend_after", kResendAfterS}};
}

object guest_challenge(Context& ctx) {
  if (!ctx.settings.allow_guests) throw Refusal(403, "Гостевой вход отключён");
  const std::string challenge = crypto::random_hex(16);
  ctx.store.accounts().put_once("guest", challenge, std::to_string(ctx.settings.pow_difficulty),
                                now_ms() + kGuestChallengeMs);
  return object{{"challenge", challenge},
                {"difficulty", ctx.settings.pow_difficulty},
                {"expires_in", kGuestChallengeMs / 1000}};
}

object guest_sign_in(Context& ctx, const GuestSignIn& form, const Client& c) {
  if (!ctx.settings.allow_guests) throw Refusal(403, "Гостевой вход отключён");
  const std::string name = display_or(form.display_name, "Гость", 32);
  const std::int64_t now = now_ms();
  auto difficulty = ctx.store.accounts().take_once("guest", form.challenge, now);
  if (!difficulty)
    throw Refusal(400, "Проверка устарела. Попробуйте ещё раз.", {{"code", "challenge_invalid"}});
  if (!auth::pow_ok(form.challenge, form.nonce, std::atoi(difficulty->c_str())))
    throw Refusal(400, "Не удалось пройти проверку", {{"code", "pow_invalid"}});
  std::optional<Invite> inv;
  if (form.invite_code) {
    if (const auto key = codes::invite_key(*form.invite_code))
      inv = ctx.store.guilds().invite(*key);
    if (!inv) throw Refusal(404, "Приглашение не найдено");
    auto g = ctx.store.guilds().guild(inv->guild_id);
    if (!g || !g->allow_guests) throw Refusal(403, "Этот сервер не принимает гостей");
  }
  User u;
  u.id = auth::new_id();
  u.username = "guest-" + crypto::random_hex(5);
  u.display_name = name;
  u.is_guest = true;
  u.created_at = now;
  if (!ctx.store.accounts().create_user(u)) throw Refusal(503, "Попробуйте ещё раз");
  if (inv && ctx.store.guilds().use_invite(inv->code, now) &&
      ctx.store.guilds().add_member(inv->guild_id, u.id, now)) {
    ctx.hub.member_added(inv->guild_id, u.id);
    ctx.hub.to_guild(inv->guild_id, "GUILD_MEMBER_ADD",
                     object{{"guild_id", inv->guild_id}, {"user_id", u.id}});
  }
  return auth::issue_grant(ctx, u, c.user_agent, c.address);
}

}  // namespace tide::svc::accounts
