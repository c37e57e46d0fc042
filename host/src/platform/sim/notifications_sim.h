#pragma once
// Notifications held in memory for tests: what was shown, in order, and the user's opening or
// dismissing of each, on the test's own thread.
#include <mutex>
#include <vector>

#include "platform/notifications.h"

namespace tide::platform::sim {

class SimNotifications final : public Notifications {
 public:
  struct Shown {
    std::uint32_t id;
    Notice notice;
  };

  std::optional<std::string> unavailable() override {
    std::lock_guard lock(mu_);
    return why_not_;
  }
  std::variant<std::uint32_t, std::string> show(const Notice& notice, Handler handler) override {
    std::lock_guard lock(mu_);
    if (why_not_) return *why_not_;
    const std::uint32_t id = next_id_++;
    shown_.push_back({id, notice});
    handlers_.emplace_back(id, std::move(handler));
    return id;
  }

  void set_unavailable(std::optional<std::string> why) {
    std::lock_guard lock(mu_);
    why_not_ = std::move(why);
  }
  std::vector<Shown> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }
  // The user opens (or dismisses) notice `id`; false when it is not waiting for the user.
  bool settle(std::uint32_t id, NoticeOutcome outcome) {
    Handler handler;
    {
      std::lock_guard lock(mu_);
      for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if (it->first != id) continue;
        handler = std::move(it->second);
        handlers_.erase(it);
        break;
      }
    }
    if (!handler) return false;
    handler(outcome);
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> why_not_;
  std::uint32_t next_id_ = 100;
  std::vector<Shown> shown_;
  std::vector<std::pair<std::uint32_t, Handler>> handlers_;
};

}  // namespace tide::platform::sim
