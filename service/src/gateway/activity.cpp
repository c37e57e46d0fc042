/*
 * Keeps each user's current activity in a map keyed by user. set and clear report whether what
 * others see changed, so the hub broadcasts only then. expire sweeps out lapsed entries and
 * returns their users for the hub to announce. There is no locking here.
 */
#include "gateway/activity.h"

namespace tide::svc::gateway {

// A new user or a different game replaces the whole entry. The same game keeps its start time and
// may only move the lapse time later: a refresh with 90 after one with 100 leaves 100.
bool ActivityRegistry::set(const std::string& user_id, const std::string& game, std::int64_t since,
                           std::int64_t expires_at) {
  auto [it, created] = by_user_.try_emplace(user_id);
  Activity& a = it->second;
  if (!created && a.game == game) {
    // A late refresh must not shorten the life an earlier one granted.
    if (expires_at > a.expires_at) a.expires_at = expires_at;
    return false;
  }
  a = Activity{game, since, expires_at};
  return true;
}

bool ActivityRegistry::clear(const std::string& user_id) {
  return by_user_.erase(user_id) != 0;
}

// An activity whose lapse time equals `now` counts as lapsed. The sweep walks every entry.
std::vector<std::string> ActivityRegistry::expire(std::int64_t now) {
  std::vector<std::string> lapsed;
  for (auto it = by_user_.begin(); it != by_user_.end();) {
    if (it->second.expires_at <= now) {
      lapsed.push_back(it->first);
      it = by_user_.erase(it);
    } else {
      ++it;
    }
  }
  return lapsed;
}

// The pointer stays valid only until the map is next changed.
const Activity* ActivityRegistry::find(const std::string& user_id) const {
  auto it = by_user_.find(user_id);
  return it == by_user_.end() ? nullptr : &it->second;
}

}  // namespace tide::svc::gateway
