#pragma once
// The gateway's shared state as the rest of the service sees it: the connection registry and
// fan-out, the signalling rooms and voice states, presence and game activity, the access cache,
// and the table of dispatches clients may send. One lock guards the registry, the rooms and
// presence together; frames go out after it is released. Routes call it to announce changes.
#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gateway/access_cache.h"
#include "gateway/conn.h"
#include "gateway/dispatch_table.h"
#include "gateway/presence.h"
#include "gateway/protocol.h"
#include "gateway/registry.h"
#include "gateway/rooms.h"
#include "store/store.h"
#include "wire/shapes.h"

namespace tide::svc {
struct Context;
}

namespace tide::svc::gateway {

class Hub {
 public:
  explicit Hub(Context& ctx);
  // Set once before connections arrive (the gateway does it).
  void set_delivery(Delivery d) { delivery_ = std::move(d); }

  // Connection life. `attach` is called once READY is about to go out.
  void attach(const std::shared_ptr<Conn>& c, const std::string& user_id,
              const std::string& session_id, const std::vector<std::string>& guild_ids,
              const std::vector<std::string>& direct_partners);
  void detach(Conn* c);

  // A dispatch (op 0) from an identified connection, through the dispatch table
  // (client_events.cpp). The table's error text when it was not run.
  std::optional<std::string> on_dispatch(Conn* c, std::string_view t, const boost::json::object& d);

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
  // A deleted channel: its room and its voice states go.
  void channel_deleted(const std::string& guild_id, const std::string& channel_id);
  // A moderator's server mute and deafen of a member (announced when the member is in voice).
  void set_server_voice(const std::string& guild_id, const std::string& user_id, bool mute,
                        bool deafen);
  // Re-checks the voice rooms of a server against the rules (roles, overwrites, time-outs).
  void recheck_voice(const std::string& guild_id);
  // Two users became friends: each hears the other's presence from now on.
  void befriended(const std::string& a, const std::string& b);
  // A conversation closed to these users (a block): they leave its rooms, call and voice.
  void direct_closed(const std::string& direct_id, const std::vector<std::string>& users);
  void revoke_sessions(const std::vector<std::string>& session_ids);

  // The access data of a server, cached between changes (routes call `invalidate` on every change
  // that touches members, roles, channels, overwrites or time-outs; entries also age out).
  std::shared_ptr<const GuildAccess> access(const std::string& guild_id);
  void invalidate(const std::string& guild_id);

  boost::json::array voice_states_of(const std::vector<std::string>& guild_ids);

  // Game activity: heard by the same audience as presence and by the user's own sessions, only
  // on change; kept while the user has a gateway session and refreshes it. `set_activity` is a
  // no-op for a user without a gateway session.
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
  // The status an online user chose ("online", "idle" or "dnd"), "offline" without a session.
  std::string status_of(const std::string& user_id);
  // Sets and announces the chosen status; false (nothing announced) without a gateway session.
  bool set_status(const std::string& user_id, const std::string& status);
  std::size_t connection_count();

 private:
  // Runs `f(out)` under the lock, then sends what it collected.
  template <class F>
  void locked(F&& f) {
    Outbox out;
    {
      std::lock_guard l(m_);
      f(out);
    }
    out.flush(&delivery_);
  }

  // The client events (client_events.cpp).
  void register_client_events();
  void rtc_join(const Caller& c, const std::string& room_id);
  void rtc_leave(const Caller& c, const std::string& room_id);
  void rtc_signal(const Caller& c, const std::string& room_id, const std::string& to,
                  std::string_view event, boost::json::object payload);
  void voice_state_update(const Caller& c, const std::optional<std::string>& room_id,
                          const VoiceState& flags);
  void typing_start(const Caller& c, const std::string& channel_id);
  void call_sync(const Caller& c);
  void call_decline(const Caller& c, const std::string& channel_id, bool busy);

  Context& ctx_;
  Delivery delivery_;
  AccessCache access_;
  DispatchTable events_;
  std::mutex m_;
  Registry registry_;
  Rooms rooms_;
  Presence presence_;
  std::unordered_map<std::string, std::string> statuses_;  // user id -> chosen status, not "online"
};

}  // namespace tide::svc::gateway
