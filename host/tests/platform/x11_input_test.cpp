// The X11 keyboard state and global shortcuts against a real X server: a private Xvfb per test
// process, with keys and buttons pressed through the XTest extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/app_handles.h"
#include "hotkeys/hotkey_service.h"
#include "platform/global_shortcuts.h"
#include "platform/posix/backends_posix.h"
#include "platform/sim/foreground_sim.h"
#include "tide/json.h"

// Last: Xlib's macros must not reach the headers above.
#include "../support/xvfb_test.h"

namespace tide::platform {
namespace {

using tide::testing::RecordingApp;

using xtest::wait_until;
using xtest::XvfbTest;
using Clock = std::chrono::steady_clock;

using X11Keyboard = XvfbTest;

TEST_F(X11Keyboard, ReadsKeysModifiersButtonsAndNumLock) {
  auto kb = posix::make_keyboard();
  EXPECT_EQ(kb->unavailable_reason(), std::nullopt);
  EXPECT_FALSE(kb->async_down('K'));

  key(XK_k, true);
  EXPECT_TRUE(wait_until([&] { return kb->async_down('K'); }));
  EXPECT_FALSE(kb->async_down('J'));
  key(XK_k, false);
  EXPECT_TRUE(wait_until([&] { return !kb->async_down('K'); }));

  // The left Control key: the generic and the left code, not the right one.
  key(XK_Control_L, true);
  EXPECT_TRUE(wait_until([&] { return kb->async_down(17); }));
  EXPECT_TRUE(kb->async_down(162));
  EXPECT_FALSE(kb->async_down(163));
  key(XK_Control_L, false);
  EXPECT_TRUE(wait_until([&] { return !kb->async_down(17); }));

  key(XK_F10, true);
  EXPECT_TRUE(wait_until([&] { return kb->async_down(121); }));
  key(XK_F10, false);

  // Mouse buttons: left 1, right 2, middle 4; the extra buttons cannot be read.
  const struct {
    unsigned x_button;
    std::uint32_t vk;
  } buttons[] = {{1, 1}, {3, 2}, {2, 4}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.vk);
    button(b.x_button, true);
    EXPECT_TRUE(wait_until([&] { return kb->async_down(b.vk); }));
    button(b.x_button, false);
    EXPECT_TRUE(wait_until([&] { return !kb->async_down(b.vk); }));
  }
  button(8, true);
  EXPECT_FALSE(kb->async_down(5));
  button(8, false);

  // Num Lock toggles with each press of its key.
  const bool before = kb->num_lock_on();
  key(XK_Num_Lock, true);
  key(XK_Num_Lock, false);
  EXPECT_TRUE(wait_until([&] { return kb->num_lock_on() != before; }));
  key(XK_Num_Lock, true);
  key(XK_Num_Lock, false);
  EXPECT_TRUE(wait_until([&] { return kb->num_lock_on() == before; }));
}

// An X server that goes away (the session ends, the server restarts) must not take the program
// with it, as Xlib does by default: keys read as up and both facades say the display is gone.
TEST_F(X11Keyboard, OutlivesTheXServer) {
  auto kb = posix::make_keyboard();
  auto shortcuts = make_global_shortcuts();
  ASSERT_EQ(kb->unavailable_reason(), std::nullopt);
  ASSERT_EQ(shortcuts->add({kAccelCtrl, 'K'}, [](ShortcutState) {}), std::nullopt);
  stop_server();
  EXPECT_FALSE(kb->async_down('K'));
  EXPECT_FALSE(kb->async_down('K'));
  const auto reason = kb->unavailable_reason();
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(reason->rfind("global hotkeys are unavailable: ", 0), 0u) << *reason;
  // The shortcut thread notices on its own; until then a grab may still be tried and refused.
  EXPECT_TRUE(wait_until([&] {
    auto e = shortcuts->add({kAccelCtrl, 'L'}, [](ShortcutState) {});
    return e && *e == "global shortcuts are unavailable: the X display was lost";
  }));
  shortcuts->remove_all();
}

using X11Hotkeys = XvfbTest;

TEST_F(X11Hotkeys, PushToTalkFollowsARealKey) {
  auto kb = posix::make_keyboard();
  sim::SimForeground fg;
  RecordingApp app;
  {
    hotkeys::HotkeyService service(*kb, fg);
    service.set_ptt('V', app);
    key(XK_v, true);
    EXPECT_TRUE(wait_until([&] { return app.events().size() >= 1; }));
    key(XK_v, false);
    EXPECT_TRUE(wait_until([&] { return app.events().size() >= 2; }));
    service.stop();
  }
  EXPECT_EQ(app.events(), (std::vector<std::string>{"ct-ptt-state=true", "ct-ptt-state=false"}));
}

// Records what a shortcut reports.
struct Presses {
  std::mutex m;
  std::vector<ShortcutState> seen;
  GlobalShortcuts::Handler handler() {
    return [this](ShortcutState s) {
      std::lock_guard lock(m);
      seen.push_back(s);
    };
  }
  std::size_t count(ShortcutState s) {
    std::lock_guard lock(m);
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), s));
  }
};

