/*
 * Implements the per-key growing delays and the admission counter for the hashing pool. Backoff
 * keeps one failure record per key behind a mutex, updated by `after_failure` and read by
 * `backoff_wait_ms`. Admission is lock-free, and each successful `try_enter` must be matched by
 * one `leave`.
 */
#include "accounts/limits.h"

namespace tide::svc::accounts {

std::int64_t Backoff::retry_after_s(const std::string& key, std::int64_t now) {
  std::lock_guard l(m_);
  const auto it = records_.find(key);
  if (it == records_.end()) return 0;
  // Rounds the wait up to whole seconds: 1 ms gives 1, 1001 ms gives 2, and 0 ms gives 0.
  return (backoff_wait_ms(it->second, now, rule_) + 999) / 1000;
}

void Backoff::fail(const std::string& key, std::int64_t now) {
  std::lock_guard l(m_);
  // Bound the table: a flood of distinct keys must not grow memory without end.
  if (records_.size() > 100000) {
    // Only records whose last failure is at least `forget_after_ms` old are dropped, so live
    // delays survive the pruning.
    for (auto it = records_.begin(); it != records_.end();)
      it = now - it->second.last_ms >= rule_.forget_after_ms ? records_.erase(it) : std::next(it);
  }
  auto& r = records_[key];
  r = after_failure(r, now, rule_);
}

void Backoff::clear(const std::string& key) {
  std::lock_guard l(m_);
  records_.erase(key);
}

bool Admission::try_enter() {
  int cur = load_.load();
  // A failed compare_exchange_weak reloads `cur`, so the limit is checked again before every
  // retry; with a limit of 0 every request is refused.
  do {
    if (cur >= limit_) return false;
  } while (!load_.compare_exchange_weak(cur, cur + 1));
  return true;
}

void Admission::leave() {
  load_.fetch_sub(1);
}

}  // namespace tide::svc::accounts
