#pragma once
// The stateful guards of the account routes: growing delays per key, and the admission to the
// password-hashing pool.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "accounts/rules.h"

namespace tide::svc::accounts {

// Failed attempts per key (an account and address pair, an address) under a BackoffRule.
class Backoff {
 public:
  explicit Backoff(BackoffRule rule) : rule_(rule) {}

  // Seconds until the key may try again; 0 when it may now.
  std::int64_t retry_after_s(const std::string& key, std::int64_t now);
  void fail(const std::string& key, std::int64_t now);
  void clear(const std::string& key);

 private:
  BackoffRule rule_;
  std::mutex m_;
  std::unordered_map<std::string, FailureRecord> records_;
};

// Counts the requests admitted to the hashing pool (running or queued); refuses more than
// `limit` at once so that a flood of sign-ups answers "busy" instead of queueing without end.
class Admission {
 public:
  explicit Admission(int limit) : limit_(limit) {}
  bool try_enter();
  void leave();
  int load() const { return load_.load(); }

 private:
  int limit_;
  std::atomic<int> load_{0};
};

}  // namespace tide::svc::accounts
