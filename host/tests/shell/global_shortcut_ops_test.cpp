// The shell's global-shortcut calls over the in-memory system: who gets a press, what a call may
// touch, and when registrations end. The last test goes through the loopback front end's bridge.
#include "shell/global_shortcut_ops.h"

#include <gtest/gtest.h>

#include <thread>

#include "../support/page_client.h"
#include "app/config.h"
#include "platform/sim/global_shortcuts_sim.h"
#include "platform/sim/process_launcher_sim.h"
#include "shell/loopback/front_end.h"
#include "tide/json.h"

namespace tide::shell {
namespace {

using platform::Accelerator;
// Modifier bits, combined with | so that each accelerator below reads like its spelling; the tests
// compare these values with what the ops parse from strings such as "Control+Shift+M".
constexpr std::uint32_t C = platform::kAccelCtrl, A = platform::kAccelAlt,
                        S = platform::kAccelShift;
// Each of these must equal the accelerator the ops build from the matching spelling
// ("Control+Shift+M", "Alt+num3", "F1", "F2"). Otherwise the system.registered checks fail even
// when registering works.
const Accelerator kCtrlShiftM{C | S, 'M'};
const Accelerator kAltNum3{A, 99};
const Accelerator kF1{0, 112};
const Accelerator kF2{0, 113};

// Connects GlobalShortcutOps to the in-memory shortcut system and records, instead of sending,
// every event the ops address to a window. The record is only touched under mu, both in the
// callback and in take_sent.
class GlobalShortcutOpsTest : public ::testing::Test {
 protected:
  platform::sim::SimGlobalShortcuts system;
  std::mutex mu;
  std::vector<std::string> sent;  // "label event payload"
  // Declared after system, mu and sent, so the references and the callback it holds point at
  // members that are built before it and destroyed after it.
  GlobalShortcutOps ops{
      system,
      [this](const std::string& label, std::string_view event, const boost::json::value& payload) {
        std::lock_guard lock(mu);
        sent.push_back(label + " " + std::string(event) + " " + json::to_string(payload));
      }};

  // The label stands for the calling window, and args must be the text of a JSON object.
  CommandResult call(const std::string& label, std::string_view op, const std::string& args) {
    return ops.call(label, op, json::parse(args)->as_object());
  }
  // Empties the record as it returns it, so each check sees only what was sent since the previous
  // take.
  std::vector<std::string> take_sent() {
    std::lock_guard lock(mu);
    return std::exchange(sent, {});
  }
};

TEST_F(GlobalShortcutOpsTest, PressesGoToTheRegisteringWindowOnceEach) {
  auto r =
      call("main", "global-shortcut:register", R"({"shortcuts":["Control+Shift+M","Alt+num3"]})");
  ASSERT_TRUE(r.is_ok()) << r.error();
  ASSERT_TRUE(call("overlay", "global-shortcut:register", R"({"shortcuts":["F1"]})").is_ok());
  EXPECT_TRUE(system.registered(kCtrlShiftM));
  EXPECT_TRUE(system.registered(kAltNum3));

  // The second press while the key is held still returns true, yet the expected list below holds a
  // single Pressed for it.
  ASSERT_TRUE(system.press(kCtrlShiftM));
  ASSERT_TRUE(system.press(kCtrlShiftM));  // held: the system does not report it again
  ASSERT_TRUE(system.release(kCtrlShiftM));
  ASSERT_TRUE(system.press(kF1));
  // Events come in press order. Each is addressed to the window that registered the shortcut and
  // carries the spelling that window used.
  EXPECT_EQ(
      take_sent(),
      (std::vector<std::string>{
          R"(main global-shortcut://trigger {"shortcut":"Control+Shift+M","state":"Pressed"})",
          R"(main global-shortcut://trigger {"shortcut":"Control+Shift+M","state":"Released"})",
          R"(overlay global-shortcut://trigger {"shortcut":"F1","state":"Pressed"})",
      }));

  // Known by its meaning, not its spelling.
  r = call("overlay", "global-shortcut:is-registered", R"({"shortcut":"control+shift+m"})");
  // The overlay gets true for a shortcut only main registered: the question covers every window's
  // registrations, not just the caller's.
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value(), boost::json::value(true));
  // "Alt+num4" is a valid spelling that nobody registered, so the answer is false rather than an
  // error.
  r = call("main", "global-shortcut:is-registered", R"({"shortcut":"Alt+num4"})");
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value(), boost::json::value(false));
}

