/*
 * Exercises the shell operations table through its dispatcher. The fixture registers the shell
 * operations against simulated windows and runs the runtime's main thread on a thread of its own.
 * It sends each call as a label, an operation name and JSON arguments, then blocks on a promise
 * until the answer arrives. The simulation records each window request as a string, and the
 * fixture reads and clears that list from a main-thread task. Table-driven cases compare each
 * answer's JSON or error text, and the requests it caused, in the order the cases run.
 */
#include "shell/ops/shell_ops.h"

#include <gtest/gtest.h>

#include <future>
#include <span>
#include <thread>

#include "shell/sim/window_system_sim.h"
#include "tide/json.h"

namespace tide::shell {
namespace {

// The operations table against windows in memory, with a main thread of its own.
class ShellOpsTest : public ::testing::Test {
 protected:
  // Two windows exist before any call: main is maximized at 10,20 with size 1280x800, and overlay
  // is normal at 0,0 with size 300x200. The bounds queries below expect exactly these numbers.
  ShellOpsTest() {
    windows_.windows["main"].bounds = {10, 20, 1280, 800, WindowState::maximized};
    windows_.windows["overlay"].bounds = {0, 0, 300, 200, WindowState::normal};
    ShellOpsDeps deps{.windows = windows_};
    deps.product_name = "Corvin Tide";
    deps.version = "1.0.19";
    // The main window's minimum size. A set-size on main raises a smaller width or height to these
    // values, so 100x700 becomes 960x700 and 100x100 becomes 960x600.
    deps.main_min_width = 960;
    deps.main_min_height = 600;
    // The callbacks capture this, so a test can change deep_link_, close_decision_ or read the
    // counters after construction, and the operations see the current values at call time.
    deps.current_deep_link = [this] { return deep_link_; };
    deps.restart = [this] { ++restarts_; };
    deps.close_decision = [this](const std::string&, WindowEventKind) { return close_decision_; };
    // Records the URL and returns nullopt, which lets opener:open-url answer success.
    deps.open_url = [this](std::string_view url) -> std::optional<std::string> {
      opened_.emplace_back(url);
      return std::nullopt;
    };
    // Registration happens before the main thread starts, so every operation is in the table
    // before any dispatch.
    register_shell_ops(table_, deps);
    // run_main blocks until stop_main, so it gets a thread of its own; the destructor stops it and
    // then joins.
    main_ = std::thread([this] { runtime_.run_main(); });
  }
  ~ShellOpsTest() override {
    // Stopping must come first: join alone would wait on run_main forever.
    runtime_.stop_main(0);
    main_.join();
  }

  // Dispatches and blocks until the callback sets the promise. Capturing answer by reference is
  // sound because get() returns only after the value is set. args must be the text of a JSON
  // object, and the default is an empty object.
  CommandResult call(const std::string& label, const std::string& op,
                     const std::string& args = "{}") {
    std::promise<CommandResult> answer;
    auto got = answer.get_future();
    dispatcher_.dispatch({label, op, json::parse(args)->as_object()},
                         [&answer](CommandResult r) { answer.set_value(std::move(r)); });
    return got.get();
  }
  // The window calls made so far, and forgets them.
  std::vector<std::string> take_calls() {
    std::promise<std::vector<std::string>> calls;
    // The exchange runs as a main-thread task, so it is ordered after the window requests that
    // earlier calls made on that thread. It reads and empties the list without racing them.
    runtime_.post_main([&] { calls.set_value(std::exchange(windows_.calls, {})); });
    return calls.get_future().get();
  }

  // A call from a window, what it answers and which window requests it made.
  struct OpCase {
    const char* label;
    const char* op;
    const char* args;
    const char* result;  // JSON of the value, or the error text
    // The expected is_ok(). When false, result is compared with error() instead of with the
    // value's JSON.
    bool ok;
    // Window requests in the order made, written as the simulation writes them, e.g.
    // state=minimized:main. Empty when no request may reach a window.
    std::vector<std::string> calls;
  };
  // Cases run in order on one fixture, so state carries over: an earlier focus or size call
  // affects later queries. A mismatched ok stops the loop through ASSERT, since the next
  // comparison would read the wrong side of the result.
  void check(std::span<const OpCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " " + c.op + " " + c.args);
      const auto r = call(c.label, c.op, c.args);
      ASSERT_EQ(r.is_ok(), c.ok) << r.error();
      EXPECT_EQ(c.ok ? json::to_string(r.value()) : r.error(), c.result);
      // take_calls also clears the list, so each case sees only its own requests.
      EXPECT_EQ(take_calls(), c.calls);
    }
  }

