// The game microphone against an in-memory sound system: the decision table, what is remembered,
// the record file, and undoing a half-made switch.
#include "audiodev/gamemic/game_mic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "audiodev/gamemic/cable.h"
#include "audiodev/gamemic/commands.h"
#include "platform/sim/audio_devices_sim.h"
#include "tide/json.h"

namespace tide::audiodev::gamemic {
namespace {

using platform::AudioRole;
using platform::sim::SimAudioDevices;

// A unique folder under /tmp made by mkdtemp and deleted with its contents when the object is
// destroyed.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/ct-gamemic.XXXXXX";
    // mkdtemp fills in the XXXXXX in tmpl and returns tmpl; path_ copies the text before tmpl goes
    // out of scope.
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole file as raw bytes, so tests can compare the exact layout, newlines included.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Three capture devices with the cable added last; the console default is {mic} and the
// communications default is {headset}. The record file sits one folder below the temporary folder,
// so writing it must create that folder.
class GameMicTest : public ::testing::Test {
 protected:
  GameMicTest() {
    sim.add("{mic}", "Microphone (USB Audio)");
    sim.add("{headset}", "Headset Microphone");
    sim.add("{cable}", "CABLE Output (VB-Audio Virtual Cable)");
    sim.defaults[AudioRole::console] = "{mic}";
    sim.defaults[AudioRole::communications] = "{headset}";
  }
  // Expects an answer: an error text fails the test and yields a default answer, so the test can
  // go on.
  GameMicAnswer ok(bool enabled) {
    auto r = mic.set_default(enabled);
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << "failed: " << *e;
    return std::get_if<GameMicAnswer>(&r) ? std::get<GameMicAnswer>(r) : GameMicAnswer{};
  }
  // The reverse of ok: expects an error text and fails the test when an answer comes back.
  std::string error(bool enabled) {
    auto r = mic.set_default(enabled);
    if (std::holds_alternative<GameMicAnswer>(r)) {
      ADD_FAILURE() << "answered " << action_name(std::get<GameMicAnswer>(r).action);
      return {};
    }
    return std::get<std::string>(r);
  }
  // A missing and a damaged record both come back as nullopt; tests that must tell them apart call
  // read_record themselves.
  std::optional<MicRecord> record() {
    auto r = read_record(record_file);
    if (auto* m = std::get_if<MicRecord>(&r)) return *m;
    return std::nullopt;
  }

