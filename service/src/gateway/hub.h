#pragma once
// The gateway's shared state: who is connected, which servers and conversations each connection
// hears, the signalling rooms and the voice states. Routes call it to announce changes.
#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gateway/activity.h"
#include "store/store.h"
#include "wire/shapes.h"

namespace tide::svc {
struct Context;
}

namespace tide::svc::gateway {

// One gateway connection as the hub sees it; the WebSocket session implements it.
class Conn {
 public:
  virtual ~Conn() = default;
  // Queues one text frame; safe from any thread.
  virtual void send(std::shared_ptr<const std::string> frame) = 0;
  // Queues an error frame {op: 40, d: {code, message}} and then closes with the same code.
  virtual void fail(int code, std::string message) = 0;
};

std::shared_ptr<const std::string> dispatch_frame(std::string_view t, const boost::json::value& d);

using VoiceState = wire::VoiceState;

class Hub {
 public:
  explicit Hub(Context& ctx);

  // Connection life. `attach` is called once READY is about to go out.
  void attach(const std::shared_ptr<Conn>& c, const std::string& user_id,
              const std::string& session_id, const std::vector<std::string>& guild_ids,
              const std::vector<std::string>& direct_partners);
  void detach(Conn* c);

  // A dispatch (op 0) from an identified connection.
  void on_dispatch(Conn* c, std::string_view t, const boost::json::object& d);

  // Announcements from the routes.
  void to_user(const std::string& user_id, std::string_view t, const boost::json::value& d);
  void to_users(const std::vector<std::string>& user_ids, std::string_view t,
                const boost::json::value& d);
  void to_guild(const std::string& guild_id, std::string_view t, const boost::json::value& d);
  // After a member left (or was removed) or lost access: drop it from the server's rooms and
  // voice, and let its sessions stop hearing the server.
  void member_removed(const std::string& guild_id, const std::string& user_id);
  void member_added(const std::string& guild_id, const std::string& user_id);
  void guild_deleted(const std::string& guild_id, const boost::json::value& event);
  // Re-checks the voice rooms of a server against the rules (roles, overwrites, time-outs).
  void recheck_voice(const std::string& guild_id);
  void revoke_sessions(const std::vector<std::string>& session_ids);

  // The access data of a server, cached between changes (routes call `invalidate` on every change
  // that touches members, roles, channels, overwrites or time-outs; entries also age out).
  std::shared_ptr<const GuildAccess> access(const std::string& guild_id);
  void invalidate(const std::string& guild_id);

  boost::json::array voice_states_of(const std::vector<std::string>& guild_ids);

  // Game activity (hub_activity.cpp): heard by the same audience as presence and by the user's
  // own sessions, only on change; kept while the user has a gateway session and refreshes it.
  // `set_activity` is a no-op for a user without a gateway session.
  void set_activity(const std::string& user_id, const std::string& game, std::int64_t since,
                    std::int64_t now);
  void clear_activity(const std::string& user_id);
  void expire_activities(std::int64_t now);
  // {game, since} or null.
  boost::json::value activity_of(const std::string& user_id);
  // [{user_id, game, since}] of the connecting user and of those whose presence it hears.
  boost::json::array activities_for(const std::string& user_id,
                                    const std::vector<std::string>& guild_ids,
                                    const std::vector<std::string>& direct_partners);
  bool online(const std::string& user_id);
  std::size_t connection_count();

 private:
  struct Record {
    std::shared_ptr<Conn> conn;
    std::string user_id, session_id;
    std::set<std::string> rooms;
  };
  struct Room {
    std::string guild_id, direct_id;  // owner of the room
    bool voice = false;               // voice channel or direct call
    bool call = false;
    std::vector<std::string> direct_members;         // members of the conversation (calls)
    std::unordered_map<std::string, Conn*> members;  // user id -> connection
  };

  enum class RoomKind { none, guild_mesh, direct_mesh, voice, call };
  struct RoomCheck {
    RoomKind kind = RoomKind::none;
    std::string guild_id, direct_id;
    std::vector<std::string> direct_members;
    std::string error;
  };
  RoomCheck check_room(const std::string& user_id, const std::string& room_id);

  void join_room(Conn* c, const std::string& room_id, const RoomCheck& rc);
  void leave_room(Conn* c, const std::string& room_id);
  // Requires m_ held; collects messages to send after unlocking.
  struct Outbox {
    std::vector<std::pair<std::shared_ptr<Conn>, std::shared_ptr<const std::string>>> items;
    void add(const std::shared_ptr<Conn>& c, std::shared_ptr<const std::string> f) {
      items.emplace_back(c, std::move(f));
    }
    void flush() {
      for (auto& [c, f] : items) c->send(f);
    }
  };
  void leave_room_locked(Record& r, const std::string& room_id, Outbox& out);
  void set_voice_locked(const std::string& user_id, const VoiceState* next, Outbox& out);
  std::vector<std::shared_ptr<Conn>> conns_of_users_locked(const std::vector<std::string>& users);
  // Online users who hear the user's presence (the user excluded); the first form for a user
  // with these servers and conversation partners (large servers are left out).
  std::unordered_set<std::string> audience_locked(const std::vector<std::string>& guild_ids,
                                                  const std::vector<std::string>& peers);
  std::unordered_set<std::string> audience_locked(const std::string& user_id);
  void presence_locked(const std::string& user_id, std::string_view status, Outbox& out);
  void activity_locked(const std::string& user_id, const Activity* a, Outbox& out);
  void to_users_locked(const std::vector<std::string>& users, const std::string& skip,
                       const std::shared_ptr<const std::string>& frame, Outbox& out);
  void call_state_locked(const std::string& room_id, const Room& room, Outbox& out);
  void unsubscribe_locked(const std::string& guild_id, const std::string& user_id, Outbox& out);

  Context& ctx_;
  struct CachedAccess {
    std::shared_ptr<const GuildAccess> access;
    std::int64_t loaded_at = 0;
  };
  std::mutex cache_m_;
  std::unordered_map<std::string, CachedAccess> cache_;
  std::unordered_map<std::string, std::uint64_t> cache_gen_;
  std::mutex m_;
  std::unordered_map<Conn*, Record> records_;
  std::unordered_map<std::string, std::vector<Conn*>> by_user_;
  std::unordered_map<std::string, Room> rooms_;
  std::unordered_map<std::string, VoiceState> voice_;  // user id -> state
  // Servers and conversations of the users that are online, for fan-out without the store.
  std::unordered_map<std::string, std::unordered_set<std::string>> guild_online_;
  std::unordered_map<std::string, std::vector<std::string>> user_guilds_;
  std::unordered_map<std::string, std::vector<std::string>> user_peers_;  // conversation partners
  ActivityRegistry activities_;
};

}  // namespace tide::svc::gateway
