/*
 * Checks the token of an identify payload and builds the READY object for the connection. A
 * missing, non-string, unknown, expired or revoked token, or a user that no longer exists, gives a
 * Refusal with a close code. Otherwise each guild is listed with only the channels the user may
 * view, direct-conversation members and friends become presence partners, and the hub adds voice
 * states and activities for that audience. The Identity carries the guild ids and partners that
 * attach needs, together with READY.
 */
#include "gateway/identify.h"

#include "auth/tokens.h"
#include "context.h"
#include "directs/operations.h"
#include "gateway/hub.h"
#include "gateway/protocol.h"
#include "guilds/permissions.h"
#include "http/activity.h"
#include "util/clock.h"
#include "wire/shapes.h"

namespace tide::svc::gateway {

using boost::json::object;

std::variant<Identity, Refusal> identify(Context& ctx, const boost::json::value* d) {
  // A null d or a non-object d both end in the invalid-token refusal.
  const auto* token = d && d->is_object() ? d->get_object().if_contains("token") : nullptr;
  if (!token || !token->is_string()) return Refusal{code::invalid_token, "Invalid token"};
  auth::Caller c;
  switch (auth::check_access(ctx, token->get_string(), c)) {
    case auth::TokenState::expired:
      return Refusal{code::token_expired, "Token expired"};
    case auth::TokenState::revoked:
      return Refusal{code::session_revoked, "Session revoked"};
    case auth::TokenState::unknown:
      return Refusal{code::invalid_token, "Invalid token"};
    case auth::TokenState::ok:
      break;
  }
  auto u = ctx.store.accounts().user_by_id(c.user_id);
  if (!u) return Refusal{code::invalid_token, "Invalid token"};
  Identity id{c.user_id, c.session_id, {}, {}, {}};
  boost::json::array guilds;
  object perms;
  // One timestamp serves every permission check, so time-outs are judged at one instant, and it is
  // also sent as server_ms.
  const auto now = now_ms();
  for (const auto& g : ctx.store.guilds().guilds_of(c.user_id)) {
    auto a = ctx.store.guilds().access(g.id);
    // A guild without access data, or one that no longer lists the user as a member, is skipped
    // and left out of guild_ids.
    if (!a) continue;
    const Member* me = perm::find_member(*a, c.user_id);
    if (!me) continue;
    std::vector<Channel> visible;
    for (const auto& ch : a->channels)
      if (perm::channel_of(*a, *me, ch.id, now) & perm::VIEW_CHANNEL) visible.push_back(ch);
    guilds.push_back(wire::guild(g, visible));
    perms[g.id] = perm::base_of(*a, *me);
    id.guild_ids.push_back(g.id);
  }
  boost::json::array directs;
  for (const auto& dm : ctx.store.directs().directs_of(c.user_id)) {
    directs.push_back(directs::view(ctx, dm));
    // partners is not deduplicated: a friend who also shares a conversation appears twice.
    for (const auto& m : dm.member_ids)
      if (m != c.user_id) id.partners.push_back(m);
  }
  for (const auto& r : ctx.store.friends().relationships_of(c.user_id))
    if (r.kind == RelationKind::friends) id.partners.push_back(r.other_id);
  // voice_states_of and activities_for take the hub's lock themselves, so identify must not run
  // while that lock is held.
  id.ready = object{{"user", http::self_json(ctx, *u)},
                    {"session_id", c.session_id},
                    {"guilds", guilds},
                    {"guild_permissions", perms},
                    {"voice_states", ctx.hub.voice_states_of(id.guild_ids)},
                    {"activities", ctx.hub.activities_for(c.user_id, id.guild_ids, id.partners)},
                    {"dm_channels", directs},
                    {"heartbeat_interval", ctx.settings.heartbeat_interval_ms},
                    {"server_ms", now}};
  return id;
}

}  // namespace tide::svc::gateway
