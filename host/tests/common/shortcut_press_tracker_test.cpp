// Where the system reports only presses (Windows' hotkey message), the release is found by
// watching the key. Driven here with the in-memory keyboard.
#include "platform/shortcut_press_tracker.h"

#include <gtest/gtest.h>

#include "platform/sim/keyboard_sim.h"

namespace tide::platform {
namespace {

constexpr std::uint32_t kF7 = 118, kM = 'M';

TEST(ShortcutPressTracker, OnePressPerHoldEndedByTheKeyGoingUp) {
  sim::SimKeyboard kb;
  ShortcutPressTracker t;
  t.add(1, kF7);
  t.add(2, kM);

  kb.press(kF7);
  EXPECT_TRUE(t.on_report(1));
  EXPECT_FALSE(t.on_report(1));  // reported again while held: not a new press
  EXPECT_TRUE(t.any_down());
  EXPECT_TRUE(t.poll(kb).empty());

  // Modifiers let go first do not end it; the key does.
  kb.press(kM);
  EXPECT_TRUE(t.on_report(2));
  kb.release(kF7);
  EXPECT_EQ(t.poll(kb), (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(t.any_down());
  kb.release(kM);
  EXPECT_EQ(t.poll(kb), (std::vector<std::uint32_t>{2}));
  EXPECT_FALSE(t.any_down());
  EXPECT_TRUE(t.poll(kb).empty());

  // A new press after the release counts again.
  kb.press(kF7);
  EXPECT_TRUE(t.on_report(1));

  // Removed or unknown shortcuts neither start nor end presses.
  t.remove(1);
  kb.release(kF7);
  EXPECT_TRUE(t.poll(kb).empty());
  EXPECT_FALSE(t.on_report(1));
  EXPECT_FALSE(t.on_report(99));
  EXPECT_FALSE(t.any_down());
}

}  // namespace
}  // namespace tide::platform
