#pragma once
// Where the system reports only the press of a registered shortcut (Windows' hotkey message), its
// release is found by watching the key: a press starts when reported while not already held, and
// ends on the first look that finds the key up. Modifiers do not matter for the end.
#include <cstdint>
#include <map>
#include <vector>

#include "platform/keyboard.h"

namespace tide::platform {

class ShortcutPressTracker {
 public:
  void add(std::uint32_t id, std::uint32_t vk) { keys_[id] = {vk, false}; }
  void remove(std::uint32_t id) { keys_.erase(id); }
  void clear() { keys_.clear(); }

  // The system reported shortcut `id`: true when that starts a press, false for an unknown id or
  // a key already held (the system's own repeats).
  bool on_report(std::uint32_t id) {
    auto it = keys_.find(id);
    if (it == keys_.end() || it->second.down) return false;
    it->second.down = true;
    return true;
  }

  // Ends the presses whose key reads up now; their ids, in id order.
  std::vector<std::uint32_t> poll(KeyboardState& keyboard) {
    std::vector<std::uint32_t> ended;
    for (auto& [id, k] : keys_) {
      if (!k.down || keyboard.async_down(k.vk)) continue;
      k.down = false;
      ended.push_back(id);
    }
    return ended;
  }

  bool any_down() const {
    for (const auto& [id, k] : keys_)
      if (k.down) return true;
    return false;
  }

 private:
  struct Key {
    std::uint32_t vk;
    bool down;
  };
  std::map<std::uint32_t, Key> keys_;
};

}  // namespace tide::platform
