/*
 * Drives HotkeyPoller one cycle at a time against a simulated keyboard and foreground window,
 * handing it the current push-to-talk code and the soundpad and voice lists on every call. A
 * Recorder gathers each emitted event as a "name=payload" string, and each test drains it with
 * take() after the cycles it cares about. Table-driven cases press and release keys between cycles
 * and compare the ids fired in each cycle. Further tests cover when the elevation check runs, the
 * foreground elevation answer table, the Num Lock keypad mapping in key_down, and the modifier bit
 * set.
 */
#include "hotkeys/poll_cycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hotkeys/elevation.h"
#include "hotkeys/key_test.h"
#include "platform/sim/foreground_sim.h"
#include "platform/sim/keyboard_sim.h"
#include "tide/json.h"

namespace tide::hotkeys {
namespace {

// Virtual-key codes used by the cases. Modifier masks in records use the bits that the ModifierSet
// test pins down: 1 for control, 2 for alt, 4 for shift and 8 for win.
constexpr int VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_LCONTROL = 0xA2, VK_RMENU = 0xA5,
              VK_RSHIFT = 0xA1, VK_LWIN = 0x5B, VK_F8 = 0x77, VK_1 = 0x31, VK_M = 0x4D,
              VK_NUMPAD5 = 0x65, VK_CLEAR = 0x0C, VK_V = 0x56, VK_XBUTTON1 = 0x05;

// take() returns the gathered events and leaves the list empty, so each assertion sees only the
// events since the previous take().
struct Recorder final : HotkeyEvents {
  std::vector<std::string> events;  // "name=payload"
  void emit(std::string_view event, const boost::json::value& payload) override {
    events.push_back(std::string(event) + "=" + json::to_string(payload));
  }
  std::vector<std::string> take() { return std::exchange(events, {}); }
};

using Events = std::vector<std::string>;

// ptt, soundpad and voice are read fresh on every cycle, so a test re-arms the poller just by
// changing these fields between cycles.
class PollTest : public ::testing::Test {
 protected:
  platform::sim::SimKeyboard kb;
  platform::sim::SimForeground fg;
  Recorder rec;
  HotkeyPoller poller;
  std::uint32_t ptt = 0;
  std::vector<HotkeyRecord> soundpad;
  std::vector<HotkeyRecord> voice;
  // Counts how many times the poller invoked the elevation check it was handed.
  int elevation_checks = 0;

