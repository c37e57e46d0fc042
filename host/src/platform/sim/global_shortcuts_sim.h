#pragma once
// Global shortcuts that tests press and release. Combinations named in `take` count as held by
// another program.
#include <map>
#include <mutex>
#include <set>

#include "platform/global_shortcuts.h"

namespace tide::platform::sim {

class SimGlobalShortcuts final : public GlobalShortcuts {
 public:
  std::optional<std::string> add(const Accelerator& accel, Handler handler) override {
    std::lock_guard lock(mu_);
    if (taken_.contains(accel) || handlers_.contains(accel)) return std::string(kShortcutTaken);
    handlers_[accel] = {std::move(handler), false};
    return std::nullopt;
  }
  void remove(const Accelerator& accel) override {
    std::lock_guard lock(mu_);
    handlers_.erase(accel);
  }
  void remove_all() override {
    std::lock_guard lock(mu_);
    handlers_.clear();
  }

  void take(const Accelerator& accel) {
    std::lock_guard lock(mu_);
    taken_.insert(accel);
  }
  bool registered(const Accelerator& accel) const {
    std::lock_guard lock(mu_);
    return handlers_.contains(accel);
  }
  std::size_t count() const {
    std::lock_guard lock(mu_);
    return handlers_.size();
  }
  // As the system reports it: a repeated press of a held key is not reported again. False when
  // nothing is registered for the combination.
  bool press(const Accelerator& accel) { return report(accel, true); }
  bool release(const Accelerator& accel) { return report(accel, false); }

 private:
  struct Entry {
    Handler handler;
    bool down;
  };
  bool report(const Accelerator& accel, bool down) {
    // Called under the lock, like the real backends call handlers on the thread that also does
    // the removals: a removed shortcut never fires afterwards.
    std::lock_guard lock(mu_);
    auto it = handlers_.find(accel);
    if (it == handlers_.end()) return false;
    if (it->second.down == down) return true;
    it->second.down = down;
    it->second.handler(down ? ShortcutState::pressed : ShortcutState::released);
    return true;
  }

  mutable std::mutex mu_;
  std::map<Accelerator, Entry> handlers_;
  std::set<Accelerator> taken_;
};

}  // namespace tide::platform::sim
