#include "gateway/hub.h"

#include <algorithm>
#include <array>

#include "context.h"
#include "guilds/permissions.h"
#include "util/clock.h"
#include "wire/shapes.h"

namespace tide::svc::gateway {

using boost::json::array;
using boost::json::object;

namespace {
// Above this many online members a server's presence changes are not pushed: clients read the
// member list instead, so one connect does not become thousands of frames.
constexpr std::size_t kPresenceFanoutLimit = 1000;

bool contains(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

std::optional<std::string> str(const object& d, std::string_view key, std::size_t max) {
  const auto* v = d.if_contains(key);
  if (!v || !v->is_string() || v->get_string().empty() || v->get_string().size() > max)
    return std::nullopt;
  return std::string(v->get_string());
}

std::string direct_of_call(const std::string& id) {
  return id.rfind("call:", 0) == 0 ? id.substr(5) : id;
}
}  // namespace

std::shared_ptr<const std::string> dispatch_frame(std::string_view t, const boost::json::value& d) {
  object f{{"op", 0}, {"t", t}, {"d", d}};
  return std::make_shared<const std::string>(boost::json::serialize(f));
}

Hub::Hub(Context& ctx) : ctx_(ctx) {}

std::shared_ptr<const GuildAccess> Hub::access(const std::string& guild_id) {
  constexpr std::int64_t kMaxAgeMs = 5000;
  const auto now = now_ms();
  std::uint64_t gen = 0;
  {
    std::lock_guard l(cache_m_);
    auto it = cache_.find(guild_id);
    if (it != cache_.end() && now - it->second.loaded_at < kMaxAgeMs) return it->second.access;
    gen = cache_gen_[guild_id];
  }
  auto a = ctx_.store.guilds().access(guild_id);
  if (!a) return nullptr;
  auto shared = std::make_shared<const GuildAccess>(std::move(*a));
  std::lock_guard l(cache_m_);
  // A change that landed while loading makes this copy stale: hand it out once, keep nothing.
  if (cache_gen_[guild_id] == gen) cache_[guild_id] = CachedAccess{shared, now};
  if (cache_.size() > 10000) cache_.clear();
  return shared;
}

void Hub::invalidate(const std::string& guild_id) {
  std::lock_guard l(cache_m_);
  cache_.erase(guild_id);
  ++cache_gen_[guild_id];
}

void Hub::to_users_locked(const std::vector<std::string>& users, const std::string& skip,
                          const std::shared_ptr<const std::string>& frame, Outbox& out) {
  for (const auto& u : users) {
    if (u == skip) continue;
    auto it = by_user_.find(u);
    if (it == by_user_.end()) continue;
    for (Conn* c : it->second) out.add(records_[c].conn, frame);
  }
}

std::unordered_set<std::string> Hub::audience_locked(const std::vector<std::string>& guild_ids,
                                                     const std::vector<std::string>& peers) {
  std::unordered_set<std::string> to;
  for (const auto& g : guild_ids) {
    auto it = guild_online_.find(g);
    if (it == guild_online_.end() || it->second.size() > kPresenceFanoutLimit) continue;
    to.insert(it->second.begin(), it->second.end());
  }
  to.insert(peers.begin(), peers.end());
  return to;
}

std::unordered_set<std::string> Hub::audience_locked(const std::string& user_id) {
  static const std::vector<std::string> none;
  auto gs = user_guilds_.find(user_id);
  auto ps = user_peers_.find(user_id);
  auto to = audience_locked(gs == user_guilds_.end() ? none : gs->second,
                            ps == user_peers_.end() ? none : ps->second);
  to.erase(user_id);
  return to;
}

void Hub::presence_locked(const std::string& user_id, std::string_view status, Outbox& out) {
  const auto to = audience_locked(user_id);
  auto frame = dispatch_frame("PRESENCE_UPDATE", object{{"user_id", user_id}, {"status", status}});
  to_users_locked(std::vector<std::string>(to.begin(), to.end()), {}, frame, out);
}

void Hub::attach(const std::shared_ptr<Conn>& c, const std::string& user_id,
                 const std::string& session_id, const std::vector<std::string>& guild_ids,
                 const std::vector<std::string>& direct_partners) {
  Outbox out;
  {
    std::lock_guard l(m_);
    records_[c.get()] = Record{c, user_id, session_id, {}};
    auto& conns = by_user_[user_id];
    conns.push_back(c.get());
    user_guilds_[user_id] = guild_ids;
    user_peers_[user_id] = direct_partners;
    for (const auto& g : guild_ids) guild_online_[g].insert(user_id);
    if (conns.size() == 1) presence_locked(user_id, "online", out);
  }
  out.flush();
}

void Hub::detach(Conn* c) {
  Outbox out;
  {
    std::lock_guard l(m_);
    auto it = records_.find(c);
    if (it == records_.end()) return;
    Record& rec = it->second;
    const std::string user = rec.user_id;
    for (const auto& room : std::set<std::string>(rec.rooms)) leave_room_locked(rec, room, out);
    auto& conns = by_user_[user];
    conns.erase(std::remove(conns.begin(), conns.end(), c), conns.end());
    if (conns.empty()) {
      by_user_.erase(user);
      if (voice_.count(user)) set_voice_locked(user, nullptr, out);
      if (activities_.clear(user)) activity_locked(user, nullptr, out);
      presence_locked(user, "offline", out);
      for (const auto& g : user_guilds_[user]) {
        auto gi = guild_online_.find(g);
        if (gi == guild_online_.end()) continue;
        gi->second.erase(user);
        if (gi->second.empty()) guild_online_.erase(gi);
      }
      user_guilds_.erase(user);
      user_peers_.erase(user);
    }
    records_.erase(it);
  }
  out.flush();
}

Hub::RoomCheck Hub::check_room(const std::string& user_id, const std::string& room_id) {
  RoomCheck rc;
  if (room_id.rfind("call:", 0) == 0) {
    auto d = ctx_.store.directs().direct(room_id.substr(5));
    if (!d || !contains(d->member_ids, user_id)) {
      rc.error = "not a member of this conversation";
      return rc;
    }
    rc.kind = RoomKind::call;
    rc.direct_id = d->id;
    rc.direct_members = d->member_ids;
    return rc;
  }
  if (auto g = ctx_.store.guilds().guild(room_id)) {
    if (!ctx_.store.guilds().member(room_id, user_id)) {
      rc.error = "not a member of this server";
      return rc;
    }
    rc.kind = RoomKind::guild_mesh;
    rc.guild_id = room_id;
    return rc;
  }
  if (auto d = ctx_.store.directs().direct(room_id)) {
    if (!contains(d->member_ids, user_id)) {
      rc.error = "not a member of this conversation";
      return rc;
    }
    rc.kind = RoomKind::direct_mesh;
    rc.direct_id = d->id;
    rc.direct_members = d->member_ids;
    return rc;
  }
  if (auto ch = ctx_.store.guilds().channel(room_id)) {
    auto a = access(ch->guild_id);
    if (!a || !perm::find_member(*a, user_id)) {
      rc.error = "not a member of this server";
      return rc;
    }
    if (ch->type != "voice") {
      rc.error = "not a voice channel";
      return rc;
    }
    if (!perm::has(*a, user_id, perm::CONNECT, ch->id, now_ms())) {
      rc.error = "no permission to connect";
      return rc;
    }
    rc.kind = RoomKind::voice;
    rc.guild_id = ch->guild_id;
    return rc;
  }
  rc.error = "unknown room";
  return rc;
}

void Hub::call_state_locked(const std::string& room_id, const Room& room, Outbox& out) {
  array users;
  for (const auto& [u, c] : room.members) users.emplace_back(u);
  auto frame = dispatch_frame("CALL_STATE",
                              object{{"channel_id", direct_of_call(room_id)}, {"users", users}});
  to_users_locked(room.direct_members, {}, frame, out);
}

void Hub::join_room(Conn* c, const std::string& room_id, const RoomCheck& rc) {
  Outbox out;
  {
    std::lock_guard l(m_);
    auto it = records_.find(c);
    if (it == records_.end()) return;
    Record& rec = it->second;
    const bool voice = rc.kind == RoomKind::voice || rc.kind == RoomKind::call;
    // One voice room at a time per connection.
    if (voice) {
      for (const auto& other : std::set<std::string>(rec.rooms)) {
        auto ri = rooms_.find(other);
        if (other != room_id && ri != rooms_.end() && ri->second.voice)
          leave_room_locked(rec, other, out);
      }
    }
    auto [ri, created] = rooms_.try_emplace(room_id);
    Room& room = ri->second;
    if (created) {
      room.guild_id = rc.guild_id;
      room.direct_id = rc.direct_id;
      room.voice = voice;
      room.call = rc.kind == RoomKind::call;
      room.direct_members = rc.direct_members;
    }
    const bool was_empty = room.members.empty();
    // Another connection of the same user hands the seat over to this one.
    if (auto prev = room.members.find(rec.user_id);
        prev != room.members.end() && prev->second != c) {
      auto pr = records_.find(prev->second);
      if (pr != records_.end()) pr->second.rooms.erase(room_id);
    }
    room.members[rec.user_id] = c;
    rec.rooms.insert(room_id);
    array peers;
    for (const auto& [u, conn] : room.members)
      if (u != rec.user_id) peers.emplace_back(u);
    out.add(rec.conn,
            dispatch_frame("RTC_PEERS", object{{"channel_id", room_id}, {"peers", peers}}));
    auto joined = dispatch_frame("RTC_PEER_JOINED",
                                 object{{"channel_id", room_id}, {"user_id", rec.user_id}});
    for (const auto& [u, conn] : room.members)
      if (u != rec.user_id) out.add(records_[conn].conn, joined);
    if (room.call) {
      if (was_empty)
        to_users_locked(room.direct_members, rec.user_id,
                        dispatch_frame("CALL_RING", object{{"channel_id", room.direct_id},
                                                           {"user_id", rec.user_id}}),
                        out);
      call_state_locked(room_id, room, out);
    }
  }
  out.flush();
}

void Hub::leave_room_locked(Record& rec, const std::string& room_id, Outbox& out) {
  rec.rooms.erase(room_id);
  auto ri = rooms_.find(room_id);
  if (ri == rooms_.end()) return;
  Room& room = ri->second;
  auto mi = room.members.find(rec.user_id);
  if (mi == room.members.end() || mi->second != rec.conn.get()) return;
  room.members.erase(mi);
  auto left =
      dispatch_frame("RTC_PEER_LEFT", object{{"channel_id", room_id}, {"user_id", rec.user_id}});
  for (const auto& [u, conn] : room.members) out.add(records_[conn].conn, left);
  if (room.call) call_state_locked(room_id, room, out);
  if (room.members.empty()) rooms_.erase(ri);
}

void Hub::leave_room(Conn* c, const std::string& room_id) {
  Outbox out;
  {
    std::lock_guard l(m_);
    auto it = records_.find(c);
    if (it == records_.end()) return;
    leave_room_locked(it->second, room_id, out);
  }
  out.flush();
}

void Hub::set_voice_locked(const std::string& user_id, const VoiceState* next, Outbox& out) {
  std::string prev_channel, prev_guild;
  if (auto it = voice_.find(user_id); it != voice_.end()) {
    prev_channel = it->second.channel_id;
    prev_guild = it->second.guild_id;
  }
  if (next)
    voice_[user_id] = *next;
  else
    voice_.erase(user_id);
  const std::string guild = next ? next->guild_id : prev_guild;
  auto frame = dispatch_frame("VOICE_STATE", wire::voice_state(user_id, next, prev_channel, guild));
  std::unordered_set<std::string> to;
  for (const std::string* g :
       std::array<const std::string*, 2>{&prev_guild, next ? &next->guild_id : nullptr}) {
    if (!g || g->empty()) continue;
    auto gi = guild_online_.find(*g);
    if (gi != guild_online_.end()) to.insert(gi->second.begin(), gi->second.end());
  }
  // Direct calls: the conversation's members hear it.
  for (const std::string* ch :
       std::array<const std::string*, 2>{&prev_channel, next ? &next->channel_id : nullptr}) {
    if (!ch || ch->rfind("call:", 0) != 0) continue;
    auto ri = rooms_.find(*ch);
    if (ri != rooms_.end())
      to.insert(ri->second.direct_members.begin(), ri->second.direct_members.end());
  }
  to.insert(user_id);
  to_users_locked(std::vector<std::string>(to.begin(), to.end()), {}, frame, out);
}

void Hub::on_dispatch(Conn* c, std::string_view t, const object& d) {
  std::string user;
  {
    std::lock_guard l(m_);
    auto it = records_.find(c);
    if (it == records_.end()) return;
    user = it->second.user_id;
  }
  const auto room_id = str(d, "channel_id", 128);

  if (t == "RTC_JOIN") {
    if (!room_id) return;
    const auto rc = check_room(user, *room_id);
    if (rc.kind == RoomKind::none) {
      // Refusals are reported without closing: the client may be in a stale room.
      auto f = std::make_shared<const std::string>(boost::json::serialize(
          object{{"op", 0},
                 {"t", "RTC_JOIN_DENIED"},
                 {"d", object{{"channel_id", *room_id}, {"reason", rc.error}}}}));
      c->send(f);
      return;
    }
    join_room(c, *room_id, rc);
    return;
  }
  if (t == "RTC_LEAVE") {
    if (room_id) leave_room(c, *room_id);
    return;
  }
  if (t == "RTC_SIGNAL" || t == "RTC_RELAY") {
    const auto to = str(d, "to", 64);
    const auto* data = d.if_contains("data");
    if (!room_id || !to || !data) return;
    object payload{{"channel_id", *room_id}, {"from", user}};
    if (t == "RTC_SIGNAL") {
      const auto kind = str(d, "kind", 16);
      if (!kind || (*kind != "offer" && *kind != "answer" && *kind != "ice" && *kind != "reset"))
        return;
      if (!data->is_object() && !data->is_null()) return;
      payload["kind"] = *kind;
    }
    payload["data"] = *data;
    std::shared_ptr<Conn> target;
    {
      std::lock_guard l(m_);
      auto ri = rooms_.find(*room_id);
      // Only between two members of the same room, and only from the seat the sender holds.
      if (ri == rooms_.end()) return;
      auto self = ri->second.members.find(user);
      auto peer = ri->second.members.find(*to);
      if (self == ri->second.members.end() || self->second != c ||
          peer == ri->second.members.end() || *to == user)
        return;
      target = records_[peer->second].conn;
    }
    target->send(dispatch_frame(t == "RTC_SIGNAL" ? "RTC_SIGNAL" : "RTC_RELAYED", payload));
    return;
  }
  if (t == "VOICE_STATE_UPDATE") {
    const auto* ch = d.if_contains("channel_id");
    auto flag = [&](std::string_view k) {
      const auto* v = d.if_contains(k);
      return v && v->is_bool() && v->get_bool();
    };
    if (!ch || ch->is_null()) {
      Outbox out;
      {
        std::lock_guard l(m_);
        if (voice_.count(user)) set_voice_locked(user, nullptr, out);
      }
      out.flush();
      return;
    }
    if (!room_id) return;
    const auto rc = check_room(user, *room_id);
    if (rc.kind != RoomKind::voice && rc.kind != RoomKind::call) return;
    VoiceState s{rc.guild_id,      *room_id,          flag("muted"),
                 flag("deafened"), flag("streaming"), flag("camera")};
    Outbox out;
    {
      std::lock_guard l(m_);
      if (rc.kind == RoomKind::call) {
        // Make sure the call's audience is known even before anyone joined its room.
        auto& room = rooms_[*room_id];
        if (room.members.empty()) {
          room.call = room.voice = true;
          room.direct_id = rc.direct_id;
          room.direct_members = rc.direct_members;
        }
      }
      set_voice_locked(user, &s, out);
      if (rc.kind == RoomKind::call) {
        auto ri = rooms_.find(*room_id);
        if (ri != rooms_.end() && ri->second.members.empty()) rooms_.erase(ri);
      }
    }
    out.flush();
    return;
  }
  if (t == "TYPING_START") {
    if (!room_id) return;
    if (auto ch = ctx_.store.guilds().channel(*room_id)) {
      auto a = access(ch->guild_id);
      if (!a) return;
      const auto now = now_ms();
      if (!perm::has(*a, user, perm::VIEW_CHANNEL | perm::SEND_MESSAGES, ch->id, now)) return;
      std::vector<std::string> to;
      for (const auto& m : a->members)
        if (m.user_id != user && (perm::channel_of(*a, m, ch->id, now) & perm::VIEW_CHANNEL))
          to.push_back(m.user_id);
      to_users(to, "TYPING_START",
               object{{"channel_id", ch->id},
                      {"guild_id", ch->guild_id},
                      {"user_id", user},
                      {"timestamp", now}});
      return;
    }
    if (auto dm = ctx_.store.directs().direct(*room_id); dm && contains(dm->member_ids, user)) {
      std::vector<std::string> to;
      for (const auto& m : dm->member_ids)
        if (m != user) to.push_back(m);
      to_users(to, "TYPING_START",
               object{{"channel_id", dm->id}, {"user_id", user}, {"timestamp", now_ms()}});
    }
    return;
  }
  if (t == "CALL_SYNC") {
    Outbox out;
    {
      std::lock_guard l(m_);
      auto it = records_.find(c);
      if (it == records_.end()) return;
      for (const auto& [id, room] : rooms_) {
        if (!room.call || !contains(room.direct_members, user) || room.members.empty()) continue;
        array users;
        for (const auto& [u, conn] : room.members) users.emplace_back(u);
        out.add(it->second.conn, dispatch_frame("CALL_STATE", object{{"channel_id", room.direct_id},
                                                                     {"users", users}}));
      }
    }
    out.flush();
    return;
  }
  if (t == "CALL_DECLINE") {
    if (!room_id) return;
    auto dm = ctx_.store.directs().direct(direct_of_call(*room_id));
    if (!dm || !contains(dm->member_ids, user)) return;
    std::vector<std::string> to;
    for (const auto& m : dm->member_ids)
      if (m != user) to.push_back(m);
    to_users(to, "CALL_DECLINED", object{{"channel_id", dm->id}, {"user_id", user}});
    return;
  }
  // Other client events are not relayed by this service.
}

void Hub::to_user(const std::string& user_id, std::string_view t, const boost::json::value& d) {
  to_users({user_id}, t, d);
}

void Hub::to_users(const std::vector<std::string>& user_ids, std::string_view t,
                   const boost::json::value& d) {
  auto frame = dispatch_frame(t, d);
  Outbox out;
  {
    std::lock_guard l(m_);
    to_users_locked(user_ids, {}, frame, out);
  }
  out.flush();
}

void Hub::to_guild(const std::string& guild_id, std::string_view t, const boost::json::value& d) {
  auto frame = dispatch_frame(t, d);
  Outbox out;
  {
    std::lock_guard l(m_);
    auto gi = guild_online_.find(guild_id);
    if (gi == guild_online_.end()) return;
    out.items.reserve(gi->second.size());
    for (const auto& u : gi->second) {
      auto it = by_user_.find(u);
      if (it == by_user_.end()) continue;
      for (Conn* c : it->second) out.add(records_[c].conn, frame);
    }
  }
  out.flush();
}

void Hub::member_added(const std::string& guild_id, const std::string& user_id) {
  invalidate(guild_id);
  std::lock_guard l(m_);
  if (!by_user_.count(user_id)) return;
  auto& gs = user_guilds_[user_id];
  if (!contains(gs, guild_id)) gs.push_back(guild_id);
  guild_online_[guild_id].insert(user_id);
}

void Hub::unsubscribe_locked(const std::string& guild_id, const std::string& user_id, Outbox& out) {
  auto ui = by_user_.find(user_id);
  if (ui != by_user_.end()) {
    for (Conn* c : std::vector<Conn*>(ui->second)) {
      Record& rec = records_[c];
      for (const auto& room : std::set<std::string>(rec.rooms)) {
        auto ri = rooms_.find(room);
        if (ri != rooms_.end() && ri->second.guild_id == guild_id)
          leave_room_locked(rec, room, out);
      }
    }
  }
  if (auto vi = voice_.find(user_id); vi != voice_.end() && vi->second.guild_id == guild_id)
    set_voice_locked(user_id, nullptr, out);
  auto& gs = user_guilds_[user_id];
  gs.erase(std::remove(gs.begin(), gs.end(), guild_id), gs.end());
  if (auto gi = guild_online_.find(guild_id); gi != guild_online_.end()) {
    gi->second.erase(user_id);
    if (gi->second.empty()) guild_online_.erase(gi);
  }
}

void Hub::member_removed(const std::string& guild_id, const std::string& user_id) {
  invalidate(guild_id);
  Outbox out;
  {
    std::lock_guard l(m_);
    unsubscribe_locked(guild_id, user_id, out);
  }
  out.flush();
}

void Hub::guild_deleted(const std::string& guild_id, const boost::json::value& event) {
  invalidate(guild_id);
  auto frame = dispatch_frame("GUILD_DELETE", event);
  Outbox out;
  {
    std::lock_guard l(m_);
    auto gi = guild_online_.find(guild_id);
    if (gi != guild_online_.end()) {
      const std::vector<std::string> users(gi->second.begin(), gi->second.end());
      to_users_locked(users, {}, frame, out);
      for (const auto& u : users) unsubscribe_locked(guild_id, u, out);
    }
  }
  out.flush();
}

void Hub::recheck_voice(const std::string& guild_id) {
  invalidate(guild_id);
  auto a = access(guild_id);
  if (!a) return;
  const auto now = now_ms();
  Outbox out;
  {
    std::lock_guard l(m_);
    for (auto& [room_id, room] :
         std::vector<std::pair<std::string, Room>>(rooms_.begin(), rooms_.end())) {
      if (room.guild_id != guild_id || !room.voice) continue;
      for (const auto& [u, conn] : room.members) {
        if (perm::has(*a, u, perm::CONNECT, room_id, now)) continue;
        auto ri = records_.find(conn);
        if (ri != records_.end()) leave_room_locked(ri->second, room_id, out);
      }
    }
    std::vector<std::string> lost;
    for (const auto& [u, s] : voice_)
      if (s.guild_id == guild_id && !perm::has(*a, u, perm::CONNECT, s.channel_id, now))
        lost.push_back(u);
    for (const auto& u : lost) set_voice_locked(u, nullptr, out);
  }
  out.flush();
}

void Hub::revoke_sessions(const std::vector<std::string>& session_ids) {
  std::vector<std::shared_ptr<Conn>> victims;
  {
    std::lock_guard l(m_);
    for (const auto& [ptr, rec] : records_)
      if (contains(session_ids, rec.session_id)) victims.push_back(rec.conn);
  }
  for (auto& v : victims) v->fail(4005, "Session revoked");
}

array Hub::voice_states_of(const std::vector<std::string>& guild_ids) {
  std::lock_guard l(m_);
  array out;
  for (const auto& [u, s] : voice_)
    if (contains(guild_ids, s.guild_id)) out.push_back(wire::voice_state(u, &s, {}, s.guild_id));
  return out;
}

bool Hub::online(const std::string& user_id) {
  std::lock_guard l(m_);
  return by_user_.count(user_id) != 0;
}

std::size_t Hub::connection_count() {
  std::lock_guard l(m_);
  return records_.size();
}

}  // namespace tide::svc::gateway
