/*
 * Implements the sliding-window failure counter. fail appends a timestamp to a key's queue,
 * retry_after_s trims old entries and computes the wait, and clear forgets a key. Each of the
 * three takes the mutex, so one limiter can be shared across threads.
 */
#include "auth/rate_limit.h"

namespace tide::svc {

void FailureLimiter::trim(std::deque<std::int64_t>& d, std::int64_t now) const {
  while (!d.empty() && d.front() <= now - window_ms_) d.pop_front();
}

std::int64_t FailureLimiter::retry_after_s(const std::string& key, std::int64_t now) {
  std::lock_guard l(m_);
  auto it = fails_.find(key);
  if (it == fails_.end()) return 0;
  trim(it->second, now);
  if (it->second.empty()) {
    fails_.erase(it);
    return 0;
  }
  if (static_cast<int>(it->second.size()) < limit_) return 0;
  // The wait lasts until the oldest kept failure leaves the window, rounded up to whole seconds.
  // For example, with a 60000 ms window, the oldest failure at 1000 and now at 30500, the result
  // is (1000+60000-30500+999)/1000 = 31.
  return (it->second.front() + window_ms_ - now + 999) / 1000;
}

void FailureLimiter::fail(const std::string& key, std::int64_t now) {
  std::lock_guard l(m_);
  // Bound the table: a flood of distinct keys must not grow memory without end.
  if (fails_.size() > 100000) {
    for (auto it = fails_.begin(); it != fails_.end();) {
      trim(it->second, now);
      it = it->second.empty() ? fails_.erase(it) : std::next(it);
    }
  }
  auto& d = fails_[key];
  trim(d, now);
  d.push_back(now);
  while (static_cast<int>(d.size()) > limit_ * 2) d.pop_front();
}

void FailureLimiter::clear(const std::string& key) {
  std::lock_guard l(m_);
  fails_.erase(key);
}

}  // namespace tide::svc
