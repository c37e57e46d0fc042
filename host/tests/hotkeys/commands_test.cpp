#include "hotkeys/commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "../support/app_handles.h"
#include "platform/sim/foreground_sim.h"
#include "platform/sim/keyboard_sim.h"
#include "shell/bridge/dispatcher.h"
#include "tide/json.h"

namespace tide::hotkeys {
namespace {

using tide::testing::RecordingApp;

class HotkeyCommandsTest : public ::testing::Test {
 protected:
  platform::sim::SimKeyboard kb;
  platform::sim::SimForeground fg;
  RecordingApp app;
  // A short pause keeps the test quick; the poll logic does not depend on it.
  HotkeyService service{kb, fg, [](std::chrono::milliseconds) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }};
  shell::CommandTable table;
  shell::Runtime rt{1, 1};

  void SetUp() override { register_commands(table, service); }

  shell::CommandResult call(const std::string& name, const std::string& args) {
    shell::Dispatcher d(table, rt, app);
    std::promise<shell::CommandResult> p;
    d.dispatch({name, json::parse(args)->as_object(), std::nullopt, {}},
               [&p](shell::CommandResult r) { p.set_value(std::move(r)); });
    return p.get_future().get();  // "main" commands answer inside dispatch
  }
};

TEST_F(HotkeyCommandsTest, AnswersAndThreadStart) {
  EXPECT_FALSE(service.running());
  auto r = call("set_voice_toggle_hotkeys", R"({"hotkeys":[]})");
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(json::to_string(r.value()), "true");
  EXPECT_TRUE(service.running());
  r = call("set_soundpad_hotkeys", R"({"hotkeys":[{"id":"a","mods":0,"vk":119,"extra":1}]})");
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(json::to_string(r.value()), "null");
  r = call("set_ptt_hotkey", R"({"vk":86})");
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(json::to_string(r.value()), "null");
}

TEST_F(HotkeyCommandsTest, BadRecordKeepsThePreviousList) {
  ASSERT_TRUE(
      call("set_soundpad_hotkeys", R"({"hotkeys":[{"id":"old","mods":0,"vk":119}]})").is_ok());
  const struct {
    const char* args;
    const char* error;
  } bad[] = {
      {R"({"hotkeys":[{"id":"new","vk":120}]})", "missing field `mods`"},
      {R"({"hotkeys":[{"id":"new","mods":0,"vk":120},{"id":7,"mods":0,"vk":121}]})", "field `id`"},
      {R"({"hotkeys":{"id":"new"}})", "invalid args `hotkeys`"},
      {R"({})", "missing required key hotkeys"},
  };
  for (const auto& b : bad) {
    auto r = call("set_soundpad_hotkeys", b.args);
    ASSERT_FALSE(r.is_ok());
    EXPECT_NE(r.error().find(b.error), std::string::npos) << r.error();
  }
  EXPECT_FALSE(call("set_ptt_hotkey", R"({"vk":-1})").is_ok());
  kb.press(119);  // F8: the old record is still in force
  EXPECT_TRUE(app.wait_for("ct-soundpad-hotkey=\"old\""));
  kb.press(120);  // F9 of the refused list: give the thread time to see it before looking
  ASSERT_TRUE(call("set_ptt_hotkey", R"({"vk":86})").is_ok());
  kb.press(86);
  EXPECT_TRUE(app.wait_for("ct-ptt-state=true"));
  for (const auto& e : app.events()) EXPECT_EQ(e.find("new"), std::string::npos);
}

// Without a keyboard to read (no window system), arming is refused with the reason so the web
// client turns to the shell's shortcuts; switching off still answers as usual.
TEST_F(HotkeyCommandsTest, BlindKeyboardRefusesArmingButNotSwitchingOff) {
  const std::string reason = "global hotkeys are unavailable: no X display";
  kb.set_unavailable(reason);
  const struct {
    const char* command;
    const char* args;
    const char* answer;  // nullptr: refused with the reason
  } cases[] = {
      {"set_ptt_hotkey", R"({"vk":86})", nullptr},
      {"set_voice_toggle_hotkeys", R"({"hotkeys":[{"id":"mute","mods":1,"vk":77}]})", nullptr},
      {"set_soundpad_hotkeys", R"({"hotkeys":[{"id":"s","mods":0,"vk":119}]})", nullptr},
      {"set_ptt_hotkey", R"({"vk":0})", "null"},
      {"set_voice_toggle_hotkeys", R"({"hotkeys":[]})", "true"},
      {"set_soundpad_hotkeys", R"({"hotkeys":[]})", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = call(c.command, c.args);
    if (c.answer) {
      ASSERT_TRUE(r.is_ok()) << r.error();
      EXPECT_EQ(json::to_string(r.value()), c.answer);
    } else {
      ASSERT_FALSE(r.is_ok());
      EXPECT_EQ(r.error(), reason);
    }
  }
  // A keyboard that comes back is used again.
  kb.set_unavailable(std::nullopt);
  auto r = call("set_voice_toggle_hotkeys", R"({"hotkeys":[{"id":"mute","mods":1,"vk":77}]})");
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(json::to_string(r.value()), "true");
}

TEST_F(HotkeyCommandsTest, ThreadReportsPushToTalkAndVoiceHotkeys) {
  ASSERT_TRUE(call("set_ptt_hotkey", R"({"vk":86})").is_ok());
  ASSERT_TRUE(
      call("set_voice_toggle_hotkeys", R"({"hotkeys":[{"id":"mute","mods":1,"vk":77}]})").is_ok());
  kb.press(86);
  EXPECT_TRUE(app.wait_for("ct-ptt-state=true"));
  kb.press(0x11);
  kb.press(77);
  EXPECT_TRUE(app.wait_for("ct-voice-hotkey=\"mute\""));
  ASSERT_TRUE(call("set_ptt_hotkey", R"({"vk":0})").is_ok());  // while V is still held
  EXPECT_TRUE(app.wait_for("ct-ptt-state=false"));
}

}  // namespace
}  // namespace tide::hotkeys
