// Health, the user's own profile and public profiles, device keys, relay credentials and direct
// conversations.
#include <algorithm>

#include "accounts/rules.h"
#include "auth/tokens.h"
#include "gateway/hub.h"
#include "http/activity.h"
#include "http/caller.h"
#include "http/routes.h"
#include "tide/text.h"
#include "util/clock.h"
#include "util/crypto.h"

namespace tide::svc::http {

using boost::json::array;
using boost::json::object;

object user_json(const User& u, bool self) {
  object j{{"id", u.id},
           {"username", u.username},
           {"display_name", u.display_name},
           {"avatar_url", nullptr},
           {"is_guest", u.is_guest},
           {"created_at", iso_time(u.created_at)}};
  if (self) {
    j["email"] = u.email.empty() ? boost::json::value(nullptr) : boost::json::value(u.email);
    j["mfa_enabled"] = u.totp_enabled;
  }
  return j;
}

object direct_json(Context& ctx, const DirectChannel& d) {
  array members;
  for (const auto& u : ctx.store.accounts().users_by_ids(d.member_ids))
    members.push_back(user_json(u, false));
  array ids;
  for (const auto& m : d.member_ids) ids.emplace_back(m);
  return object{{"id", d.id},
                {"type", d.type},
                {"name", d.name.empty() ? boost::json::value(nullptr) : boost::json::value(d.name)},
                {"owner_id", d.owner_id},
                {"member_ids", ids},
                {"members", members},
                {"created_at", iso_time(d.created_at)}};
}

namespace {
constexpr std::size_t kMaxGroup = 10;
}

void add_misc_routes(Router& router, Context& ctx) {
  router.add("GET", "/readyz", [&ctx](const Request&, const Params&) {
    return Response::json(
        object{{"status", "ready"}, {"epoch", ctx.settings.epoch}, {"role", ctx.settings.role}});
  });

  router.add("GET", "/api/v1/users/me", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    auto u = ctx.store.accounts().user_by_id(c.user_id);
    if (!u) throw ApiError(401, "Требуется вход");
    return Response::json(self_json(ctx, *u));
  });