using X11Shortcuts = XvfbTest;

TEST_F(X11Shortcuts, HeldRepeatingKeyGivesOnePressAndOneRelease) {
  // The server repeats a held J many times while it is held (see the fixture's repeat rate).
  XKeyboardControl repeat{};
  repeat.auto_repeat_mode = AutoRepeatModeOn;
  XChangeKeyboardControl(input_, KBAutoRepeatMode, &repeat);
  XSync(input_, False);

  auto shortcuts = make_global_shortcuts();
  Presses p;
  ASSERT_EQ(shortcuts->add({kAccelCtrl, 'J'}, p.handler()), std::nullopt);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The second round with Num Lock on: the grab ignores the lock state.
    if (round == 1) {
      key(XK_Num_Lock, true);
      key(XK_Num_Lock, false);
    }
    key(XK_Control_L, true);
    key(XK_j, true);
    EXPECT_TRUE(wait_until([&] { return p.count(ShortcutState::pressed) == round + 1u; }));
    // Held well past the repeat delay: many repeats reach the grab.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    key(XK_j, false);
    key(XK_Control_L, false);
    EXPECT_TRUE(wait_until([&] { return p.count(ShortcutState::released) == round + 1u; }));
    EXPECT_EQ(p.count(ShortcutState::pressed), round + 1u);
  }

  // Control+Shift+J is another combination.
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  key(XK_j, true);
  key(XK_j, false);
  key(XK_Shift_L, false);
  key(XK_Control_L, false);
  // A later plain press of the shortcut shows that the one above has been seen and ignored.
  key(XK_Control_L, true);
  key(XK_j, true);
  key(XK_j, false);
  key(XK_Control_L, false);
  EXPECT_TRUE(wait_until([&] { return p.count(ShortcutState::released) == 3; }));
  EXPECT_EQ(p.count(ShortcutState::pressed), 3u);

  // Removed: no longer reported.
  shortcuts->remove({kAccelCtrl, 'J'});
  key(XK_Control_L, true);
  key(XK_j, true);
  key(XK_j, false);
  key(XK_Control_L, false);
  XSync(input_, False);
  EXPECT_EQ(p.count(ShortcutState::pressed), 3u);
}

TEST_F(X11Shortcuts, ATakenCombinationIsRefused) {
  auto first = make_global_shortcuts();
  auto second = make_global_shortcuts();  // another connection: to the server, another program
  Presses a, b;
  ASSERT_EQ(first->add({kAccelAlt | kAccelShift, 112}, a.handler()), std::nullopt);
  EXPECT_EQ(second->add({kAccelAlt | kAccelShift, 112}, b.handler()), std::string(kShortcutTaken));
  EXPECT_EQ(first->add({kAccelAlt | kAccelShift, 112}, b.handler()), std::string(kShortcutTaken));
  // The refusal left the holder's grab alone, and the other combinations free.
  EXPECT_EQ(second->add({kAccelAlt, 112}, b.handler()), std::nullopt);
  key(XK_Alt_L, true);
  key(XK_Shift_L, true);
  key(XK_F1, true);
  key(XK_F1, false);
  key(XK_Shift_L, false);
  key(XK_Alt_L, false);
  EXPECT_TRUE(wait_until([&] { return a.count(ShortcutState::released) == 1; }));
  EXPECT_EQ(b.count(ShortcutState::pressed), 0u);
  // Given back, the combination can be taken by the other.
  first->remove_all();
  EXPECT_EQ(second->add({kAccelAlt | kAccelShift, 112}, b.handler()), std::nullopt);
}

// Without a display to ask, both say why, and keys read as up.
TEST(X11Unavailable, NoDisplayIsReportedNotHidden) {
  const char* old = std::getenv("DISPLAY");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  const struct {
    const char* display;  // nullptr: unset
    const char* keyboard;
    const char* shortcuts;
  } cases[] = {
      {nullptr, "global hotkeys are unavailable: no X display",
       "global shortcuts are unavailable: no X display"},
      {":4093", "global hotkeys are unavailable: cannot open X display :4093",
       "global shortcuts are unavailable: cannot open X display :4093"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display ? c.display : "unset");
    if (c.display)
      ::setenv("DISPLAY", c.display, 1);
    else
      ::unsetenv("DISPLAY");
    auto kb = posix::make_keyboard();
    EXPECT_EQ(kb->unavailable_reason(), std::string(c.keyboard));
    EXPECT_FALSE(kb->async_down('K'));
    auto shortcuts = make_global_shortcuts();
    EXPECT_EQ(shortcuts->add({kAccelCtrl, 'K'}, [](ShortcutState) {}), std::string(c.shortcuts));
    shortcuts->remove_all();
  }
  if (saved)
    ::setenv("DISPLAY", saved->c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace tide::platform
