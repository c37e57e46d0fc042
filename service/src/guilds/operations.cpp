/*
 * Guild, channel, role, member, invite and moderation operations, each called with a Scope or
 * ChannelScope that member_scope or channel_scope builds from one store access snapshot. An
 * operation checks its permission with need and the rank rules, writes the change to the store and
 * only then announces it through the hub. Changes that alter who may see or join what end with
 * access_changed, so clients are told and voice is rechecked. A refusal is thrown as a Refusal
 * carrying an HTTP status and a reason code.
 */
#include "guilds/operations.h"

#include <algorithm>

#include "auth/tokens.h"
#include "gateway/hub.h"
#include "guilds/permissions.h"
#include "guilds/rules.h"
#include "lan/operations.h"
#include "tide/text.h"
#include "util/clock.h"
#include "util/codes.h"
#include "wire/shapes.h"

namespace tide::svc::guilds {

using boost::json::object;

namespace {

// Longest allowed timeout in milliseconds: 28 × 24 × 3600 × 1000 = 2,419,200,000. Both the
// absolute and the relative form of time_out are capped at now plus this.
constexpr std::int64_t kMaxTimeoutMs = 28LL * 24 * 3600 * 1000;
// Name length limit passed to clean_name, together with the field label clean_name is given for
// that kind of name.
constexpr std::size_t kNameChars = 100;
constexpr const char* kGuildName = "название сервера";
constexpr const char* kChannelName = "название канала";
constexpr const char* kRoleName = "название роли";

// Refusals a client shows to people carry a code, so that it can say them in the user's language.
Refusal invite_invalid() {
  // Every bad invite case (unknown code, expired, used up, guild gone) gives the same 404, so a
  // caller cannot tell these cases apart.
  return Refusal(404, reason::invite_invalid);
}

// Tells every member that the guild's access rules changed, then has the hub recheck voice against
// the new rules.
void access_changed(Context& ctx, const std::string& guild_id) {
  ctx.hub.to_guild(guild_id, "GUILD_ACCESS_UPDATE", object{{"guild_id", guild_id}});
  ctx.hub.recheck_voice(guild_id);
}

void announce_removal(Context& ctx, const std::string& guild_id, const std::string& user_id,
                      std::string_view kind) {
  const object ev{{"guild_id", guild_id}, {"user_id", user_id}, {"kind", kind}};
  // The member hears its own removal before it stops hearing the server.
  ctx.hub.to_guild(guild_id, "GUILD_MEMBER_REMOVE", ev);
  ctx.hub.member_removed(guild_id, user_id);
  // The LAN side is told after the hub has stopped routing the server to the member.
  lan::member_gone(ctx, guild_id, user_id);
}

// A channel's name is news only to those who may see the channel: a private channel's creation or
// rename must not reach the members it is hidden from.
void announce_channel(Context& ctx, std::string_view t, const Channel& c) {
  // The snapshot is read again here, so a write made just before the call (a channel or overwrite
  // put by the caller) already shapes who counts as a viewer.
  const auto a = ctx.store.guilds().access(c.guild_id);
  // When the guild no longer exists, nothing is announced.
  if (!a) return;
  std::vector<std::string> viewers;
  const auto now = now_ms();
  // Each member's effective permission on this channel is taken at one shared time, so active
  // timeouts and overwrites are counted.
  for (const auto& m : a->members)
    if (perm::channel_of(*a, m, c.id, now) & perm::VIEW_CHANNEL) viewers.push_back(m.user_id);
  ctx.hub.to_users(viewers, t, wire::channel(c));
}

// Throws 404 when the target is not in the snapshot. Callers that only need this check ignore the
// returned member.
const Member& existing_member(const Scope& s, const std::string& user_id) {
  const Member* m = perm::find_member(s.access, user_id);
  if (!m) throw Refusal(404, reason::member_not_found);
  return *m;
}

// Accepts 0 to 21600 seconds (six hours). For example 30 passes, while -1 and 21601 are refused
// with 400.
int slowmode(std::int64_t seconds) {
  if (seconds < 0 || seconds > 21600) throw Refusal(400, reason::slowmode_range);
  return static_cast<int>(seconds);
}

// A 24-bit RGB value: 0 to 0xffffff (16,777,215).
std::uint32_t colour(std::int64_t c) {
  if (c < 0 || c > 0xffffff) throw Refusal(400, reason::colour_range);
  return static_cast<std::uint32_t>(c);
}

// Codes arrive as typed or scanned; anything outside the issued shape is simply not found.
std::optional<Invite> find_invite(Context& ctx, std::string_view text) {
  // Malformed text gives no key, so the store is never asked for it.
  const auto key = codes::invite_key(text);
  if (!key) return std::nullopt;
  return ctx.store.guilds().invite(*key);
}

}  // namespace

// The scope keeps its own copy of the snapshot, and every later check in the operation runs
// against that copy, not against a fresh read.
Scope member_scope(Context& ctx, const std::string& user_id, const std::string& guild_id) {
  auto a = ctx.store.guilds().access(guild_id);
  if (!a) throw Refusal(404, reason::guild_not_found);
  if (!perm::find_member(*a, user_id)) throw Refusal(403, reason::not_a_member);
  return Scope{user_id, std::move(*a)};
}

// Given a channel id, the check includes that channel's overwrites.
void need(const Scope& s, std::uint64_t bits, const std::string& channel_id) {
  if (!perm::has(s.access, s.user_id, bits, channel_id, now_ms()))
    throw Refusal(403, reason::missing_permissions);
}

// Filters the snapshot's channels by VIEW_CHANNEL, using one time for all of them.
std::vector<Channel> visible_channels(const GuildAccess& a, const std::string& user_id) {
  std::vector<Channel> out;
  const auto now = now_ms();
  for (const auto& c : a.channels)
    if (perm::has(a, user_id, perm::VIEW_CHANNEL, c.id, now)) out.push_back(c);
  return out;
}

GuildWithChannels create_guild(Context& ctx, const std::string& user_id, const GuildDraft& d,
                               const FirstChannels& first) {
  const auto now = now_ms();
  Guild g;
  g.id = auth::new_id();
  g.name = clean_name(d.name, kNameChars, kGuildName);
  g.description = d.description.value_or("");
  g.owner_id = user_id;
  g.created_at = now;
  // The default role every member holds, created with the default permission set.
  Role everyone{auth::new_id(), g.id, "@everyone", perm::DEFAULT_EVERYONE, 0, 0, true};
  // The creator's client names the first channels in its user's language.
  const auto first_name = [](const std::optional<std::string>& given, const char* fallback) {
    // A missing or whitespace-only name falls back to the fixed default. Only a non-blank name
    // goes through clean_name.
    return given && !tide::text::trim(*given).empty() ? clean_name(given, kNameChars, kChannelName)
                                                      : std::string(fallback);
  };
  // Starts with one text channel at position 0 and one voice channel at position 1.
  std::vector<Channel> channels{
      Channel{auth::new_id(), g.id, first_name(first.text, "общий"), "text", 0, 0, false},
      Channel{auth::new_id(), g.id, first_name(first.voice, "Голосовой"), "voice", 1, 0, false}};
  // The store creates the guild only while the user stays under this limit, and answers false
  // otherwise.
  const auto limit = ctx.quotas_of(user_id).guilds;
  if (!ctx.store.guilds().create_guild(g, everyone, channels, limit))
    throw over_quota("серверов", limit);
  // Membership is registered in the hub before GUILD_CREATE, so the creator's connections also
  // hear the guild's later events.
  ctx.hub.member_added(g.id, user_id);
  ctx.hub.to_user(user_id, "GUILD_CREATE", wire::guild(g, channels));
  return {std::move(g), std::move(channels)};
}

Guild update_guild(Context& ctx, const Scope& s, const GuildDraft& d) {
  // Only fields present in the draft change, and all of them need ADMINISTRATOR.
  need(s, perm::ADMINISTRATOR);
  Guild g = s.access.guild;
  if (d.name) g.name = clean_name(d.name, kNameChars, kGuildName);
  if (d.description) g.description = *d.description;
  if (d.icon_url) g.icon_url = checked_icon(*d.icon_url);
  ctx.store.guilds().update_guild(g);
  // The guild shape is sent without its channel list and tagged with guild_id.
  object ev = wire::guild(g, {});
  ev.erase("channels");
  ev["guild_id"] = g.id;
  ctx.hub.to_guild(g.id, "GUILD_UPDATE", ev);
  return g;
}

void delete_guild(Context& ctx, const Scope& s) {
  const auto& g = s.access.guild;
  // Only the owner may delete. The store is changed first, then the LAN side, and the hub hears
  // last with the name and who deleted it.
  if (g.owner_id != s.user_id) throw Refusal(403, reason::owner_only_delete);
  ctx.store.guilds().delete_guild(g.id);
  lan::guild_gone(ctx, g.id);
  ctx.hub.guild_deleted(g.id, object{{"guild_id", g.id}, {"name", g.name}, {"by", s.user_id}});
}

void leave_guild(Context& ctx, const Scope& s) {
  const auto& g = s.access.guild;
  // The owner is refused with 400 and cannot leave.
  if (g.owner_id == s.user_id) throw Refusal(400, reason::owner_cannot_leave);
  ctx.store.guilds().remove_member(g.id, s.user_id);
  announce_removal(ctx, g.id, s.user_id, "leave");
}

Guild set_guest_access(Context& ctx, const Scope& s, bool allow) {
  need(s, perm::ADMINISTRATOR);
  Guild g = s.access.guild;
  g.allow_guests = allow;
  ctx.store.guilds().update_guild(g);
  // A partial update that carries only the guest flag.
  ctx.hub.to_guild(g.id, "GUILD_UPDATE",
                   object{{"guild_id", g.id}, {"id", g.id}, {"allow_guests", g.allow_guests}});
  return g;
}

Channel create_channel(Context& ctx, const Scope& s, const ChannelDraft& d) {
  need(s, perm::MANAGE_CHANNELS);
  Channel c;
  c.id = auth::new_id();
  c.guild_id = s.access.guild.id;
  c.name = clean_name(d.name, kNameChars, kChannelName);
  // The type defaults to text, and only text or voice is accepted.
  c.type = d.type.value_or("text");
  if (c.type != "text" && c.type != "voice") throw Refusal(400, reason::channel_type_invalid);
  c.is_private = d.is_private.value_or(false);
  c.slowmode_seconds = slowmode(d.slowmode_seconds.value_or(0));
  // Without a position the channel goes after the existing ones. With two channels it gets
  // position 2.
  c.position =
      static_cast<int>(d.position.value_or(static_cast<std::int64_t>(s.access.channels.size())));
  auto& store = ctx.store.guilds();
  store.put_channel(c);
  // The overwrite is stored before announce_channel reads its fresh snapshot, so the members it
  // hides are not told of the channel.
  if (c.is_private) {
    // A private channel hides itself from the default role.
    for (const auto& role : s.access.roles)
      if (role.is_default) store.put_overwrite(Overwrite{c.id, role.id, {}, 0, perm::VIEW_CHANNEL});
  }
  announce_channel(ctx, "CHANNEL_CREATE", c);
  access_changed(ctx, c.guild_id);
  return c;
}

ChannelScope channel_scope(Context& ctx, const std::string& user_id,
                           const std::string& channel_id) {
  auto ch = ctx.store.guilds().channel(channel_id);
  if (!ch) throw Refusal(404, reason::channel_not_found);
  auto s = member_scope(ctx, user_id, ch->guild_id);
  return ChannelScope{std::move(*ch), std::move(s)};
}

Channel update_channel(Context& ctx, const ChannelScope& cs, const ChannelDraft& d) {
  // Only the name, slowmode and position change here. Privacy changes only through overwrites on
  // the default role.
  need(cs.scope, perm::MANAGE_CHANNELS, cs.channel.id);
  Channel c = cs.channel;
  if (d.name) c.name = clean_name(d.name, kNameChars, kChannelName);
  if (d.slowmode_seconds) c.slowmode_seconds = slowmode(*d.slowmode_seconds);
  if (d.position) c.position = static_cast<int>(*d.position);
  ctx.store.guilds().put_channel(c);
  announce_channel(ctx, "CHANNEL_UPDATE", c);
  access_changed(ctx, c.guild_id);
  return c;
}

void delete_channel(Context& ctx, const ChannelScope& cs) {
  const auto& c = cs.channel;
  need(cs.scope, perm::MANAGE_CHANNELS, c.id);
  ctx.store.guilds().delete_channel(c.id);
  // The deletion goes to the whole guild, not only to viewers. After it, the hub empties the
  // channel's rooms and voice.
  ctx.hub.to_guild(c.guild_id, "CHANNEL_DELETE",
                   object{{"guild_id", c.guild_id}, {"id", c.id}, {"channel_id", c.id}});
  ctx.hub.channel_deleted(c.guild_id, c.id);
  lan::channel_gone(ctx, c.id);
  access_changed(ctx, c.guild_id);
}

// A channel is private while its default role's overwrite denies the view. The flag travels with
// the channel so that a client without the access snapshot still keeps such a channel hidden; it
// follows every change of that overwrite, whichever call made it.
namespace {
// Only an overwrite on the default role decides privacy. For example, a deny holding VIEW_CHANNEL
// on a public channel sets hidden to true, stores the flag and announces it to those who can still
// see the channel. When the flag already matches, nothing is written.
void follow_privacy(Context& ctx, const ChannelScope& cs, const std::string& target,
                    std::uint64_t deny) {
  const Role* role = find_role(cs.scope.access, target);
  const bool hidden = (deny & perm::VIEW_CHANNEL) != 0;
  if (!role || !role->is_default || hidden == cs.channel.is_private) return;
  Channel c = cs.channel;
  c.is_private = hidden;
  ctx.store.guilds().put_channel(c);
  announce_channel(ctx, "CHANNEL_UPDATE", c);
}
}  // namespace

Overwrite put_overwrite(Context& ctx, const ChannelScope& cs, const std::string& target,
                        const std::optional<std::string>& type, std::uint64_t allow,
                        std::uint64_t deny) {
  const auto& a = cs.scope.access;
  need(cs.scope, perm::MANAGE_ROLES, cs.channel.id);
  // Without an explicit type, the target is a role if the snapshot has a role with that id and a
  // member otherwise. "user" is accepted as another word for member.
  const auto kind = type.value_or(find_role(a, target) ? "role" : "member");
  Overwrite o{cs.channel.id, {}, {}, allow, deny};
  if (kind == "role")
    o.role_id = target;
  else if (kind == "member" || kind == "user")
    o.user_id = target;
  else
    throw Refusal(400, reason::overwrite_type_invalid);
  // The rank rules are checked before anything is stored.
  check_overwrite(a, cs.scope.user_id, o);
  ctx.store.guilds().put_overwrite(o);
  // Only role overwrites can change the channel's privacy flag.
  if (!o.role_id.empty()) follow_privacy(ctx, cs, o.role_id, o.deny);
  access_changed(ctx, cs.channel.guild_id);
  return o;
}

void delete_overwrite(Context& ctx, const ChannelScope& cs, const std::string& target) {
  need(cs.scope, perm::MANAGE_ROLES, cs.channel.id);
  // Taking an overwrite away follows the rank rule of setting it (its bits go, none are granted).
  for (const auto& o : cs.scope.access.overwrites)
    if (o.channel_id == cs.channel.id && (o.role_id == target || o.user_id == target))
      check_overwrite(cs.scope.access, cs.scope.user_id,
                      Overwrite{o.channel_id, o.role_id, o.user_id, 0, 0});
  // Answers 404 when the store had no such overwrite.
  if (!ctx.store.guilds().delete_overwrite(cs.channel.id, target))
    throw Refusal(404, reason::overwrite_not_found);
  // A deny of 0 clears the private flag when the removed overwrite belonged to the default role.
  follow_privacy(ctx, cs, target, 0);
  access_changed(ctx, cs.channel.guild_id);
}

Role create_role(Context& ctx, const Scope& s, const RoleDraft& d) {
  need(s, perm::MANAGE_ROLES);
  Role role;
  role.id = auth::new_id();
  role.guild_id = s.access.guild.id;
  role.name = clean_name(d.name, kNameChars, kRoleName);
  // Permissions and colour default to 0. The position defaults to the one default_position picks
  // for the caller and is checked before the whole role is.
  role.permissions = d.permissions.value_or(0);
  role.color = colour(d.color.value_or(0));
  const auto pos = d.position.value_or(default_position(s.access, s.user_id));
  check_position(s.access, s.user_id, pos);
  role.position = static_cast<int>(pos);
  check_role_create(s.access, s.user_id, role);
  ctx.store.guilds().put_role(role);
  access_changed(ctx, role.guild_id);
  return role;
}

Role update_role(Context& ctx, const Scope& s, const std::string& role_id, const RoleDraft& d) {
  need(s, perm::MANAGE_ROLES);
  const Role* found = find_role(s.access, role_id);
  if (!found) throw Refusal(404, reason::role_not_found);
  Role role = *found;
  if (d.name) role.name = clean_name(d.name, kNameChars, kRoleName);
  if (d.permissions) role.permissions = *d.permissions;
  if (d.color) role.color = colour(*d.color);
  // The default role's position never moves, and a position in the draft is ignored for it.
  if (d.position && !role.is_default) {
    check_position(s.access, s.user_id, *d.position);
    role.position = static_cast<int>(*d.position);
  }
  // The rank check compares the role before and after the edit.
  check_role_edit(s.access, s.user_id, *found, role);
  ctx.store.guilds().put_role(role);
  access_changed(ctx, role.guild_id);
  return role;
}

void delete_role(Context& ctx, const Scope& s, const std::string& role_id) {
  need(s, perm::MANAGE_ROLES);
  const Role* role = find_role(s.access, role_id);
  if (!role) throw Refusal(404, reason::role_not_found);
  check_role_delete(s.access, s.user_id, *role);
  ctx.store.guilds().delete_role(role->id);
  access_changed(ctx, s.access.guild.id);
}

Member set_member_roles(Context& ctx, const Scope& s, const std::string& target,
                        std::vector<std::string> role_ids) {
  need(s, perm::MANAGE_ROLES);
  const auto& guild_id = s.access.guild.id;
  // Returns the role list that will be stored, once it has passed the assignment rules.
  const auto next = check_role_assignment(s.access, s.user_id, target, std::move(role_ids));
  auto& store = ctx.store.guilds();
  store.set_member_roles(guild_id, target, next);
  access_changed(ctx, guild_id);
  // Read back from the store; an empty Member comes back when the member is no longer found.
  return store.member(guild_id, target).value_or(Member{});
}

void add_member_role(Context& ctx, const Scope& s, const std::string& target,
                     const std::string& role_id) {
  need(s, perm::MANAGE_ROLES);
  // The full role list is built from the snapshot and stored as a whole through set_member_roles,
  // so the same rules apply.
  auto next = existing_member(s, target).role_ids;
  next.push_back(role_id);
  set_member_roles(ctx, s, target, std::move(next));
}

void remove_member_role(Context& ctx, const Scope& s, const std::string& target,
                        const std::string& role_id) {
  need(s, perm::MANAGE_ROLES);
  auto next = existing_member(s, target).role_ids;
  // Removes every copy of the role id. A role the member does not hold gives no error.
  next.erase(std::remove(next.begin(), next.end(), role_id), next.end());
  set_member_roles(ctx, s, target, std::move(next));
}

void kick(Context& ctx, const Scope& s, const std::string& target) {
  need(s, perm::KICK_MEMBERS);
  existing_member(s, target);
  check_act_on(s.access, s.user_id, target);
  ctx.store.guilds().remove_member(s.access.guild.id, target);
  announce_removal(ctx, s.access.guild.id, target, "kick");
}

std::int64_t time_out(Context& ctx, const Scope& s, const std::string& target,
                      std::optional<std::int64_t> until, std::optional<std::int64_t> seconds) {
  need(s, perm::MODERATE_MEMBERS);
  existing_member(s, target);
  check_act_on(s.access, s.user_id, target);
  const auto now = now_ms();
  std::int64_t end = 0;
  // An absolute end wins over a duration. A duration must be 1 to 2,419,200 seconds; 3600 gives
  // end = now + 3,600,000 ms.
  if (until) {
    end = *until;
  } else if (seconds) {
    if (*seconds <= 0 || *seconds > kMaxTimeoutMs / 1000)
      throw Refusal(400, reason::timeout_duration_range);
    end = now + *seconds * 1000;
  } else {
    throw Refusal(400, reason::timeout_missing);
  }
  // This range check applies to both forms.
  if (end <= now || end > now + kMaxTimeoutMs) throw Refusal(400, reason::timeout_range);
  const auto& guild_id = s.access.guild.id;
  ctx.store.guilds().set_timeout(guild_id, target, end);
  ctx.hub.to_guild(
      guild_id, "GUILD_MEMBER_TIMEOUT",
      object{{"guild_id", guild_id}, {"user_id", target}, {"timeout_until", iso_time(end)}});
  // Rechecks voice, so a member who is now timed out loses their seat.
  ctx.hub.recheck_voice(guild_id);
  return end;
}

void end_time_out(Context& ctx, const Scope& s, const std::string& target) {
  need(s, perm::MODERATE_MEMBERS);
  existing_member(s, target);
  check_act_on(s.access, s.user_id, target);
  const auto& guild_id = s.access.guild.id;
  ctx.store.guilds().set_timeout(guild_id, target, 0);
  // Lifting a timeout removes nobody, so the hub's cached access is only invalidated.
  ctx.hub.invalidate(guild_id);
  ctx.hub.to_guild(guild_id, "GUILD_MEMBER_TIMEOUT",
                   object{{"guild_id", guild_id}, {"user_id", target}, {"timeout_until", nullptr}});
}

void server_voice(Context& ctx, const Scope& s, const std::string& target,
                  const ServerVoice& flags) {
  need(s, perm::MODERATE_MEMBERS);
  existing_member(s, target);
  check_act_on(s.access, s.user_id, target);
  // The hub keeps the mute and deafen flags across the member's joins and leaves and announces
  // them while the member is in voice.
  ctx.hub.set_server_voice(s.access.guild.id, target, flags.mute, flags.deafen);
}

std::vector<Ban> bans(Context& ctx, const Scope& s) {
  need(s, perm::BAN_MEMBERS);
  return ctx.store.guilds().bans_of(s.access.guild.id);
}

void ban(Context& ctx, const Scope& s, const std::string& target, const std::string& reason) {
  need(s, perm::BAN_MEMBERS);
  check_act_on(s.access, s.user_id, target);
  // Any existing account may be banned, member or not.
  if (!ctx.store.accounts().user_by_id(target)) throw Refusal(404, reason::user_not_found);
  const auto& guild_id = s.access.guild.id;
  // Taken from the scope's snapshot, read before the ban is stored. Removal is announced only for
  // a member.
  const bool was_member = perm::find_member(s.access, target) != nullptr;
  ctx.store.guilds().add_ban(Ban{guild_id, target, reason, s.user_id, now_ms()});
  if (was_member) announce_removal(ctx, guild_id, target, "ban");
}

void unban(Context& ctx, const Scope& s, const std::string& target) {
  need(s, perm::BAN_MEMBERS);
  if (!ctx.store.guilds().remove_ban(s.access.guild.id, target))
    throw Refusal(404, reason::ban_not_found);
}

std::vector<Invite> invites(Context& ctx, const Scope& s) {
  need(s, perm::MANAGE_CHANNELS);
  return ctx.store.guilds().invites_of(s.access.guild.id);
}

Invite create_invite(Context& ctx, const Scope& s, std::int64_t max_uses,
                     std::int64_t expires_in_s) {
  // Any member who can view the guild may invite. A max_uses of 0 means unlimited and an expiry of
  // 0 means never; the longest expiry is 31,536,000 seconds.
  need(s, perm::VIEW_CHANNEL);
  if (max_uses < 0 || max_uses > 100000) throw Refusal(400, reason::max_uses_range);
  if (expires_in_s < 0 || expires_in_s > 365LL * 24 * 3600)
    throw Refusal(400, reason::expires_in_range);
  const auto now = now_ms();
  Invite i;
  i.code = codes::new_invite_code();
  i.guild_id = s.access.guild.id;
  i.inviter_id = s.user_id;
  i.max_uses = static_cast<int>(max_uses);
  i.expires_at = expires_in_s == 0 ? 0 : now + expires_in_s * 1000;
  i.created_at = now;
  ctx.store.guilds().create_invite(i);
  return i;
}

InvitePreview preview_invite(Context& ctx, std::string_view code) {
  auto i = find_invite(ctx, code);
  const auto now = now_ms();
  // Refused when expires_at is set and has passed, or when max_uses is set and uses has reached
  // it.
  if (!i || (i->expires_at && i->expires_at <= now) || (i->max_uses && i->uses >= i->max_uses))
    throw invite_invalid();
  auto a = ctx.store.guilds().access(i->guild_id);
  if (!a) throw invite_invalid();
  return InvitePreview{std::move(*i), std::move(*a)};
}

GuildWithChannels join_by_invite(Context& ctx, const std::string& user_id, std::string_view code) {
  auto& store = ctx.store.guilds();
  auto i = find_invite(ctx, code);
  if (!i) throw invite_invalid();
  auto g = store.guild(i->guild_id);
  if (!g) throw invite_invalid();
  // The ban check comes before any use is counted.
  if (store.is_banned(g->id, user_id)) throw Refusal(403, reason::banned);
  auto u = ctx.store.accounts().user_by_id(user_id);
  // When the account is not found, the guest rule is skipped.
  if (u && u->is_guest && !g->allow_guests) throw Refusal(403, reason::guests_not_allowed);
  // An existing member joining again uses up nothing and triggers no announcement.
  if (!store.member(g->id, user_id)) {
    // The store counts the use and refuses an invite that has run out or expired.
    if (!store.use_invite(i->code, now_ms())) throw invite_invalid();
    if (store.add_member(g->id, user_id, now_ms())) {
      ctx.hub.member_added(g->id, user_id);
      ctx.hub.to_guild(g->id, "GUILD_MEMBER_ADD",
                       object{{"guild_id", g->id}, {"user_id", user_id}});
    }
  }
  auto a = store.access(g->id);
  // The joiner gets only the channels it may view.
  return {std::move(*g), a ? visible_channels(*a, user_id) : std::vector<Channel>{}};
}

void delete_invite(Context& ctx, const std::string& user_id, std::string_view code) {
  auto i = find_invite(ctx, code);
  if (!i) throw Refusal(404, reason::invite_not_found);
  const auto s = member_scope(ctx, user_id, i->guild_id);
  // The inviter may delete their own invite. Anyone else needs MANAGE_CHANNELS.
  if (i->inviter_id != user_id) need(s, perm::MANAGE_CHANNELS);
  ctx.store.guilds().delete_invite(i->code);
}

void report_automod(Context& ctx, const Scope& s, const AutomodHit& hit) {
  need(s, perm::MODERATE_MEMBERS);
  if (!is_automod_rule(hit.rule)) throw Refusal(400, reason::automod_rule_unknown);
  const auto& channels = s.access.channels;
  // The channel and the reported user must both belong to this guild.
  if (std::none_of(channels.begin(), channels.end(),
                   [&](const Channel& c) { return c.id == hit.channel_id; }))
    throw Refusal(400, reason::channel_not_in_guild);
  if (!perm::find_member(s.access, hit.user_id)) throw Refusal(400, reason::user_not_in_guild);
  if (!tide::text::is_valid_utf8(hit.text)) throw Refusal(400, reason::text_encoding_invalid);
  ctx.store.guilds().add_moderation_report(ModerationReport{s.access.guild.id, hit.rule,
                                                            hit.channel_id, hit.user_id, s.user_id,
                                                            hit.text, hit.message_id, now_ms()});
}

void log_message_moderation(Context& ctx, const ChannelScope& cs, const MessageModeration& m) {
  const auto& s = cs.scope;
  const auto now = now_ms();
  if (m.action == "delete") {
    need(s, perm::MANAGE_MESSAGES, cs.channel.id);
  } else if (m.action == "pin" || m.action == "unpin") {
    // Pinning is allowed with PIN_MESSAGES. Without it the call falls back to MANAGE_MESSAGES,
    // which throws 403 when that is missing too.
    if (!perm::has(s.access, s.user_id, perm::PIN_MESSAGES, cs.channel.id, now))
      need(s, perm::MANAGE_MESSAGES, cs.channel.id);
  } else {
    throw Refusal(400, reason::mod_action_unknown);
  }
  // The rule is stored as "message_" followed by the action, with empty text.
  ctx.store.guilds().add_moderation_report(
      ModerationReport{s.access.guild.id, "message_" + m.action, cs.channel.id, m.author_id,
                       s.user_id, "", m.message_id, now});
}

std::vector<ModerationReport> moderation_reports(Context& ctx, const Scope& s) {
  need(s, perm::MODERATE_MEMBERS);
  // Returns at most 100 reports.
  return ctx.store.guilds().moderation_reports(s.access.guild.id, 100);
}

}  // namespace tide::svc::guilds
