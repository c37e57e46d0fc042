// The dispatches clients send (op 0): one entry per event, its payload decoded in full before the
// body runs. Events not listed here are not relayed by this service.
#include <algorithm>

#include "context.h"
#include "gateway/hub.h"
#include "guilds/permissions.h"
#include "util/clock.h"

namespace tide::svc::gateway {

using boost::json::object;

namespace {

// Copies the members other than `me`, in order.
std::vector<std::string> others(const std::vector<std::string>& members, const std::string& me) {
  std::vector<std::string> out;
  for (const auto& m : members)
    if (m != me) out.push_back(m);
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

// Each entry decodes its payload at once and returns a body that holds only the decoded values and
// runs later with the caller. A payload the decoder refuses therefore never reaches a body.
void Hub::register_client_events() {
  events_.add("RTC_JOIN", [this](const Payload& p) -> EventBody {
    auto room = p.id("channel_id");
    return [this, room](const Caller& c) { rtc_join(c, room); };
  });
  events_.add("RTC_LEAVE", [this](const Payload& p) -> EventBody {
    auto room = p.id("channel_id");
    return [this, room](const Caller& c) { rtc_leave(c, room); };
  });
  events_.add("RTC_SIGNAL", [this](const Payload& p) -> EventBody {
    auto room = p.id("channel_id");
    auto to = p.id("to", 64);
    auto kind = p.word("kind", {"offer", "answer", "ice", "reset"});
    const auto& data = p.value("data");
    if (!data.is_object() && !data.is_null()) p.fail_invalid("data", "expected a map or null");
    // "from" starts as null; rtc_signal fills in the sender's id, so a client cannot choose it.
    object payload{{"channel_id", room}, {"from", nullptr}, {"kind", kind}, {"data", data}};
    return [this, room, to, payload](const Caller& c) {
      rtc_signal(c, room, to, "RTC_SIGNAL", payload);
    };
  });
  events_.add("RTC_RELAY", [this](const Payload& p) -> EventBody {
    auto room = p.id("channel_id");
    auto to = p.id("to", 64);
    // Unlike RTC_SIGNAL, data is passed on as any JSON value, and it arrives as RTC_RELAYED.
    object payload{{"channel_id", room}, {"from", nullptr}, {"data", p.value("data")}};
    return [this, room, to, payload](const Caller& c) {
      rtc_signal(c, room, to, "RTC_RELAYED", payload);
    };
  });
  events_.add("VOICE_STATE_UPDATE", [this](const Payload& p) -> EventBody {
    // No channel (absent or null) leaves voice.
    auto room = p.id_or_null("channel_id");
    // The two empty fields are guild and channel, which voice_state_update fills in from the room
    // check.
    VoiceState flags{
        {}, {}, p.flag("muted"), p.flag("deafened"), p.flag("streaming"), p.flag("camera")};
    return [this, room, flags](const Caller& c) { voice_state_update(c, room, flags); };
  });
  events_.add("TYPING_START", [this](const Payload& p) -> EventBody {
    auto channel = p.id("channel_id");
    return [this, channel](const Caller& c) { typing_start(c, channel); };
  });
  events_.add("CALL_SYNC", [this](const Payload&) -> EventBody {
    return [this](const Caller& c) { call_sync(c); };
  });
  events_.add("CALL_DECLINE", [this](const Payload& p) -> EventBody {
    auto channel = p.id("channel_id");
    // "busy": the user's client declined for it because another call is on.
    const auto reason = p.id_or_null("reason", 16);
    // Allowed: absent or null, "declined" or "busy". Only "busy" sets the flag.
    if (reason && *reason != "busy" && *reason != "declined")
      p.fail_invalid("reason", "expected declined or busy");
    const bool busy = reason == "busy";
    return [this, channel, busy](const Caller& c) { call_decline(c, channel, busy); };
  });
}

void Hub::rtc_join(const Caller& c, const std::string& room_id) {
  // The room check runs before the lock is taken; the full check and the join happen under it.
  auto rc = rooms_.check(c.user_id, room_id);
  std::shared_ptr<Conn> refused_conn;
  locked([&](Outbox& out) {
    const auto* who = registry_.find(c.conn);
    // A connection already gone from the registry gets neither a join nor a refusal.
    if (!who) return;
    // A full room turns an allowed join into a refusal with code "full".
    if (rc.kind != Rooms::Kind::none && rooms_.full(room_id, c.user_id)) {
      rc.kind = Rooms::Kind::none;
      rc.code = "full";
      rc.error = "the room is full";
    }
    if (rc.kind == Rooms::Kind::none)
      refused_conn = who->conn;
    else
      rooms_.join(registry_, *who, room_id, rc, out);
  });
  // The refusal is sent after the lock is released.
  if (!refused_conn) return;
  // Refusals are reported without closing: the client may be in a stale room.
  object d{{"channel_id", room_id}, {"code", rc.code}, {"reason", rc.error}};
  if (rc.timeout_until > 0) d["timeout_until"] = iso_time(rc.timeout_until);
  refused_conn->send(dispatch_frame("RTC_JOIN_DENIED", d));
}

void Hub::rtc_leave(const Caller& c, const std::string& room_id) {
  locked([&](Outbox& out) {
    if (const auto* who = registry_.find(c.conn)) rooms_.leave(registry_, *who, room_id, out);
  });
}

void Hub::rtc_signal(const Caller& c, const std::string& room_id, const std::string& to,
                     std::string_view event, object payload) {
  std::shared_ptr<Conn> target;
  {
    std::lock_guard l(m_);
    // The peer is looked up under the lock and sent to outside it; an unknown peer drops the
    // signal silently.
    target = rooms_.peer(c.conn, c.user_id, room_id, to);
  }
  if (!target) return;
  payload["from"] = c.user_id;
  target->send(dispatch_frame(event, payload));
}

void Hub::voice_state_update(const Caller& c, const std::optional<std::string>& room_id,
                             const VoiceState& flags) {
  // No channel leaves voice, and only if the user is in voice.
  if (!room_id) {
    locked([&](Outbox& out) {
      if (rooms_.in_voice(c.user_id)) rooms_.set_voice(registry_, c.user_id, nullptr, out);
    });
    return;
  }
  const auto rc = rooms_.check(c.user_id, *room_id);
  // Rooms that are neither voice nor call are ignored without a reply.
  if (rc.kind != Rooms::Kind::voice && rc.kind != Rooms::Kind::call) return;
  VoiceState s = flags;
  s.guild_id = rc.guild_id;
  s.channel_id = *room_id;
  locked([&](Outbox& out) {
    if (rc.kind == Rooms::Kind::call)
      rooms_.set_call_voice(registry_, c.user_id, rc, s, out);
    else
      rooms_.set_voice(registry_, c.user_id, &s, out);
  });
}

// Server channels need view and send for the sender, and go to every other member who can view the
// channel. Otherwise the id is tried as a direct conversation the sender is in, whose room check
// must not be none. Any other id is ignored.
void Hub::typing_start(const Caller& c, const std::string& channel_id) {
  if (auto ch = ctx_.store.guilds().channel(channel_id)) {
    auto a = access(ch->guild_id);
    if (!a) return;
    const auto now = now_ms();
    if (!perm::has(*a, c.user_id, perm::VIEW_CHANNEL | perm::SEND_MESSAGES, ch->id, now)) return;
    std::vector<std::string> to;
    for (const auto& m : a->members)
      if (m.user_id != c.user_id && (perm::channel_of(*a, m, ch->id, now) & perm::VIEW_CHANNEL))
        to.push_back(m.user_id);
    to_users(to, "TYPING_START",
             object{{"channel_id", ch->id},
                    {"guild_id", ch->guild_id},
                    {"user_id", c.user_id},
                    {"timestamp", now}});
    return;
  }
  if (auto dm = ctx_.store.directs().direct(channel_id);
      dm && contains(dm->member_ids, c.user_id)) {
    if (rooms_.check(c.user_id, dm->id).kind == Rooms::Kind::none) return;
    to_users(others(dm->member_ids, c.user_id), "TYPING_START",
             object{{"channel_id", dm->id}, {"user_id", c.user_id}, {"timestamp", now_ms()}});
  }
}

// The rooms part answers, through the outbox, only for a connection still registered.
void Hub::call_sync(const Caller& c) {
  locked([&](Outbox& out) {
    if (const auto* who = registry_.find(c.conn)) rooms_.call_sync(*who, out);
  });
}

void Hub::call_decline(const Caller& c, const std::string& channel_id, bool busy) {
  // A "call:" prefix is stripped, so "call:abc" names conversation "abc".
  const std::string direct = channel_id.rfind("call:", 0) == 0 ? channel_id.substr(5) : channel_id;
  auto dm = ctx_.store.directs().direct(direct);
  if (!dm || !contains(dm->member_ids, c.user_id)) return;
  // Only a call that rings can be declined: anything else would let a member put made-up
  // notices on the others' screens.
  bool ringing = false;
  {
    std::lock_guard l(m_);
    ringing = rooms_.call_active(direct, c.user_id);
  }
  if (!ringing) return;
  object d{{"channel_id", dm->id}, {"user_id", c.user_id}};
  // Without busy, no reason is sent.
  if (busy) d["reason"] = "busy";
  to_users(others(dm->member_ids, c.user_id), "CALL_DECLINED", d);
}

}  // namespace tide::svc::gateway
