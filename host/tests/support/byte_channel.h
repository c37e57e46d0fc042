#pragma once
// A channel that keeps every byte message, for tests that wait for a thread's output.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "shell/bridge/channel.h"

namespace tide::testing {

class ByteChannel final : public shell::Channel {
 public:
  bool send(const boost::json::value&) override { return true; }
  bool send_bytes(std::span<const std::byte> bytes) override {
    std::lock_guard lock(mu_);
    messages_.emplace_back(bytes.begin(), bytes.end());
    cv_.notify_all();
    return true;
  }
  void close() override {}
  std::uint64_t id() const override { return 11; }

  // Waits until at least `n` messages have come (or `limit` passed); true when they have.
  bool wait_for_count(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return messages_.size() >= n; });
  }
  std::vector<std::vector<std::byte>> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<std::byte>> messages_;
};

}  // namespace tide::testing
