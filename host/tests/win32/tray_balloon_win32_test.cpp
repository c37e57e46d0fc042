// The tray icon's balloons as the program's notices, on the real system (Wine in CI): the test
// sends the icon's window what the notification area sends when a balloon is clicked or goes
// away, and runs a page's notification call through the shell's operation to the balloon.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "platform/tray_icon.h"
#include "platform/win32/tray_icon_win32.h"
#include "shell/notification_ops.h"
#include "shell/ops/shell_ops.h"
#include "shell/sim/window_system_sim.h"
#include "tide/json.h"

namespace tide::platform {
namespace {

using tide::testing::wait_until;

constexpr LPARAM kBalloonHidden = WM_USER + 3;
constexpr LPARAM kBalloonTimedOut = WM_USER + 4;
constexpr LPARAM kBalloonClicked = WM_USER + 5;

std::unique_ptr<TrayIcon> make_icon() {
  TrayIconSetup setup;
  setup.tooltip = "Corvin Tide";
  setup.menu = {{"quit", "Выход"}};
  auto made = make_tray_icon(std::move(setup));
  if (!std::holds_alternative<std::unique_ptr<TrayIcon>>(made)) {
    ADD_FAILURE() << std::get<std::string>(made);
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<TrayIcon>>(made));
}

// Sent, not posted: the report is handled before the next balloon is put up, as a person's click
// comes before what the program shows next.
void report(LPARAM what) {
  const HWND window = ::FindWindowW(win32::kTrayWindowClass, nullptr);
  ASSERT_NE(window, nullptr);
  ::SendMessageW(window, win32::kTrayCallbackMessage, win32::kTrayIconId, what);
}

TEST(Win32TrayBalloons, EachBalloonIsSettledOnceAndANewerOneReplacesTheOneShown) {
  auto icon = make_icon();
  ASSERT_TRUE(icon);
  Notifications* balloons = icon->balloons();
  ASSERT_NE(balloons, nullptr);
  EXPECT_FALSE(balloons->unavailable());

  std::mutex mu;
  std::vector<std::string> seen;
  auto handler = [&](const char* name) {
    return [&, name](NoticeOutcome o) {
      std::lock_guard lock(mu);
      seen.push_back(std::string(name) + (o == NoticeOutcome::opened ? " opened" : " closed"));
    };
  };
  auto seen_now = [&] {
    std::lock_guard lock(mu);
    return seen;
  };
  // Longer than the balloon's fields: cut, still shown.
  const auto first = balloons->show({std::string(100, 'T'), std::string(400, 'b')}, handler("1"));
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(first)) << std::get<std::string>(first);
  const auto second = balloons->show({"Новое сообщение", ""}, handler("2"));
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(second));
  EXPECT_NE(std::get<std::uint32_t>(first), std::get<std::uint32_t>(second));
  EXPECT_EQ(seen_now(), std::vector<std::string>{"1 closed"});

  report(kBalloonClicked);
  ASSERT_TRUE(wait_until([&] { return seen_now().size() == 2; }));
  // What follows a click (the balloon hiding, timing out) reaches no notice any more.
  report(kBalloonHidden);
  report(kBalloonTimedOut);
  report(kBalloonClicked);
  const auto third = balloons->show({"third", "x"}, handler("3"));
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(third));
  report(kBalloonTimedOut);
  ASSERT_TRUE(wait_until([&] { return seen_now().size() == 3; }));
  EXPECT_EQ(seen_now(), (std::vector<std::string>{"1 closed", "2 opened", "3 closed"}));
}

TEST(Win32TrayBalloons, APageNoticeClickedInTheNotificationAreaBringsTheMainWindowForward) {
  auto icon = make_icon();
  ASSERT_TRUE(icon);
  shell::Runtime runtime{1, 1};
  shell::sim::SimWindows windows;
  windows.windows["main"] = {.visible = false, .minimized = true, .focused = false};
  std::atomic<int> opened_events{0};
  shell::NotificationOps ops{{
      [&](std::string_view event, const boost::json::value&) {
        if (event == shell::kNotificationOpenedEvent) ++opened_events;
      },
      [&] { runtime.post_main([&] { shell::bring_forward(windows, "main"); }); },
  }};
  ops.attach(icon->balloons());
  shell::ShellOpTable table;
  shell::ShellOpsDeps deps{.windows = windows};
  deps.notifications = &ops;
  shell::register_shell_ops(table, deps);
  shell::ShellOpDispatcher dispatcher(table, runtime);
  std::thread main([&] { runtime.run_main(); });

  std::promise<shell::CommandResult> answer;
  dispatcher.dispatch({"main", "notification:notify",
                       json::parse(R"({"title":"Вас упомянули","body":"привет"})")->as_object()},
                      [&](shell::CommandResult r) { answer.set_value(std::move(r)); });
  const auto r = answer.get_future().get();
  EXPECT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(boost::json::serialize(r.value()), R"({"id":1})");

  report(kBalloonClicked);
  ASSERT_TRUE(wait_until([&] { return opened_events == 1; }));
  std::promise<shell::sim::SimWindows::State> state;
  runtime.post_main([&] { state.set_value(windows.windows["main"]); });
  const auto w = state.get_future().get();
  EXPECT_TRUE(w.visible && !w.minimized && w.focused);

  ops.attach(nullptr);
  runtime.stop_main(0);
  main.join();
}

}  // namespace
}  // namespace tide::platform
