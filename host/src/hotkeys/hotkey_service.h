#pragma once
// The process-wide hotkey state and the thread that watches the keyboard for as long as the
// program runs.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "hotkeys/hotkey_record.h"
#include "hotkeys/poll_cycle.h"
#include "platform/foreground.h"
#include "platform/keyboard.h"
#include "shell/bridge/app_handle.h"

namespace tide::hotkeys {

class HotkeyService {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;
  // `sleep` defaults to the high-resolution sleep.
  HotkeyService(platform::KeyboardState& keyboard, platform::Foreground& foreground,
                Sleep sleep = {});
  ~HotkeyService();
  HotkeyService(const HotkeyService&) = delete;
  HotkeyService& operator=(const HotkeyService&) = delete;

  // Each stores its value whole and starts the thread on first use; `app` receives the events.
  void set_ptt(std::uint32_t vk, shell::AppHandle& app);
  void set_soundpad(std::vector<HotkeyRecord> records, shell::AppHandle& app);
  void set_voice_toggles(std::vector<HotkeyRecord> records, shell::AppHandle& app);

  bool running() const { return started_.load(); }
  // Why the keyboard cannot be watched on this system (no window system to ask), or nothing.
  std::optional<std::string> unavailable_reason() { return keyboard_.unavailable_reason(); }
  // Ends the thread for good; called before whatever receives the events goes away.
  void stop();

 private:
  class AppEvents;
  void use_app(shell::AppHandle& app);
  void ensure_thread();
  void run(std::stop_token stop);

  platform::KeyboardState& keyboard_;
  platform::Foreground& foreground_;
  Sleep sleep_;

  std::atomic<std::uint32_t> ptt_vk_{0};
  std::mutex soundpad_mutex_;  // A
  std::vector<HotkeyRecord> soundpad_;
  std::mutex voice_mutex_;  // B
  std::vector<HotkeyRecord> voice_;
  // The shell's handle from the latest command; it lives as long as the shell's event loop.
  std::atomic<shell::AppHandle*> app_{nullptr};
  std::atomic<bool> started_{false};
  std::jthread thread_;
};

}  // namespace tide::hotkeys
