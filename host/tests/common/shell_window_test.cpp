/*
 * Tests the shell layer against simulated windows and a simulated system tray. MainWindowEvents
 * decides whether closing the main window hides it or ends the program, and bring_forward restores
 * a window in a fixed order of calls. Shell commands registered in a CommandTable reach the events
 * object, the windows and the tray through the Dispatcher. The fixture mirrors the program tray
 * onto the simulated system icon before registering commands, so a tooltip change shows on both.
 * The SystemTray tests show that icon clicks are posted to the runtime's main context and only act
 * when that context is polled. Window permissions, the built-in configuration and loopback URL
 * helpers are checked at the end.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "app/config.h"
#include "platform/sim/tray_icon_sim.h"
#include "shell/bridge/dispatcher.h"
#include "shell/commands.h"
#include "shell/loopback/access.h"
#include "shell/memory_tray.h"
#include "shell/sim/window_system_sim.h"
#include "shell/window_events.h"
#include "tide/json.h"

namespace tide::shell {
namespace {

using sim::SimWindows;

// Records emitted event names, main-window shows and exit statuses; emit reports success only for
// names that pass is_valid_event_name.
class RecordingApp final : public AppHandle {
 public:
  std::vector<int> exits;
  std::vector<std::string> events;
  int shows = 0;
  // The name is recorded even when it is invalid, so tests can see attempted emits.
  bool emit(std::string_view e, const boost::json::value&) override {
    events.emplace_back(e);
    return is_valid_event_name(e);
  }
  void show_main_window() override { ++shows; }
  void hide_main_window() override {}
  void request_exit(int status) override { exits.push_back(status); }
  std::optional<std::string> open_url(std::string_view) override { return std::nullopt; }
};

TEST(MainWindowEvents, CloseToTrayDecidesBetweenHidingAndExiting) {
  SimWindows windows;
  // Default-constructed windows start visible, as the later checks on visibility show.
  windows.windows["main"] = {};
  windows.windows["overlay"] = {};
  RecordingApp app;
  MainWindowEvents events(windows, app);

  // Off (the initial state): the close proceeds, destruction ends the program with 0.
  EXPECT_EQ(events.on_window_event("main", WindowEventKind::close_requested),
            CloseDecision::proceed);
  EXPECT_TRUE(windows.windows["main"].visible);
  // With close-to-tray off, destruction of the main window requests exit status 0.
  events.on_window_event("main", WindowEventKind::destroyed);
  EXPECT_EQ(app.exits, std::vector<int>{0});

  // On: the close is cancelled and the window hidden; nothing exits.
  app.exits.clear();
  // Once the flag is on, a close request hides the window and returns prevent instead of letting
  // destruction end the program.
  events.set_close_to_tray(true);
  EXPECT_EQ(events.on_window_event("main", WindowEventKind::close_requested),
            CloseDecision::prevent);
  EXPECT_FALSE(windows.windows["main"].visible);
  EXPECT_TRUE(app.exits.empty());

  // Other windows never steer the program.
  EXPECT_EQ(events.on_window_event("overlay", WindowEventKind::close_requested),
            CloseDecision::proceed);
  // Overlay events neither request an exit nor change the overlay's visibility.
  events.on_window_event("overlay", WindowEventKind::destroyed);
  EXPECT_TRUE(app.exits.empty());
  EXPECT_TRUE(windows.windows["overlay"].visible);
}

TEST(MainWindowEvents, BringForwardUnminimisesShowsAndFocusesInOrder) {
  SimWindows windows;
  // Starts in a state that needs all three steps: it is minimized and not visible.
  windows.windows["main"] = {false, true, false};
  bring_forward(windows, "main");
  // The order matters: unminimize, then show, then focus. A label that is not present produces no
  // calls at all.
  EXPECT_EQ(windows.calls,
            (std::vector<std::string>{"unminimize:main", "show:main", "focus:main"}));
  EXPECT_TRUE(windows.windows["main"].visible);
  EXPECT_FALSE(windows.windows["main"].minimized);
  windows.calls.clear();
  bring_forward(windows, "absent");
  EXPECT_TRUE(windows.calls.empty());
}

class ShellCommandsTest : public ::testing::Test {
 protected:
  // Member order matters: windows_ and app_ are declared before events_, and the tray runtime and
  // simulated tray before tray_, which therefore is destroyed before them.
  ShellCommandsTest() : events_(windows_, app_), tray_(make_program_tray("Corvin Tide", app_)) {
    // nullopt means mirroring succeeded; on failure the call returns the error text instead.
    EXPECT_EQ(tray_->mirror_to_system(tray_runtime_, system_tray_.factory()), std::nullopt);
    windows_.windows["main"] = {};
    windows_.windows["overlay"] = {};
    windows_.windows["pointers"] = {};
    register_shell_commands(table_, {events_, windows_, *tray_, "Corvin Tide"});
  }

  // Uses a fresh Runtime that is never run, so only commands that answer during dispatch itself
  // produce a result; anything deferred leaves out empty and fails the check.
  CommandResult call(const std::string& name, const std::string& args,
                     std::optional<std::string> window) {
    Runtime rt(1, 1);
    Dispatcher d(table_, rt, app_);
    std::optional<CommandResult> out;
    d.dispatch({name, json::parse(args)->as_object(), std::move(window), {}},
               [&](CommandResult r) { out = std::move(r); });
    EXPECT_TRUE(out.has_value()) << name << " is a main command and answers at once";
    return out.value_or(CommandResult::fail("no answer"));
  }

  SimWindows windows_;
  RecordingApp app_;
  MainWindowEvents events_;
  Runtime tray_runtime_{1, 1};
  platform::sim::SimTray system_tray_;
  std::unique_ptr<MemoryTray> tray_;
  CommandTable table_;
};

TEST_F(ShellCommandsTest, TrayTooltipFollowsUnreadCountAndMention) {
  struct Case {
    const char* args;
    const char* tooltip;
  };
  // A count of 0 gives the bare name whatever mention says; the mention suffix only appears when
  // the count is above 0.
  const Case cases[] = {
      {R"({"count":0,"mention":true})", "Corvin Tide"},
      {R"({"count":12,"mention":false})", "Corvin Tide — 12 непрочитанных"},
      {R"({"count":3,"mention":true})", "Corvin Tide — 3 непрочитанных, есть упоминания"},
      {R"({"count":0,"mention":false})", "Corvin Tide"},
  };
  for (const auto& c : cases) {
    auto r = call("set_tray_unread", c.args, "main");
    ASSERT_TRUE(r.is_ok()) << r.error();
    EXPECT_TRUE(r.value().is_null());
    EXPECT_EQ(tray_->tooltip(), c.tooltip) << c.args;
    EXPECT_EQ(system_tray_.tooltip(), c.tooltip) << "the system's icon shows it too: " << c.args;
  }
  // A negative count and a missing mention are both refused and leave the last tooltip, the bare
  // name, in place.
  EXPECT_FALSE(call("set_tray_unread", R"({"count":-1,"mention":false})", "main").is_ok());
  EXPECT_FALSE(call("set_tray_unread", R"({"count":1})", "main").is_ok());
  EXPECT_EQ(tray_->tooltip(), "Corvin Tide");
}

TEST_F(ShellCommandsTest, CloseToTrayCommandSetsTheFlag) {
  EXPECT_FALSE(events_.close_to_tray());
  EXPECT_TRUE(call("set_close_to_tray", R"({"enabled":true})", "main").is_ok());
  EXPECT_TRUE(events_.close_to_tray());
  EXPECT_EQ(events_.on_window_event("main", WindowEventKind::close_requested),
            CloseDecision::prevent);
  // A failed parse leaves the flag as it was.
  EXPECT_FALSE(call("set_close_to_tray", R"({"enabled":"no"})", "main").is_ok());
  EXPECT_TRUE(events_.close_to_tray());
  EXPECT_TRUE(call("set_close_to_tray", R"({"enabled":false})", "main").is_ok());
  EXPECT_EQ(events_.on_window_event("main", WindowEventKind::close_requested),
            CloseDecision::proceed);
}

TEST_F(ShellCommandsTest, CaptureExclusionAndOverlayHardeningDependOnTheCallingWindow) {
  // Both commands fail with this text when there is no calling window or its label is unknown.
  const std::string not_window = "current webview is not a WebviewWindow";
  EXPECT_EQ(call("set_exclude_from_capture", R"({"enabled":true})", std::nullopt).error(),
            not_window);
  EXPECT_EQ(call("overlay_harden", "{}", std::nullopt).error(), not_window);
  EXPECT_EQ(call("overlay_harden", "{}", "gone").error(), not_window);

  // Overlay and pointers windows succeed and return false; the main window gets false from
  // overlay_harden but an error from set_exclude_from_capture.
  auto overlay = call("set_exclude_from_capture", R"({"enabled":true})", "overlay");
  ASSERT_TRUE(overlay.is_ok());
  EXPECT_EQ(overlay.value(), boost::json::value(false));
  auto main_harden = call("overlay_harden", "{}", "main");
  ASSERT_TRUE(main_harden.is_ok());
  EXPECT_EQ(main_harden.value(), boost::json::value(false));
  // The main window here has no native handle: the shell's text for that comes back.
  EXPECT_EQ(call("set_exclude_from_capture", R"({"enabled":true})", "main").error(),
            "no native handle here");
  auto pointers = call("overlay_harden", "{}", "pointers");
  ASSERT_TRUE(pointers.is_ok());
  EXPECT_EQ(pointers.value(), boost::json::value(false));
}

TEST_F(ShellCommandsTest, TrayMenuAndClicks) {
  // Four entries, with the third one a separator whose id is empty.
  const auto& menu = tray_->menu();
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].text, "Открыть Corvin Tide");
  EXPECT_EQ(menu[1].text, "Микрофон: вкл/выкл");
  EXPECT_TRUE(menu[2].id.empty());
  EXPECT_EQ(menu[3].text, "Выход");
  tray_->choose("mute");
  // mute only emits the tray event; left_click and open each show the main window, which gives two
  // shows; quit requests exit 0.
  EXPECT_EQ(app_.events, std::vector<std::string>{"tray://toggle-mute"});
  tray_->left_click();
  tray_->choose("open");
  EXPECT_EQ(app_.shows, 2);
  EXPECT_TRUE(app_.exits.empty());
  tray_->choose("quit");
  EXPECT_EQ(app_.exits, std::vector<int>{0});
  // A tray id other than the program's is refused.
  EXPECT_FALSE(tray_->set_tooltip("other-tray", "x"));
}

// The app as the front end is: showing the main window brings it forward.
class ForwardingApp final : public AppHandle {
 public:
  explicit ForwardingApp(SimWindows& w) : windows(w) {}
  SimWindows& windows;
  std::vector<std::pair<std::string, boost::json::value>> events;
  std::vector<int> exits;
  // Every emit succeeds here and is kept together with its payload.
  bool emit(std::string_view e, const boost::json::value& payload) override {
    events.emplace_back(std::string(e), payload);
    return true;
  }
  void show_main_window() override { bring_forward(windows, "main"); }
  void hide_main_window() override {}
  void request_exit(int status) override { exits.push_back(status); }
  std::optional<std::string> open_url(std::string_view) override { return std::nullopt; }
};

TEST(SystemTray, ClicksAndMenuChoicesRunOnTheMainThread) {
  SimWindows windows;
  windows.windows["main"] = {false, true, false};
  ForwardingApp app(windows);
  Runtime runtime(1, 1);
  platform::sim::SimTray system;
  auto tray = make_program_tray("Corvin Tide", app);
  // Mirroring with this runtime makes the system icon's callbacks post their work to
  // runtime.main().
  ASSERT_EQ(tray->mirror_to_system(runtime, system.factory()), std::nullopt);
  EXPECT_TRUE(tray->mirrored());
  EXPECT_EQ(system.tooltip(), "Corvin Tide");

  // Left click: nothing happens on the icon's thread; the main loop brings "main" forward.
  system.left_click();
  // The click is only queued; the windows change once the main context is polled.
  EXPECT_TRUE(windows.calls.empty());
  runtime.main().poll();
  EXPECT_EQ(windows.calls,
            (std::vector<std::string>{"unminimize:main", "show:main", "focus:main"}));
  EXPECT_TRUE(windows.windows["main"].visible);
  EXPECT_TRUE(windows.windows["main"].focused);

  // The menu (shown by the right button only) in its order; choosing from it leaves the window
  // alone except for "open".
  windows.calls.clear();
  // Opening the menu only returns its entries and touches no window.
  const auto menu = system.right_click();
  ASSERT_EQ(menu.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"open", "Открыть Corvin Tide"}, {"mute", "Микрофон: вкл/выкл"}, {"", ""}, {"quit", "Выход"}};
  for (std::size_t i = 0; i < menu.size(); ++i)
    EXPECT_EQ(std::make_pair(menu[i].id, menu[i].text), expected[i]) << i;
  EXPECT_TRUE(windows.calls.empty());

  EXPECT_TRUE(system.choose("mute"));
  runtime.main().poll();
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "tray://toggle-mute");
  EXPECT_TRUE(app.events[0].second.is_null());
  EXPECT_TRUE(windows.calls.empty());
  EXPECT_TRUE(app.exits.empty());

  EXPECT_TRUE(system.choose("open"));
  runtime.main().poll();
  EXPECT_EQ(windows.calls.size(), 3u);

  // The separator's empty id and an unknown id are refused by the icon.
  EXPECT_FALSE(system.choose(""));
  EXPECT_FALSE(system.choose("other"));
  EXPECT_TRUE(system.choose("quit"));
  runtime.main().poll();
  EXPECT_EQ(app.exits, std::vector<int>{0});

  // The icon leaves the notification area with the tray.
  tray.reset();
  EXPECT_FALSE(system.present());
}

TEST(SystemTray, WithoutANotificationAreaTheTrayStaysInMemory) {
  SimWindows windows;
  windows.windows["main"] = {false, true, false};
  ForwardingApp app(windows);
  Runtime runtime(1, 1);
  platform::sim::SimTray system;
  // With no notification area, mirroring fails with kNoSystemTray and the tray keeps working in
  // memory.
  system.available = false;
  auto tray = make_program_tray("Corvin Tide", app);
  EXPECT_EQ(tray->mirror_to_system(runtime, system.factory()),
            std::string(platform::kNoSystemTray));
  EXPECT_FALSE(tray->mirrored());
  EXPECT_TRUE(tray->set_tooltip(kTrayId, "Corvin Tide — 1 непрочитанных"));
  EXPECT_EQ(tray->tooltip(), "Corvin Tide — 1 непрочитанных");
  // Without mirroring, the click acts at once, with no poll needed, and brings main forward.
  tray->left_click();
  EXPECT_TRUE(windows.windows["main"].focused);
}

TEST(WindowGrants, ShellFacilitiesPerWindow) {
  struct Case {
    const char* label;
    const char* op;
    bool allowed;
  };
  // main gets a chosen set of shell operations; overlay and pointers get event operations except
  // emit-to; an unknown label or an empty operation name is denied.
  const Case cases[] = {
      {"main", "window:hide", true},
      {"main", "process:restart", true},
      {"main", "process:exit", false},
      {"main", "opener:open-url", true},
      {"main", "opener:open-path", false},
      {"main", "global-shortcut:register", true},
      {"main", "global-shortcut:unregister-all", false},
      {"main", "updater:check", true},
      {"main", "deep-link:get-current", true},
      {"overlay", "window:hide", false},
      {"overlay", "event:emit", true},
      {"overlay", "event:listen", true},
      {"pointers", "event:unlisten", true},
      {"pointers", "event:emit-to", false},
      {"pointers", "webview:create", false},
      {"stream-1", "event:emit", false},
      {"main", "window:", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::window_may_use(c.label, c.op), c.allowed) << c.label << " " << c.op;
}

TEST(BuiltInConfig, IdentityWindowAndDeepLinks) {
  const auto& c = app::built_in_config();
  EXPECT_EQ(c.product_name, "Corvin Tide");
  EXPECT_EQ(c.version, "1.0.19");
  EXPECT_EQ(c.identifier, "com.corvin.tide");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.page, "index.html");
  EXPECT_EQ(c.main_window.width, 1280u);
  EXPECT_EQ(c.main_window.min_height, 600u);
  // The scheme match ignores case and needs no slashes; other schemes, command-line flags and a
  // leading colon are rejected.
  EXPECT_TRUE(app::is_deep_link(c, "corvintide://invite/abc"));
  EXPECT_TRUE(app::is_deep_link(c, "CorvinTide:qr"));
  EXPECT_FALSE(app::is_deep_link(c, "https://corvintide.app"));
  EXPECT_FALSE(app::is_deep_link(c, "--autostart"));
  EXPECT_FALSE(app::is_deep_link(c, ":corvintide"));
}

TEST(LoopbackAccess, QueryHelpers) {
  using namespace loopback;
  // Values are percent-decoded, the key must match exactly (kk does not match k), and the fragment
  // is ignored.
  EXPECT_EQ(query_value("/a?x=1&k=a%20b#frag", "k"), "a b");
  EXPECT_EQ(query_value("/a?kk=1", "k"), std::nullopt);
  // Removing the key keeps the other pairs and the fragment, and drops the "?" when no pairs are
  // left.
  EXPECT_EQ(without_query_key("/i.html?label=main&k=s#overlay", "k"), "/i.html?label=main#overlay");
  EXPECT_EQ(without_query_key("/?k=s", "k"), "/");
  // The query is stripped and the path decoded; an invalid escape gives nullopt.
  EXPECT_EQ(target_path("/a%20b.js?x"), "/a b.js");
  EXPECT_EQ(target_path("/%zz"), std::nullopt);
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  // Strings of different lengths compare unequal.
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  // Each call gives a different secret of 64 characters.
  EXPECT_NE(make_secret(), make_secret());
  EXPECT_EQ(make_secret().size(), 64u);
}

}  // namespace
}  // namespace tide::shell
