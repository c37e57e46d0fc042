#pragma once
// Presence and game activity: who hears a user come and go and what it plays, and the activities
// themselves (kept in memory while the user has a gateway session and refreshes them).
// Not thread-safe: the hub guards it with its lock.
#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "gateway/activity.h"
#include "gateway/registry.h"

namespace tide::svc::gateway {

class Presence {
 public:
  // Online users who hear the presence of a user with these servers and conversation partners
  // (large servers are left out); the second form for an online user, who is left out.
  static std::unordered_set<std::string> audience(const Registry& reg,
                                                  const std::vector<std::string>& guild_ids,
                                                  const std::vector<std::string>& partners);
  static std::unordered_set<std::string> audience(const Registry& reg, const std::string& user_id);

  // PRESENCE_UPDATE {user_id, status} to the user's audience.
  static void announce(const Registry& reg, const std::string& user_id, std::string_view status,
                       Outbox& out);

  // Sets or refreshes the activity; a change goes out as ACTIVITY_UPDATE.
  void set_activity(const Registry& reg, const std::string& user_id, const std::string& game,
                    std::int64_t since, std::int64_t expires_at, Outbox& out);
  void clear_activity(const Registry& reg, const std::string& user_id, Outbox& out);
  void expire(const Registry& reg, std::int64_t now, Outbox& out);
  // {game, since} or null.
  boost::json::value activity_of(const std::string& user_id) const;
  // [{user_id, game, since}] of the user and of those whose presence it hears.
  boost::json::array activities_for(const Registry& reg, const std::string& user_id,
                                    const std::vector<std::string>& guild_ids,
                                    const std::vector<std::string>& partners) const;

 private:
  void announce_activity(const Registry& reg, const std::string& user_id, const Activity* a,
                         Outbox& out) const;
  ActivityRegistry activities_;
};

}  // namespace tide::svc::gateway
