/*
 * Tests the command dispatcher. make_table registers three commands, and each one has a parse
 * stage that reads Args and returns a body closure. call posts a single dispatch onto the
 * runtime's main context, runs one main handler on a helper thread and waits on a promise for the
 * answer. The table test checks that a parse failure stops the body from running, since the shared
 * counter stays at zero. It also checks that successful results serialize as expected. Further
 * tests show that a task command leaves the main handler free, and check which event names are
 * accepted.
 */
#include <gtest/gtest.h>

#include <future>

#include "../support/app_handles.h"
#include "shell/bridge/dispatcher.h"
#include "tide/json.h"

namespace tide::shell {
namespace {

using tide::testing::NullApp;

// Parsed form of one hotkey entry, held by the set_hotkeys body; only the number of records is
// returned.
struct HotkeyRecord {
  std::string id;
  std::uint32_t mods;
  std::uint32_t vk;
};

// A table shaped like the program's: a main command with an "or null" flag, a task command, and a
// command taking records.
CommandTable make_table(std::atomic<int>& runs) {
  CommandTable t;
  t.add("list_things", RunOn::task, [&runs](const Args& a) -> CommandBody {
    // Both an absent key and an explicit null give an empty optional, which the body reports as
    // "absent".
    auto thumbs = a.boolean_or_null("withThumbs");
    // The parse stage runs before the body and hands it only the parsed values, so a failed parse
    // never reaches ++runs.
    return [&runs, thumbs](CallContext&) {
      ++runs;
      return CommandResult::ok(thumbs ? boost::json::value(*thumbs) : boost::json::value("absent"));
    };
  });
  t.add("set_flag", RunOn::main, [&runs](const Args& a) -> CommandBody {
    bool enabled = a.boolean("enabled");
    return [&runs, enabled](CallContext&) {
      ++runs;
      return CommandResult::ok(enabled);
    };
  });
  // Every record is checked before the body is built, so one bad record anywhere in the array
  // fails the whole call and nothing runs.
  t.add("set_hotkeys", RunOn::blocking, [&runs](const Args& a) -> CommandBody {
    const auto& v = a.value("hotkeys");
    if (!v.is_array()) a.fail_invalid("hotkeys", type_reason(v, "a sequence"));
    std::vector<HotkeyRecord> records;
    for (const auto& item : v.get_array()) {
      if (!item.is_object()) a.fail_invalid("hotkeys", type_reason(item, "struct SoundpadHotkey"));
      // field_string and field_u32 throw ArgumentError; it is caught here and reported under the
      // hotkeys key, which gives the error text the command-and-key prefix the cases expect.
      try {
        const auto& o = item.get_object();
        records.push_back({field_string(o, "id"), field_u32(o, "mods"), field_u32(o, "vk")});
      } catch (const ArgumentError& e) {
        a.fail_invalid("hotkeys", e.what());
      }
    }
    return [&runs, records](CallContext&) {
      ++runs;
      return CommandResult::ok(static_cast<std::uint64_t>(records.size()));
    };
  });
  return t;
}

// Runs exactly one main-context handler, the posted dispatch, on a helper thread; a task command
// answers later from another thread, so the result is taken from the promise rather than assumed
// ready after run_one.
CommandResult call(const CommandTable& table, Runtime& rt, std::string name, std::string args) {
  NullApp app;
  Dispatcher d(table, rt, app);
  std::promise<CommandResult> p;
  auto f = p.get_future();
  rt.post_main([&] {
    // Fields in order: command name, argument object, no calling window, and an empty final
    // member.
    d.dispatch({name, json::parse(args)->as_object(), std::nullopt, {}},
               [&p](CommandResult r) { p.set_value(std::move(r)); });
  });
  std::thread main_loop([&] { rt.main().run_one(); });
  auto r = f.get();
  main_loop.join();
  // Resets the main context after run_one so the same Runtime can run handlers again.
  rt.main().restart();
  return r;
}

struct Case {
  const char* name;
  const char* command;
  const char* args;
  bool ok;
  const char* expect;  // JSON of the result, or a fragment of the error text
  // Whether any command body is expected to have executed.
  bool runs;
};

TEST(Dispatch, Table) {
  const Case cases[] = {
      {"unknown command", "nope", "{}", false, "Command nope not found", false},
      {"missing key", "set_flag", "{}", false, "command set_flag missing required key enabled",
       false},
      {"wrong type", "set_flag", R"({"enabled":"yes"})", false,
       "invalid args `enabled` for command `set_flag`: invalid type: string \"yes\", expected a "
       "boolean",
       false},
      {"required key given null", "set_flag", R"({"enabled":null})", false,
       "invalid args `enabled`", false},
      {"extra keys ignored", "set_flag", R"({"enabled":true,"other":[1]})", true, "true", true},
      {"or-null absent", "list_things", "{}", true, "\"absent\"", true},
      {"or-null null", "list_things", R"({"withThumbs":null})", true, "\"absent\"", true},
      {"or-null false", "list_things", R"({"withThumbs":false})", true, "false", true},
      {"or-null wrong type", "list_things", R"({"withThumbs":"x"})", false,
       "invalid args `withThumbs` for command `list_things`", false},
      {"record ok, extra key ignored", "set_hotkeys",
       R"({"hotkeys":[{"id":"a","mods":3,"vk":77,"x":1}]})", true, "1", true},
      {"record without mods", "set_hotkeys", R"({"hotkeys":[{"id":"a","vk":77}]})", false,
       "invalid args `hotkeys` for command `set_hotkeys`: missing field `mods`", false},
      {"record negative vk", "set_hotkeys", R"({"hotkeys":[{"id":"a","mods":1,"vk":-1}]})", false,
       "expected u32 at field `vk`", false},
      {"second record bad: nothing runs", "set_hotkeys",
       R"({"hotkeys":[{"id":"a","mods":1,"vk":1},{"id":"b","mods":1.5,"vk":1}]})", false,
       "field `mods`", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own counter, table and Runtime, so no state carries over between cases.
    std::atomic<int> runs{0};
    auto table = make_table(runs);
    Runtime rt(2, 2);
    auto r = call(table, rt, c.command, c.args);
    EXPECT_EQ(r.is_ok(), c.ok);
    // Success is compared as serialized JSON; an error only has to contain the expected text
    // somewhere.
    if (c.ok)
      EXPECT_EQ(json::to_string(r.value()), c.expect);
    else
      EXPECT_NE(r.error().find(c.expect), std::string::npos) << r.error();
    EXPECT_EQ(runs.load() > 0, c.runs);
  }
}

// If the slow task ran on the main handler, run_one would block forever, because release is only
// set afterwards.
TEST(Dispatch, TaskCommandsLeaveTheMainThreadFree) {
  CommandTable t;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The task waits on a shared future that the test releases once dispatch has returned.
  t.add_simple("slow", RunOn::task, [released](CallContext&) {
    released.wait();
    return CommandResult::ok("done");
  });
  Runtime rt(2, 2);
  NullApp app;
  Dispatcher d(t, rt, app);
  std::promise<CommandResult> answer;
  bool dispatched = false;
  rt.post_main([&] {
    d.dispatch({"slow", {}, std::nullopt, {}},
               [&](CommandResult r) { answer.set_value(std::move(r)); });
    dispatched = true;  // reached while the task still waits
  });
  rt.main().run_one();
  EXPECT_TRUE(dispatched);
  release.set_value();
  EXPECT_EQ(json::to_string(answer.get_future().get().value()), "\"done\"");
}

// Letters, hyphens, colons and slashes pass; an empty name, a space and a dot are rejected.
TEST(EventNames, OnlyTheAllowedCharacters) {
  EXPECT_TRUE(is_valid_event_name("tray://toggle-mute"));
  EXPECT_TRUE(is_valid_event_name("ct-ptt-state"));
  EXPECT_TRUE(is_valid_event_name("deep-link://new-url"));
  EXPECT_FALSE(is_valid_event_name(""));
  EXPECT_FALSE(is_valid_event_name("bad name"));
  EXPECT_FALSE(is_valid_event_name("ct.state"));
}

}  // namespace
}  // namespace tide::shell
