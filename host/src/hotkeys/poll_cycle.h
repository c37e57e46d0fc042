#pragma once
// One pass of the hotkey thread over the keyboard, without clocks or threads: it reads the keys,
// decides what fired, sends the events and says how long to pause before the next pass.
#include <bitset>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "hotkeys/hotkey_record.h"
#include "platform/keyboard.h"

namespace tide::hotkeys {

inline constexpr std::string_view kEventPttState = "ct-ptt-state";
inline constexpr std::string_view kEventPttElevated = "ct-ptt-elevated";
inline constexpr std::string_view kEventVoiceHotkey = "ct-voice-hotkey";
inline constexpr std::string_view kEventSoundpadHotkey = "ct-soundpad-hotkey";

inline constexpr std::chrono::milliseconds kIdlePause{50};
inline constexpr std::chrono::milliseconds kActivePause{15};
// The elevation check opens processes and tokens: about once a second is enough.
inline constexpr std::uint64_t kElevationEvery = 64;

// What the commands configured, as copied for this pass.
struct PollInput {
  std::uint32_t ptt_vk = 0;
  std::span<const HotkeyRecord> soundpad;
  std::span<const HotkeyRecord> voice;
};

class HotkeyEvents {
 public:
  virtual ~HotkeyEvents() = default;
  // Delivery failures are the sink's business: the poller keeps the state it reported.
  virtual void emit(std::string_view event, const boost::json::value& payload) = 0;
};

class HotkeyPoller {
 public:
  // `elevation_check` is asked only every 64th pass and only while push-to-talk or voice toggles
  // are set.
  std::chrono::milliseconds cycle(const PollInput& in, platform::KeyboardState& keyboard,
                                  const std::function<bool()>& elevation_check,
                                  HotkeyEvents& events);

  bool ptt_down() const { return ptt_down_; }
  std::uint64_t cycles() const { return loop_counter_; }

 private:
  // The keys one list has seen: pairs that fired and are still held, and each key's state in the
  // previous pass (codes outside 1..255 are never down, so 256 bits hold the whole map).
  struct ListState {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> held;
    std::bitset<256> previous;
    void clear() {
      held.clear();
      previous.reset();
    }
  };

  void pass(std::span<const HotkeyRecord> records, std::uint32_t mods, ListState& state,
            platform::KeyboardState& keyboard, std::string_view event, HotkeyEvents& events);

  bool ptt_down_ = false;
  bool elevation_reported_ = false;
  std::uint64_t loop_counter_ = 0;
  ListState soundpad_;
  ListState voice_;
};

}  // namespace tide::hotkeys
