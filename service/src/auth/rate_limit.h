#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tide::svc {

// Counts failures per key within a sliding window; a key with `limit` failures is blocked until
// the oldest of them leaves the window.
class FailureLimiter {
 public:
  FailureLimiter(int limit, std::int64_t window_ms) : limit_(limit), window_ms_(window_ms) {}

  // Seconds until the key may try again; 0 when it may now.
  std::int64_t retry_after_s(const std::string& key, std::int64_t now);
  void fail(const std::string& key, std::int64_t now);
  void clear(const std::string& key);

 private:
  void trim(std::deque<std::int64_t>& d, std::int64_t now) const;
  int limit_;
  std::int64_t window_ms_;
  std::mutex m_;
  std::unordered_map<std::string, std::deque<std::int64_t>> fails_;
};

}  // namespace tide::svc
