#pragma once
// Who plays what right now. Kept in memory only: an activity is a live signal that the client
// refreshes, so it lapses by itself when the refreshes stop and never outlives a restart.
// Not thread-safe: the hub owns one and guards it with its own lock.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tide::svc::gateway {

struct Activity {
  std::string game;
  std::int64_t since = 0;       // ms since the epoch, as the client reported it
  std::int64_t expires_at = 0;  // lapses at this time unless refreshed
};

class ActivityRegistry {
 public:
  // Sets or refreshes the user's activity. The same game again only moves the lapse time (and
  // keeps the first start time); true when what others see changed.
  bool set(const std::string& user_id, const std::string& game, std::int64_t since,
           std::int64_t expires_at);
  // true when there was something to clear.
  bool clear(const std::string& user_id);
  // Removes and returns the users whose activity lapsed at `now`.
  std::vector<std::string> expire(std::int64_t now);
  const Activity* find(const std::string& user_id) const;
  std::size_t size() const { return by_user_.size(); }

 private:
  std::unordered_map<std::string, Activity> by_user_;
};

}  // namespace tide::svc::gateway
