// Sign-in, registration, refresh, sign-out, sessions, guests, browser sign-in tokens and QR.
#include <algorithm>

#include "auth/tokens.h"
#include "gateway/hub.h"
#include "http/routes.h"
#include "http/signin.h"
#include "tide/text.h"
#include "util/clock.h"
#include "util/codes.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/qr.h"

namespace tide::svc::http {

using boost::json::object;

namespace {

constexpr std::int64_t kCodeTtlMs = 600000;
constexpr std::int64_t kResendAfterS = 60;
constexpr std::int64_t kQrTtlMs = 120000;
constexpr std::int64_t kGuestChallengeMs = 120000;

bool valid_username(std::string_view u) {
  if (u.size() < 2 || u.size() > 32) return false;
  return std::all_of(u.begin(), u.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  });
}

bool valid_email(std::string_view e) {
  if (e.size() < 3 || e.size() > 254) return false;
  const auto at = e.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 >= e.size()) return false;
  if (e.find('@', at + 1) != std::string_view::npos) return false;
  return std::none_of(e.begin(), e.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

void check_password_rules(std::string_view p) {
  if (p.size() < 8) throw ApiError(400, "Пароль должен быть не короче 8 символов");
  if (p.size() > 256) throw ApiError(400, "Пароль слишком длинный");
}

std::string six_digits() {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", crypto::random_below(1000000));
  return buf;
}

std::string display_or(const std::optional<std::string>& d, const std::string& fallback) {
  if (!d) return fallback;
  const auto t = std::string(tide::text::trim(*d));
  if (t.empty()) return fallback;
  if (!tide::text::is_valid_utf8(t)) throw ApiError(400, "Имя содержит недопустимые символы");
  return t;
}

void throttle(Context& ctx, const std::string& account_key, const Request& r) {
  const std::int64_t now = now_ms();
  const std::int64_t wait = std::max(ctx.login_failures.retry_after_s(account_key, now),
                                     ctx.login_ip_failures.retry_after_s(r.remote, now));
  if (wait > 0)
    throw ApiError(429, "Слишком много попыток. Подождите немного и попробуйте снова.",
                   {{"retry_after", wait}});
}

void count_failure(Context& ctx, const std::string& account_key, const Request& r) {
  const std::int64_t now = now_ms();
  ctx.login_failures.fail(account_key, now);
  ctx.login_ip_failures.fail(r.remote, now);
}

}  // namespace

User check_credentials(Context& ctx, const std::string& login, const std::string& password,
                       const Request& r) {
  const std::string key = "login:" + tide::text::to_lower_ascii(login);
  throttle(ctx, key, r);
  auto u = ctx.store.user_by_login(login);
  if (!u || u->is_guest || !crypto::password_verify(password, u->password_hash)) {
    count_failure(ctx, key, r);
    throw ApiError(401, "Неверный логин или пароль");
  }
  ctx.login_failures.clear(key);
  return *u;
}

object sign_in(Context& ctx, const User& u, const Request& r) {
  if (u.totp_enabled) {
    const std::string trusted = r.header("x-trusted-device");
    const bool trusted_ok =
        !trusted.empty() && trusted.size() <= 512 &&
        ctx.store.trusted_device_valid(u.id, auth::token_hash(trusted), now_ms());
    if (!trusted_ok) {
      const std::string ticket = crypto::random_token(32);
      ctx.store.put_mfa(auth::token_hash(ticket),
                        MfaTicket{u.id, now_ms() + ctx.settings.mfa_ttl_s * 1000, 0});
      throw ApiError(403, "Подтвердите вход кодом из приложения-аутентификатора",
                     {{"code", "mfa_required"},
                      {"mfa_token", ticket},
                      {"method", "totp"},
                      {"methods", boost::json::array{"totp"}},
                      {"reasons", boost::json::array{"new_device"}},
                      {"reasons_ru", boost::json::array{"вход с нового устройства"}},
                      {"expires_in", ctx.settings.mfa_ttl_s},
                      {"recovery_code_allowed", true},
                      {"telegram_match", nullptr}});
    }
  }
  return auth::issue_grant(ctx, u, r);
}

namespace {

object corvin_grant(Context& ctx, const User& u, const Request& r) {
  object g = sign_in(ctx, u, r);
  // The account token of browser and account sign-in; it ends the session it came with.
  const std::string corvin = crypto::random_token(32);
  auto s =
      ctx.store.session_by_refresh(auth::token_hash(std::string(g["refresh_token"].as_string())));
  if (s)
    ctx.store.put_once("corvin", auth::token_hash(corvin), u.id + " " + s->id,
                       now_ms() + ctx.settings.refresh_ttl_s * 1000);
  g["corvin_token"] = corvin;
  return g;
}

void end_session(Context& ctx, const std::string& user_id, const std::string& session_id) {
  if (ctx.store.revoke_session(user_id, session_id)) ctx.hub.revoke_sessions({session_id});
}

// QR ids are UUIDs; links may carry them in either case.
std::string qr_id(std::string_view text) {
  auto id = codes::qr_key(text);
  if (!id) throw ApiError(400, "Неверный идентификатор кода");
  return *id;
}

std::string qr_svg(const std::string& link) {
  return qr::to_svg(qr::encode(link).modules);
}

}  // namespace

void add_auth_routes(Router& router, Context& ctx) {
  const std::string A = "/api/v1/auth";

  router.add("GET", A + "/options", [&ctx](const Request&, const Params&) {
    return Response::json(object{{"local_auth", ctx.settings.local_accounts},
                                 {"guests", ctx.settings.allow_guests},
                                 {"registration", ctx.settings.registration_open},
                                 {"email_verification", ctx.settings.email_verification},
                                 {"qr", true},
                                 {"corvin", ctx.settings.local_accounts}});
  });

  router.add("POST", A + "/login", [&ctx](const Request& r, const Params&) {
    if (!ctx.settings.local_accounts)
      throw ApiError(403, "Вход по локальной учётной записи отключён");
    const auto b = body_object(r);
    const auto login = req_string(b, "email_or_username", 254);
    const auto password = req_string(b, "password", 1024);
    return Response::json(sign_in(ctx, check_credentials(ctx, login, password, r), r));
  });

  router.add("POST", A + "/corvin", [&ctx](const Request& r, const Params&) {
    const auto b = body_object(r);
    if (auto token = opt_string(b, "token", 1024)) {
      const std::int64_t now = now_ms();
      throttle(ctx, "signin-token", r);
      auto uid = auth::verify_signin_token(ctx.settings, *token, now);
      // A sign-in token works once.
      if (!uid || !ctx.store.put_once("signin-used", auth::token_hash(*token), "",
                                      now + ctx.settings.signin_token_ttl_s * 1000 + 60000)) {
        ctx.login_ip_failures.fail(r.remote, now);
        throw ApiError(401, "Токен входа недействителен");
      }
      auto u = ctx.store.user_by_id(*uid);
      if (!u) throw ApiError(401, "Токен входа недействителен");
      return Response::json(corvin_grant(ctx, *u, r));
    }
    if (!ctx.settings.local_accounts) throw ApiError(403, "Вход по учётной записи отключён");
    const auto login = req_string(b, "email", 254);
    const auto password = req_string(b, "password", 1024);
    return Response::json(corvin_grant(ctx, check_credentials(ctx, login, password, r), r));
  });

  router.add("POST", A + "/register", [&ctx](const Request& r, const Params&) {
    if (!ctx.settings.local_accounts || !ctx.settings.registration_open)
      throw ApiError(403, "Регистрация сейчас закрыта");
    const auto b = body_object(r);
    const auto username = req_string(b, "username", 64);
    const auto email = tide::text::to_lower_ascii(req_string(b, "email", 254));
    const auto password = req_string(b, "password", 1024);
    const auto display = display_or(opt_string(b, "display_name", 64), username);
    opt_string(b, "signup_source", 256);
    if (!valid_username(username))
      throw ApiError(400, "Имя: 2–32 символа, латиница, цифры, «_», «.», «-»");
    if (!valid_email(email)) throw ApiError(400, "Неверный адрес почты");
    check_password_rules(password);
    if (ctx.store.login_taken(username, email)) throw ApiError(409, "Это имя или почта уже заняты");
    const std::string hash = crypto::password_hash(password, ctx.settings.hash_cost);
    const std::int64_t now = now_ms();
    if (ctx.settings.email_verification) {
      if (auto p = ctx.store.pending(email); p && p->resend_at > now && p->expires_at > now)
        throw ApiError(429, "Код уже отправлен. Подождите немного.",
                       {{"retry_after", (p->resend_at - now + 999) / 1000}});
      const std::string code = six_digits();
      ctx.store.put_pending(PendingRegistration{email, username, display, hash,
                                                auth::token_hash(email + ":" + code),
                                                now + kCodeTtlMs, now + kResendAfterS * 1000, 0});
      ctx.mailer.send_code(email, "registration", code);
      return Response::json(object{
          {"verification_required", true}, {"email", email}, {"resend_after", kResendAfterS}});
    }
    User u;
    u.id = auth::new_id();
    u.username = username;
    u.email = email;
    u.display_name = display;
    u.password_hash = hash;
    u.created_at = now;
    if (!ctx.store.create_user(u)) throw ApiError(409, "Это имя или почта уже заняты");
    log::line("account created: " + u.id);
    return Response::json(auth::issue_grant(ctx, u, r));
  });

  router.add("POST", A + "/register/verify", [&ctx](const Request& r, const Params&) {
    const auto b = body_object(r);
    const auto email = tide::text::to_lower_ascii(req_string(b, "email", 254));
    const auto code = req_string(b, "code", 16);
    const std::int64_t now = now_ms();
    const std::string key = "verify:" + email;
    if (const auto wait = ctx.code_failures.retry_after_s(key, now); wait > 0)
      throw ApiError(429, "Слишком много попыток. Подождите немного.", {{"retry_after", wait}});
    auto p = ctx.store.pending(email);
    if (!p || p->expires_at <= now)
      throw ApiError(400, "Код истёк. Запросите новый.", {{"code", "code_expired"}});
    if (p->attempts >= 5) {
      ctx.store.delete_pending(email);
      throw ApiError(429, "Слишком много попыток. Запросите новый код.");
    }
    if (!crypto::equal_const_time(auth::token_hash(email + ":" + code), p->code_hash)) {
      ctx.store.bump_pending_attempts(email);
      ctx.code_failures.fail(key, now);
      throw ApiError(400, "Неверный код", {{"code", "invalid_code"}});
    }
    ctx.store.delete_pending(email);
    User u;
    u.id = auth::new_id();
    u.username = p->username;
    u.email = p->email;
    u.display_name = p->display_name;
    u.password_hash = p->password_hash;
    u.created_at = now;
    if (!ctx.store.create_user(u)) throw ApiError(409, "Это имя или почта уже заняты");
    log::line("account created: " + u.id);
    return Response::json(auth::issue_grant(ctx, u, r));
  });

  router.add("POST", A + "/register/resend", [&ctx](const Request& r, const Params&) {
    const auto b = body_object(r);
    const auto email = tide::text::to_lower_ascii(req_string(b, "email", 254));
    const std::int64_t now = now_ms();
    auto p = ctx.store.pending(email);
    if (!p || p->expires_at <= now) throw ApiError(404, "Регистрация не найдена. Начните заново.");
    if (p->resend_at > now)
      throw ApiError(429, "Подождите перед повторной отправкой",
                     {{"retry_after", (p->resend_at - now + 999) / 1000}});
    const std::string code = six_digits();
    p->code_hash = auth::token_hash(email + ":" + code);
    p->expires_at = now + kCodeTtlMs;
    p->resend_at = now + kResendAfterS * 1000;
    p->attempts = 0;
    ctx.store.put_pending(*p);
    ctx.mailer.send_code(email, "registration", code);
    return Response::json(object{{"ok", true}, {"resend_after", kResendAfterS}});
  });

  router.add("POST", A + "/refresh", [&ctx](const Request& r, const Params&) {
    const auto b = body_object(r);
    const auto refresh = req_string(b, "refresh_token", 512);
    opt_string(b, "corvin_token", 1024);
    const std::int64_t now = now_ms();
    const std::string next = crypto::random_token(32);
    auto res = ctx.store.rotate_refresh(auth::token_hash(refresh), auth::token_hash(next), now,
                                        now + ctx.settings.refresh_ttl_s * 1000);
    if (res.outcome == RefreshOutcome::reused) {
      log::line("refresh token reused; session " + res.session.id + " ended");
      ctx.hub.revoke_sessions({res.session.id});
    }
    if (res.outcome != RefreshOutcome::rotated)
      throw ApiError(401, "Сессия завершена. Войдите снова.", {{"code", "session_ended"}});
    auto u = ctx.store.user_by_id(res.session.user_id);
    if (!u) throw ApiError(401, "Сессия завершена. Войдите снова.");
    std::int64_t expires_in = 0;
    const std::string access = auth::issue_access(ctx, res.session.id, u->id, expires_in);
    return Response::json(object{{"access_token", access},
                                 {"refresh_token", next},
                                 {"user_id", u->id},
                                 {"username", u->username},
                                 {"expires_in", expires_in}});
  });

  router.add("POST", A + "/logout", [&ctx](const Request& r, const Params&) {
    const auto b = body_object(r);
    if (auto refresh = opt_string(b, "refresh_token", 512)) {
      if (auto s = ctx.store.session_by_refresh(auth::token_hash(*refresh)))
        end_session(ctx, s->user_id, s->id);
    }
    auth::Caller c;
    if (auth::check_access(ctx, r.bearer(), c) == auth::TokenState::ok)
      end_session(ctx, c.user_id, c.session_id);
    if (const auto corvin = r.header("x-corvin-token"); !corvin.empty() && corvin.size() <= 512) {
      if (auto owner = ctx.store.take_once("corvin", auth::token_hash(corvin), now_ms())) {
        const auto sp = owner->find(' ');
        if (sp != std::string::npos) end_session(ctx, owner->substr(0, sp), owner->substr(sp + 1));
      }
    }
    return Response::no_content();
  });

  router.add("POST", A + "/logout-all", [&ctx](const Request& r, const Params&) {
    const auto c = auth::require_caller(ctx, r);
    ctx.hub.revoke_sessions(ctx.store.revoke_all_sessions(c.user_id));
    return Response::no_content();
  });

  router.add("GET", A + "/sessions", [&ctx](const Request& r, const Params&) {
    const auto c = auth::require_caller(ctx, r);
    boost::json::array out;
    for (const auto& s : ctx.store.sessions_of(c.user_id))
      out.push_back(object{{"id", s.id},
                           {"created_at", iso_time(s.created_at)},
                           {"last_used_at", iso_time(s.last_used_at)},
                           {"user_agent", s.user_agent},
                           {"ip", s.ip},
                           {"current", s.id == c.session_id}});
    return Response::json(out);
  });

  router.add("DELETE", A + "/sessions/{}", [&ctx](const Request& r, const Params& p) {
    const auto c = auth::require_caller(ctx, r);
    if (!ctx.store.revoke_session(c.user_id, p[0])) throw ApiError(404, "Сессия не найдена");
    ctx.hub.revoke_sessions({p[0]});
    return Response::no_content();
  });

  // Guests prove a little work instead of an account.
  router.add("GET", A + "/guest/challenge", [&ctx](const Request&, const Params&) {
    if (!ctx.settings.allow_guests) throw ApiError(403, "Гостевой вход отключён");
    const std::string challenge = crypto::random_hex(16);
    ctx.store.put_once("guest", challenge, std::to_string(ctx.settings.pow_difficulty),
                       now_ms() + kGuestChallengeMs);
    return Response::json(object{{"challenge", challenge},
                                 {"difficulty", ctx.settings.pow_difficulty},
                                 {"expires_in", kGuestChallengeMs / 1000}});
  });

  router.add("POST", A + "/guest", [&ctx](const Request& r, const Params&) {
    if (!ctx.settings.allow_guests) throw ApiError(403, "Гостевой вход отключён");
    const auto b = body_object(r);
    const auto challenge = req_string(b, "challenge", 64);
    const auto nonce = req_string(b, "nonce", 32);
    const auto name = display_or(opt_string(b, "display_name", 128), "Гость");
    if (tide::text::utf8_to_utf16(name).size() > 32) throw ApiError(400, "Имя длиннее 32 символов");
    const auto invite_code = opt_string(b, "invite_code", 64);
    const std::int64_t now = now_ms();
    auto difficulty = ctx.store.take_once("guest", challenge, now);
    if (!difficulty)
      throw ApiError(400, "Проверка устарела. Попробуйте ещё раз.",
                     {{"code", "challenge_invalid"}});
    if (!auth::pow_ok(challenge, nonce, std::atoi(difficulty->c_str())))
      throw ApiError(400, "Не удалось пройти проверку", {{"code", "pow_invalid"}});
    std::optional<Invite> inv;
    if (invite_code) {
      if (const auto key = codes::invite_key(*invite_code)) inv = ctx.store.guilds().invite(*key);
      if (!inv) throw ApiError(404, "Приглашение не найдено");
      auto g = ctx.store.guilds().guild(inv->guild_id);
      if (!g || !g->allow_guests) throw ApiError(403, "Этот сервер не принимает гостей");
    }
    User u;
    u.id = auth::new_id();
    u.username = "guest-" + crypto::random_hex(5);
    u.display_name = name;
    u.is_guest = true;
    u.created_at = now;
    if (!ctx.store.create_user(u)) throw ApiError(503, "Попробуйте ещё раз");
    if (inv && ctx.store.guilds().use_invite(inv->code, now) &&
        ctx.store.guilds().add_member(inv->guild_id, u.id, now)) {
      ctx.hub.member_added(inv->guild_id, u.id);
      ctx.hub.to_guild(inv->guild_id, "GUILD_MEMBER_ADD",
                       object{{"guild_id", inv->guild_id}, {"user_id", u.id}});
    }
    return Response::json(auth::issue_grant(ctx, u, r));
  });

  // QR sign-in: the desktop shows a code, a signed-in phone approves it.
  router.add("POST", A + "/qr/start", [&ctx](const Request& r, const Params&) {
    QrLogin q;
    q.id = codes::new_qr_id();
    const std::string secret = crypto::random_token(32);
    q.secret_hash = auth::token_hash(secret);
    q.status = "pending";
    q.ip = r.remote;
    q.user_agent = r.header("user-agent").substr(0, 200);
    q.created_at = now_ms();
    q.expires_at = q.created_at + kQrTtlMs;
    ctx.store.create_qr(q);
    const std::string url = "corvintide://qr-login/" + q.id;
    return Response::json(object{{"id", q.id},
                                 {"client_secret", secret},
                                 {"qr_svg", qr_svg(url)},
                                 {"url", url},
                                 {"expires_in", kQrTtlMs / 1000}});
  });

  router.add("POST", A + "/qr/status", [&ctx](const Request& r, const Params&) {
    const auto b = body_object(r);
    const auto id = qr_id(req_string(b, "id", 64));
    const auto secret = req_string(b, "client_secret", 128);
    auto q = ctx.store.qr(id);
    if (!q || !crypto::equal_const_time(auth::token_hash(secret), q->secret_hash))
      throw ApiError(404, "Код не найден");
    if (q->status == "pending" && q->expires_at <= now_ms()) {
      ctx.store.qr_transition(id, "pending", "expired", "");
      q->status = "expired";
    }
    if (q->status == "approved") {
      // The grant goes out once; a second poll sees "consumed".
      if (!ctx.store.qr_transition(id, "approved", "consumed", ""))
        return Response::json(object{{"status", "consumed"}});
      auto u = ctx.store.user_by_id(q->user_id);
      if (!u) return Response::json(object{{"status", "denied"}});
      object g = auth::issue_grant(ctx, *u, r);
      g["status"] = "approved";
      return Response::json(g);
    }
    return Response::json(object{{"status", q->status}});
  });

  router.add("GET", A + "/qr/{}/preview", [&ctx](const Request& r, const Params& p) {
    auth::require_caller(ctx, r);
    auto q = ctx.store.qr(qr_id(p[0]));
    if (!q) throw ApiError(404, "Код не найден");
    std::string status = q->status;
    if (status == "pending" && q->expires_at <= now_ms()) status = "expired";
    return Response::json(object{{"id", q->id},
                                 {"status", status},
                                 {"ip", q->ip},
                                 {"user_agent", q->user_agent},
                                 {"created_at", iso_time(q->created_at)},
                                 {"expires_at", iso_time(q->expires_at)}});
  });

  for (const char* action : {"approve", "deny"}) {
    const std::string to = std::string(action) == "approve" ? "approved" : "denied";
    router.add("POST", A + "/qr/{}/" + action, [&ctx, to](const Request& r, const Params& p) {
      const auto c = auth::require_caller(ctx, r);
      const auto id = qr_id(p[0]);
      auto q = ctx.store.qr(id);
      if (!q) throw ApiError(404, "Код не найден");
      if (q->status != "pending" || q->expires_at <= now_ms())
        throw ApiError(409, "Код уже использован или истёк", {{"status", q->status}});
      if (!ctx.store.qr_transition(id, "pending", to, c.user_id))
        throw ApiError(409, "Код уже использован или истёк");
      return Response::json(object{{"status", to}});
    });
  }
}

}  // namespace tide::svc::http
