#pragma once
// The keyboard as the hotkey thread sees it: the asynchronous key state of every virtual key, read
// without a hook and without swallowing anything.
#include <cstdint>
#include <optional>
#include <string>

namespace tide::platform {

class KeyboardState {
 public:
  virtual ~KeyboardState() = default;
  // High bit of the asynchronous key state: the key (or mouse button) is down right now.
  // Codes outside 1..255 are the caller's business; implementations answer false for them.
  virtual bool async_down(std::uint32_t vk) = 0;
  // Low bit of the key state of the Num Lock key.
  virtual bool num_lock_on() = 0;
  // Why keys cannot be read at all (no window system to ask), or nothing when they can. Keys of an
  // unavailable keyboard read as up.
  virtual std::optional<std::string> unavailable_reason() = 0;
};

}  // namespace tide::platform