TEST_F(GlobalShortcutOpsTest, AnotherWindowsShortcutIsNeitherTakenNorGivenBack) {
  ASSERT_TRUE(call("main", "global-shortcut:register", R"({"shortcuts":["F1"]})").is_ok());
  auto r = call("overlay", "global-shortcut:register", R"({"shortcuts":["F2","F1"]})");
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "`F1` is already registered");
  // F2 came before the conflicting F1 in the same call, yet it is not left registered.
  EXPECT_FALSE(system.registered(kF2));
  // Unregistering a shortcut another window owns reports success but leaves it with its owner.
  ASSERT_TRUE(call("overlay", "global-shortcut:unregister", R"({"shortcuts":["F1"]})").is_ok());
  EXPECT_TRUE(system.registered(kF1));
  // The owner may register again (a reloaded page does) and its new spelling is what it hears.
  ASSERT_TRUE(call("main", "global-shortcut:register", R"({"shortcuts":["f1"]})").is_ok());
  system.press(kF1);
  EXPECT_EQ(take_sent(),
            (std::vector<std::string>{
                R"(main global-shortcut://trigger {"shortcut":"f1","state":"Pressed"})"}));
  // Main registered "f1" and removes "F1": removal matches the accelerator, not the text.
  ASSERT_TRUE(call("main", "global-shortcut:unregister", R"({"shortcuts":["F1"]})").is_ok());
  EXPECT_FALSE(system.registered(kF1));
  // With nothing holding F1, the system does not take the press.
  EXPECT_FALSE(system.press(kF1));
}

TEST_F(GlobalShortcutOpsTest, ARefusedShortcutGivesBackTheWholeCall) {
  system.take(kF1);  // held by another program
  auto r =
      call("main", "global-shortcut:register", R"({"shortcuts":["F2","Control+Shift+M","F1"]})");
  ASSERT_FALSE(r.is_ok());
  // The wording differs from a clash with another window ("is already registered"), so the page
  // can tell another program's hold from its own program's.
  EXPECT_EQ(r.error(), "`F1`: shortcut already taken");
  // Zero even though F1 is held elsewhere: count does not include what take reserved. So F2 and
  // Control+Shift+M, which came before F1, are not kept either.
  EXPECT_EQ(system.count(), 0u);
  r = call("main", "global-shortcut:is-registered", R"({"shortcut":"F2"})");
  EXPECT_EQ(r.value(), boost::json::value(false));
}

// Each bad call must fail with a message containing the listed text. Afterwards only the F2
// registered first may remain.
TEST_F(GlobalShortcutOpsTest, BadArgumentsChangeNothing) {
  ASSERT_TRUE(call("main", "global-shortcut:register", R"({"shortcuts":["F2"]})").is_ok());
  const struct {
    const char* op;
    const char* args;
    const char* error;
  } cases[] = {
      {"global-shortcut:register", R"({})", "missing required key shortcuts"},
      {"global-shortcut:register", R"({"shortcuts":"F1"})", "expected an array of strings"},
      {"global-shortcut:register", R"({"shortcuts":["F1",3]})", "expected an array of strings"},
      {"global-shortcut:register", R"({"shortcuts":["F1","Control+KeyM"]})",
       "unknown key `KeyM` in shortcut `Control+KeyM`"},
      {"global-shortcut:unregister", R"({"shortcuts":["F2","Hyper+F2"]})",
       "unknown modifier `Hyper`"},
      {"global-shortcut:is-registered", R"({})", "missing required key shortcut"},
      {"global-shortcut:is-registered", R"({"shortcut":["F2"]})", "expected a string"},
      {"global-shortcut:is-registered", R"({"shortcut":""})", "empty shortcut"},
      {"global-shortcut:bind", R"({})", "global-shortcut:bind is not available"},
  };
  // Names the failing case in gtest's output, since the loop shares one assertion site.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args);
    auto r = call("main", c.op, c.args);
    ASSERT_FALSE(r.is_ok());
    // Matched as a substring, because the full message may carry more text around it.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  // Sixty-five copies of a valid shortcut. The call is refused, and the checks after it show that
  // neither it nor any case above left anything registered.
  std::string many = R"({"shortcuts":[)";
  for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + "\"F3\"";
  EXPECT_FALSE(call("main", "global-shortcut:register", many + "]}").is_ok());
  EXPECT_EQ(system.count(), 1u);
  EXPECT_TRUE(system.registered(kF2));
  EXPECT_FALSE(system.registered(kF1));
}

// drop_window releases only the named window's shortcuts.
TEST_F(GlobalShortcutOpsTest, AClosedWindowsShortcutsEnd) {
  ASSERT_TRUE(call("main", "global-shortcut:register", R"({"shortcuts":["F1","F2"]})").is_ok());
  ASSERT_TRUE(call("overlay", "global-shortcut:register", R"({"shortcuts":["Alt+num3"]})").is_ok());
  ops.drop_window("main");
  EXPECT_FALSE(system.registered(kF1));
  EXPECT_FALSE(system.registered(kF2));
  EXPECT_TRUE(system.registered(kAltNum3));
  // Unregistering everything at once is the caller's own everything.
  ASSERT_TRUE(call("main", "global-shortcut:register", R"({"shortcuts":["F1"]})").is_ok());
  // Called from the overlay, unregister-all removes Alt+num3 and leaves main's F1 in place.
  ASSERT_TRUE(call("overlay", "global-shortcut:unregister-all", "{}").is_ok());
  EXPECT_TRUE(system.registered(kF1));
  EXPECT_FALSE(system.registered(kAltNum3));
  ops.drop_all();
  EXPECT_EQ(system.count(), 0u);
  // None of these calls presses a key, so nothing is sent.
  EXPECT_TRUE(take_sent().empty());
}

