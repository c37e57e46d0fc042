// Servers: channels, roles, members, overwrites, time-outs, bans, invites and the access snapshot.
// Each route decodes its input, calls the server's operation (guilds/operations.h) and encodes
// the answer.
#include <unordered_map>

#include "auth/tokens.h"
#include "gateway/hub.h"
#include "guilds/operations.h"
#include "guilds/permissions.h"
#include "guilds/rules.h"
#include "http/caller.h"
#include "http/routes.h"
#include "util/clock.h"
#include "wire/shapes.h"

namespace tide::svc::http {

using boost::json::array;
using boost::json::object;

namespace {

// require_caller runs first, so an unauthenticated request fails before any guild lookup; the
// scope is then the caller's membership view of guild_id.
guilds::Scope scope(Context& ctx, const Request& r, const std::string& guild_id) {
  return guilds::member_scope(ctx, require_caller(ctx, r).user_id, guild_id);
}

// The same as scope, but keyed by a channel id rather than a guild id.
guilds::ChannelScope channel_scope(Context& ctx, const Request& r, const std::string& id) {
  return guilds::channel_scope(ctx, require_caller(ctx, r).user_id, id);
}

// Absent stays absent. A negative value is rejected before the unsigned cast, so -1 cannot wrap to
// a huge mask; any value above perm::ALL is rejected too, the error naming the field.
std::optional<std::uint64_t> perm_bits(const object& b, std::string_view key) {
  auto v = opt_int(b, key);
  if (!v) return std::nullopt;
  if (*v < 0 || static_cast<std::uint64_t>(*v) > perm::ALL)
    throw ApiError(400, with(reason::permission_bits_unknown, key));
  return static_cast<std::uint64_t>(*v);
}

// A name field as sent: absent stays absent, present is read (and checked by the operation).
std::optional<std::string> name_field(const object& b) {
  // A key that is present but yields nothing from opt_string becomes an empty name, so the
  // operation still sees that a name was sent and can refuse it.
  if (!b.contains("name")) return std::nullopt;
  return opt_string(b, "name", 400).value_or("");
}

// Shared by channel creation and update; each field is optional and passed on as read.
guilds::ChannelDraft channel_draft(const object& b) {
  return guilds::ChannelDraft{name_field(b), opt_string(b, "type", 16), opt_bool(b, "private"),
                              opt_int(b, "slowmode_seconds"), opt_int(b, "position")};
}

// Permission bits go through perm_bits, so an out-of-range mask is refused here before reaching
// the operation.
guilds::RoleDraft role_draft(const object& b) {
  return guilds::RoleDraft{name_field(b), perm_bits(b, "permissions"), opt_int(b, "color"),
                           opt_int(b, "position")};
}

// The channel list is filtered to what user_id may see, so each caller gets its own view of the
// same guild.
object guild_view(const GuildAccess& a, const std::string& user_id) {
  return wire::guild(a.guild, guilds::visible_channels(a, user_id));
}

// A missing key and a non-array value both give field_not_list. Each entry must be a string of at
// most 64 bytes or the caller's `bad` reason is thrown. An empty array yields an empty list;
// duplicates and order are kept.
std::vector<std::string> string_list(const object& b, std::string_view key, Reason bad) {
  const auto* ids = b.if_contains(key);
  if (!ids || !ids->is_array()) throw ApiError(400, with(reason::field_not_list, key));
  std::vector<std::string> out;
  for (const auto& v : ids->get_array()) {
    if (!v.is_string() || v.get_string().size() > 64) throw ApiError(400, bad);
    out.emplace_back(v.get_string());
  }
  return out;
}

// The access snapshot as the clients read it, with every member's device keys.
object access_json(Context& ctx, const GuildAccess& a) {
  // All member ids go into one device_keys query; the keys are then grouped per user so each
  // member's list is a single lookup.
  std::vector<std::string> ids;
  for (const auto& m : a.members) ids.push_back(m.user_id);
  std::unordered_map<std::string, array> keys;
  for (const auto& k : ctx.store.directs().device_keys(ids))
    keys[k.user_id].push_back(object{{"device_id", k.device_id}, {"public_key", k.public_key}});
  array roles, members, overwrites, channels;
  for (const auto& role : a.roles) roles.push_back(wire::role(role));
  for (const auto& m : a.members) {
    // No user record is joined here; joined_at is dropped, a member with no keys gets an empty
    // array, and join_sound is always null.
    object j = wire::member(m, nullptr);
    j.erase("joined_at");
    auto k = keys.find(m.user_id);
    j["keys"] = k == keys.end() ? array{} : k->second;
    j["join_sound"] = nullptr;
    members.push_back(std::move(j));
  }
  for (const auto& o : a.overwrites) overwrites.push_back(wire::overwrite(o));
  for (const auto& c : a.channels) channels.push_back(wire::channel(c));
  // automod is always answered as disabled with no exempt roles and no rules, and purges as empty.
  return object{
      {"guild_id", a.guild.id},
      {"owner_id", a.guild.owner_id},
      {"roles", roles},
      {"members", members},
      {"overwrites", overwrites},
      {"channels", channels},
      {"automod", object{{"enabled", false}, {"exempt_role_ids", array{}}, {"rules", object{}}}},
      {"purges", array{}}};
}

}  // namespace

// Most routes sit under this prefix; channel routes use /api/v1/channels/{id} and invite routes
// /api/v1/invites/{code} instead.
void add_guild_routes(Router& router, Context& ctx) {
  const std::string G = "/api/v1/guilds";

  // Name, description and the two first-channel names are all optional and go to create_guild as
  // read; the answer is 201 with the guild and the channels it made.
  router.add("POST", G, [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    const auto made = guilds::create_guild(
        ctx, c.user_id,
        guilds::GuildDraft{opt_string(b, "name", 400), opt_string(b, "description", 2000), {}},
        guilds::FirstChannels{opt_string(b, "text_channel", 400),
                              opt_string(b, "voice_channel", 400)});
    return Response::json(201, wire::guild(made.guild, made.channels));
  });

  // One access lookup per guild of the caller; a guild whose access comes back empty is left out
  // instead of failing the list.
  router.add("GET", G, [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    array out;
    for (const auto& g : ctx.store.guilds().guilds_of(c.user_id))
      if (auto a = ctx.store.guilds().access(g.id)) out.push_back(guild_view(*a, c.user_id));
    return Response::json(out);
  });

  // On top of the visible guild view, member_count counts every member and permissions is the
  // caller's base mask.
  router.add("GET", G + "/{}", [&ctx](const Request& r, const Params& p) {
    const auto s = scope(ctx, r, p[0]);
    object j = guild_view(s.access, s.user_id);
    j["member_count"] = static_cast<std::int64_t>(s.access.members.size());
    j["permissions"] = perm::base(s.access, s.user_id);
    return Response::json(j);
  });

  // The access snapshot is copied and only its guild replaced by the updated one, so the answer
  // shows the new fields with the channel list read before the update. The icon is bounded by
  // kMaxIconBytes rather than a fixed length.
  router.add("PATCH", G + "/{}", [&ctx](const Request& r, const Params& p) {
    const auto s = scope(ctx, r, p[0]);
    const auto b = body_object(r);
    auto a = s.access;
    a.guild =
        guilds::update_guild(ctx, s,
                             guilds::GuildDraft{name_field(b), opt_string(b, "description", 2000),
                                                opt_string(b, "icon_url", guilds::kMaxIconBytes)});
    return Response::json(guild_view(a, s.user_id));
  });

  router.add("DELETE", G + "/{}", [&ctx](const Request& r, const Params& p) {
    guilds::delete_guild(ctx, scope(ctx, r, p[0]));
    return Response::no_content();
  });

  router.add("POST", G + "/{}/leave", [&ctx](const Request& r, const Params& p) {
    guilds::leave_guild(ctx, scope(ctx, r, p[0]));
    return Response::no_content();
  });

  router.add("GET", G + "/{}/access", [&ctx](const Request& r, const Params& p) {
    return Response::json(access_json(ctx, scope(ctx, r, p[0]).access));
  });

  router.add("GET", G + "/{}/guest-access", [&ctx](const Request& r, const Params& p) {
    const auto s = scope(ctx, r, p[0]);
    return Response::json(object{{"allow_guests", s.access.guild.allow_guests}});
  });
  // allow_guests must be present, else 400 field_required; the answer echoes the value the
  // operation stored.
  router.add("PUT", G + "/{}/guest-access", [&ctx](const Request& r, const Params& p) {
    const auto s = scope(ctx, r, p[0]);
    const auto allow = opt_bool(body_object(r), "allow_guests");
    if (!allow) throw ApiError(400, with(reason::field_required, "allow_guests"));
    const auto g = guilds::set_guest_access(ctx, s, *allow);
    return Response::json(object{{"allow_guests", g.allow_guests}});
  });

  // ---- channels
  router.add("GET", G + "/{}/channels", [&ctx](const Request& r, const Params& p) {
    const auto s = scope(ctx, r, p[0]);
    array out;
    for (const auto& c : guilds::visible_channels(s.access, s.user_id))
      out.push_back(wire::channel(c));
    return Response::json(out);
  });

  // Creation answers 201; update below takes the same draft shape through the channel's scope.
  router.add("POST", G + "/{}/channels", [&ctx](const Request& r, const Params& p) {
    const auto s = scope(ctx, r, p[0]);
    return Response::json(
        201, wire::channel(guilds::create_channel(ctx, s, channel_draft(body_object(r)))));
  });

  router.add("PATCH", "/api/v1/channels/{}", [&ctx](const Request& r, const Params& p) {
    const auto cs = channel_scope(ctx, r, p[0]);
    return Response::json(
        wire::channel(guilds::update_channel(ctx, cs, channel_draft(body_object(r)))));
  });

  router.add("DELETE", "/api/v1/channels/{}", [&ctx](const Request& r, const Params& p) {
    guilds::delete_channel(ctx, channel_scope(ctx, r, p[0]));
    return Response::no_content();
  });

  // ---- channel overwrites: target is a role id or a user id
  router.add("PUT", "/api/v1/channels/{}/permissions/{}",
             [&ctx](const Request& r, const Params& p) {
               // p[0] is the channel and p[1] the role or user the overwrite targets; allow or
               // deny left out count as 0.
               const auto cs = channel_scope(ctx, r, p[0]);
               const auto b = body_object(r);
               const auto o = guilds::put_overwrite(ctx, cs, p[1], opt_string(b, "type", 16),
                                                    perm_bits(b, "allow").value_or(0),
                                                    perm_bits(b, "deny").value_or(0));
               return Response::json(wire::overwrite(o));
             });

  router.add("DELETE", "/api/v1/channels/{}/permissions/{}",
             [&ctx](const Request& r, const Params& p) {
               guilds::delete_overwrite(ctx, channel_scope(ctx, r, p[0]), p[1]);
               return Response::no_content();
             });

  // ---- roles
  router.add("GET", G + "/{}/roles", [&ctx](const Request& r, const Params& p) {
    const auto s = scope(ctx, r, p[0]);
    array out;
    for (const auto& role : s.access.roles) out.push_back(wire::role(role));
    return Response::json(out);
  });

  router.add("POST", G + "/{}/roles", [&ctx](const Request& r, const Params& p) {
    const auto s = scope(ctx, r, p[0]);
    return Response::json(201, wire::role(guilds::create_role(ctx, s, role_draft(body_object(r)))));
  });

  router.add("PATCH", G + "/{}/roles/{}", [&ctx](const Request& r, const Params& p) {
    const auto s = scope(ctx, r, p[0]);
    return Response::json(
        wire::role(guilds::update_role(ctx, s, p[1], role_draft(body_object(r)))));
  });

  router.add("DELETE", G + "/{}/roles/{}", [&ctx](const Request& r, const Params& p) {
    guilds::delete_role(ctx, scope(ctx, r, p[0]), p[1]);
    return Response::no_content();
  });

  // ---- members
  router.add("GET", G + "/{}/members", [&ctx](const Request& r, const Params& p) {
    // Users are fetched in one batch by id. A member with no user record is still listed, with
    // nullptr in place of the user. Online, status and activity come from the hub's live state,
    // not the store.
    const auto s = scope(ctx, r, p[0]);
    std::vector<std::string> ids;
    for (const auto& m : s.access.members) ids.push_back(m.user_id);
    std::unordered_map<std::string, User> users;
    for (auto& u : ctx.store.accounts().users_by_ids(ids)) users.emplace(u.id, std::move(u));
    array out;
    for (const auto& m : s.access.members) {
      auto it = users.find(m.user_id);
      object j = wire::member(m, it == users.end() ? nullptr : &it->second);
      j["online"] = ctx.hub.online(m.user_id);
      j["status"] = ctx.hub.status_of(m.user_id);
      j["activity"] = ctx.hub.activity_of(m.user_id);
      out.push_back(std::move(j));
    }
    return Response::json(out);
  });

  // MANAGE_ROLES is checked before the body is read; role_ids is the member's full new role list,
  // handed to set_member_roles.
  router.add("PATCH", G + "/{}/members/{}", [&ctx](const Request& r, const Params& p) {
    const auto s = scope(ctx, r, p[0]);
    guilds::need(s, perm::MANAGE_ROLES);
    auto next = string_list(body_object(r), "role_ids", reason::role_id_invalid);
    return Response::json(
        wire::member(guilds::set_member_roles(ctx, s, p[1], std::move(next)), nullptr));
  });

  router.add("PUT", G + "/{}/members/{}/roles/{}", [&ctx](const Request& r, const Params& p) {
    guilds::add_member_role(ctx, scope(ctx, r, p[0]), p[1], p[2]);
    return Response::no_content();
  });

  router.add("DELETE", G + "/{}/members/{}/roles/{}", [&ctx](const Request& r, const Params& p) {
    guilds::remove_member_role(ctx, scope(ctx, r, p[0]), p[1], p[2]);
    return Response::no_content();
  });

  router.add("DELETE", G + "/{}/members/{}", [&ctx](const Request& r, const Params& p) {
    guilds::kick(ctx, scope(ctx, r, p[0]), p[1]);
    return Response::no_content();
  });

  // MODERATE_MEMBERS is checked first. An until string that does not parse as ISO time gives 400
  // until_invalid; until and duration_seconds are both passed on, and time_out returns the end
  // time that is answered.
  router.add("PUT", G + "/{}/members/{}/timeout", [&ctx](const Request& r, const Params& p) {
    const auto s = scope(ctx, r, p[0]);
    guilds::need(s, perm::MODERATE_MEMBERS);
    const auto b = body_object(r);
    std::optional<std::int64_t> until;
    if (auto t = opt_string(b, "until", 64)) {
      until = parse_iso_time(*t);
      if (!until) throw ApiError(400, reason::until_invalid);
    }
    const auto end = guilds::time_out(ctx, s, p[1], until, opt_int(b, "duration_seconds"));
    return Response::json(object{{"user_id", p[1]}, {"timeout_until", iso_time(end)}});
  });

  router.add("DELETE", G + "/{}/members/{}/timeout", [&ctx](const Request& r, const Params& p) {
    guilds::end_time_out(ctx, scope(ctx, r, p[0]), p[1]);
    return Response::no_content();
  });

  // Each flag left out counts as false, so a body with only mute clears deafen. The answer echoes
  // the flags as sent, not a re-read of stored state.
  router.add("PUT", G + "/{}/members/{}/voice", [&ctx](const Request& r, const Params& p) {
    const auto b = body_object(r);
    const guilds::ServerVoice flags{opt_bool(b, "mute").value_or(false),
                                    opt_bool(b, "deafen").value_or(false)};
    guilds::server_voice(ctx, scope(ctx, r, p[0]), p[1], flags);
    return Response::json(
        object{{"user_id", p[1]}, {"server_muted", flags.mute}, {"server_deafened", flags.deafen}});
  });

  // ---- bans
  router.add("GET", G + "/{}/bans", [&ctx](const Request& r, const Params& p) {
    array out;
    for (const auto& b : guilds::bans(ctx, scope(ctx, r, p[0]))) out.push_back(wire::ban(b));
    return Response::json(out);
  });

  // BAN_MEMBERS is checked before the body is read; a ban without a reason is stored with an empty
  // one.
  router.add("PUT", G + "/{}/bans/{}", [&ctx](const Request& r, const Params& p) {
    const auto s = scope(ctx, r, p[0]);
    guilds::need(s, perm::BAN_MEMBERS);
    const auto reason = opt_string(body_object(r), "reason", 512).value_or("");
    guilds::ban(ctx, s, p[1], reason);
    return Response::no_content();
  });

  router.add("DELETE", G + "/{}/bans/{}", [&ctx](const Request& r, const Params& p) {
    guilds::unban(ctx, scope(ctx, r, p[0]), p[1]);
    return Response::no_content();
  });

  // ---- invites
  router.add("GET", G + "/{}/invites", [&ctx](const Request& r, const Params& p) {
    array out;
    for (const auto& i : guilds::invites(ctx, scope(ctx, r, p[0]))) out.push_back(wire::invite(i));
    return Response::json(out);
  });

  // max_uses defaults to 0 and expires_in to 604800 seconds (7 × 24 × 3600, one week) when the
  // body leaves them out.
  router.add("POST", G + "/{}/invites", [&ctx](const Request& r, const Params& p) {
    const auto s = scope(ctx, r, p[0]);
    guilds::need(s, perm::VIEW_CHANNEL);
    const auto b = body_object(r);
    const auto i = guilds::create_invite(ctx, s, opt_int(b, "max_uses").value_or(0),
                                         opt_int(b, "expires_in").value_or(7 * 24 * 3600));
    return Response::json(201, wire::invite(i));
  });

  // No caller is needed to preview an invite; the guild part carries only the public fields, and
  // member_count counts the whole member list.
  router.add("GET", "/api/v1/invites/{}", [&ctx](const Request&, const Params& p) {
    const auto v = guilds::preview_invite(ctx, p[0]);
    const auto& g = v.access.guild;
    object j = wire::invite(v.invite);
    j["guild"] = object{{"id", g.id},
                        {"name", g.name},
                        {"icon_url", wire::text_or_null(g.icon_url)},
                        {"description", g.description},
                        {"member_count", static_cast<std::int64_t>(v.access.members.size())},
                        {"allow_guests", g.allow_guests}};
    return Response::json(j);
  });

  // The same join handler answers both invite paths.
  auto join = [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    const auto joined = guilds::join_by_invite(ctx, c.user_id, p[0]);
    return Response::json(wire::guild(joined.guild, joined.channels));
  };
  router.add("POST", "/api/v1/invites/{}", join);
  router.add("POST", "/api/v1/invites/{}/join", join);

  // Deletion goes by the caller's user id and the code, not through a guild scope, so the
  // operation finds the invite's guild itself.
  router.add("DELETE", "/api/v1/invites/{}", [&ctx](const Request& r, const Params& p) {
    guilds::delete_invite(ctx, require_caller(ctx, r).user_id, p[0]);
    return Response::no_content();
  });

  // ---- auto-moderation hits reported by moderators' clients
  router.add("POST", "/api/v1/guilds/{}/automod/trigger",
             [&ctx](const Request& r, const Params& p) {
               // rule, channel and user are required; text (up to 32000 characters) and message_id
               // default to empty.
               const auto s = scope(ctx, r, p[0]);
               const auto b = body_object(r);
               guilds::AutomodHit hit{req_string(b, "rule", 32), req_string(b, "channel_id", 64),
                                      req_string(b, "user_id", 64),
                                      opt_string(b, "text", 32000).value_or(""),
                                      opt_string(b, "message_id", 120).value_or("")};
               guilds::report_automod(ctx, s, hit);
               return Response::no_content();
             });
  // Messages live on the members' devices: a moderator's client reports what it deleted or pinned.
  router.add("POST", "/api/v1/channels/{}/mod-log", [&ctx](const Request& r, const Params& p) {
    // The action, message id and author are all required; the channel scope ties the entry to the
    // channel in the path.
    const auto cs = channel_scope(ctx, r, p[0]);
    const auto b = body_object(r);
    guilds::log_message_moderation(ctx, cs,
                                   {req_string(b, "action", 16), req_string(b, "message_id", 120),
                                    req_string(b, "author_id", 80)});
    return Response::no_content();
  });
  // Reports are read through the guild scope and encoded one by one in the order
  // moderation_reports returns them.
  router.add("GET", "/api/v1/guilds/{}/automod/reports", [&ctx](const Request& r, const Params& p) {
    array out;
    for (const auto& m : guilds::moderation_reports(ctx, scope(ctx, r, p[0])))
      out.push_back(wire::moderation_report(m));
    return Response::json(out);
  });
}

}  // namespace tide::svc::http