  sim::SimWindows windows_;
  std::optional<std::string> deep_link_;
  int restarts_ = 0;
  // proceed by default, so window:close on main closes it unless a test sets prevent.
  CloseDecision close_decision_ = CloseDecision::proceed;
  std::vector<std::string> opened_;
  ShellOpTable table_;
  Runtime runtime_{1, 1};
  // Declared after table_ and runtime_, so it is built from both once they exist. Members are
  // destroyed in reverse order, after the destructor body has already joined main_.
  ShellOpDispatcher dispatcher_{table_, runtime_};
  std::thread main_;
};

// Cases share the same windows: is-focused on main answers true only because set-focus on main ran
// earlier. The set-size cases show the minimum applied to main but not to overlay. A zero width, a
// string width or a missing field fails before any request, so those call lists are empty. Unknown
// names, even from another namespace, answer the same "not available" text. set-always-on-top
// without enabled answers "missing enabled", so its argument check comes first.
TEST_F(ShellOpsTest, WindowOperationsActOnTheCallingWindowAfterTheirArgumentsDecode) {
  const OpCase cases[] = {
      {"main", "window:minimize", "{}", "null", true, {"state=minimized:main"}},
      {"main", "window:maximize", "{}", "null", true, {"state=maximized:main"}},
      {"main", "window:unmaximize", "{}", "null", true, {"state=normal:main"}},
      {"overlay", "window:unminimize", "{}", "null", true, {"state=normal:overlay"}},
      {"main", "window:show", "{}", "null", true, {"show:main"}},
      {"main", "window:hide", "{}", "null", true, {"hide:main"}},
      {"main", "window:set-focus", "{}", "null", true, {"focus:main"}},
      // The main window keeps its minimum size; others take what they are given.
      {"main",
       "window:set-size",
       R"({"width":100,"height":700})",
       "null",
       true,
       {"size=960x700:main"}},
      {"overlay",
       "window:set-size",
       R"({"width":100,"height":50})",
       "null",
       true,
       {"size=100x50:overlay"}},
      {"main", "window:set-size", R"({"width":0,"height":50})", "invalid size", false, {}},
      {"main", "window:set-size", R"({"width":"100","height":50})", "invalid size", false, {}},
      {"main", "window:set-size", R"({"width":100})", "invalid size", false, {}},
      {"main", "window:set-position", R"({"x":-5,"y":7})", "null", true, {"position=-5,7:main"}},
      {"main", "window:set-position", R"({"x":1})", "invalid position", false, {}},
      {"main", "window:is-focused", "{}", "true", true, {}},  // focused two rows up
      {"overlay", "window:is-focused", "{}", "false", true, {}},
      {"main", "window:scale-factor", "{}", "1E0", true, {}},
      {"overlay", "window:label", "{}", R"("overlay")", true, {}},
      // What this window system does not offer.
      {"overlay",
       "window:set-always-on-top",
       R"({"enabled":true})",
       "window:set-always-on-top is not available on this front end",
       false,
       {}},
      {"overlay",
       "window:set-ignore-cursor-events",
       R"({"enabled":false})",
       "window:set-ignore-cursor-events is not available on this front end",
       false,
       {}},
      {"main",
       "window:set-min-size",
       R"({"width":10,"height":10})",
       "window:set-min-size is not available on this front end",
       false,
       {}},
      {"main", "window:set-always-on-top", "{}", "missing enabled", false, {}},
      {"main", "window:fly", "{}", "window:fly is not available on this front end", false, {}},
      {"main",
       "global-shortcut:register",
       R"({"shortcuts":["F1"]})",
       "global-shortcut:register is not available on this front end",
       false,
       {}},
  };
  check(cases);
}

