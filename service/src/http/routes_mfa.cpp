// Two-factor confirmation with an authenticator app: the sign-in step and its management.
#include <algorithm>

#include "auth/tokens.h"
#include "http/routes.h"
#include "tide/text.h"
#include "util/clock.h"
#include "util/crypto.h"

namespace tide::svc::http {

using boost::json::array;
using boost::json::object;

namespace {

constexpr int kMaxTicketAttempts = 5;
constexpr int kRecoveryCodes = 10;

std::string normalise_recovery(std::string_view code) {
  std::string out;
  for (char c : code) {
    if (c == '-' || c == ' ') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

array new_recovery_codes(Context& ctx, const std::string& user_id) {
  array shown;
  std::vector<std::string> hashes;
  for (int i = 0; i < kRecoveryCodes; ++i) {
    const std::string raw = crypto::random_hex(5);
    shown.emplace_back(raw.substr(0, 5) + "-" + raw.substr(5));
    hashes.push_back(auth::token_hash(user_id + ":" + normalise_recovery(raw)));
  }
  ctx.store.set_recovery_codes(user_id, hashes);
  return shown;
}

User require_password(Context& ctx, const std::string& user_id, const object& b) {
  auto u = ctx.store.user_by_id(user_id);
  if (!u) throw ApiError(401, "Требуется вход");
  if (u->is_guest) throw ApiError(400, "У гостевой учётной записи нет пароля");
  const auto password = req_string(b, "password", 1024);
  const std::string key = "password:" + user_id;
  const std::int64_t now = now_ms();
  if (const auto wait = ctx.login_failures.retry_after_s(key, now); wait > 0)
    throw ApiError(429, "Слишком много попыток. Подождите немного и попробуйте снова.",
                   {{"retry_after", wait}});
  if (!crypto::password_verify(password, u->password_hash)) {
    ctx.login_failures.fail(key, now);
    throw ApiError(400, "Неверный пароль");
  }
  return *u;
}

bool totp_ok(Context& ctx, const User& u, std::string_view code) {
  auto secret = crypto::base32_decode(u.totp_secret);
  if (!secret || secret->empty()) return false;
  auto step = auth::totp_match(*secret, code, now_ms());
  // A code works once: a replayed code of the same time step is refused.
  return step && ctx.store.use_totp_step(u.id, *step);
}

}  // namespace

void add_mfa_routes(Router& router, Context& ctx) {
  const std::string A = "/api/v1/auth/2fa";

  router.add("POST", A + "/verify", [&ctx](const Request& r, const Params&) {
    const auto b = body_object(r);
    const auto ticket = req_string(b, "mfa_token", 256);
    const auto code = opt_string(b, "code", 16);
    const auto recovery = opt_string(b, "recovery_code", 64);
    const bool trust = opt_bool(b, "trust_device").value_or(true);
    const auto kind = opt_string(b, "device_kind", 32).value_or("desktop");
    const std::int64_t now = now_ms();
    const std::string hash = auth::token_hash(ticket);
    if (const auto wait = ctx.code_failures.retry_after_s("mfa-ip:" + r.remote, now); wait > 0)
      throw ApiError(429, "Слишком много попыток. Подождите немного и попробуйте снова.",
                     {{"retry_after", wait}});
    auto t = ctx.store.mfa(hash);
    if (!t || t->expires_at <= now) {
      if (t) ctx.store.delete_mfa(hash);
      throw ApiError(401, "Время подтверждения истекло. Войдите снова.", {{"code", "mfa_expired"}});
    }
    if (t->attempts >= kMaxTicketAttempts) {
      ctx.store.delete_mfa(hash);
      throw ApiError(429, "Слишком много неверных кодов. Войдите снова.");
    }
    auto u = ctx.store.user_by_id(t->user_id);
    if (!u)
      throw ApiError(401, "Время подтверждения истекло. Войдите снова.", {{"code", "mfa_expired"}});
    bool ok = false;
    if (code) {
      ok = totp_ok(ctx, *u, *code);
    } else if (recovery) {
      ok = ctx.store.use_recovery_code(
          u->id, auth::token_hash(u->id + ":" + normalise_recovery(*recovery)));
    } else if (b.contains("email_code") || b.contains("telegram_code") ||
               b.contains("telegram_ok")) {
      throw ApiError(400, "Этот способ подтверждения не настроен");
    } else {
      throw ApiError(400, "Введите код");
    }
    if (!ok) {
      ctx.store.bump_mfa_attempts(hash);
      ctx.code_failures.fail("mfa-ip:" + r.remote, now);
      throw ApiError(401, "Неверный код", {{"code", "invalid_code"}});
    }
    ctx.store.delete_mfa(hash);
    object g = auth::issue_grant(ctx, *u, r);
    if (trust) {
      const std::string device_token = crypto::random_token(32);
      ctx.store.add_trusted_device(
          TrustedDevice{auth::new_id(), u->id, auth::token_hash(device_token), kind, now, now});
      g["trusted_device_token"] = device_token;
    }
    return Response::json(g);
  });

  router.add("POST", A + "/email/resend", [](const Request&, const Params&) -> Response {
    throw ApiError(400, "Подтверждение по почте не настроено");
  });
  router.add("POST", A + "/telegram/send-code", [](const Request&, const Params&) -> Response {
    throw ApiError(400, "Подтверждение через Telegram не настроено");
  });
  router.add("GET", A + "/telegram/wait", [](const Request&, const Params&) -> Response {
    return Response::json(object{{"status", "expired"}});
  });

  router.add("GET", A + "/status", [&ctx](const Request& r, const Params&) {
    const auto c = auth::require_caller(ctx, r);
    auto u = ctx.store.user_by_id(c.user_id);
    if (!u) throw ApiError(401, "Требуется вход");
    return Response::json(object{
        {"enabled", u->totp_enabled},
        {"method", u->totp_enabled ? "totp" : ""},
        {"methods", u->totp_enabled ? array{"totp"} : array{}},
        {"recovery_codes_left", ctx.store.recovery_codes_left(u->id)},
        {"trusted_devices", static_cast<std::int64_t>(ctx.store.trusted_devices(u->id).size())}});
  });

  router.add("POST", A + "/setup", [&ctx](const Request& r, const Params&) {
    const auto c = auth::require_caller(ctx, r);
    const auto u = require_password(ctx, c.user_id, body_object(r));
    if (u.totp_enabled) throw ApiError(409, "Двухфакторная защита уже включена");
    const std::string secret_raw = crypto::random_bytes(20);
    const std::string secret = crypto::base32(secret_raw);
    ctx.store.set_totp(u.id, secret, false);
    const std::string label = tide::text::percent_encode("Corvin Tide:" + u.username);
    return Response::json(
        object{{"secret", secret},
               {"otpauth_url", "otpauth://totp/" + label + "?secret=" + secret +
                                   "&issuer=Corvin%20Tide&algorithm=SHA1&digits=6&period=30"}});
  });

  router.add("POST", A + "/enable", [&ctx](const Request& r, const Params&) {
    const auto c = auth::require_caller(ctx, r);
    const auto b = body_object(r);
    const auto code = req_string(b, "code", 16);
    auto u = ctx.store.user_by_id(c.user_id);
    if (!u) throw ApiError(401, "Требуется вход");
    if (u->totp_enabled) throw ApiError(409, "Двухфакторная защита уже включена");
    if (u->totp_secret.empty()) throw ApiError(400, "Сначала начните настройку");
    if (!totp_ok(ctx, *u, code)) throw ApiError(400, "Неверный код");
    ctx.store.set_totp(u->id, u->totp_secret, true);
    return Response::json(
        object{{"enabled", true}, {"recovery_codes", new_recovery_codes(ctx, u->id)}});
  });

  router.add("POST", A + "/disable", [&ctx](const Request& r, const Params&) {
    const auto c = auth::require_caller(ctx, r);
    const auto u = require_password(ctx, c.user_id, body_object(r));
    ctx.store.set_totp(u.id, "", false);
    ctx.store.set_recovery_codes(u.id, {});
    ctx.store.delete_trusted_devices(u.id);
    return Response::no_content();
  });

  router.add("POST", A + "/recovery-codes", [&ctx](const Request& r, const Params&) {
    const auto c = auth::require_caller(ctx, r);
    const auto u = require_password(ctx, c.user_id, body_object(r));
    if (!u.totp_enabled) throw ApiError(400, "Двухфакторная защита выключена");
    return Response::json(object{{"recovery_codes", new_recovery_codes(ctx, u.id)}});
  });

  router.add("GET", A + "/devices", [&ctx](const Request& r, const Params&) {
    const auto c = auth::require_caller(ctx, r);
    array out;
    for (const auto& d : ctx.store.trusted_devices(c.user_id))
      out.push_back(object{{"id", d.id},
                           {"kind", d.kind},
                           {"created_at", iso_time(d.created_at)},
                           {"last_used_at", iso_time(d.last_used_at)}});
    return Response::json(out);
  });
  router.add("DELETE", A + "/devices/{}", [&ctx](const Request& r, const Params& p) {
    const auto c = auth::require_caller(ctx, r);
    if (!ctx.store.delete_trusted_device(c.user_id, p[0]))
      throw ApiError(404, "Устройство не найдено");
    return Response::no_content();
  });
  router.add("DELETE", A + "/devices", [&ctx](const Request& r, const Params&) {
    const auto c = auth::require_caller(ctx, r);
    ctx.store.delete_trusted_devices(c.user_id);
    return Response::no_content();
  });
}

}  // namespace tide::svc::http
