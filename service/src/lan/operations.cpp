/*
 * Carries out the LAN-room requests and the server-side clean-ups. Each request first resolves the
 * room or channel and checks the caller's rights through voice_channel or channel_scope, then
 * changes the room through the LAN store, and finally calls announce with the room as it was
 * before and after, so the change reaches everyone concerned. view turns a stored room into the
 * JSON clients receive. Slot and address numbers are chosen by the rules functions inside store
 * callbacks, so each choice is made against the room state the store holds at that moment.
 */
#include "lan/operations.h"

#include <algorithm>

#include "auth/tokens.h"
#include "gateway/hub.h"
#include "guilds/operations.h"
#include "guilds/permissions.h"
#include "guilds/rules.h"
#include "lan/rules.h"
#include "tide/text.h"
#include "util/clock.h"
#include "util/codes.h"
#include "util/refusal.h"

namespace tide::svc::lan {

using boost::json::array;
using boost::json::object;
using boost::json::value;

namespace {

// Longest room name, in characters, passed to clean_name.
constexpr std::size_t kNameChars = 64;

// The channel as the caller may use it: a voice channel of a server the caller is in, with the
// rights asked for in that channel.
guilds::ChannelScope voice_channel(Context& ctx, const std::string& user_id,
                                   const std::string& channel_id, std::uint64_t bits) {
  // A malformed id, a channel the caller cannot see and a missing channel all answer 404, so the
  // reply does not tell them apart.
  if (!codes::is_plain_id(channel_id)) throw Refusal(404, reason::channel_not_found);
  auto cs = guilds::channel_scope(ctx, user_id, channel_id);
  if (!perm::has(cs.scope.access, user_id, perm::VIEW_CHANNEL, channel_id, now_ms()))
    throw Refusal(404, reason::channel_not_found);
  // Only once visibility is confirmed is a non-voice channel reported as such, with 400.
  if (cs.channel.type != "voice") throw Refusal(400, reason::room_voice_only);
  guilds::need(cs.scope, bits, channel_id);
  return cs;
}

LanRoom existing(Context& ctx, const std::string& room_id) {
  if (!codes::is_plain_id(room_id)) throw Refusal(404, reason::room_not_found);
  auto r = ctx.store.lan().room(room_id);
  if (!r) throw Refusal(404, reason::room_not_found);
  return std::move(*r);
}

// Who sits in the channel's voice now.
std::vector<std::string> in_voice(Context& ctx, const std::string& guild_id,
                                  const std::string& channel_id) {
  std::vector<std::string> out;
  // Voice states are taken from the hub for the whole server and filtered to this channel; entries
  // lacking a string channel_id or user_id are skipped.
  for (const auto& v : ctx.hub.voice_states_of({guild_id})) {
    const auto& o = v.as_object();
    const auto* ch = o.if_contains("channel_id");
    const auto* user = o.if_contains("user_id");
    if (ch && user && ch->is_string() && user->is_string() && ch->as_string() == channel_id)
      out.emplace_back(user->as_string());
  }
  return out;
}

// To the members before and after the change and to the channel's voice.
void announce(Context& ctx, const LanRoom& room, const std::optional<LanRoom>& before,
              const std::optional<LanRoom>& after) {
  const auto& channel_id = room.channel_id;
  std::vector<std::string> audience = in_voice(ctx, room.guild_id, channel_id);
  // Members of both states are added, so someone who just left and someone who just joined both
  // hear of the change.
  for (const auto* r : {&before, &after})
    if (*r)
      for (const auto& m : (*r)->members) audience.push_back(m.user_id);
  // Sorting and unique drop duplicates, so a user who is both in voice and a member gets the event
  // once.
  std::sort(audience.begin(), audience.end());
  audience.erase(std::unique(audience.begin(), audience.end()), audience.end());
  // room is null when after is empty, which tells clients the room is gone.
  const object ev{{"channel_id", channel_id}, {"room", after ? value(view(ctx, *after)) : value()}};
  ctx.hub.to_users(audience, "LAN_UPDATE", ev);
}

}  // namespace

object view(Context& ctx, const LanRoom& room) {
  std::vector<std::string> ids;
  for (const auto& m : room.members) ids.push_back(m.user_id);
  // Names are resolved in one lookup; a member with no user record is shown by its user id, one
  // with an empty display name by its username.
  const auto users = ctx.store.accounts().users_by_ids(ids);
  array members;
  for (const auto& m : room.members) {
    std::string name = m.user_id;
    for (const auto& u : users)
      if (u.id == m.user_id) name = u.display_name.empty() ? u.username : u.display_name;
    members.push_back(object{{"user_id", m.user_id},
                             {"name", name},
                             {"ip", address_of(room.slot, m.host)},
                             {"public_key", m.public_key},
                             {"endpoint", m.endpoint.empty() ? value() : value(m.endpoint)}});
  }
  return object{{"id", room.id},
                {"name", room.name},
                {"subnet", subnet_of(room.slot)},
                {"listen_port", listen_port_of(room.slot)},
                {"creator_id", room.creator_id},
                {"channel_id", room.channel_id},
                {"members", std::move(members)}};
}

value room_of_channel(Context& ctx, const std::string& user_id, const std::string& channel_id) {
  // Only sight of the voice channel is needed to read its room.
  voice_channel(ctx, user_id, channel_id, perm::VIEW_CHANNEL);
  auto r = ctx.store.lan().room_of_channel(channel_id);
  return r ? value(view(ctx, *r)) : value();
}

std::pair<object, bool> create(Context& ctx, const std::string& user_id,
                               const std::string& channel_id,
                               const std::optional<std::string>& name) {
  const auto cs = voice_channel(ctx, user_id, channel_id, perm::VIEW_CHANNEL | perm::CONNECT);
  LanRoom draft;
  draft.id = auth::new_id();
  draft.channel_id = channel_id;
  draft.guild_id = cs.channel.guild_id;
  // A given name that is blank after trimming is ignored and the channel's own name is used
  // instead.
  draft.name = name && !tide::text::trim(*name).empty()
                   ? guilds::clean_name(name, kNameChars, "название комнаты")
                   : guilds::clean_name(cs.channel.name, kNameChars, "название комнаты");
  draft.creator_id = user_id;
  draft.created_at = now_ms();
  // The store hands the slots already in use to the callback, which picks the lowest free one in
  // 0..kSlots-1 or refuses with 503; made is false when the channel already had a room, and then
  // nothing is announced and that room is returned.
  auto [room, made] = ctx.store.lan().create_room(draft, [](const std::vector<int>& taken) {
    const auto slot = lowest_free(taken, 0, kSlots - 1);
    if (!slot) throw Refusal(503, reason::lan_subnets_exhausted);
    return *slot;
  });
  if (made) announce(ctx, room, std::nullopt, room);
  return {view(ctx, room), made};
}

Joined join(Context& ctx, const std::string& user_id, const std::string& room_id,
            const std::string& public_key, const std::optional<std::string>& endpoint) {
  const auto room = existing(ctx, room_id);
  voice_channel(ctx, user_id, room.channel_id, perm::VIEW_CHANNEL | perm::CONNECT);
  if (!valid_public_key(public_key)) throw Refusal(400, reason::lan_key_invalid);
  // A missing endpoint becomes "", which clean_endpoint accepts as no endpoint.
  const auto ep = clean_endpoint(endpoint.value_or(""));
  if (!ep) throw Refusal(400, reason::lan_endpoint_invalid);
  LanMember m{user_id, 0, public_key, *ep, now_ms()};
  std::optional<LanRoom> before;
  // before records the room as the store passed it to the callback, so the announcement reaches
  // the members the placement was decided against; a Problem from place leaves the callback as a
  // thrown Refusal.
  auto after = ctx.store.lan().join(room_id, m, [&](const LanRoom& current) {
    before = current;
    auto placed = place(current, user_id, public_key);
    if (const auto* p = std::get_if<Problem>(&placed)) throw Refusal(p->status, p->said);
    return std::get<int>(placed);
  });
  // No room after the join means it vanished between the first read and the store call.
  if (!after) throw Refusal(404, reason::room_not_found);
  std::string ip;
  // The caller's address is read back from the stored room, whether newly placed or kept from an
  // earlier join.
  for (const auto& mem : after->members)
    if (mem.user_id == user_id) ip = address_of(after->slot, mem.host);
  announce(ctx, *after, before, after);
  return Joined{view(ctx, *after), ip};
}

object leave(Context& ctx, const std::string& user_id, const std::string& room_id) {
  auto room = existing(ctx, room_id);
  // Anyone in the room may always leave it, whatever became of its rights since.
  const bool member = std::any_of(room.members.begin(), room.members.end(),
                                  [&](const LanMember& m) { return m.user_id == user_id; });
  // A non-member changes nothing: it only needs sight of the channel and gets the room as it
  // stands.
  if (!member) {
    voice_channel(ctx, user_id, room.channel_id, perm::VIEW_CHANNEL);
    return view(ctx, room);
  }
  ctx.store.lan().leave(room_id, user_id);
  // Re-read after leaving; when the room no longer exists the answer is an empty object and the
  // announcement carries null.
  auto after = ctx.store.lan().room(room_id);
  announce(ctx, room, room, after);
  return after ? view(ctx, *after) : object{};
}

void remove(Context& ctx, const std::string& user_id, const std::string& room_id) {
  const auto room = existing(ctx, room_id);
  const auto cs = guilds::channel_scope(ctx, user_id, room.channel_id);
  // The creator may always remove the room; anyone else needs MANAGE_CHANNELS in that channel.
  if (room.creator_id != user_id &&
      !perm::has(cs.scope.access, user_id, perm::MANAGE_CHANNELS, room.channel_id, now_ms()))
    throw Refusal(403, reason::room_delete_forbidden);
  // Only a deletion the store reports as done is announced.
  if (ctx.store.lan().delete_room(room_id)) announce(ctx, room, room, std::nullopt);
}

void member_gone(Context& ctx, const std::string& guild_id, const std::string& user_id) {
  // The store returns each room as it was before the user left; each is re-read so the
  // announcement carries its current state, or null.
  for (const auto& before : ctx.store.lan().leave_guild_rooms(guild_id, user_id))
    announce(ctx, before, before, ctx.store.lan().room(before.id));
}

void channel_gone(Context& ctx, const std::string& channel_id) {
  if (auto before = ctx.store.lan().delete_channel_room(channel_id))
    announce(ctx, *before, before, std::nullopt);
}

void guild_gone(Context& ctx, const std::string& guild_id) {
  // Rooms of a deleted server are dropped without any announcement.
  ctx.store.lan().delete_guild_rooms(guild_id);
}

}  // namespace tide::svc::lan