// The whole road: a page's shell call through the loopback bridge, the window grants of the
// built-in configuration, the event to the one window, and the end with the page.
class FrontEndShortcutsTest : public ::testing::Test {
 protected:
  // Builds a loopback front end with no embedded pages. Its permits hook is the app's per-window
  // grants, and its shortcuts come from the in-memory system. The runtime's main loop runs on its
  // own thread because run_main blocks.
  FrontEndShortcutsTest() {
    loopback::FrontEndConfig c;
    c.product_name = "Corvin Tide";
    // The tests below depend on this: the overlay is refused register, and main is refused
    // unregister-all.
    c.permits = [](std::string_view label, std::string_view op) {
      return app::window_may_use(label, op);
    };
    // A plain pointer to a member declared before fe, so the system outlives the front end.
    c.shortcuts = &system;
    fe = std::make_unique<loopback::LoopbackFrontEnd>(
        runtime, table, std::span<const EmbeddedFile>{}, std::move(c), launcher);
    main_thread = std::thread([this] { runtime.run_main(); });
  }
  // Shuts the front end down while the main loop still runs, then stops the loop and joins, so the
  // thread is gone before fe and runtime are destroyed.
  ~FrontEndShortcutsTest() override {
    fe->shutdown();
    runtime.stop_main(0);
    main_thread.join();
  }

  // Sends one shell frame and takes the very next frame as its answer. An event arriving first
  // would be read in its place, which the test below relies on to show that none came.
  json::object shell(testing::PageSocket& page, int id, const std::string& op,
                     const std::string& args) {
    page.send(R"({"t":"shell","id":)" + std::to_string(id) + R"(,"op":")" + op + R"(","args":)" +
              args + "}");
    return next(page);
  }
  // Reads one frame and expects a JSON object.
  static json::object next(testing::PageSocket& page) {
    return json::parse(page.read().data)->as_object();
  }

  platform::sim::SimGlobalShortcuts system;
  platform::sim::SimLauncher launcher;
  Runtime runtime{1, 1};
  CommandTable table;
  std::unique_ptr<loopback::LoopbackFrontEnd> fe;
  std::thread main_thread;
};

TEST_F(FrontEndShortcutsTest, PageRegistersHearsItsPressesAndLosesThemWhenGone) {
  ASSERT_EQ(fe->server().start(), std::nullopt);
  const auto port = fe->server().port();
  const auto& secret = fe->server().secret();
  // The overlay's socket outlives the block; main's socket closes when the block ends.
  testing::PageSocket overlay(port, secret, "overlay");
  {
    testing::PageSocket main(port, secret, "main");
    auto r = shell(main, 1, "global-shortcut:register", R"({"shortcuts":["Control+Shift+M"]})");
    ASSERT_TRUE(r["ok"].as_bool()) << json::to_string(r);
    r = shell(overlay, 2, "global-shortcut:register", R"({"shortcuts":["F1"]})");
    // The refusal comes from the permits hook, before the shortcut ops are reached.
    EXPECT_EQ(r["error"].as_string(), "global-shortcut:register not allowed on window overlay");
    r = shell(main, 3, "global-shortcut:unregister-all", "{}");
    EXPECT_EQ(r["error"].as_string(), "global-shortcut:unregister-all not allowed on window main");

    // The press must reach main as an event frame with no request from the page.
    ASSERT_TRUE(system.press(kCtrlShiftM));
    EXPECT_EQ(
        json::to_string(next(main)),
        R"({"t":"event","event":"global-shortcut://trigger","payload":{"shortcut":"Control+Shift+M","state":"Pressed"}})");
    // The overlay's next frame is the answer to its next call: the press was not sent to it.
    r = shell(overlay, 4, "event:listen", "{}");
    EXPECT_EQ(r["t"].as_string(), "result");
    r = shell(main, 5, "global-shortcut:is-registered", R"({"shortcut":"Control+Shift+M"})");
    EXPECT_EQ(r["value"], boost::json::value(true));
  }
  // The main page is gone: its shortcut is given back to the system.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (system.registered(kCtrlShiftM) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(system.registered(kCtrlShiftM));
}

// Checked right after shutdown with no wait: shutdown gives every shortcut back before it returns.
TEST_F(FrontEndShortcutsTest, ShutdownGivesBackEveryShortcut) {
  ASSERT_EQ(fe->server().start(), std::nullopt);
  testing::PageSocket main(fe->server().port(), fe->server().secret(), "main");
  auto r = shell(main, 1, "global-shortcut:register", R"({"shortcuts":["F1","F2"]})");
  ASSERT_TRUE(r["ok"].as_bool()) << json::to_string(r);
  EXPECT_EQ(system.count(), 2u);
  fe->shutdown();
  EXPECT_EQ(system.count(), 0u);
}

}  // namespace
}  // namespace tide::shell
