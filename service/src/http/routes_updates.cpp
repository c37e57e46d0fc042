// Updates: the update-channel grant of a signed-in user, each channel's newest release manifest
// and the release files next to it.

#include "http/caller.h"
#include "http/routes.h"
#include "updates/channel.h"
#include "updates/publish.h"
#include "util/clock.h"

namespace tide::svc::http {
// Registers the update routes; only the channel-grant route needs a signed-in caller.
void add_update_routes(Router& router, Context& ctx) {
  router.add("GET", "/api/v1/updates/channel", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto u = ctx.store.accounts().user_by_id(c.user_id);
    if (!u) throw ApiError(401, reason::unauthorized);
    updates::Grant g;
    g.user_id = u->id;
    // The channel is chosen from the user's id and username together with the insiders setting.
    g.channel = updates::channel_for(u->id, u->username, ctx.settings.update_insiders);
    // Expiry is in Unix seconds: at second 1,700,000,000 with update_grant_ttl_s 3600, exp is
    // 1,700,003,600.
    g.exp_s = now_ms() / 1000 + ctx.settings.update_grant_ttl_s;
    return Response::json(
        boost::json::object{{"token", updates::make_grant_token(ctx.settings.signin_secret, g)},
                            {"channel", g.channel},
                            {"exp", g.exp_s}});
  });

  router.add("GET", "/updates/latest.json", [&ctx](const Request& r, const Params&) {
    // The channel is resolved from the update token, bearer token or x-ct-channel header against
    // signin_secret and the current second, before the update directory is checked.
    const auto channel =
        updates::channel_of_request(ctx.settings.signin_secret, r.header("x-update-token"),
                                    r.bearer(), r.header("x-ct-channel"), now_ms() / 1000);
    // 204 answers both when no update directory is configured and when nothing is published on the
    // channel.
    if (ctx.settings.update_dir.empty()) return Response::no_content();
    auto body = updates::read_whole_file(updates::manifest_path(ctx.settings.update_dir, channel));
    // Nothing published on this channel yet.
    if (!body) return Response::no_content();
    Response res{200, std::move(*body), "application/json", {}};
    // no-store keeps clients and caches from reusing an older manifest once a newer one is
    // published.
    res.headers.emplace_back("Cache-Control", "no-store");
    return res;
  });

  router.add("GET", "/updates/{}/{}", [&ctx](const Request&, const Params& p) {
    // Release files answer 404 rather than 204; release_file maps the two path segments to a file
    // path and returns nothing for segments it refuses.
    if (ctx.settings.update_dir.empty()) throw ApiError(404, reason::file_not_found);
    const auto path = updates::release_file(ctx.settings.update_dir, p[0], p[1]);
    if (!path) throw ApiError(404, reason::file_not_found);
    auto body = updates::read_whole_file(*path);
    if (!body) throw ApiError(404, reason::file_not_found);
    return Response{200, std::move(*body), "application/octet-stream", {}};
  });
}

}  // namespace tide::svc::http