// Queries answer from the bounds set in the fixture, as JSON numbers and the state name.
TEST_F(ShellOpsTest, QueriesAnswerFromTheWindowsBounds) {
  struct Case {
    const char* label;
    const char* op;
    const char* value;
  };
  const Case cases[] = {
      {"main", "window:is-maximized", "true"},
      {"main", "window:is-minimized", "false"},
      {"main", "window:outer-position", R"({"x":10,"y":20})"},
      {"overlay", "window:inner-size", R"({"width":300,"height":200})"},
      {"main", "window:bounds",
       R"({"left":10,"top":20,"width":1280,"height":800,"windowState":"maximized"})"},
  };
  for (const auto& c : cases) {
    const auto r = call(c.label, c.op);
    ASSERT_TRUE(r.is_ok()) << c.op << ": " << r.error();
    EXPECT_EQ(json::to_string(r.value()), c.value) << c.op;
  }
  // An unknown calling label fails, and the error quotes that label.
  EXPECT_EQ(call("gone", "window:is-maximized").error(), "window `gone` not found");
  // toggle-maximize flips main from maximized to normal and overlay from normal to maximized, in
  // that order. The later is-maximized on main reads false, so the simulated bounds follow the
  // request.
  EXPECT_TRUE(call("main", "window:toggle-maximize").is_ok());
  EXPECT_TRUE(call("overlay", "window:toggle-maximize").is_ok());
  EXPECT_EQ(take_calls(),
            (std::vector<std::string>{"state=normal:main", "state=maximized:overlay"}));
  EXPECT_EQ(json::to_string(call("main", "window:is-maximized").value()), "false");
}

// Only the first case creates a window. The labels main and Big are refused, and so is a missing
// label. An absolute URL and a scheme-relative URL are both refused, and so is a label that
// already exists.
TEST_F(ShellOpsTest, SecondaryWindowsShowOnlyTheProgramsOwnPages) {
  struct Case {
    const char* args;
    const char* error;  // empty: created
  };
  const Case cases[] = {
      {R"({"label":"stream-1","url":"index.html?x=1#stream","width":640,"height":-1,"focus":false})",
       ""},
      {R"({"label":"main","url":"index.html"})", "invalid window label"},
      {R"({"label":"Big","url":"index.html"})", "invalid window label"},
      {R"({"url":"index.html"})", "invalid window label"},
      {R"({"label":"ext","url":"https://example.com/"})",
       "a window shows one of the program's own pages"},
      {R"({"label":"ext","url":"//example.com/"})",
       "a window shows one of the program's own pages"},
      {R"({"label":"overlay","url":"index.html#overlay"})",
       "a window with label `overlay` already exists"},
  };
  for (const auto& c : cases) {
    const auto r = call("main", "webview:create", c.args);
    EXPECT_EQ(r.is_ok() ? "" : r.error(), c.error) << c.args;
  }
  // Drops the creation's requests so the close list below starts empty.
  take_calls();
  std::promise<sim::SimWindows::State> created;
  // The simulation's state is read on the main thread and handed back through the promise.
  runtime_.post_main([&] { created.set_value(windows_.windows.at("stream-1")); });
  const auto s = created.get_future().get();
  // The query and the fragment of the given URL stay part of the page.
  EXPECT_EQ(s.page, "index.html?x=1#stream");
  EXPECT_EQ(s.bounds.width, 640);
  EXPECT_EQ(s.bounds.height, 600) << "a size that is not positive is left to the window system";
  EXPECT_FALSE(s.focused);

  // The list names all three windows, with the created one last.
  EXPECT_EQ(json::to_string(call("main", "webview:list").value()),
            R"(["main","overlay","stream-1"])");
  // A page closes the window it names, or its own.
  EXPECT_TRUE(call("main", "webview:close", R"({"label":"stream-1"})").is_ok());
  // With no label, close acts on the calling window.
  EXPECT_TRUE(call("overlay", "webview:close").is_ok());
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"close:stream-1", "close:overlay"}));
}

// webview operations act on the window named by the label argument, not on the caller. An unknown
// label fails with "not found" before any request. A missing label fails as invalid, and so does
// Main with an upper-case letter, rather than as not found.
TEST_F(ShellOpsTest, TheMainWindowPlacesShowsAndHidesTheWindowsItNames) {
  const OpCase cases[] = {
      {"main",
       "webview:bounds",
       R"({"label":"overlay"})",
       R"({"left":0,"top":0,"width":300,"height":200,"windowState":"normal"})",
       true,
       {}},
      {"main",
       "webview:set-position",
       R"({"label":"overlay","x":30,"y":-4})",
       "null",
       true,
       {"position=30,-4:overlay"}},
      {"main",
       "webview:set-size",
       R"({"label":"overlay","width":216,"height":340})",
       "null",
       true,
       {"size=216x340:overlay"}},
      // Named or not, the main window keeps its minimum size.
      {"main",
       "webview:set-size",
       R"({"label":"main","width":100,"height":100})",
       "null",
       true,
       {"size=960x600:main"}},
      {"main", "webview:show", R"({"label":"overlay"})", "null", true, {"show:overlay"}},
      {"main", "webview:hide", R"({"label":"overlay"})", "null", true, {"hide:overlay"}},
      {"main", "webview:set-focus", R"({"label":"overlay"})", "null", true, {"focus:overlay"}},
      {"main",
       "webview:set-position",
       R"({"label":"gone","x":1,"y":1})",
       "window `gone` not found",
       false,
       {}},
      {"main", "webview:hide", R"({"label":"gone"})", "window `gone` not found", false, {}},
      {"main", "webview:bounds", R"({"label":"gone"})", "window `gone` not found", false, {}},
      {"main", "webview:show", "{}", "invalid window label", false, {}},
      {"main", "webview:set-focus", R"({"label":"Main"})", "invalid window label", false, {}},
      {"main",
       "webview:set-size",
       R"({"label":"overlay","width":0,"height":10})",
       "invalid size",
       false,
       {}},
      {"main",
       "webview:set-position",
       R"({"label":"overlay","x":1})",
       "invalid position",
       false,
       {}},
  };
  check(cases);
}

