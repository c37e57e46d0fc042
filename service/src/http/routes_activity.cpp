// POST /api/v1/users/me/activity {game, since}: the running game the client detected. The hub keeps
// it in memory and tells the user's audience; nothing goes to the database but the visibility.
#include "auth/tokens.h"
#include "gateway/hub.h"
#include "http/activity.h"
#include "http/caller.h"
#include "http/routes.h"
#include "tide/text.h"
#include "util/clock.h"
#include "wire/shapes.h"

namespace tide::svc::http {

using boost::json::object;

namespace {
constexpr std::size_t kMaxGameChars = 128;
// Clocks of clients drift; a start time further ahead than this is not a clock but a fault.
constexpr std::int64_t kMaxSinceAheadMs = 5 * 60 * 1000;
constexpr const char* kVisibilityKey = "activity_visibility";
}  // namespace

std::optional<std::string> clean_game_name(std::string_view raw) {
  // Far longer than any acceptable name: refuse before decoding it.
  if (raw.size() > kMaxGameChars * 4 + 64) return std::nullopt;
  if (!tide::text::is_valid_utf8(raw)) return std::nullopt;
  const std::string_view t = tide::text::trim(raw);
  if (t.empty() || tide::text::has_control_chars(t)) return std::nullopt;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.size() && chars <= kMaxGameChars; ++chars)
    tide::text::next_code_point(t, i);
  if (chars > kMaxGameChars) return std::nullopt;
  return std::string(t);
}

std::string activity_visibility(Context& ctx, const std::string& user_id) {
  const auto v = ctx.store.accounts().user_setting(user_id, kVisibilityKey);
  return v && *v == "none" ? "none" : "all";
}

std::optional<std::string> read_activity_visibility(const object& body) {
  const auto* v = body.if_contains(kVisibilityKey);
  if (!v) return std::nullopt;
  if (!v->is_string() || (v->get_string() != "all" && v->get_string() != "none"))
    throw ApiError(400, reason::activity_visibility_invalid);
  return std::string(v->get_string());
}

void set_activity_visibility(Context& ctx, const std::string& user_id, const std::string& value) {
  ctx.store.accounts().set_user_setting(user_id, kVisibilityKey, value);
  if (value == "none") ctx.hub.clear_activity(user_id);
}

object self_json(Context& ctx, const User& u) {
  object j = wire::user(u, true);
  j[kVisibilityKey] = activity_visibility(ctx, u.id);
  return j;
}

void add_activity_routes(Router& router, Context& ctx) {
  router.add("POST", "/api/v1/users/me/activity", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    const auto now = now_ms();
    const auto* g = b.if_contains("game");
    if (!g) throw ApiError(400, reason::game_required);
    if (g->is_null()) {
      ctx.hub.clear_activity(c.user_id);
      return Response::no_content();
    }
    const auto game = g->is_string() ? clean_game_name(g->get_string()) : std::nullopt;
    if (!game) throw ApiError(400, reason::game_name_invalid);
    std::int64_t since = now;
    if (const auto* s = b.if_contains("since"); s && !s->is_null()) {
      if (!s->is_int64() || s->get_int64() < 0) throw ApiError(400, reason::game_start_invalid);
      if (s->get_int64() > now + kMaxSinceAheadMs) throw ApiError(400, reason::game_start_future);
      since = s->get_int64();
    }
    // Accepted but kept to oneself.
    if (activity_visibility(ctx, c.user_id) == "none") {
      ctx.hub.clear_activity(c.user_id);
      return Response::no_content();
    }
    ctx.hub.set_activity(c.user_id, *game, since, now);
    // A switch to "none" stored while this post was on its way wins: its own clearing may have
    // run before the activity above was set.
    if (activity_visibility(ctx, c.user_id) == "none") ctx.hub.clear_activity(c.user_id);
    return Response::no_content();
  });
}

}  // namespace tide::svc::http
