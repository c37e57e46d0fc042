// Global shortcuts on Windows: RegisterHotKey on a thread of our own whose message queue receives
// WM_HOTKEY. Windows reports presses only, so a press is followed by watching the key until it is
// up; MOD_NOREPEAT keeps a held key from reporting again.
#include <windows.h>

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/global_shortcuts.h"
#include "platform/shortcut_press_tracker.h"
#include "platform/thread_tasks.h"
#include "platform/win32/backends_win32.h"
#include "platform/win32/error_text_win32.h"

namespace tide::platform {
namespace {

#ifndef MOD_NOREPEAT
// Defined here when the headers do not provide it.
#define MOD_NOREPEAT 0x4000
#endif

// Private thread message that tells the shortcut thread to run queued tasks.
constexpr UINT kRunTasks = WM_APP + 17;
// Poll period of the key watch while any shortcut is held down.
constexpr UINT kWatchMs = 15;
// Ids an application may give its hotkeys.
constexpr int kFirstId = 1;
constexpr int kLastId = 0xBFFF;

// Maps our modifier bits to RegisterHotKey's and always adds MOD_NOREPEAT; Ctrl+Shift becomes
// MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT.
UINT hotkey_mods(std::uint32_t mods) {
  UINT m = MOD_NOREPEAT;
  if (mods & kAccelCtrl) m |= MOD_CONTROL;
  if (mods & kAccelAlt) m |= MOD_ALT;
  if (mods & kAccelShift) m |= MOD_SHIFT;
  if (mods & kAccelSuper) m |= MOD_WIN;
  return m;
}

class Win32GlobalShortcuts final : public GlobalShortcuts {
 public:
  // Cleanup runs on the shortcut thread because thread hotkeys must be unregistered by the thread
  // that registered them; PostQuitMessage then ends the loop so join can return.
  ~Win32GlobalShortcuts() override {
    if (!thread_.joinable()) return;
    run([this] {
      for (const auto& [id, e] : entries_) ::UnregisterHotKey(nullptr, id);
      entries_.clear();
      tracker_.clear();
      ::PostQuitMessage(0);
    });
    thread_.join();
  }

  // Starts the thread on first use, then registers on that thread and returns its result.
  std::optional<std::string> add(const Accelerator& accel, Handler handler) override {
    if (auto e = start()) return e;
    return run([&]() -> std::optional<std::string> { return do_add(accel, std::move(handler)); });
  }

  // Unregisters every entry with an equal accelerator and drops it from the press tracker.
  void remove(const Accelerator& accel) override {
    if (!started()) return;
    run([&] {
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.accel != accel) {
          ++it;
          continue;
        }
        ::UnregisterHotKey(nullptr, it->first);
        tracker_.remove(static_cast<std::uint32_t>(it->first));
        it = entries_.erase(it);
      }
    });
  }

  void remove_all() override {
    if (!started()) return;
    run([&] {
      for (const auto& [id, e] : entries_) ::UnregisterHotKey(nullptr, id);
      entries_.clear();
      tracker_.clear();
    });
  }

 private:
  struct Entry {
    Accelerator accel;
    Handler handler;
  };

  // Read under start_mu_ so that it cannot race a concurrent start.
  bool started() {
    std::lock_guard lock(start_mu_);
    return thread_.joinable();
  }

  // The waiting caller only returns once the thread has its queue and has published thread_id_, so
  // later posts are not lost; the wait also keeps the local promise alive while the thread uses
  // it.
  std::optional<std::string> start() {
    std::lock_guard lock(start_mu_);
    if (thread_.joinable()) return std::nullopt;
    std::promise<void> ready;
    auto queued = ready.get_future();
    try {
      thread_ = std::thread([this, &ready] {
        MSG msg;
        // The first peek gives the thread its message queue, which the posts below need.
        ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        thread_id_ = ::GetCurrentThreadId();
        ready.set_value();
        loop();
      });
    } catch (const std::system_error&) {
      return std::string("global shortcuts are unavailable: cannot start a thread");
    }
    queued.wait();
    return std::nullopt;
  }

