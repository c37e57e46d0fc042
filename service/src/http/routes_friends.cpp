// Friends, friend requests and blocks: each route decodes, calls one operation of friends/ and
// encodes.
#include "friends/operations.h"
#include "gateway/hub.h"
#include "http/caller.h"
#include "http/routes.h"

namespace tide::svc::http {

using boost::json::object;

void add_friend_routes(Router& router, Context& ctx) {
  const std::string F = "/api/v1/friends";

  router.add("GET", F, [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    return Response::json(friends::list(ctx, c.user_id));
  });

  // {username} as typed, or {user_id} (from a profile card).
  router.add("POST", F + "/requests", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    std::string other;
    if (auto id = opt_string(b, "user_id", 64))
      other = *id;
    else if (auto name = opt_string(b, "username", 256))
      other = friends::user_named(ctx, *name);
    else
      throw ApiError(400, reason::username_missing);
    auto j = friends::act(ctx, c.user_id, other, friends::Action::request);
    return Response::json(j.at("type") == "friend" ? 200 : 201, j);
  });

  const auto action = [&ctx](friends::Action a) {
    return [&ctx, a](const Request& r, const Params& p) {
      const auto c = require_caller(ctx, r);
      return Response::json(friends::act(ctx, c.user_id, p[0], a));
    };
  };
  router.add("POST", F + "/requests/{}/accept", action(friends::Action::accept));
  router.add("POST", F + "/requests/{}/decline", action(friends::Action::decline));
  router.add("DELETE", F + "/{}", action(friends::Action::remove));
  router.add("PUT", F + "/blocks/{}", action(friends::Action::block));

  // The status the user chose, heard by everyone who hears its presence until its last session
  // ends.
  router.add("PUT", "/api/v1/users/me/status", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto status = req_string(body_object(r), "status", 16);
    if (status != "online" && status != "idle" && status != "dnd")
      throw ApiError(400, reason::status_invalid);
    if (!ctx.hub.set_status(c.user_id, status)) throw ApiError(409, reason::status_by_gateway);
    return Response::json(object{{"status", status}});
  });
  router.add("DELETE", F + "/blocks/{}", action(friends::Action::unblock));
}

}  // namespace tide::svc::http
