// Global shortcuts on X11: a passive key grab on the root window for every combination, on a
// connection of our own that one thread serves. Grabbing leaves Num Lock and Caps Lock out of the
// match by grabbing each combination once per lock state.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/posix/x11_display.h"
#include "platform/posix/x11_event_thread.h"
#include "platform/posix/x11_keys.h"

namespace tide::platform {
namespace {

using posix::DisplayPtr;

constexpr std::string_view kWhat = "global shortcuts are unavailable";

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  ~X11GlobalShortcuts() override {
    events_.stop([this] {
      for (const auto& g : grabs_) ungrab(g);
      grabs_.clear();
    });
    if (lost_) posix::abandon_lost(display_);
  }

  std::optional<std::string> add(const Accelerator& accel, Handler handler) override {
    if (auto e = start()) return e;
    return run([&]() -> std::optional<std::string> { return grab(accel, std::move(handler)); });
  }

  void remove(const Accelerator& accel) override {
    if (!started()) return;
    run([&] {
      std::erase_if(grabs_, [&](const Grab& g) {
        if (g.accel != accel) return false;
        ungrab(g);
        return true;
      });
    });
  }

  void remove_all() override {
    if (!started()) return;
    run([&] {
      for (const auto& g : grabs_) ungrab(g);
      grabs_.clear();
    });
  }

 private:
  struct Grab {
    Accelerator accel;
    unsigned keycode;
    unsigned mods;  // X modifier mask
    Handler handler;
    bool down = false;
  };

  bool started() {
    std::lock_guard lock(start_mu_);
    return events_.running();
  }

  // The connection and its thread, on first use. A failure to reach the display is answered each
  // time, and tried again on the next registration.
  std::optional<std::string> start() {
    std::lock_guard lock(start_mu_);
    if (events_.running()) return std::nullopt;
    auto d = posix::open_display(std::string(kWhat), &lost_);
    if (auto* e = std::get_if<std::string>(&d)) return *e;
    display_ = std::move(std::get<DisplayPtr>(d));
    Display* dpy = display_.get();
    // A held key then repeats as presses alone, without a release before each.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
    detectable_repeat_ = supported == True;
    alt_ = mask_of(XK_Alt_L, Mod1Mask);
    super_ = mask_of(XK_Super_L, Mod4Mask);
    num_lock_ = mask_of(XK_Num_Lock, Mod2Mask);
    XFlush(dpy);
    if (auto e = events_.start(
            dpy, lost_, [this](XEvent& ev) { handle(ev); }, false)) {
      display_.reset();
      return std::string(kWhat) + ": " + *e;
    }
    return std::nullopt;
  }

  unsigned mask_of(KeySym sym, unsigned fallback) {
    const unsigned m = XkbKeysymToModifiers(display_.get(), sym);
    return m != 0 ? m : fallback;
  }

  unsigned x_mods(std::uint32_t mods) const {
    unsigned m = 0;
    if (mods & kAccelCtrl) m |= ControlMask;
    if (mods & kAccelAlt) m |= alt_;
    if (mods & kAccelShift) m |= ShiftMask;
    if (mods & kAccelSuper) m |= super_;
    return m;
  }

  std::vector<unsigned> lock_variants() const {
    return {0u, LockMask, num_lock_, LockMask | num_lock_};
  }

  // Runs `fn` on the connection's thread and waits for it; the connection is only ever used there.
  template <typename F>
  auto run(F fn) -> decltype(fn()) {
    return events_.run(std::move(fn));
  }

  std::optional<std::string> grab(const Accelerator& accel, Handler handler) {
    if (lost_) return std::string(kWhat) + ": the X display was lost";
    Display* dpy = display_.get();
    KeyCode code = 0;
    for (unsigned long sym : posix::vk_keysyms(accel.vk))
      if ((code = XKeysymToKeycode(dpy, sym)) != 0) break;
    if (code == 0) return std::string("no key for this shortcut on this keyboard");
    for (const auto& g : grabs_)
      if (g.accel == accel) return std::string(kShortcutTaken);
    Grab g{accel, code, x_mods(accel.mods), std::move(handler)};
    int error = 0;
    {
      posix::XErrorTrap trap;
      for (unsigned extra : lock_variants())
        XGrabKey(dpy, code, g.mods | extra, DefaultRootWindow(dpy), False, GrabModeAsync,
                 GrabModeAsync);
      XSync(dpy, False);
      error = trap.error();
    }
    if (error != 0) {
      ungrab(g);
      return std::string(error == BadAccess ? kShortcutTaken : "the X server refused the grab");
    }
    grabs_.push_back(std::move(g));
    return std::nullopt;
  }

  void ungrab(const Grab& g) {
    if (lost_) return;
    Display* dpy = display_.get();
    posix::XErrorTrap trap;
    for (unsigned extra : lock_variants())
      XUngrabKey(dpy, g.keycode, g.mods | extra, DefaultRootWindow(dpy));
    XSync(dpy, False);
  }

  void handle(XEvent& ev) {
    if (ev.type != KeyPress && ev.type != KeyRelease) return;
    const unsigned code = ev.xkey.keycode;
    if (ev.type == KeyRelease && !detectable_repeat_ && is_repeat(ev)) return;
    const unsigned relevant = ControlMask | ShiftMask | alt_ | super_;
    for (auto& g : grabs_) {
      if (g.keycode != code) continue;
      if (ev.type == KeyPress) {
        // A repeat of a held key comes as another press: reported once.
        if ((ev.xkey.state & relevant) != g.mods || g.down) continue;
        g.down = true;
        g.handler(ShortcutState::pressed);
      } else if (g.down) {
        // Whatever modifiers are still held, the key going up ends the press.
        g.down = false;
        g.handler(ShortcutState::released);
      }
    }
  }

  // Without detectable repeat the server sends a release and a press with the same time for each
  // repeat; the pair is swallowed so that the press stays one.
  bool is_repeat(const XEvent& release) {
    Display* dpy = display_.get();
    if (XEventsQueued(dpy, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(dpy, &next);
    return next.type == KeyPress && next.xkey.keycode == release.xkey.keycode &&
           next.xkey.time == release.xkey.time;
  }

  std::mutex start_mu_;
  std::atomic<bool> lost_{false};
  DisplayPtr display_;
  posix::X11EventThread events_;
  // The rest belongs to the connection's thread once it runs.
  bool detectable_repeat_ = false;
  unsigned alt_ = Mod1Mask;
  unsigned super_ = Mod4Mask;
  unsigned num_lock_ = Mod2Mask;
  std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts() {
  return std::make_unique<X11GlobalShortcuts>();
}

}  // namespace tide::platform
