/*
 * Drives the notification shell operations as a page does. Each call goes through a
 * ShellOpDispatcher into the table that register_shell_ops fills, where NotificationOps sits over
 * an in-memory notification system and in-memory windows. The runtime's main loop runs on its own
 * thread, so answers come back through a promise, and window state is read by posting to that
 * loop. NotificationOps reports opened notices through an event callback recorded under a mutex.
 * Its second callback posts bring_forward for the main window onto the loop.
 */
#include "shell/notification_ops.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/sim/notifications_sim.h"
#include "shell/ops/shell_ops.h"
#include "shell/sim/window_system_sim.h"
#include "tide/json.h"

namespace tide::shell {
namespace {

using platform::NoticeOutcome;

// The notification operations as a page calls them, over notices and windows in memory.
class NotificationOpsTest : public ::testing::Test {
 protected:
  // The main window starts hidden, minimised and unfocused, so that bringing it forward is visible
  // in every field.
  NotificationOpsTest() {
    windows_.windows["main"] = {.visible = false, .minimized = true, .focused = false};
    ShellOpsDeps deps{.windows = windows_};
    deps.notifications = &ops_;
    register_shell_ops(table_, deps);
    // Attached only after the ops are registered; the destructor detaches first, before the loop
    // stops.
    ops_.attach(&system_);
    main_ = std::thread([this] { runtime_.run_main(); });
  }
  ~NotificationOpsTest() override {
    ops_.attach(nullptr);
    runtime_.stop_main(0);
    main_.join();
  }

  // Every call comes from the "main" window. The answer may arrive on the loop's thread, so the
  // promise makes the test wait for it.
  CommandResult call(const std::string& op, const std::string& args = "{}") {
    std::promise<CommandResult> answer;
    auto got = answer.get_future();
    dispatcher_.dispatch({"main", op, json::parse(args)->as_object()},
                         [&answer](CommandResult r) { answer.set_value(std::move(r)); });
    return got.get();
  }
  // Serialised so that results can be compared as JSON text.
  std::string value_of(const CommandResult& r) {
    EXPECT_TRUE(r.is_ok()) << r.error();
    return boost::json::serialize(r.value());
  }
  // The main window as the main thread sees it, once everything posted there has run.
  sim::SimWindows::State main_window() {
    std::promise<sim::SimWindows::State> s;
    runtime_.post_main([&] { s.set_value(windows_.windows["main"]); });
    return s.get_future().get();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  std::mutex mu_;
  std::vector<std::string> events_;
  sim::SimWindows windows_;
  platform::sim::SimNotifications system_;
  Runtime runtime_{1, 1};
  // The second callback touches windows_ only through post_main, keeping all window changes on the
  // main loop.
  NotificationOps ops_{{
      [this](std::string_view event, const boost::json::value& payload) {
        std::lock_guard lock(mu_);
        events_.push_back(std::string(event) + " " + boost::json::serialize(payload));
      },
      [this] { runtime_.post_main([this] { bring_forward(windows_, "main"); }); },
  }};
  ShellOpTable table_;
  ShellOpDispatcher dispatcher_{table_, runtime_};
  std::thread main_;
};

TEST_F(NotificationOpsTest, BadNoticesAreRefusedBeforeAnythingIsShown) {
  const std::string long_title(kNoticeTitleMax + 1, 'x');
  // Characters, not bytes, are counted: the longest title in Cyrillic is twice as many bytes.
  std::string cyrillic_title;
  for (std::size_t i = 0; i < kNoticeTitleMax; ++i) cyrillic_title += "ж";
  const std::string long_body(kNoticeBodyMax + 1, 'y');
  // The longest allowed extra value plus the wrapping {"k":""} makes the serialised object
  // kNoticeExtraMax + 8 bytes, just over the limit.
  const std::string big_extra = R"({"k":")" + std::string(kNoticeExtraMax, 'z') + R"("})";
  struct Case {
    std::string args;
    std::string error;  // empty: shown
  };
  // A null title counts as missing and a blank one as empty. Newlines are refused in a title,
  // while a body allows CR, LF and tab but no other control character.
  const Case cases[] = {
      {R"({})", "missing required key title"},
      {R"({"title":null})", "missing required key title"},
      {R"({"title":7})", "invalid args `title`: expected a string"},
      {R"({"title":"   "})", "title is empty"},
      {R"({"title":")" + long_title + R"("})", "title is longer than 256 characters"},
      {R"({"title":")" + cyrillic_title + R"("})", ""},
      {R"({"title":"a\nb"})", "title holds a control character"},
      {R"({"title":"a\u0000b"})", "title holds a control character"},
      {R"({"title":"t","body":["x"]})", "invalid args `body`: expected a string"},
      {R"({"title":"t","body":")" + long_body + R"("})", "body is longer than 4096 characters"},
      {R"({"title":"t","body":"one\r\ntwo\tthree"})", ""},
      {R"({"title":"t","body":"bell\u0007"})", "body holds a control character"},
      {R"({"title":"t","extra":"42"})", "invalid args `extra`: expected an object"},
      {R"({"title":"t","extra":)" + big_extra + "}", "extra is larger than 4096 bytes"},
  };
  // Counts accepted notices, so after each case the system must show exactly that many: a refused
  // notice never reaches it.
  std::size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 60));
    const auto r = call("notification:notify", c.args);
    EXPECT_EQ(r.is_ok(), c.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error);
    }
    if (r.is_ok()) ++shown;
    EXPECT_EQ(system_.shown().size(), shown);
  }
}

