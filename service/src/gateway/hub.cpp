/*
 * Implements the hub's operations over the registry, rooms, presence and access cache. Most
 * changes go through locked, which runs the change under m_ while frames collect in an Outbox,
 * then flushes them through the delivery after the lock is released; plain lookups just hold m_
 * for the read. Access-cache invalidation happens before the lock is taken. The dispatch table is
 * filled once in the constructor, and a dispatch resolves its caller under the lock but runs the
 * event after releasing it.
 */
#include "gateway/hub.h"

#include "context.h"
#include "guilds/permissions.h"
#include "util/clock.h"
#include "wire/shapes.h"

namespace tide::svc::gateway {

// Members initialise in declaration order, which puts access_ before rooms_, so rooms_ receives a
// constructed cache.
Hub::Hub(Context& ctx) : ctx_(ctx), access_(ctx), rooms_(ctx, access_) {
  register_client_events();
}

std::shared_ptr<const GuildAccess> Hub::access(const std::string& guild_id) {
  return access_.get(guild_id);
}

void Hub::invalidate(const std::string& guild_id) {
  access_.invalidate(guild_id);
}

void Hub::attach(const std::shared_ptr<Conn>& c, const std::string& user_id,
                 const std::string& session_id, const std::vector<std::string>& guild_ids,
                 const std::vector<std::string>& direct_partners) {
  locked([&](Outbox& out) {
    // Online is announced only when registry_.add returns true; when it returns false the registry
    // changes without any frame.
    if (registry_.add(c, user_id, session_id, guild_ids, direct_partners))
      Presence::announce(registry_, user_id, "online", out);
  });
}

void Hub::detach(Conn* c) {
  locked([&](Outbox& out) {
    const auto* found = registry_.find(c);
    if (!found) return;
    // The entry is copied because remove below may erase what found points at, while who is still
    // needed afterwards.
    const Registry::Entry who = *found;
    // Rooms are left for every closing connection; the remaining steps run only when remove
    // reports the user's last one.
    rooms_.leave_all(registry_, who, out);
    if (!registry_.remove(c)) return;
    // The user's last connection: its voice, activity and presence go, then its audience.
    if (rooms_.in_voice(who.user_id)) rooms_.set_voice(registry_, who.user_id, nullptr, out);
    presence_.clear_activity(registry_, who.user_id, out);
    // Dropping the chosen status means the next session starts out as online.
    statuses_.erase(who.user_id);
    Presence::announce(registry_, who.user_id, "offline", out);
    // The registry forgets the user only after the offline announcement has been queued.
    registry_.forget(who.user_id);
  });
}

std::optional<std::string> Hub::on_dispatch(Conn* c, std::string_view t,
                                            const boost::json::object& d) {
  // The user id is read under the lock but the event runs after it is released, so a body may call
  // hub methods that take m_ again without deadlocking on the non-recursive std::mutex.
  Caller caller{c, {}};
  {
    std::lock_guard l(m_);
    const auto* who = registry_.find(c);
    // A connection that has not been attached yet gets this text and runs nothing.
    if (!who) return std::string("not attached");
    caller.user_id = who->user_id;
  }
  return events_.dispatch(caller, t, d);
}

void Hub::to_user(const std::string& user_id, std::string_view t, const boost::json::value& d) {
  // The frame is built once, before the lock is taken, and the same frame goes to every recipient.
  auto frame = dispatch_frame(t, d);
  locked([&](Outbox& out) { registry_.to_user(user_id, frame, out); });
}

void Hub::to_users(const std::vector<std::string>& user_ids, std::string_view t,
                   const boost::json::value& d) {
  auto frame = dispatch_frame(t, d);
  locked([&](Outbox& out) { registry_.to_users(user_ids, frame, out); });
}

void Hub::to_guild(const std::string& guild_id, std::string_view t, const boost::json::value& d) {
  auto frame = dispatch_frame(t, d);
  locked([&](Outbox& out) { registry_.to_guild(guild_id, frame, out); });
}

void Hub::member_added(const std::string& guild_id, const std::string& user_id) {
  invalidate(guild_id);
  // A plain lock is enough because subscribing queues no frames.
  std::lock_guard l(m_);
  registry_.subscribe(guild_id, user_id);
}

void Hub::member_removed(const std::string& guild_id, const std::string& user_id) {
  invalidate(guild_id);
  // Leaving the rooms and unsubscribing share one lock, so no other hub call sees the user out of
  // the rooms but still subscribed.
  locked([&](Outbox& out) {
    rooms_.leave_guild(registry_, user_id, guild_id, out);
    registry_.unsubscribe(guild_id, user_id);
  });
}

void Hub::guild_deleted(const std::string& guild_id, const boost::json::value& event) {
  invalidate(guild_id);
  auto frame = dispatch_frame("GUILD_DELETE", event);
  locked([&](Outbox& out) {
    const auto* members = registry_.online_members(guild_id);
    // Nothing is sent when no member of the guild is online.
    if (!members) return;
    // The members are copied because unsubscribe changes that set during the loop; the delete
    // frame is queued for all of them before any leaves.
    const std::vector<std::string> users(members->begin(), members->end());
    registry_.to_users(users, frame, out);
    for (const auto& u : users) {
      rooms_.leave_guild(registry_, u, guild_id, out);
      registry_.unsubscribe(guild_id, u);
    }
  });
}

void Hub::channel_deleted(const std::string& guild_id, const std::string& channel_id) {
  invalidate(guild_id);
  locked([&](Outbox& out) { rooms_.close_channel(registry_, channel_id, out); });
}

void Hub::set_server_voice(const std::string& guild_id, const std::string& user_id, bool mute,
                           bool deafen) {
  locked([&](Outbox& out) {
    rooms_.set_server_voice(registry_, guild_id, user_id, mute, deafen, out);
  });
}

void Hub::recheck_voice(const std::string& guild_id) {
  invalidate(guild_id);
  // Called after the invalidate above, access reloads current rules; a guild without access data
  // is skipped. The time is read outside the lock.
  auto a = access(guild_id);
  if (!a) return;
  const auto now = now_ms();
  locked([&](Outbox& out) { rooms_.recheck(registry_, guild_id, *a, now, out); });
}

void Hub::befriended(const std::string& a, const std::string& b) {
  std::lock_guard l(m_);
  // Both directions are added, so each user hears the other.
  registry_.add_partner(a, b);
  registry_.add_partner(b, a);
}

void Hub::direct_closed(const std::string& direct_id, const std::vector<std::string>& users) {
  locked([&](Outbox& out) {
    for (const auto& u : users) rooms_.leave_direct(registry_, u, direct_id, out);
  });
}

void Hub::revoke_sessions(const std::vector<std::string>& session_ids) {
  std::vector<std::shared_ptr<Conn>> victims;
  {
    // Connections are collected under the lock but failed after it is released, so any hub call
    // fail leads to, such as detach, can take m_. The shared_ptrs keep each connection alive until
    // then.
    std::lock_guard l(m_);
    victims = registry_.with_sessions(session_ids);
  }
  for (auto& v : victims) v->fail(code::session_revoked, "Session revoked");
}

boost::json::array Hub::voice_states_of(const std::vector<std::string>& guild_ids) {
  std::lock_guard l(m_);
  return rooms_.voice_states_of(guild_ids);
}

void Hub::set_activity(const std::string& user_id, const std::string& game, std::int64_t since,
                       std::int64_t now) {
  locked([&](Outbox& out) {
    // Expiry is absolute: with now 1,000,000 and a 60,000 ms TTL the activity lapses at 1,060,000.
    presence_.set_activity(registry_, user_id, game, since, now + ctx_.settings.activity_ttl_ms,
                           out);
  });
}

void Hub::clear_activity(const std::string& user_id) {
  locked([&](Outbox& out) { presence_.clear_activity(registry_, user_id, out); });
}

void Hub::expire_activities(std::int64_t now) {
  locked([&](Outbox& out) { presence_.expire(registry_, now, out); });
}

boost::json::value Hub::activity_of(const std::string& user_id) {
  std::lock_guard l(m_);
  return presence_.activity_of(user_id);
}

boost::json::array Hub::activities_for(const std::string& user_id,
                                       const std::vector<std::string>& guild_ids,
                                       const std::vector<std::string>& direct_partners) {
  std::lock_guard l(m_);
  return presence_.activities_for(registry_, user_id, guild_ids, direct_partners);
}

bool Hub::online(const std::string& user_id) {
  std::lock_guard l(m_);
  return registry_.online(user_id);
}

std::string Hub::status_of(const std::string& user_id) {
  std::lock_guard l(m_);
  // Without a connection the answer is offline whatever is stored; with no stored entry it is
  // online, since set_status never stores "online".
  if (!registry_.online(user_id)) return "offline";
  auto it = statuses_.find(user_id);
  return it == statuses_.end() ? "online" : it->second;
}

bool Hub::set_status(const std::string& user_id, const std::string& status) {
  bool connected = false;
  locked([&](Outbox& out) {
    connected = registry_.online(user_id);
    if (!connected) return;
    // "online" is kept as the absence of an entry; the status text itself is not validated here.
    if (status == "online")
      statuses_.erase(user_id);
    else
      statuses_[user_id] = status;
    Presence::announce(registry_, user_id, status, out);
  });
  // connected is written inside the lambda and read after the flush.
  return connected;
}

std::size_t Hub::connection_count() {
  std::lock_guard l(m_);
  return registry_.size();
}

}  // namespace tide::svc::gateway
