/*
 * Runs one poll pass. Push-to-talk follows its key alone and is reported on each change. Soundpad
 * and voice-toggle records fire once per press when their modifiers match. Each list keeps its own
 * held pairs and its own previous-key map, so the same key can fire in both lists. Elevation is
 * checked every 64th pass and reported only when it changes.
 */
#include "hotkeys/poll_cycle.h"

#include <algorithm>

#include "hotkeys/key_test.h"

namespace tide::hotkeys {

std::chrono::milliseconds HotkeyPoller::cycle(const PollInput& in,
                                              platform::KeyboardState& keyboard,
                                              const std::function<bool()>& elevation_check,
                                              HotkeyEvents& events) {
  ++loop_counter_;

  // With nothing configured, the list states are dropped and a pressed push-to-talk is reported
  // released, so no down state is left standing.
  if (in.ptt_vk == 0 && in.soundpad.empty() && in.voice.empty()) {
    soundpad_.clear();
    voice_.clear();
    if (ptt_down_) {
      ptt_down_ = false;
      events.emit(kEventPttState, false);
    }
    return kIdlePause;
  }

  // The counter is raised first, so checks run on passes 64, 128 and so on, never on the first
  // pass.
  if ((in.ptt_vk != 0 || !in.voice.empty()) && loop_counter_ % kElevationEvery == 0 &&
      elevation_check) {
    const bool elevated = elevation_check();
    if (elevated != elevation_reported_) {
      elevation_reported_ = elevated;
      events.emit(kEventPttElevated, elevated);
    }
  }

  // Push-to-talk ignores modifiers: talking while crouching with Ctrl must still work.
  const bool ptt = in.ptt_vk >= 1 && in.ptt_vk <= 255 && key_down(keyboard, in.ptt_vk);
  if (ptt != ptt_down_) {
    ptt_down_ = ptt;
    events.emit(kEventPttState, ptt);
  }

  if (!in.soundpad.empty() || !in.voice.empty()) {
    const std::uint32_t mods = modifier_set(keyboard);
    pass(in.soundpad, mods, soundpad_, keyboard, kEventSoundpadHotkey, events);
    pass(in.voice, mods, voice_, keyboard, kEventVoiceHotkey, events);
  }
  return kActivePause;
}

void HotkeyPoller::pass(std::span<const HotkeyRecord> records, std::uint32_t mods, ListState& state,
                        platform::KeyboardState& keyboard, std::string_view event,
                        HotkeyEvents& events) {
  std::bitset<256> now;
  for (const HotkeyRecord& r : records) {
    const bool down = key_down(keyboard, r.vk);
    if (down) now.set(r.vk);  // key_down is false outside 1..255
    const auto key = std::make_pair(r.mods, r.vk);
    // Held entries are (mods, vk) pairs, so Ctrl+F8 and plain F8 are tracked apart; a fired pair
    // cannot fire again until its key is released.
    const auto held = std::find(state.held.begin(), state.held.end(), key);
    if (down) {
      if (held != state.held.end()) continue;
      const bool was_down = r.vk < 256 && state.previous.test(r.vk);
      // A plain hotkey needs a real press with no modifier held, so that letting go of Shift while
      // F8 stays down does not fire a plain F8.
      const bool fires = r.mods != 0 ? r.mods == mods : (mods == 0 && !was_down);
      // Example: a record with Ctrl+Shift (5) fires only when exactly Ctrl and Shift are held;
      // with Alt held as well the set is 7 and nothing fires.
      if (fires) {
        state.held.push_back(key);
        events.emit(event, boost::json::value(boost::json::string_view(r.id)));
      }
    } else if (held != state.held.end()) {
      state.held.erase(held);
    }
  }
  // previous holds only the keys of this list's records, and the next pass uses it to tell a fresh
  // press from a held key.
  state.previous = now;
}

}  // namespace tide::hotkeys
