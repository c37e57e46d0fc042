/*
 * Keeps the hotkey settings that commands change and runs the one background thread that polls the
 * keyboard with them. Each setter records the shell handle, stores its value whole and starts the
 * thread once. On every pass the thread copies both lists under their mutexes, hands the copies to
 * a HotkeyPoller and sleeps for the pause it returns. Events reach the most recently stored handle
 * through AppEvents. stop must run before that handle's owner goes away.
 */
#include "hotkeys/hotkey_service.h"

#include "hotkeys/elevation.h"
#include "platform/precise_sleep.h"

namespace tide::hotkeys {

class HotkeyService::AppEvents final : public HotkeyEvents {
 public:
  explicit AppEvents(HotkeyService& s) : s_(s) {}
  // No lock is held while the shell delivers, so a command on the main thread never waits for it;
  // an event that cannot be delivered is simply lost.
  void emit(std::string_view event, const boost::json::value& payload) override {
    if (shell::AppHandle* app = s_.app_.load()) app->emit(event, payload);
  }

 private:
  HotkeyService& s_;
};

HotkeyService::HotkeyService(platform::KeyboardState& keyboard, platform::Foreground& foreground,
                             Sleep sleep)
    : keyboard_(keyboard), foreground_(foreground), sleep_(std::move(sleep)) {
  // An empty std::function throws when called, so a missing Sleep is replaced before run can call
  // it.
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { platform::precise_sleep(d); };
}

HotkeyService::~HotkeyService() {
  stop();
}

void HotkeyService::stop() {
  if (thread_.joinable()) {
    // The loop tests the token before each pass, so join returns after at most one poll and one
    // sleep.
    thread_.request_stop();
    thread_.join();
  }
}

void HotkeyService::use_app(shell::AppHandle& app) {
  app_.store(&app);
}

void HotkeyService::set_ptt(std::uint32_t vk, shell::AppHandle& app) {
  // The handle is stored before ensure_thread, so app_ is set before the thread's first emit.
  use_app(app);
  ptt_vk_.store(vk);
  ensure_thread();
}

void HotkeyService::set_soundpad(std::vector<HotkeyRecord> records, shell::AppHandle& app) {
  use_app(app);
  {
    std::lock_guard lock(soundpad_mutex_);
    soundpad_ = std::move(records);
  }
  ensure_thread();
}

void HotkeyService::set_voice_toggles(std::vector<HotkeyRecord> records, shell::AppHandle& app) {
  use_app(app);
  {
    std::lock_guard lock(voice_mutex_);
    voice_ = std::move(records);
  }
  ensure_thread();
}

void HotkeyService::ensure_thread() {
  // exchange lets only the first caller create the thread; any later or concurrent caller sees
  // true and returns.
  if (started_.exchange(true)) return;
  try {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  } catch (const std::system_error&) {
    // Out of threads: the hotkeys stay unwatched, and the next command tries again.
    started_.store(false);
  }
}

void HotkeyService::run(std::stop_token stop) {
  HotkeyPoller poller;
  AppEvents events(*this);
  std::vector<HotkeyRecord> soundpad;
  std::vector<HotkeyRecord> voice;
  const std::function<bool()> elevation = [this] { return foreground_elevated(foreground_); };
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(soundpad_mutex_);
      // Copying under the lock keeps the lock short: a setter waits only for the copy, never for a
      // poll or a sleep.
      soundpad = soundpad_;
    }
    {
      std::lock_guard lock(voice_mutex_);
      voice = voice_;
    }
    // ptt_vk_ is atomic and read without a lock, so a new push-to-talk key takes effect on the
    // next pass.
    const PollInput in{ptt_vk_.load(), soundpad, voice};
    sleep_(poller.cycle(in, keyboard_, elevation, events));
  }
}

}  // namespace tide::hotkeys
