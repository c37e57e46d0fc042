// Health, the user's own profile and public profiles, device keys, relay credentials and direct
// conversations (their rules live in directs/).
#include <algorithm>

#include "accounts/rules.h"
#include "auth/tokens.h"
#include "directs/operations.h"
#include "gateway/hub.h"
#include "http/activity.h"
#include "http/caller.h"
#include "http/routes.h"
#include "tide/text.h"
#include "util/clock.h"
#include "wire/shapes.h"

namespace tide::svc::http {

using boost::json::array;
using boost::json::object;

// Registers the health, profile, key, relay-credential and direct-conversation routes; every
// handler holds ctx by reference.
void add_misc_routes(Router& router, Context& ctx) {
  // Readiness needs no caller and reports the configured epoch and role alongside the status.
  router.add("GET", "/readyz", [&ctx](const Request&, const Params&) {
    return Response::json(
        object{{"status", "ready"}, {"epoch", ctx.settings.epoch}, {"role", ctx.settings.role}});
  });

  router.add("GET", "/api/v1/users/me", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    auto u = ctx.store.accounts().user_by_id(c.user_id);
    // A valid token whose user no longer exists is answered as unauthorized, not as not found.
    if (!u) throw ApiError(401, reason::unauthorized);
    return Response::json(self_json(ctx, *u));
  });

  router.add("PATCH", "/api/v1/users/me", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    auto u = ctx.store.accounts().user_by_id(c.user_id);
    if (!u) throw ApiError(401, reason::unauthorized);
    // Every field is checked before any is stored.
    const auto visibility = read_activity_visibility(b);
    if (auto d = opt_string(b, "display_name", 400)) {
      // The 400-character cap only bounds what is read; the check with 32 is made on the trimmed
      // text, so surrounding spaces never count toward it.
      std::string t(tide::text::trim(*d));
      if (auto problem = accounts::display_name_problem(t, 32)) throw ApiError(400, *problem);
      u->display_name = t;
      ctx.store.accounts().update_profile(u->id, t);
    }
    // Visibility was validated before the name was stored, so a bad visibility value refuses the
    // request before any change is made.
    if (visibility) set_activity_visibility(ctx, u->id, *visibility);
    const object j = self_json(ctx, *u);
    // The same self JSON is pushed to all the user's sessions as USER_UPDATE and returned, even
    // when the body held neither field and nothing changed.
    ctx.hub.to_user(u->id, "USER_UPDATE", j);
    return Response::json(j);
  });

  // One handler serves both public user paths; online comes from the hub's live view, not from the
  // stored user.
  const auto public_user = [&ctx](const Request& r, const Params& p) {
    require_caller(ctx, r);
    auto u = ctx.store.accounts().user_by_id(p[0]);
    if (!u) throw ApiError(404, reason::user_not_found);
    object j = wire::user(*u, false);
    j["online"] = ctx.hub.online(u->id);
    return Response::json(j);
  };
  router.add("GET", "/api/v1/users/{}", public_user);
  router.add("GET", "/api/v1/users/{}/profile", public_user);

  router.add("PUT", "/api/v1/users/me/keys/{}", [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    const auto key = req_string(body_object(r), "public_key", 128);
    directs::put_device_key(ctx, c.user_id, p[0], key);
    return Response::no_content();
  });

  router.add("GET", "/api/v1/users/{}/keys", [&ctx](const Request& r, const Params& p) {
    // Any signed-in caller may read any user's device keys; an unknown user simply yields whatever
    // device_keys returns for that id.
    require_caller(ctx, r);
    array out;
    for (const auto& k : directs::device_keys(ctx, p[0]))
      out.push_back(object{{"device_id", k.device_id}, {"public_key", k.public_key}});
    return Response::json(out);
  });

  router.add("GET", "/api/v1/rtc/turn", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    array servers;
    // With no TURN URLs configured, ice_servers is an empty list but ttl is still sent; otherwise
    // all configured URLs share one credential.
    if (!ctx.settings.turn_urls.empty()) {
      // The expiry is in Unix seconds: at now_ms() 1,700,000,000,000 with turn_ttl_s 86400 it is
      // 1,700,000,000 + 86,400 = 1,700,086,400.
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
    for (const auto& d : directs::conversations_of(ctx, c.user_id))
      out.push_back(directs::view(ctx, d));
    return Response::json(out);
  });

  router.add("GET", "/api/v1/dms/{}", [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    return Response::json(directs::view(ctx, directs::conversation(ctx, c.user_id, p[0])));
  });

  router.add("POST", "/api/v1/dms", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto other = req_string(body_object(r), "user_id", 64);
    const auto opened = directs::open_one_to_one(ctx, c.user_id, other);
    // 201 when a new conversation was opened, 200 when an existing one was returned.
    return Response::json(opened.created ? 201 : 200, directs::view(ctx, opened.conversation));
  });

  router.add("POST", "/api/v1/dms/groups", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    const auto* ids = b.if_contains("user_ids");
    if (!ids || !ids->is_array()) throw ApiError(400, with(reason::field_not_list, "user_ids"));
    std::vector<std::string> others;
    for (const auto& v : ids->get_array()) {
      // Each id must be a string of at most 64 bytes and the first bad one fails the whole
      // request; duplicates, list size and the caller's own id are not checked here.
      if (!v.is_string() || v.get_string().size() > 64)
        throw ApiError(400, reason::user_id_invalid);
      others.emplace_back(v.get_string());
    }
    const auto d = directs::create_group(ctx, c.user_id, std::move(others),
                                         opt_string(b, "name", 400).value_or(""));
    // Answers 201 on every success, unlike the one-to-one route.
    return Response::json(201, directs::view(ctx, d));
  });
}

}  // namespace tide::svc::http
