#pragma once
// A loopback capture that a test feeds: bytes handed to `feed` come out of the next drain. Opening
// can fail with a given text or be held until the test lets it go.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/loopback_audio.h"

namespace tide::platform::sim {

class SimLoopbackAudio final : public LoopbackAudio {
 public:
  LoopbackTraits sim_traits{LoopbackTraits::Scope::kOneProcessTree, "sim-loopback", "sim-failed"};
  std::string open_error;  // when not empty, every open fails with it

  LoopbackTraits traits() const override { return sim_traits; }

  std::unique_ptr<LoopbackStream> open(const LoopbackExclusion& exclusion,
                                       std::string& error) override {
    std::unique_lock lock(mu_);
    exclusions_.push_back(exclusion);
    ++opens_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_; });
    if (!open_error.empty()) {
      error = open_error;
      return nullptr;
    }
    ++open_streams_;
    ++streams_made_;
    return std::make_unique<Stream>(*this);
  }

  // Opening waits until `release`.
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }

  void feed(std::vector<std::byte> bytes) {
    std::lock_guard lock(mu_);
    queued_.push_back(std::move(bytes));
  }

  // Blocks until `done` holds under the lock (or `limit` passes); the test's waits follow the
  // capture thread's own steps.
  template <typename Pred>
  bool wait(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done(*this); });
  }

  std::vector<LoopbackExclusion> exclusions() {
    std::lock_guard lock(mu_);
    return exclusions_;
  }
  // Read under the lock through `wait`.
  int opens_ = 0;
  int open_streams_ = 0;
  int streams_made_ = 0;
  int drains_ = 0;

 private:
  class Stream final : public LoopbackStream {
   public:
    explicit Stream(SimLoopbackAudio& owner) : owner_(owner) {}
    ~Stream() override {
      std::lock_guard lock(owner_.mu_);
      --owner_.open_streams_;
      owner_.cv_.notify_all();
    }
    void drain(std::vector<std::byte>& out) override {
      std::lock_guard lock(owner_.mu_);
      ++owner_.drains_;
      for (auto& chunk : owner_.queued_) out.insert(out.end(), chunk.begin(), chunk.end());
      owner_.queued_.clear();
      owner_.cv_.notify_all();
    }

   private:
    SimLoopbackAudio& owner_;
  };

  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::deque<std::vector<std::byte>> queued_;
  std::vector<LoopbackExclusion> exclusions_;
};

}  // namespace tide::platform::sim
