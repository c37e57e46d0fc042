// The system-wide key state of the X server: the core keymap (which keys are down on any client's
// behalf), the pointer's button mask and the locked modifiers. Without an X display every key reads
// as up and the keyboard says why, so the commands can send the web client to its fall-back.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/keyboard.h"
#include "platform/posix/backends_posix.h"
#include "platform/posix/x11_display.h"
#include "platform/posix/x11_keys.h"

namespace tide::platform::posix {
namespace {

constexpr std::string_view kWhat = "global hotkeys are unavailable";
// The hotkey thread asks for a few dozen keys in one pass: one round trip to the server serves
// them all, and the next pass, 15 ms later, reads afresh.
constexpr auto kFresh = std::chrono::milliseconds(4);

class X11Keyboard final : public KeyboardState {
 public:
  bool async_down(std::uint32_t vk) override {
    if (vk < 1 || vk > 255) return false;
    std::lock_guard lock(mu_);
    if (!open(false) || !refresh()) return false;
    if (unsigned mask = vk_button_mask(vk)) return (buttons_ & mask) != 0;
    for (unsigned char code : keycodes_[vk])
      if (keys_[code / 8] & (1 << (code % 8))) return true;
    return false;
  }

  bool num_lock_on() override {
    std::lock_guard lock(mu_);
    // Without a keyboard the answer keeps the keypad codes to themselves.
    if (!open(false) || !refresh()) return true;
    return num_lock_mask_ != 0 && (buttons_ & num_lock_mask_) != 0;
  }

  std::optional<std::string> unavailable_reason() override {
    std::lock_guard lock(mu_);
    // Commands ask rarely, so a display that came up since the last attempt is tried again.
    if (open(true)) return std::nullopt;
    return failure_;
  }

 private:
  bool open(bool retry) {
    if (display_ && lost_.load()) {
      // The server went away; a new one may come, and the next command's check looks for it.
      abandon_lost(display_);
      failure_ = std::string(kWhat) + ": the X display was lost";
      for (auto& codes : keycodes_) codes.clear();
      return false;
    }
    if (display_) return true;
    if (tried_ && !retry) return false;
    tried_ = true;
    auto d = open_display(std::string(kWhat), &lost_);
    if (auto* e = std::get_if<std::string>(&d)) {
      failure_ = *e;
      return false;
    }
    display_ = std::move(std::get<DisplayPtr>(d));
    failure_.reset();
    Display* dpy = display_.get();
    for (std::uint32_t vk = 1; vk < 256; ++vk) {
      for (unsigned long sym : vk_keysyms(vk)) {
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        if (code == 0) continue;
        auto& codes = keycodes_[vk];
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
      }
    }
    num_lock_mask_ = XkbKeysymToModifiers(dpy, XK_Num_Lock);
    return true;
  }

  // The key map and the pointer's button and modifier state, at most kFresh old. False when the
  // server went away during the reading: what came back is not the keyboard's.
  bool refresh() {
    const auto now = std::chrono::steady_clock::now();
    if (read_once_ && now - read_at_ < kFresh) return !lost_.load();
    Display* dpy = display_.get();
    XQueryKeymap(dpy, keys_.data());
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // The mask is filled in even when the pointer is on another screen.
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    buttons_ = mask;
    read_at_ = now;
    read_once_ = true;
    if (!lost_.load()) return true;
    keys_.fill(0);
    buttons_ = 0;
    return false;
  }

  std::mutex mu_;
  std::atomic<bool> lost_{false};
  DisplayPtr display_;
  bool tried_ = false;
  std::optional<std::string> failure_;
  std::array<std::vector<unsigned char>, 256> keycodes_;
  unsigned num_lock_mask_ = 0;
  std::array<char, 32> keys_{};
  unsigned buttons_ = 0;  // XQueryPointer's mask: buttons and modifiers, locks included
  std::chrono::steady_clock::time_point read_at_;
  bool read_once_ = false;
};

}  // namespace

std::unique_ptr<KeyboardState> make_keyboard() {
  return std::make_unique<X11Keyboard>();
}

}  // namespace tide::platform::posix
