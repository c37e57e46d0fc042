/*
 * Caches server access data for the gateway. get serves an entry younger than five seconds.
 * Otherwise it loads from the store outside the lock, so the store read does not hold it. A
 * per-server generation counter, bumped by invalidate, lets get tell whether the server changed
 * while it was loading.
 */
#include "gateway/access_cache.h"

#include "context.h"
#include "util/clock.h"

namespace tide::svc::gateway {

// Example: a load starts at generation 3, and invalidate raises it to 4 meanwhile. The caller gets
// that copy, but it is not cached.
std::shared_ptr<const GuildAccess> AccessCache::get(const std::string& guild_id) {
  constexpr std::int64_t kMaxAgeMs = 5000;
  const auto now = now_ms();
  std::uint64_t gen = 0;
  {
    std::lock_guard l(m_);
    auto it = entries_.find(guild_id);
    if (it != entries_.end() && now - it->second.loaded_at < kMaxAgeMs) return it->second.access;
    gen = generation_[guild_id];
  }
  auto a = ctx_.store.guilds().access(guild_id);
  // A server the store does not know gives nullptr and caches nothing.
  if (!a) return nullptr;
  auto shared = std::make_shared<const GuildAccess>(std::move(*a));
  std::lock_guard l(m_);
  // A change that landed while loading makes this copy stale: hand it out once, keep nothing.
  if (generation_[guild_id] == gen) entries_[guild_id] = Entry{shared, now};
  // Past 10000 entries every entry is dropped at once, and later gets reload from the store.
  if (entries_.size() > 10000) entries_.clear();
  return shared;
}

// Erasing and bumping the generation together also stops a load already under way from caching its
// copy.
void AccessCache::invalidate(const std::string& guild_id) {
  std::lock_guard l(m_);
  entries_.erase(guild_id);
  ++generation_[guild_id];
}

}  // namespace tide::svc::gateway