// Under prevent, closing main makes no request, while overlay still closes. After switching to
// proceed, main closes.
TEST_F(ShellOpsTest, ClosingTheMainWindowGoesThroughTheCloseDecision) {
  close_decision_ = CloseDecision::prevent;
  EXPECT_TRUE(call("main", "window:close").is_ok());
  EXPECT_TRUE(take_calls().empty());
  EXPECT_TRUE(call("overlay", "window:close").is_ok());
  EXPECT_EQ(take_calls(), std::vector<std::string>{"close:overlay"});
  close_decision_ = CloseDecision::proceed;
  EXPECT_TRUE(call("main", "window:close").is_ok());
  EXPECT_EQ(take_calls(), std::vector<std::string>{"close:main"});
}

// app:name and app:version echo the strings given in the deps, and event:listen succeeds with no
// arguments. deep-link:get-current answers null while the callback returns nothing, and a
// one-element array once it returns a link. open-url needs a string url and passes it to the
// callback. process:restart calls its callback once.
TEST_F(ShellOpsTest, IdentityDeepLinkOpenerAndRestart) {
  EXPECT_EQ(json::to_string(call("main", "app:name").value()), R"("Corvin Tide")");
  EXPECT_EQ(json::to_string(call("main", "app:version").value()), R"("1.0.19")");
  EXPECT_TRUE(call("overlay", "event:listen").is_ok());
  EXPECT_TRUE(call("main", "deep-link:get-current").value().is_null());
  deep_link_ = "corvintide://invite/abc";
  EXPECT_EQ(json::to_string(call("main", "deep-link:get-current").value()),
            R"(["corvintide://invite/abc"])");

  EXPECT_EQ(call("main", "opener:open-url", "{}").error(), "missing url");
  EXPECT_EQ(call("main", "opener:open-url", R"({"url":7})").error(), "missing url");
  EXPECT_TRUE(call("main", "opener:open-url", R"({"url":"https://corvintide.app"})").is_ok());
  EXPECT_EQ(opened_, std::vector<std::string>{"https://corvintide.app"});

  EXPECT_TRUE(call("main", "process:restart").is_ok());
  EXPECT_EQ(restarts_, 1);
}

// A main-thread task blocks that thread until release is set, and holding tells the test the block
// has begun. While it is blocked, app:name and an unknown window operation still answer, so
// neither needs the main thread.
TEST_F(ShellOpsTest, TaskOperationsDoNotWaitForTheMainThread) {
  std::promise<void> release;
  std::promise<void> holding;
  runtime_.post_main([&] {
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  // The main thread is busy; an answer that needed it could not come.
  EXPECT_EQ(json::to_string(call("main", "app:name").value()), R"("Corvin Tide")");
  EXPECT_EQ(call("main", "window:nope").error(), "window:nope is not available on this front end");
  // Releasing lets the fixture's destructor stop and join the main thread; without it teardown
  // would wait forever.
  release.set_value();
}

// A second registration of a name throws logic_error even with a different thread choice. find
// matches whole names only, so a prefix gives null.
TEST(ShellOpTable, NamesAreRegisteredOnce) {
  ShellOpTable table;
  table.add_simple("app:name", RunOn::task, [](const std::string&) { return CommandResult::ok(); });
  EXPECT_THROW(table.add_simple("app:name", RunOn::main,
                                [](const std::string&) { return CommandResult::ok(); }),
               std::logic_error);
  EXPECT_NE(table.find("app:name"), nullptr);
  EXPECT_EQ(table.find("app:nam"), nullptr);
}

}  // namespace
}  // namespace tide::shell