  router.add("PATCH", "/api/v1/users/me", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    auto u = ctx.store.accounts().user_by_id(c.user_id);
    if (!u) throw ApiError(401, "Требуется вход");
    // Every field is checked before any is stored.
    const auto visibility = read_activity_visibility(b);
    if (auto d = opt_string(b, "display_name", 400)) {
      std::string t(tide::text::trim(*d));
      if (auto problem = accounts::display_name_problem(t, 32)) throw ApiError(400, *problem);
      u->display_name = t;
      ctx.store.accounts().update_profile(u->id, t);
    }
    if (visibility) set_activity_visibility(ctx, u->id, *visibility);
    const object j = self_json(ctx, *u);
    ctx.hub.to_user(u->id, "USER_UPDATE", j);
    return Response::json(j);
  });

  router.add("GET", "/api/v1/users/{}", [&ctx](const Request& r, const Params& p) {
    require_caller(ctx, r);
    auto u = ctx.store.accounts().user_by_id(p[0]);
    if (!u) throw ApiError(404, "Пользователь не найден");
    object j = user_json(*u, false);
    j["online"] = ctx.hub.online(u->id);
    return Response::json(j);
  });
  router.add("GET", "/api/v1/users/{}/profile", [&ctx](const Request& r, const Params& p) {
    require_caller(ctx, r);
    auto u = ctx.store.accounts().user_by_id(p[0]);
    if (!u) throw ApiError(404, "Пользователь не найден");
    object j = user_json(*u, false);
    j["online"] = ctx.hub.online(u->id);
    return Response::json(j);
  });

  router.add("PUT", "/api/v1/users/me/keys/{}", [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    const auto& device = p[0];
    if (device.size() > 64 || !std::all_of(device.begin(), device.end(), [](char ch) {
          return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_';
        }))
      throw ApiError(400, "Неверный id устройства");
    const auto key = req_string(body_object(r), "public_key", 128);
    const auto raw = crypto::base64url_decode(key);
    if (!raw || raw->size() != 32) throw ApiError(400, "Ключ: 32 байта в base64url");
    if (!ctx.store.put_device_key(DeviceKey{c.user_id, device, key}))
      throw ApiError(409, "Этот id устройства уже занят");
    return Response::no_content();
  });

  router.add("GET", "/api/v1/users/{}/keys", [&ctx](const Request& r, const Params& p) {
    require_caller(ctx, r);
    array out;
    for (const auto& k : ctx.store.device_keys({p[0]}))
      out.push_back(object{{"device_id", k.device_id}, {"public_key", k.public_key}});
    return Response::json(out);
  });

  router.add("GET", "/api/v1/rtc/turn", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    array servers;
    if (!ctx.settings.turn_urls.empty()) {
      const auto cred = auth::turn_credential(ctx.settings.turn_secret, c.user_id,
                                              now_ms() / 1000 + ctx.settings.turn_ttl_s);
      array urls;
      for (const auto& u : ctx.settings.turn_urls) urls.emplace_back(u);
      servers.push_back(
          object{{"urls", urls}, {"username", cred.username}, {"credential", cred.credential}});
    }
    return Response::json(object{{"ice_servers", servers}, {"ttl", ctx.settings.turn_ttl_s}});
  });

  // ---- direct conversations
  router.add("GET", "/api/v1/dms", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    array out;
    for (const auto& d : ctx.store.directs_of(c.user_id)) out.push_back(direct_json(ctx, d));
    return Response::json(out);
  });

  router.add("GET", "/api/v1/dms/{}", [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    auto d = ctx.store.direct(p[0]);
    if (!d ||
        std::find(d->member_ids.begin(), d->member_ids.end(), c.user_id) == d->member_ids.end())
      throw ApiError(404, "Беседа не найдена");
    return Response::json(direct_json(ctx, *d));
  });

  router.add("POST", "/api/v1/dms", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto other = req_string(body_object(r), "user_id", 64);
    if (other == c.user_id) throw ApiError(400, "Нельзя написать самому себе");
    if (!ctx.store.accounts().user_by_id(other)) throw ApiError(404, "Пользователь не найден");
    if (auto existing = ctx.store.find_one_to_one(c.user_id, other)) {
      auto d = ctx.store.direct(*existing);
      return Response::json(direct_json(ctx, *d));
    }
    DirectChannel d{auth::new_id(), "dm", "", c.user_id, {c.user_id, other}, now_ms()};
    try {
      ctx.store.create_direct(d);
    } catch (const StoreError&) {
      // Both sides opened the conversation at once: answer the one that won.
      if (auto existing = ctx.store.find_one_to_one(c.user_id, other))
        return Response::json(direct_json(ctx, *ctx.store.direct(*existing)));
      throw;
    }
    const object j = direct_json(ctx, d);
    ctx.hub.to_users(d.member_ids, "DM_CHANNEL_UPDATE", j);
    return Response::json(201, j);
  });

  router.add("POST", "/api/v1/dms/groups", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    const auto* ids = b.if_contains("user_ids");
    if (!ids || !ids->is_array()) throw ApiError(400, "Поле «user_ids» должно быть списком");
    std::vector<std::string> members{c.user_id};
    for (const auto& v : ids->get_array()) {
      if (!v.is_string() || v.get_string().size() > 64)
        throw ApiError(400, "Неверный id пользователя");
      members.emplace_back(v.get_string());
    }
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    if (members.size() < 2) throw ApiError(400, "Добавьте хотя бы одного участника");
    if (members.size() > kMaxGroup) throw ApiError(400, "В группе не больше 10 участников");
    if (ctx.store.accounts().users_by_ids(members).size() != members.size())
      throw ApiError(404, "Пользователь не найден");
    std::string name = opt_string(b, "name", 400).value_or("");
    name = std::string(tide::text::trim(name));
    if (!tide::text::is_valid_utf8(name) || tide::text::utf8_to_utf16(name).size() > 100)
      throw ApiError(400, "Слишком длинное название");
    DirectChannel d{auth::new_id(), "group", name, c.user_id, members, now_ms()};
    ctx.store.create_direct(d);
    const object j = direct_json(ctx, d);
    ctx.hub.to_users(d.member_ids, "DM_CHANNEL_UPDATE", j);
    return Response::json(201, j);
  });
}

}  // namespace tide::svc::http
