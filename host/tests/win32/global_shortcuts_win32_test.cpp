// RegisterHotKey-based global shortcuts on the real system (Wine in CI): registration, refusal of a
// taken combination, and a press and release made with SendInput.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "platform/global_shortcuts.h"

namespace tide::platform {
namespace {


using tide::testing::wait_until;

bool send_key(WORD vk, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return ::SendInput(1, &in, sizeof in) == 1;
}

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

TEST(Win32GlobalShortcuts, RegistersRefusesTakenCombinationsAndGivesBack) {
  auto first = make_global_shortcuts();
  auto second = make_global_shortcuts();  // its own thread: to the system, another registrant
  Presses a, b;
  const Accelerator combo{kAccelCtrl | kAccelAlt, 'K'};
  ASSERT_EQ(first->add(combo, a.handler()), std::nullopt);
  EXPECT_EQ(first->add(combo, b.handler()), std::string(kShortcutTaken));
  EXPECT_EQ(second->add(combo, b.handler()), std::string(kShortcutTaken));
  // Other modifiers make another combination.
  EXPECT_EQ(second->add({kAccelCtrl, 'K'}, b.handler()), std::nullopt);
  first->remove(combo);
  EXPECT_EQ(second->add(combo, b.handler()), std::nullopt);
  second->remove_all();
  EXPECT_EQ(first->add(combo, a.handler()), std::nullopt);
}

TEST(Win32GlobalShortcuts, SendInputGivesOnePressAndOneRelease) {
  auto shortcuts = make_global_shortcuts();
  Presses p;
  ASSERT_EQ(shortcuts->add({kAccelCtrl | kAccelShift, VK_F7}, p.handler()), std::nullopt);
  ASSERT_TRUE(send_key(VK_CONTROL, true));
  ASSERT_TRUE(send_key(VK_SHIFT, true));
  ASSERT_TRUE(send_key(VK_F7, true));
  // Repeats of the held key (MOD_NOREPEAT keeps the system from reporting them).
  ASSERT_TRUE(send_key(VK_F7, true));
  ASSERT_TRUE(send_key(VK_F7, true));
  EXPECT_TRUE(wait_until([&] { return p.count(ShortcutState::pressed) == 1; }));
  ASSERT_TRUE(send_key(VK_SHIFT, false));
  ASSERT_TRUE(send_key(VK_CONTROL, false));
  // The modifiers are up, the key is still held: not released yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(p.count(ShortcutState::released), 0u);
  ASSERT_TRUE(send_key(VK_F7, false));
  EXPECT_TRUE(wait_until([&] { return p.count(ShortcutState::released) == 1; }));
  EXPECT_EQ(p.count(ShortcutState::pressed), 1u);
}

}  // namespace
}  // namespace tide::platform
