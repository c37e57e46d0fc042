#pragma once
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyboard.h"

namespace tide::platform::sim {

// A keyboard whose keys the test presses and releases, from any thread while the hotkey thread
// reads.
class SimKeyboard final : public KeyboardState {
 public:
  void press(std::uint32_t vk) { set(vk, true); }
  void release(std::uint32_t vk) { set(vk, false); }
  void set(std::uint32_t vk, bool down) {
    if (vk < 256) down_[vk].store(down, std::memory_order_relaxed);
  }
  void set_num_lock(bool on) { num_lock_.store(on, std::memory_order_relaxed); }
  void release_all() {
    for (auto& k : down_) k.store(false, std::memory_order_relaxed);
  }

  bool async_down(std::uint32_t vk) override {
    reads_.fetch_add(1, std::memory_order_relaxed);
    return vk < 256 && down_[vk].load(std::memory_order_relaxed);
  }
  bool num_lock_on() override { return num_lock_.load(std::memory_order_relaxed); }
  std::optional<std::string> unavailable_reason() override {
    std::lock_guard lock(reason_mu_);
    return unavailable_;
  }
  // A keyboard the system gives no access to, as without a window system.
  void set_unavailable(std::optional<std::string> reason) {
    std::lock_guard lock(reason_mu_);
    unavailable_ = std::move(reason);
  }

  unsigned long reads() const { return reads_.load(std::memory_order_relaxed); }

 private:
  std::array<std::atomic<bool>, 256> down_{};
  std::atomic<bool> num_lock_{true};
  std::atomic<unsigned long> reads_{0};
  std::mutex reason_mu_;
  std::optional<std::string> unavailable_;
};

}  // namespace tide::platform::sim