  // Member order matters: dir must exist before record_file is built from it, and sim before mic,
  // which takes it by reference.
  TempDir dir;
  std::filesystem::path record_file = dir.path() / "com.corvin.tide" / "game-mic-default.json";
  SimAudioDevices sim;
  GameMic mic{sim, record_file};
};

// A name that mentions an input is never the cable, even when it also mentions an output, and
// letter case does not matter.
TEST(CableOutput, ByNameInAnyCase) {
  const struct {
    const char* name;
    bool cable;
  } cases[] = {
      {"CABLE Output (VB-Audio Virtual Cable)", true},
      {"cable OUTPUT", true},
      {"VoiceMeeter Output (VB-Audio VoiceMeeter VAIO)", true},
      {"VoiceMeeter Aux Output", true},
      {"Voicemeeter VAIO3 Output", true},
      {"CABLE Input (VB-Audio Virtual Cable)", false},
      {"Cable Input and Cable Output", false},  // an input is never the cable
      {"VoiceMeeter Input", false},
      {"Voicemeeter AUX Input / voicemeeter output", false},
      {"Microphone (Realtek)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_cable_output(c.name), c.cable) << c.name;
}

// find_cable takes the first cable output in list order, so c wins over d.
TEST(CableOutput, TheFirstInSystemOrderWins) {
  const std::vector<platform::CaptureDevice> list = {
      {"a", "Mic"}, {"b", "CABLE Input"}, {"c", "CABLE Output"}, {"d", "VoiceMeeter Output"}};
  ASSERT_TRUE(find_cable(list));
  EXPECT_EQ(find_cable(list)->id, "c");
  // The first two entries are only Mic and CABLE Input, so nothing is found.
  EXPECT_FALSE(find_cable(std::span(list).first(2)));
}

TEST(RecordPath, LocalAppDataThenHomeThenTemp) {
  using Env = std::map<std::string, std::string>;
  // The map is copied into the lookup, so each call sees only the variables listed.
  const auto path_for = [](Env env) {
    return record_path([env](std::string_view n) -> std::optional<std::string> {
      auto it = env.find(std::string(n));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  };
  // LOCALAPPDATA wins even when HOME is set; HOME alone gets .local/share; with neither, the
  // system temporary folder is used.
  EXPECT_EQ(path_for({{"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}),
            std::filesystem::path("/l/com.corvin.tide/game-mic-default.json"));
  EXPECT_EQ(path_for({{"HOME", "/h"}}),
            std::filesystem::path("/h/.local/share/com.corvin.tide/game-mic-default.json"));
  EXPECT_EQ(path_for({}),
            std::filesystem::temp_directory_path() / "com.corvin.tide" / "game-mic-default.json");
}

// The exact bytes are fixed: two-space indentation, keys in a fixed order, a quote escaped with a
// backslash, and non-ASCII text written unescaped.
TEST(RecordFile, RoundTripsWithFixedLayoutAndEscapes) {
  TempDir dir;
  const auto file = dir.path() / "deep" / "game-mic-default.json";
  const MicRecord r{"{0.0.1}.\"quoted\"", "{0.0.1}.комм", "{cable}"};
  // write_record gives nullopt on success and creates the missing "deep" folder itself.
  ASSERT_FALSE(write_record(file, r));
  EXPECT_EQ(slurp(file),
            "{\n  \"console_id\": \"{0.0.1}.\\\"quoted\\\"\",\n  \"communications_id\": "
            "\"{0.0.1}.комм\",\n  \"cable_id\": \"{cable}\"\n}");
  // No .tmp file may be left beside the record after a write.
  EXPECT_FALSE(std::filesystem::exists(file.parent_path() / "game-mic-default.json.tmp"));
  auto back = read_record(file);
  ASSERT_TRUE(std::holds_alternative<MicRecord>(back));
  EXPECT_EQ(std::get<MicRecord>(back), r);

  // A second write replaces the first.
  ASSERT_FALSE(write_record(file, {"x", "y", "z"}));
  EXPECT_EQ(std::get<MicRecord>(read_record(file)), (MicRecord{"x", "y", "z"}));
}

// An absent file is NoRecord, not an error; each damaged text must give a RecordError with the
// fixed prefix and the key word of its reason.
TEST(RecordFile, DamagedRecordsAreNamedAndMissingOnesAreNone) {
  TempDir dir;
  const auto file = dir.path() / "game-mic-default.json";
  EXPECT_TRUE(std::holds_alternative<NoRecord>(read_record(file)));
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"not json", ""},
      {"[1,2]", "not an object"},
      {R"({"console_id":"a","communications_id":"b"})", "cable_id"},
      {R"({"console_id":"a","communications_id":7,"cable_id":"c"})", "communications_id"},
  };
  for (const auto& c : cases) {
    // trunc replaces the previous case's text, so each read sees one case only.
    std::ofstream(file, std::ios::trunc) << c.text;
    auto r = read_record(file);
    ASSERT_TRUE(std::holds_alternative<RecordError>(r)) << c.text;
    const auto& text = std::get<RecordError>(r).text;
    EXPECT_EQ(text.rfind("Повреждена запись прежнего микрофона: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

TEST(RecordFile, WriteFailureGivesTheSystemsText) {
  TempDir dir;
  // The record's folder is a file: it cannot be made.
  std::ofstream(dir.path() / "com.corvin.tide") << "x";
  const auto e =
      write_record(dir.path() / "com.corvin.tide" / "game-mic-default.json", {"a", "b", "c"});
  ASSERT_TRUE(e);
  // The error must carry the system's own text, which includes "os error".
  EXPECT_NE(e->find("os error"), std::string::npos) << *e;
}

// Each row gives decide its inputs: whether a record exists, the setting, whether a cable is
// present, and whether both roles already point at it.
TEST_F(GameMicTest, DecisionTable) {
  struct Case {
    const char* what;
    bool record;
    bool enabled;
    bool cable;
    bool cable_is_default;
    Action action;
  };
  const Case cases[] = {
      {"no record, off", false, false, true, false, Action::nothing},
      {"no record, on, no cable", false, true, false, false, Action::nothing},
      {"no record, on, cable", false, true, true, false, Action::apply},
      {"record, off", true, false, true, true, Action::restore},
      {"record, on, no cable", true, true, false, false, Action::restore},
      {"record, on, cable is default", true, true, true, true, Action::nothing},
      {"record, on, cable not default", true, true, true, false, Action::restore_then_apply},
  };
  for (const auto& c : cases) {
    DeviceView v;
    v.active = sim.active;
    if (c.cable) v.cable = platform::CaptureDevice{"{cable}", "CABLE Output"};
    // Both roles share one default, either the cable or {mic}.
    const auto def = platform::CaptureDevice{c.cable_is_default ? "{cable}" : "{mic}", ""};
    v.console_default = v.communications_default = def;
    EXPECT_EQ(decide(c.record, c.enabled, v), c.action) << c.what;
  }
  // One role still on the user's device is not "already switched".
  DeviceView half;
  half.cable = platform::CaptureDevice{"{cable}", "CABLE Output"};
  half.console_default = half.cable;
  half.communications_default = platform::CaptureDevice{"{mic}", ""};
  // Console on the cable but communications still on {mic}: with a record and the setting on, the
  // answer is still restore_then_apply.
  EXPECT_EQ(decide(true, true, half), Action::restore_then_apply);
}

// Switching on moves both roles to the cable and records each old default; a second on changes
// nothing; off gives each role back its own device and deletes the record; a second off does
// nothing.
TEST_F(GameMicTest, ApplyRemembersBothRolesThenRestoreGivesThemBack) {
  auto a = ok(true);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.action, Action::apply);
  EXPECT_EQ(a.message, "CABLE Output назначен микрофоном Windows, пока Tide запущен.");
  EXPECT_EQ(sim.default_of(AudioRole::console), "{cable}");
  EXPECT_EQ(sim.default_of(AudioRole::communications), "{cable}");
  EXPECT_EQ(record(), (MicRecord{"{mic}", "{headset}", "{cable}"}));

  // Turning it on twice changes nothing.
  a = ok(true);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.action, Action::nothing);
  EXPECT_EQ(a.message, "");

  a = ok(false);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.action, Action::restore);
  EXPECT_EQ(a.message, "Прежний микрофон возвращён.");
  EXPECT_EQ(sim.default_of(AudioRole::console), "{mic}");
  EXPECT_EQ(sim.default_of(AudioRole::communications), "{headset}");
  EXPECT_FALSE(std::filesystem::exists(record_file));

  a = ok(false);
  EXPECT_EQ(a.action, Action::nothing);
  EXPECT_TRUE(a.ok);
}

// The keys come out in the order ok, action, message, with the action written as its name.
TEST_F(GameMicTest, AnswerAsJson) {
  EXPECT_EQ(
      json::to_string(answer_json(ok(true))),
      R"({"ok":true,"action":"apply","message":"CABLE Output назначен микрофоном Windows, пока Tide запущен."})");
}

// pop_back drops the cable, added last; the answer is ok false with a message, not an error, and
// no default is set.
TEST_F(GameMicTest, NoCableIsANegativeAnswerNotAFailure) {
  sim.active.pop_back();
  const auto a = ok(true);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.action, Action::nothing);
  EXPECT_EQ(a.message, "Кабель не найден. Установите драйвер и перезагрузите ПК.");
  EXPECT_TRUE(sim.set_calls.empty());
}

// With the cable already both defaults, {mic}, the first other device, is remembered for both
// roles; with no communications default, the console device stands for both.
TEST_F(GameMicTest, WhatIsRememberedWhenTheCableIsAlreadyDefaultOrARoleHasNone) {
  // The cable already the default: the first other microphone is remembered.
  sim.set_both("{cable}");
  ok(true);
  EXPECT_EQ(record(), (MicRecord{"{mic}", "{mic}", "{cable}"}));
  // Switching off deletes the record before the second case.
  ok(false);

  // No communications default: both are the console device.
  sim.defaults.clear();
  sim.defaults[AudioRole::console] = "{headset}";
  ok(true);
  EXPECT_EQ(record(), (MicRecord{"{headset}", "{headset}", "{cable}"}));
}

// With only the cable present there is nothing to go back to, so the command fails before writing
// a record or changing a default.
TEST_F(GameMicTest, OnlyTheCableMeansNothingToGiveBack) {
  sim.active = {{"{cable}", "CABLE Output"}};
  sim.set_both("{cable}");
  EXPECT_EQ(error(true), "Не найден прежний микрофон, который можно вернуть после выхода.");
  EXPECT_FALSE(std::filesystem::exists(record_file));
  EXPECT_TRUE(sim.set_calls.empty());
}

// A record left by an earlier run plus a vanished cable turns an "on" request into restore: the
// remembered {mic} replaces the system's fallback {headset}.
TEST_F(GameMicTest, CableGoneAfterACrashGivesTheMicrophoneBack) {
  ok(true);               // the run that crashed
  sim.active.pop_back();  // the driver is removed, the system falls back somewhere
  sim.set_both("{headset}");
  const auto a = ok(true);
  EXPECT_EQ(a.action, Action::restore);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(sim.default_of(AudioRole::console), "{mic}");
  EXPECT_FALSE(std::filesystem::exists(record_file));
}

// restore_then_apply first puts {old} back as both defaults, then applies, so the fresh record
// again remembers {old}.
TEST_F(GameMicTest, StaleRecordIsRestoredThenAppliedWithAFreshRecord) {
  ASSERT_FALSE(write_record(record_file, {"{old}", "{old}", "{cable}"}));
  sim.add("{old}", "Old Microphone");
  // The user changed the default while we were not running.
  const auto a = ok(true);
  EXPECT_EQ(a.action, Action::restore_then_apply);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.message, "CABLE Output назначен микрофоном Windows, пока Tide запущен.");
  EXPECT_EQ(record(), (MicRecord{"{old}", "{old}", "{cable}"}));
  EXPECT_EQ(sim.default_of(AudioRole::console), "{cable}");
}

TEST_F(GameMicTest, FailedCommunicationsSwitchIsUndone) {
  // The cable cannot become the communications default after the console role was already
  // switched; the console switch is undone and no record is left.
  sim.set_errors[{"{cable}", AudioRole::communications}] = "Access is denied. (os error 5)";
  EXPECT_EQ(error(true), "Не удалось переключить микрофон Windows: Access is denied. (os error 5)");
  EXPECT_EQ(sim.default_of(AudioRole::console), "{mic}");
  EXPECT_EQ(sim.default_of(AudioRole::communications), "{headset}");
  EXPECT_FALSE(std::filesystem::exists(record_file));
}

// When the undo fails too, the record stays so a later run can still give the devices back; only
// the first error is reported.
TEST_F(GameMicTest, FailedUndoKeepsTheRecordForLater) {
  sim.set_errors[{"{cable}", AudioRole::communications}] = "first";
  sim.set_errors[{"{headset}", AudioRole::communications}] = "second";
  EXPECT_EQ(error(true), "Не удалось переключить микрофон Windows: first");
  EXPECT_EQ(record(), (MicRecord{"{mic}", "{headset}", "{cable}"}));
}

// Restore tries the console role first; when that fails, the record is kept for another try.
TEST_F(GameMicTest, FailedRestoreKeepsTheRecord) {
  ok(true);
  sim.set_errors[{"{mic}", AudioRole::console}] = "busy";
  EXPECT_EQ(error(false), "Не удалось переключить микрофон Windows: busy");
  EXPECT_TRUE(record());
  // The communications role is not touched once the console role failed.
  EXPECT_EQ(sim.set_calls.back(), std::make_pair(std::string("{mic}"), AudioRole::console));
}

// Enumeration and policy failures get different prefixes; the policy is opened only when a switch
// is needed, so "off" with no record still succeeds.
TEST_F(GameMicTest, SystemFailuresCarryTheirPrefixes) {
  sim.enumerator_error = "Class not registered (os error 0x80040154)";
  EXPECT_EQ(error(true),
            "Список аудиоустройств недоступен: Class not registered (os error 0x80040154)");
  sim.enumerator_error.reset();
  // "nothing" never needs the policy.
  sim.policy_error = "no policy";
  EXPECT_TRUE(ok(false).ok);
  EXPECT_EQ(error(true), "Не удалось открыть политику аудио Windows: no policy");
  EXPECT_FALSE(std::filesystem::exists(record_file));
}

// A damaged record fails the command, and the restore at exit neither sets a default nor deletes
// the file.
TEST_F(GameMicTest, DamagedRecordFailsTheCommandAndIsLeftAlone) {
  std::filesystem::create_directories(record_file.parent_path());
  std::ofstream(record_file) << R"({"console_id":"a"})";
  EXPECT_EQ(error(false).rfind("Повреждена запись прежнего микрофона: ", 0), 0u);
  mic.restore_at_exit();
  EXPECT_TRUE(sim.set_calls.empty());
  EXPECT_TRUE(std::filesystem::exists(record_file));
}

// The restore at exit reports nothing: with the policy unavailable, the record and the cable
// default stay for the next run; once it works, both roles go back and the record is deleted.
TEST_F(GameMicTest, ExitRestoresSilentlyOrKeepsTheRecordForTheNextRun) {
  ok(true);
  sim.policy_error = "gone";
  mic.restore_at_exit();
  EXPECT_TRUE(record());
  EXPECT_EQ(sim.default_of(AudioRole::console), "{cable}");

  sim.policy_error.reset();
  mic.restore_at_exit();
  EXPECT_FALSE(record());
  EXPECT_EQ(sim.default_of(AudioRole::console), "{mic}");
  EXPECT_EQ(sim.default_of(AudioRole::communications), "{headset}");

  // Nothing recorded: nothing touched.
  sim.set_calls.clear();
  mic.restore_at_exit();
  EXPECT_TRUE(sim.set_calls.empty());
}

}  // namespace
}  // namespace tide::audiodev::gamemic
