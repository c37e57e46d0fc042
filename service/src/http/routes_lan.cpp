// LAN rooms of voice channels: each route decodes, calls one operation of lan/ and encodes.
#include "http/routes_lan.h"

#include "http/caller.h"
#include "lan/operations.h"

namespace tide::svc::http {

using boost::json::object;

void add_lan_routes(Router& router, Context& ctx) {
  const std::string V = "/api/v1/voice/{}/lan";
  const std::string L = "/api/v1/lan/{}";

  router.add("GET", V, [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    return Response::json(object{{"room", lan::room_of_channel(ctx, c.user_id, p[0])}});
  });

  // {name}; the channel's room as it is when it has one already.
  router.add("POST", V, [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    auto [room, made] = lan::create(ctx, c.user_id, p[0], opt_string(b, "name", 1024));
    return Response::json(made ? 201 : 200, object{{"room", std::move(room)}});
  });

  // {public_key, endpoint (or null)}: {room, ip}.
  router.add("POST", L + "/join", [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    auto joined = lan::join(ctx, c.user_id, p[0], req_string(b, "public_key", 64),
                            opt_string(b, "endpoint", 512));
    return Response::json(object{{"room", std::move(joined.room)}, {"ip", joined.ip}});
  });

  router.add("DELETE", L + "/leave", [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    return Response::json(object{{"room", lan::leave(ctx, c.user_id, p[0])}});
  });

  router.add("DELETE", L, [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    lan::remove(ctx, c.user_id, p[0]);
    return Response::no_content();
  });
}

}  // namespace tide::svc::http