  // Runs n cycles and returns the pause of the last one. The check lambda counts each call before
  // asking foreground_elevated about the simulated foreground.
  std::chrono::milliseconds cycle(int n = 1) {
    std::chrono::milliseconds pause{};
    const std::function<bool()> check = [this] {
      ++elevation_checks;
      return foreground_elevated(fg);
    };
    // The poller's input is built from the fields as they stand at each iteration, so changes made
    // between cycle() calls take effect on the next cycle.
    for (int i = 0; i < n; ++i) pause = poller.cycle({ptt, soundpad, voice}, kb, check, rec);
    return pause;
  }
};

// 666 cycles at 15 ms each is about ten seconds. A key held that long still reports only one true,
// and releasing it reports one false.
TEST_F(PollTest, PushToTalkHeldTenSecondsReportsOnceEachWay) {
  ptt = VK_V;
  cycle();
  kb.press(VK_V);
  cycle(666);  // ten seconds at 15 ms a cycle
  EXPECT_EQ(rec.take(), (Events{"ct-ptt-state=true"}));
  kb.press(VK_CONTROL);  // modifiers do not matter to push-to-talk
  cycle(3);
  EXPECT_TRUE(rec.take().empty());
  kb.release(VK_V);
  cycle(5);
  EXPECT_EQ(rec.take(), (Events{"ct-ptt-state=false"}));
}

// Turning push-to-talk off while the button is held reports the release in that same cycle. With
// nothing else armed the cycle returns kIdlePause.
TEST_F(PollTest, SwitchingPushToTalkOffWhileHeldReportsUpWithinOneCycle) {
  ptt = VK_XBUTTON1;  // a mouse side button is a key like any other
  kb.press(VK_XBUTTON1);
  cycle();
  EXPECT_EQ(rec.take(), (Events{"ct-ptt-state=true"}));
  ptt = 0;
  EXPECT_EQ(cycle(), kIdlePause);
  EXPECT_EQ(rec.take(), (Events{"ct-ptt-state=false"}));

  // The same when something else keeps the thread busy.
  ptt = VK_XBUTTON1;
  // Re-arming while the button is still down reports true again in this cycle. The next cycle,
  // with a soundpad list armed, returns kActivePause and still reports the release.
  cycle();
  soundpad = {{"s", 0, VK_F8}};
  ptt = 0;
  EXPECT_EQ(cycle(), kActivePause);
  EXPECT_EQ(rec.take(), (Events{"ct-ptt-state=true", "ct-ptt-state=false"}));
}

// 256 + VK_V lies outside the key range, so the held V no longer counts and the state reads as
// released.
TEST_F(PollTest, PushToTalkCodeOutOfRangeReadsUp) {
  ptt = VK_V;
  kb.press(VK_V);
  cycle();
  ptt = 256 + VK_V;
  cycle();
  EXPECT_EQ(rec.take(), (Events{"ct-ptt-state=true", "ct-ptt-state=false"}));
}

// Each step: keys pressed (+) or released (-), then one cycle, then the ids fired in that cycle.
struct Step {
  // Signed key codes: a positive value presses the key and a negative one releases it.
  std::vector<int> keys;
  // Ids expected to fire in this step's cycle, in order.
  std::vector<std::string> fired;
};
struct SequenceCase {
  const char* name;
  std::vector<HotkeyRecord> records;
  // Num Lock state set before the case starts; it decides whether navigation keys stand in for
  // keypad keys.
  bool num_lock;
  std::vector<Step> steps;
};

// Every case runs twice, once as the soundpad list and once as the voice list with the other list
// empty, and expects the same ids under that list's event prefix.
TEST_F(PollTest, SoundpadAndVoiceSequences) {
  const int C = VK_CONTROL, S = VK_SHIFT;
  const SequenceCase cases[] = {
      {"ctrl+1 fires once per press",
       {{"c1", 1, VK_1}},
       true,
       {{{+C}, {}}, {{+VK_1}, {"c1"}}, {{}, {}}, {{}, {}}, {{-VK_1}, {}}, {{+VK_1}, {"c1"}}}},
      {"ctrl+shift+1 does not fire ctrl+1",
       {{"c1", 1, VK_1}},
       true,
       {{{+C, +S}, {}}, {{+VK_1}, {}}, {{-S}, {"c1"}}}},
      {"right-hand modifiers count",
       {{"c1", 1, VK_1}},
       true,
       {{{+VK_LCONTROL}, {}}, {{+VK_1}, {"c1"}}}},
      {"exact modifier match with alt and win",
       {{"aw", 2 | 8, VK_M}},
       true,
       {{{+VK_RMENU}, {}}, {{+VK_M}, {}}, {{+VK_LWIN}, {"aw"}}}},
      {"plain F8: shift+F8 and shift release do not fire, a real press does",
       {{"f8", 0, VK_F8}},
       true,
       {{{+S}, {}},
        {{+VK_F8}, {}},
        {{-S}, {}},
        {{-VK_F8}, {}},
        {{+VK_F8}, {"f8"}},
        {{+VK_RSHIFT}, {}},
        {{-VK_RSHIFT}, {}},
        {{}, {}}}},
      {"numpad5 with num lock off fires from CLEAR",
       {{"n5", 0, VK_NUMPAD5}},
       false,
       {{{+VK_CLEAR}, {"n5"}}, {{}, {}}, {{-VK_CLEAR}, {}}, {{+VK_NUMPAD5}, {"n5"}}}},
      {"numpad5 with num lock on ignores CLEAR",
       {{"n5", 0, VK_NUMPAD5}},
       true,
       {{{+VK_CLEAR}, {}}, {{+VK_NUMPAD5}, {"n5"}}}},
      {"same keys twice: only the first id",
       {{"first", 1, VK_1}, {"second", 1, VK_1}},
       true,
       {{{+C, +VK_1}, {"first"}}, {{-VK_1}, {}}, {{+VK_1}, {"first"}}}},
      {"same key, different modifiers: each on its own press",
       {{"plain", 0, VK_M}, {"ctrl", 1, VK_M}},
       true,
       {{{+VK_M}, {"plain"}}, {{+C}, {"ctrl"}}, {{-C, -VK_M}, {}}, {{+C, +VK_M}, {"ctrl"}}}},
      {"key code outside 1..255 never fires",
       {{"big", 0, 300}, {"zero", 0, 0}},
       true,
       {{{+(300 & 0xFF)}, {}}}},
  };
  for (const char* list : {"soundpad", "voice"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(list) + ": " + c.name);
      // Releasing all keys, setting Num Lock and replacing the poller keep held keys and fired
      // state from carrying over between cases.
      kb.release_all();
      kb.set_num_lock(c.num_lock);
      poller = HotkeyPoller();
      const bool is_soundpad = std::string(list) == "soundpad";
      soundpad = is_soundpad ? c.records : std::vector<HotkeyRecord>{};
      voice = is_soundpad ? std::vector<HotkeyRecord>{} : c.records;
      const std::string prefix = is_soundpad ? "ct-soundpad-hotkey=\"" : "ct-voice-hotkey=\"";
      // Drops events left over from the previous case.
      rec.take();
      int n = 0;
      for (const auto& step : c.steps) {
        ++n;
        // The sign of k picks press or release, and its absolute value is the key code.
        for (int k : step.keys) kb.set(static_cast<std::uint32_t>(k < 0 ? -k : k), k > 0);
        cycle();
        Events want;
        for (const auto& id : step.fired) want.push_back(prefix + id + "\"");
        // A mismatch names the step number, so a failure points at the exact cycle.
        EXPECT_EQ(rec.take(), want) << "step " << n;
      }
    }
  }
}

// The same combination in both lists fires once in each, so each list keeps its own set of held
// hotkeys.
TEST_F(PollTest, ListsKeepTheirOwnHeldSets) {
  soundpad = {{"pad", 1, VK_M}};
  voice = {{"mute", 1, VK_M}};
  kb.press(VK_CONTROL);
  kb.press(VK_M);
  cycle(3);
  EXPECT_EQ(rec.take(), (Events{"ct-soundpad-hotkey=\"pad\"", "ct-voice-hotkey=\"mute\""}));
}

// An empty soundpad list makes the next cycle an idle pass that forgets the held combination.
TEST_F(PollTest, ClearingEverythingForgetsHeldKeys) {
  soundpad = {{"pad", 1, VK_M}};
  kb.press(VK_CONTROL);
  kb.press(VK_M);
  cycle();
  auto saved = soundpad;
  soundpad.clear();
  cycle();
  soundpad = saved;  // still held, but the idle pass forgot it: a fresh list fires again
  cycle();
  EXPECT_EQ(rec.take(), (Events{"ct-soundpad-hotkey=\"pad\"", "ct-soundpad-hotkey=\"pad\""}));
}

// checked tells whether this arming is expected to trigger an elevation check.
struct ElevationCase {
  const char* name;
  std::uint32_t ptt;
  bool voice;
  bool soundpad;
  bool checked;
};

// The check runs on every 64th cycle, and only while push-to-talk or voice toggles are armed. An
// answer is emitted only when it changes.
TEST_F(PollTest, ElevationCheckedEvery64thCycleOnlyForPushToTalkOrVoice) {
  const ElevationCase cases[] = {
      {"push-to-talk", VK_V, false, false, true},
      {"voice toggles", 0, true, false, true},
      {"soundpad only", 0, false, true, false},
      {"nothing", 0, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    poller = HotkeyPoller();
    elevation_checks = 0;
    rec.take();
    kb.release_all();
    // Simulated foreground: our process 100 is not elevated, and window 0x500 belongs to process
    // 4242, which is elevated.
    fg = {};
    fg.own_pid = 100;
    fg.own_elevated = false;
    fg.bring_to_front(0x500, 4242);
    fg.elevated[4242] = true;
    ptt = c.ptt;
    voice = c.voice ? std::vector<HotkeyRecord>{{"mute", 1, VK_M}} : std::vector<HotkeyRecord>{};
    soundpad = c.soundpad ? std::vector<HotkeyRecord>{{"s", 1, VK_1}} : std::vector<HotkeyRecord>{};
    cycle(63);
    EXPECT_EQ(elevation_checks, 0);
    cycle();  // the 64th: about one second after arming
    EXPECT_EQ(elevation_checks, c.checked ? 1 : 0);
    EXPECT_EQ(rec.take(), c.checked ? Events{"ct-ptt-elevated=true"} : Events{});
    fg.bring_to_front(0x501, 555);  // a normal window in front
    fg.elevated[555] = false;
    // 64 more cycles reach the next check, which now sees a window whose process is not elevated.
    cycle(64);
    EXPECT_EQ(rec.take(), c.checked ? Events{"ct-ptt-elevated=false"} : Events{});
    cycle(64 * 3);  // unchanged answers are not repeated
    EXPECT_TRUE(rec.take().empty());
  }
}

struct ElevatedAnswerCase {
  const char* name;
  std::optional<bool> own;
  platform::NativeHandle window;
  std::uint32_t pid;
  std::optional<bool> theirs;
  bool expect;
};

// Per this table, foreground_elevated is true only when there is a window, it has a process that
// is not ours, that process reads as elevated, and we are not known to be elevated. An unreadable
// own token still leads to the other process being checked.
TEST(Elevation, AnswerTable) {
  const ElevatedAnswerCase cases[] = {
      {"elevated game in front, we are not", false, 0x10, 7, true, true},
      {"own token unreadable still checks the other", std::nullopt, 0x10, 7, true, true},
      {"we are elevated ourselves", true, 0x10, 7, true, false},
      {"no foreground window", false, 0, 7, true, false},
      {"window without a process", false, 0x10, 0, true, false},
      {"our own window", false, 0x10, 100, true, false},
      {"process cannot be opened", false, 0x10, 7, std::nullopt, false},
      {"normal program in front", false, 0x10, 7, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::sim::SimForeground fg;
    fg.own_pid = 100;
    fg.own_elevated = c.own;
    fg.window = c.window;
    // A zero pid leaves the window without an owner entry.
    if (c.pid) fg.window_pids[c.window] = c.pid;
    // A missing answer leaves no elevation entry, which stands for a process that cannot be
    // opened.
    if (c.theirs) fg.elevated[c.pid] = *c.theirs;
    EXPECT_EQ(foreground_elevated(fg), c.expect);
  }
}

// With Num Lock off, key_down on a keypad code is also true while the matching navigation key is
// down. For example, CLEAR 0x0C held makes 0x65 read as down. With Num Lock on the navigation key
// is ignored.
TEST(KeyTest, NumLockKeypadTable) {
  // NUMPAD0..9 and DECIMAL with Num Lock off read INSERT, END, DOWN, NEXT, LEFT, CLEAR, RIGHT,
  // HOME, UP, PRIOR, DELETE.
  const std::pair<std::uint32_t, std::uint32_t> table[] = {
      {0x60, 0x2D}, {0x61, 0x23}, {0x62, 0x28}, {0x63, 0x22}, {0x64, 0x25}, {0x65, 0x0C},
      {0x66, 0x27}, {0x67, 0x24}, {0x68, 0x26}, {0x69, 0x21}, {0x6E, 0x2E}};
  platform::sim::SimKeyboard kb;
  for (auto [pad, nav] : table) {
    SCOPED_TRACE(pad);
    kb.release_all();
    kb.press(nav);
    kb.set_num_lock(false);
    EXPECT_TRUE(key_down(kb, pad));
    // nav + 0x100 is outside the key range, so it never reads as down.
    EXPECT_FALSE(key_down(kb, nav + 0x100));
    kb.set_num_lock(true);
    EXPECT_FALSE(key_down(kb, pad));
  }
  // Navigation keys do not stand in for anything but the keypad.
  kb.release_all();
  kb.set_num_lock(false);
  kb.press(0x2D);
  EXPECT_FALSE(key_down(kb, 0x6A));  // MULTIPLY
  EXPECT_FALSE(key_down(kb, 0));
}

// modifier_set ORs one bit per group: the generic, left and right codes of a group all map to the
// same bit.
TEST(KeyTest, ModifierSet) {
  platform::sim::SimKeyboard kb;
  EXPECT_EQ(modifier_set(kb), 0u);
  const std::pair<std::uint32_t, std::uint32_t> keys[] = {
      {0x11, 1}, {0xA2, 1}, {0xA3, 1}, {0x12, 2}, {0xA4, 2}, {0xA5, 2},
      {0x10, 4}, {0xA0, 4}, {0xA1, 4}, {0x5B, 8}, {0x5C, 8}};
  for (auto [vk, bit] : keys) {
    kb.release_all();
    kb.press(vk);
    EXPECT_EQ(modifier_set(kb), bit) << vk;
  }
  kb.release_all();
  kb.press(0xA3);
  kb.press(0xA1);
  kb.press(0x5C);
  // Right control, right shift and right win together give 1 | 4 | 8 = 13.
  EXPECT_EQ(modifier_set(kb), 1u | 4u | 8u);
}

}  // namespace
}  // namespace tide::hotkeys
