/*
 * Decides which room an id names and whether a user may enter it, then tracks who sits in each
 * room and each user's voice state, queueing RTC, call and voice frames into an Outbox. check
 * comes first: its Check carries the kind, server and conversation that join and set_call_voice
 * copy into a new room. rooms_ maps each room id to its seated users, one connection per user;
 * joined_ maps each connection back to its rooms, and leave keeps the two in step. voice_ holds
 * one voice state per user, and every set_voice applies the server mute and deafen overrides from
 * server_voice_.
 */
#include "gateway/rooms.h"

#include <algorithm>
#include <array>
#include <limits>

#include "context.h"
#include "friends/operations.h"
#include "guilds/permissions.h"
#include "util/clock.h"
#include "wire/shapes.h"

namespace tide::svc::gateway {

using boost::json::array;
using boost::json::object;

namespace {

bool contains(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

std::string direct_of_call(const std::string& id) {
  // "call:abc" gives "abc"; any other id passes through unchanged.
  return id.rfind("call:", 0) == 0 ? id.substr(5) : id;
}

// Sets only the code and the text; kind keeps its default.
Rooms::Check refused(std::string code, std::string why) {
  Rooms::Check rc;
  rc.code = std::move(code);
  rc.error = std::move(why);
  return rc;
}

// A one-to-one conversation with a block between its two members has no call and no message
// room; groups are not affected.
bool closed_by_block(Context& ctx, const DirectChannel& d) {
  // Only a "dm" with exactly two members can be closed this way.
  return d.type == "dm" && d.member_ids.size() == 2 &&
         friends::blocked_between(ctx, d.member_ids[0], d.member_ids[1]);
}

}  // namespace

// The order of resolution matters. A "call:" prefix is tried first, then a server id, a
// conversation id and a server channel. So an id that names both a server and a conversation is
// taken as the server's mesh.
Rooms::Check Rooms::check(const std::string& user_id, const std::string& room_id) {
  Check rc;
  if (room_id.rfind("call:", 0) == 0) {
    // What follows the five-character prefix must name a conversation the user belongs to.
    auto d = ctx_.store.directs().direct(room_id.substr(5));
    if (!d || !contains(d->member_ids, user_id))
      return refused("not_member", "not a member of this conversation");
    if (closed_by_block(ctx_, *d)) return refused("blocked", "blocked");
    rc.kind = Kind::call;
    rc.direct_id = d->id;
    rc.direct_members = d->member_ids;
    return rc;
  }
  if (auto g = ctx_.store.guilds().guild(room_id)) {
    if (!ctx_.store.guilds().member(room_id, user_id))
      return refused("not_member", "not a member of this server");
    rc.kind = Kind::guild_mesh;
    rc.guild_id = room_id;
    return rc;
  }
  if (auto d = ctx_.store.directs().direct(room_id)) {
    if (!contains(d->member_ids, user_id))
      return refused("not_member", "not a member of this conversation");
    if (closed_by_block(ctx_, *d)) return refused("blocked", "blocked");
    rc.kind = Kind::direct_mesh;
    rc.direct_id = d->id;
    rc.direct_members = d->member_ids;
    return rc;
  }
  if (auto ch = ctx_.store.guilds().channel(room_id)) {
    auto a = access_.get(ch->guild_id);
    // A missing access record is treated the same as not being a member.
    const Member* m = a ? perm::find_member(*a, user_id) : nullptr;
    if (!m) return refused("not_member", "not a member of this server");
    if (ch->type != "voice") return refused("not_voice", "not a voice channel");
    const auto now = now_ms();
    if (!perm::has(*a, user_id, perm::CONNECT, ch->id, now)) {
      // Told apart so that the member learns when the time-out ends rather than that the right
      // is missing.
      const bool right_without_timeout =
          perm::has(*a, user_id, perm::CONNECT, ch->id, std::numeric_limits<std::int64_t>::max());
      if (m->timeout_until > now && right_without_timeout) {
        auto rc_out = refused("timed_out", "timed out");
        rc_out.timeout_until = m->timeout_until;
        return rc_out;
      }
      // Any other failure is reported as a missing right.
      return refused("no_connect", "no permission to connect");
    }
    rc.kind = Kind::voice;
    rc.guild_id = ch->guild_id;
    return rc;
  }
  return refused("unknown_room", "unknown room");
}

void Rooms::call_state(const Registry& reg, const std::string& room_id, const Room& room,
                       Outbox& out) const {
  array users;
  for (const auto& [u, c] : room.members) users.emplace_back(u);
  // CALL_STATE goes to every member of the conversation, seated or not. It carries the room id
  // without its prefix and the list of seated users.
  reg.to_users(room.direct_members,
               dispatch_frame("CALL_STATE",
                              object{{"channel_id", direct_of_call(room_id)}, {"users", users}}),
               out);
}

// Only voice rooms have a seat limit, and a user who already holds a seat is never refused as
// full.
bool Rooms::full(const std::string& room_id, const std::string& user_id) const {
  auto ri = rooms_.find(room_id);
  if (ri == rooms_.end() || !ri->second.voice) return false;
  return ri->second.members.count(user_id) == 0 && ri->second.members.size() >= kVoiceSeats;
}

void Rooms::join(const Registry& reg, const Registry::Entry& who, const std::string& room_id,
                 const Check& rc, Outbox& out) {
  // Calls count as voice, so the one-voice-room rule below covers them too.
  const bool voice = rc.kind == Kind::voice || rc.kind == Kind::call;
  if (voice) {
    // A connection sits in at most one voice room, so it leaves the others first. The set is
    // copied because leave edits joined_ during the loop.
    for (const auto& other : std::set<std::string>(joined_[who.conn.get()])) {
      auto ri = rooms_.find(other);
      if (other != room_id && ri != rooms_.end() && ri->second.voice) leave(reg, who, other, out);
    }
  }
  auto [ri, created] = rooms_.try_emplace(room_id);
  Room& room = ri->second;
  // Only a new room takes its server, conversation and kind from the Check; an existing room keeps
  // what it was created with.
  if (created) {
    room.guild_id = rc.guild_id;
    room.direct_id = rc.direct_id;
    room.voice = voice;
    room.call = rc.kind == Kind::call;
    room.direct_members = rc.direct_members;
  }
  // Read before the seat is filled, so a call rings only for its first member.
  const bool was_empty = room.members.empty();
  // One seat per user. If the user already sits here through another connection, that connection
  // drops the room from its joined_ set and the new connection takes the seat; the old one is sent
  // no RTC_PEER_LEFT.
  if (auto prev = room.members.find(who.user_id);
      prev != room.members.end() && prev->second != who.conn) {
    if (auto pj = joined_.find(prev->second.get()); pj != joined_.end()) pj->second.erase(room_id);
  }
  room.members[who.user_id] = who.conn;
  joined_[who.conn.get()].insert(room_id);
  array peers;
  for (const auto& [u, conn] : room.members)
    if (u != who.user_id) peers.emplace_back(u);
  // The joiner gets the list of everyone else in the room; each of the others gets the one shared
  // RTC_PEER_JOINED frame.
  out.add(who.conn, dispatch_frame("RTC_PEERS", object{{"channel_id", room_id}, {"peers", peers}}));
  auto joined =
      dispatch_frame("RTC_PEER_JOINED", object{{"channel_id", room_id}, {"user_id", who.user_id}});
  for (const auto& [u, conn] : room.members)
    if (u != who.user_id) out.add(conn, joined);
  if (room.call) {
    // The ring goes to the conversation's members except the caller.
    if (was_empty)
      reg.to_users(room.direct_members,
                   dispatch_frame("CALL_RING",
                                  object{{"channel_id", room.direct_id}, {"user_id", who.user_id}}),
                   out, who.user_id);
    call_state(reg, room_id, room, out);
  }
}

void Rooms::leave(const Registry& reg, const Registry::Entry& who, const std::string& room_id,
                  Outbox& out) {
  // The connection drops the room from its set even when it no longer holds the seat.
  if (auto j = joined_.find(who.conn.get()); j != joined_.end()) {
    j->second.erase(room_id);
    if (j->second.empty()) joined_.erase(j);
  }
  auto ri = rooms_.find(room_id);
  if (ri == rooms_.end()) return;
  Room& room = ri->second;
  auto mi = room.members.find(who.user_id);
  // A seat taken over by another connection of the same user stays, so a stale connection leaving
  // never evicts the newer one.
  if (mi == room.members.end() || mi->second != who.conn) return;
  room.members.erase(mi);
  auto left =
      dispatch_frame("RTC_PEER_LEFT", object{{"channel_id", room_id}, {"user_id", who.user_id}});
  for (const auto& [u, conn] : room.members) out.add(conn, left);
  // Sent before an emptied room is erased, so the conversation gets an empty users list when the
  // last member leaves.
  if (room.call) call_state(reg, room_id, room, out);
  if (room.members.empty()) rooms_.erase(ri);
}

void Rooms::leave_all(const Registry& reg, const Registry::Entry& who, Outbox& out) {
  auto j = joined_.find(who.conn.get());
  if (j == joined_.end()) return;
  // Iterates over a copy because each leave removes the room from joined_.
  for (const auto& room : std::set<std::string>(j->second)) leave(reg, who, room, out);
  joined_.erase(who.conn.get());
}

void Rooms::leave_guild(const Registry& reg, const std::string& user_id,
                        const std::string& guild_id, Outbox& out) {
  // Every connection of the user leaves the server's rooms; connections that are unregistered or
  // in no room are skipped.
  for (const auto& c : reg.conns_of(user_id)) {
    const auto* who = reg.find(c.get());
    auto j = joined_.find(c.get());
    if (!who || j == joined_.end()) continue;
    for (const auto& room : std::set<std::string>(j->second)) {
      auto ri = rooms_.find(room);
      if (ri != rooms_.end() && ri->second.guild_id == guild_id) leave(reg, *who, room, out);
    }
  }
  // The voice state is cleared only if it belongs to that server, and then the server's mute and
  // deafen for the user are dropped.
  if (auto vi = voice_.find(user_id); vi != voice_.end() && vi->second.guild_id == guild_id)
    set_voice(reg, user_id, nullptr, out);
  server_voice_.erase({guild_id, user_id});
}

void Rooms::set_server_voice(const Registry& reg, const std::string& guild_id,
                             const std::string& user_id, bool mute, bool deafen, Outbox& out) {
  // Only active overrides are stored: both flags false erases the entry.
  if (mute || deafen)
    server_voice_[{guild_id, user_id}] = ServerVoice{mute, deafen};
  else
    server_voice_.erase({guild_id, user_id});
  auto vi = voice_.find(user_id);
  // A user who is not in voice in that server keeps the override for its next set_voice.
  if (vi == voice_.end() || vi->second.guild_id != guild_id) return;
  // A copy, since set_voice overwrites the user's voice_ entry from *next. Applying the same state
  // again picks up the new flags and broadcasts them.
  const VoiceState same = vi->second;
  set_voice(reg, user_id, &same, out);
}

void Rooms::close_channel(const Registry& reg, const std::string& channel_id, Outbox& out) {
  if (auto ri = rooms_.find(channel_id); ri != rooms_.end()) {
    std::vector<std::shared_ptr<Conn>> seats;
    // Seats are collected first because leave erases members, and can erase the room, which the
    // loop would still be reading.
    for (const auto& [u, conn] : ri->second.members) seats.push_back(conn);
    for (const auto& conn : seats)
      if (const auto* who = reg.find(conn.get())) leave(reg, *who, channel_id, out);
  }
  std::vector<std::string> gone;
  // Collected first for the same reason: set_voice erases from voice_.
  for (const auto& [u, s] : voice_)
    if (s.channel_id == channel_id) gone.push_back(u);
  for (const auto& u : gone) set_voice(reg, u, nullptr, out);
}

void Rooms::leave_direct(const Registry& reg, const std::string& user_id,
                         const std::string& direct_id, Outbox& out) {
  for (const auto& c : reg.conns_of(user_id)) {
    const auto* who = reg.find(c.get());
    auto j = joined_.find(c.get());
    if (!who || j == joined_.end()) continue;
    for (const auto& room : std::set<std::string>(j->second)) {
      auto ri = rooms_.find(room);
      if (ri != rooms_.end() && ri->second.direct_id == direct_id) leave(reg, *who, room, out);
    }
  }
  // Cleared only when the voice state is this conversation's call, whose channel is "call:" +
  // direct_id.
  if (auto vi = voice_.find(user_id);
      vi != voice_.end() && vi->second.channel_id == "call:" + direct_id)
    set_voice(reg, user_id, nullptr, out);
}

// Returns the target's connection only when the sender sits in the room through this very
// connection and the target sits there too. A user never gets itself, and every other case returns
// null.
std::shared_ptr<Conn> Rooms::peer(Conn* from, const std::string& from_user,
                                  const std::string& room_id, const std::string& to) const {
  auto ri = rooms_.find(room_id);
  if (ri == rooms_.end() || to == from_user) return nullptr;
  auto self = ri->second.members.find(from_user);
  auto other = ri->second.members.find(to);
  if (self == ri->second.members.end() || self->second.get() != from ||
      other == ri->second.members.end())
    return nullptr;
  return other->second;
}

void Rooms::set_voice(const Registry& reg, const std::string& user_id, const VoiceState* next,
                      Outbox& out) {
  // Both stay empty when the user had no voice state, so the loops below skip the previous side.
  std::string prev_channel, prev_guild;
  if (auto it = voice_.find(user_id); it != voice_.end()) {
    prev_channel = it->second.channel_id;
    prev_guild = it->second.guild_id;
  }
  if (next) {
    // The caller's server flags are ignored: they are reset, then taken from server_voice_, and
    // only for a state inside a server.
    VoiceState& s = voice_[user_id] = *next;
    s.server_muted = s.server_deafened = false;
    if (auto f = server_voice_.find({next->guild_id, user_id});
        !next->guild_id.empty() && f != server_voice_.end()) {
      s.server_muted = f->second.mute;
      s.server_deafened = f->second.deafen;
    }
    // Repointed at the stored copy so the frame shows the flags actually applied.
    next = &s;
  } else {
    voice_.erase(user_id);
  }
  // When the user leaves voice, the frame names the server it left.
  const std::string guild = next ? next->guild_id : prev_guild;
  auto frame = dispatch_frame("VOICE_STATE", wire::voice_state(user_id, next, prev_channel, guild));
  std::unordered_set<std::string> to;
  // Online members of both the old and the new server hear it, so a move from a channel in server
  // A to one in server B reaches both. Unlike presence, no fan-out limit applies.
  for (const std::string* g :
       std::array<const std::string*, 2>{&prev_guild, next ? &next->guild_id : nullptr}) {
    if (!g || g->empty()) continue;
    if (const auto* members = reg.online_members(*g)) to.insert(members->begin(), members->end());
  }
  // Direct calls: the conversation's members hear it.
  for (const std::string* ch :
       std::array<const std::string*, 2>{&prev_channel, next ? &next->channel_id : nullptr}) {
    // Only call channels are looked up here, and the call room must still exist for its members to
    // be found.
    if (!ch || ch->rfind("call:", 0) != 0) continue;
    auto ri = rooms_.find(*ch);
    if (ri != rooms_.end())
      to.insert(ri->second.direct_members.begin(), ri->second.direct_members.end());
  }
  // The user's own sessions always hear it.
  to.insert(user_id);
  reg.to_users(to, frame, out);
}

void Rooms::set_call_voice(const Registry& reg, const std::string& user_id, const Check& rc,
                           const VoiceState& next, Outbox& out) {
  // operator[] creates the room when it is missing, so the conversation's members are known before
  // set_voice looks them up.
  auto& room = rooms_[next.channel_id];
  // Filled only when no one is seated, so a running call keeps its fields.
  if (room.members.empty()) {
    room.call = room.voice = true;
    room.direct_id = rc.direct_id;
    room.direct_members = rc.direct_members;
  }
  set_voice(reg, user_id, &next, out);
  auto ri = rooms_.find(next.channel_id);
  // If nobody is seated after the update, the room existed only for the broadcast and is removed.
  if (ri != rooms_.end() && ri->second.members.empty()) rooms_.erase(ri);
}

// True when anyone other than user_id sits in the conversation's call; the user alone counts as no
// call.
bool Rooms::call_active(const std::string& direct_id, const std::string& user_id) const {
  auto ri = rooms_.find("call:" + direct_id);
  if (ri == rooms_.end()) return false;
  for (const auto& [u, conn] : ri->second.members)
    if (u != user_id) return true;
  return false;
}

// Sends a connection the CALL_STATE of every running call in the user's conversations; rooms with
// no one seated are skipped.
void Rooms::call_sync(const Registry::Entry& who, Outbox& out) const {
  for (const auto& [id, room] : rooms_) {
    if (!room.call || !contains(room.direct_members, who.user_id) || room.members.empty()) continue;
    array users;
    for (const auto& [u, conn] : room.members) users.emplace_back(u);
    out.add(who.conn,
            dispatch_frame("CALL_STATE", object{{"channel_id", room.direct_id}, {"users", users}}));
  }
}

void Rooms::recheck(const Registry& reg, const std::string& guild_id, const GuildAccess& a,
                    std::int64_t now, Outbox& out) {
  // Collected first because leave changes rooms_, which would still be under iteration.
  std::vector<std::pair<std::shared_ptr<Conn>, std::string>> out_of_room;
  for (const auto& [room_id, room] : rooms_) {
    if (room.guild_id != guild_id || !room.voice) continue;
    for (const auto& [u, conn] : room.members)
      if (!perm::has(a, u, perm::CONNECT, room_id, now)) out_of_room.emplace_back(conn, room_id);
  }
  for (const auto& [conn, room_id] : out_of_room)
    if (const auto* who = reg.find(conn.get())) leave(reg, *who, room_id, out);
  // Voice states are checked separately because a user can hold one without sitting in any room.
  std::vector<std::string> lost;
  for (const auto& [u, s] : voice_)
    if (s.guild_id == guild_id && !perm::has(a, u, perm::CONNECT, s.channel_id, now))
      lost.push_back(u);
  for (const auto& u : lost) set_voice(reg, u, nullptr, out);
}

// Returns every voice state whose server is in the list, each with no previous channel.
array Rooms::voice_states_of(const std::vector<std::string>& guild_ids) const {
  array out;
  for (const auto& [u, s] : voice_)
    if (contains(guild_ids, s.guild_id)) out.push_back(wire::voice_state(u, &s, {}, s.guild_id));
  return out;
}

}  // namespace tide::svc::gateway