TEST_F(NotificationOpsTest, OpeningANoticeBringsTheMainWindowForwardAndTellsThePages) {
  const auto r = call("notification:notify",
                      R"({"title":"Новое сообщение","body":"привет","extra":{"channel":"c7"}})");
  // Ids start at 1 and rise with each notice.
  EXPECT_EQ(value_of(r), R"({"id":1})");
  call("notification:notify", R"({"title":"second"})");
  ASSERT_EQ(system_.shown().size(), 2u);
  EXPECT_EQ(system_.shown()[0].notice.title, "Новое сообщение");
  EXPECT_EQ(system_.shown()[0].notice.body, "привет");
  // A notice given no body is listed with an empty one; extra is not listed.
  EXPECT_EQ(value_of(call("notification:pending")),
            R"([{"id":1,"title":"Новое сообщение","body":"привет"},)"
            R"({"id":2,"title":"second","body":""}])");

  // Dismissing the second one changes nothing on screen and is no longer pending.
  ASSERT_TRUE(system_.settle(system_.shown()[1].id, NoticeOutcome::closed));
  // The dismissal leaves the window hidden and sends no event.
  EXPECT_FALSE(main_window().visible);
  EXPECT_TRUE(events().empty());

  ASSERT_TRUE(system_.settle(system_.shown()[0].id, NoticeOutcome::opened));
  const auto w = main_window();
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.focused);
  // The event carries extra, which the pending list omits.
  EXPECT_EQ(events(),
            std::vector<std::string>{R"(notification://opened {"id":1,"title":"Новое сообщение",)"
                                     R"("body":"привет","extra":{"channel":"c7"}})"});
  // Empty: the opened notice and the dismissed one are both gone.
  EXPECT_EQ(value_of(call("notification:pending")), "[]");
}

TEST_F(NotificationOpsTest, WithoutASystemEveryCallSaysSoAndNothingIsKept) {
  // The system's reason is passed through unchanged as the error text.
  system_.set_unavailable(std::string(platform::kNotificationsUnavailable) + ": no session bus");
  EXPECT_EQ(value_of(call("notification:is-permission-granted")), "false");
  // Permission questions are answered, not refused, when no system is there.
  EXPECT_EQ(value_of(call("notification:request-permission")), R"("denied")");
  auto r = call("notification:notify", R"({"title":"t"})");
  EXPECT_FALSE(r.is_ok());
  EXPECT_EQ(r.error(), "notifications unavailable: no session bus");
  EXPECT_EQ(value_of(call("notification:pending")), "[]");

  // With no system attached, the error has no reason after it.
  ops_.attach(nullptr);
  r = call("notification:notify", R"({"title":"t"})");
  EXPECT_EQ(r.error(), "notifications unavailable");

  system_.set_unavailable(std::nullopt);
  ops_.attach(&system_);
  EXPECT_EQ(value_of(call("notification:is-permission-granted")), "true");
  EXPECT_EQ(value_of(call("notification:request-permission")), R"("granted")");
  EXPECT_EQ(value_of(call("notification:list-channels")), "[]");
}

TEST_F(NotificationOpsTest, PendingNoticesAreBoundedAndAForgottenOneStillOpensTheWindow) {
  // One more than the cap, so the oldest pending notice (id 1) is dropped and the list starts at
  // id 2.
  for (std::size_t i = 0; i < kPendingNoticesMax + 1; ++i)
    ASSERT_TRUE(call("notification:notify", R"({"title":"n"})").is_ok());
  const auto pending = json::parse(value_of(call("notification:pending")))->as_array();
  ASSERT_EQ(pending.size(), kPendingNoticesMax);
  EXPECT_EQ(pending.front().as_object().at("id").as_int64(), 2);

  // Opening the dropped notice still brings the window forward, but no event is sent because its
  // details are no longer kept.
  ASSERT_TRUE(system_.settle(system_.shown()[0].id, NoticeOutcome::opened));
  EXPECT_TRUE(main_window().focused);
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace tide::shell