  template <typename F>
  auto run(F fn) -> decltype(fn()) {
    // Queues fn for the shortcut thread and wakes its loop with kRunTasks.
    return tasks_.call(thread_.get_id(), std::move(fn),
                       [this] { ::PostThreadMessageW(thread_id_, kRunTasks, 0, 0); });
  }

  std::optional<std::string> do_add(const Accelerator& accel, Handler handler) {
    for (const auto& [id, e] : entries_)
      if (e.accel == accel) return std::string(kShortcutTaken);
    const int id = next_free_id();
    if (id == 0) return std::string("too many global shortcuts");
    if (!::RegisterHotKey(nullptr, id, hotkey_mods(accel.mods), accel.vk)) {
      const DWORD err = ::GetLastError();
      // A combination held by another program is reported the same way as a duplicate here.
      if (err == ERROR_HOTKEY_ALREADY_REGISTERED) return std::string(kShortcutTaken);
      return win32::error_text(err);
    }
    entries_[id] = {accel, std::move(handler)};
    tracker_.add(static_cast<std::uint32_t>(id), accel.vk);
    return std::nullopt;
  }

  // Hands out ids round-robin, wrapping from kLastId back to kFirstId, and tries each id at most
  // once; 0 means every id is in use.
  int next_free_id() {
    for (int tries = 0; tries <= kLastId - kFirstId; ++tries) {
      const int id = next_id_;
      next_id_ = next_id_ == kLastId ? kFirstId : next_id_ + 1;
      if (!entries_.contains(id)) return id;
    }
    return 0;
  }

  void loop() {
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // Window messages are dispatched; thread messages, with a null window, are handled below.
      if (msg.hwnd != nullptr) {
        ::DispatchMessageW(&msg);
        continue;
      }
      switch (msg.message) {
        case kRunTasks:
          run_tasks();
          break;
        case WM_HOTKEY:
          on_hotkey(static_cast<int>(msg.wParam));
          break;
        case WM_TIMER:
          // Only our own timer triggers the key watch.
          if (msg.wParam == timer_) watch();
          break;
        default:
          break;
      }
    }
    if (timer_ != 0) ::KillTimer(nullptr, timer_);
  }

  void run_tasks() {
    for (auto& t : tasks_.take()) t();
  }

  void on_hotkey(int id) {
    // The tracker decides whether a report is a new press; other reports are ignored.
    if (!tracker_.on_report(static_cast<std::uint32_t>(id))) return;
    // A timer with no window posts WM_TIMER to this thread's queue, which starts the key watch.
    if (timer_ == 0) timer_ = ::SetTimer(nullptr, 0, kWatchMs, nullptr);
    entries_.at(id).handler(ShortcutState::pressed);
  }

  void watch() {
    // poll returns the ids whose key is now up, and each of those gets a release.
    for (std::uint32_t id : tracker_.poll(*keyboard_)) {
      auto it = entries_.find(static_cast<int>(id));
      if (it != entries_.end()) it->second.handler(ShortcutState::released);
    }
    // The timer stops once no tracked key is down, so polling costs nothing between presses.
    if (!tracker_.any_down() && timer_ != 0) {
      ::KillTimer(nullptr, timer_);
      timer_ = 0;
    }
  }

  std::mutex start_mu_;
  std::thread thread_;
  DWORD thread_id_ = 0;
  // Shared between calling threads and the shortcut thread.
  ThreadTasks tasks_;
  // The rest belongs to the shortcut thread.
  std::unique_ptr<KeyboardState> keyboard_ = win32::make_keyboard();
  std::map<int, Entry> entries_;
  ShortcutPressTracker tracker_;
  UINT_PTR timer_ = 0;
  int next_id_ = kFirstId;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts() {
  return std::make_unique<Win32GlobalShortcuts>();
}

}  // namespace tide::platform
