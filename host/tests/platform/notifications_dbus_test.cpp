// The desktop notification service on a private session bus: a dbus-daemon of the test's own and a
// small notification service on it, which records what it is asked to show and opens or closes
// notices as a user would.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "../support/wait.h"
#include "platform/notifications.h"
#include "shell/notification_ops.h"
#include "shell/ops/shell_ops.h"
#include "shell/sim/window_system_sim.h"
#include "tide/json.h"

namespace tide::platform {
namespace {

// A session bus that lives as long as the object, with nothing to start on demand: a service is
// there only when a test puts one there.
class PrivateBus {
 public:
  // Makes a temporary folder and writes a session-bus configuration into it that listens on a
  // socket there and lets anyone send, eavesdrop and own names. It then starts dbus-daemon, whose
  // first two output lines are its address and its pid. Any failure returns early and leaves
  // running() false.
  PrivateBus() {
    char dir[] = "/tmp/corvin-bus-XXXXXX";
    // If mkdtemp fails, dir_ stays empty, so the destructor removes nothing.
    if (!::mkdtemp(dir)) return;
    dir_ = dir;
    config_ = dir_ + "/bus.conf";
    if (FILE* f = std::fopen(config_.c_str(), "w")) {
      // dir now holds the path mkdtemp filled in, the same path as dir_.
      std::fprintf(f,
                   "<busconfig><type>session</type><listen>unix:dir=%s</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                   dir);
      std::fclose(f);
    }
    const std::string command =
        "dbus-daemon --nofork --print-address=1 --print-pid=1 --config-file=" + config_;
    // --nofork keeps the daemon in the foreground, so the pid it prints belongs to the process
    // that serves the bus.
    pipe_ = ::popen(command.c_str(), "r");
    if (!pipe_) return;
    char line[512];
    // The address comes first and the pid second; trim drops the line ending so the address can go
    // straight into an environment variable.
    if (std::fgets(line, sizeof line, pipe_)) address_ = trim(line);
    if (std::fgets(line, sizeof line, pipe_)) pid_ = std::atoi(line);
  }
  ~PrivateBus() {
    // The daemon is killed first because pclose waits for the command to end, and the daemon would
    // otherwise run on and block it.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pipe_) ::pclose(pipe_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::string& address() const { return address_; }
  // Both printed lines must have been read.
  bool running() const { return !address_.empty() && pid_ > 0; }

 private:
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  std::string dir_, config_;
  FILE* pipe_ = nullptr;
  std::string address_;
  int pid_ = 0;
};

// A notification service as a desktop runs one, reduced to what the program uses.
class TestNotificationService {
 public:
  // One Notify call as the service read it, plus the id the service answered with.
  struct Received {
    std::uint32_t id;
    std::string app, summary, body;
    std::vector<std::string> actions;
  };

  // Opens a private connection, registers it, and asks for the notification name without queueing.
  // The filter and the dispatch thread are set up only if all three steps succeed, and only then
  // is ready_ true.
  TestNotificationService(const std::string& address, bool markup) : markup_(markup) {
    DBusError err;
    dbus_error_init(&err);
    c_ = dbus_connection_open_private(address.c_str(), &err);
    if (c_ && dbus_bus_register(c_, &err) &&
        dbus_bus_request_name(c_, "org.freedesktop.Notifications", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                              &err) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      dbus_connection_add_filter(c_, &TestNotificationService::filter, this, nullptr);
      thread_ = std::thread([this] {
        // The 50 ms timeout makes the loop check stop_ at least that often; it also ends once
        // dispatching reports the connection closed.
        while (!stop_ && dbus_connection_read_write_dispatch(c_, 50)) {
        }
      });
      ready_ = true;
    }
    dbus_error_free(&err);
  }
  ~TestNotificationService() {
    // The thread is joined before the connection is closed, so dispatching never runs on a closed
    // connection.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (c_) {
      dbus_connection_close(c_);
      dbus_connection_unref(c_);
    }
  }
  bool ready() const { return ready_; }

  // Waits for the `n`th notice shown (1-based).
  std::optional<Received> wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    // The predicate also counts notices that arrived before the call, and the wait gives up after
    // 20 s with nullopt. For example, wait_for(2) returns received_[1].
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return received_.size() >= n; }))
      return std::nullopt;
    return received_[n - 1];
  }
  // The user clicks notice `id`: the service invokes its default action and closes it.
  void open(std::uint32_t id) {
    // A click is the "default" action followed by a close with reason 2, the same reason the test
    // uses for a user's dismissal.
    signal("ActionInvoked", id, "default");
    close(id, 2);
  }
  void close(std::uint32_t id, std::uint32_t reason) { signal("NotificationClosed", id, reason); }

 private:
  template <typename T>
  void signal(const char* name, std::uint32_t id, T second) {
    DBusMessage* m = dbus_message_new_signal("/org/freedesktop/Notifications",
                                             "org.freedesktop.Notifications", name);
    dbus_uint32_t i = id;
    if constexpr (std::is_same_v<T, const char*>) {
      // dbus_message_append_args takes the address of the char pointer for a string, hence
      // &second.
      dbus_message_append_args(m, DBUS_TYPE_UINT32, &i, DBUS_TYPE_STRING, &second,
                               DBUS_TYPE_INVALID);
    } else {
      dbus_uint32_t v = second;
      dbus_message_append_args(m, DBUS_TYPE_UINT32, &i, DBUS_TYPE_UINT32, &v, DBUS_TYPE_INVALID);
    }
    dbus_connection_send(c_, m, nullptr);
    dbus_connection_flush(c_);
    dbus_message_unref(m);
  }

  // Runs on the dispatch thread for each incoming message. It answers GetCapabilities and Notify,
  // and hands every other message back as not yet handled.
  static DBusHandlerResult filter(DBusConnection* c, DBusMessage* m, void* self_ptr) {
    auto* self = static_cast<TestNotificationService*>(self_ptr);
    const char* iface = "org.freedesktop.Notifications";
    if (dbus_message_is_method_call(m, iface, "GetCapabilities")) {
      DBusMessage* reply = dbus_message_new_method_return(m);
      DBusMessageIter it, caps;
      dbus_message_iter_init_append(reply, &it);
      dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &caps);
      // "body-markup" is offered only when the service was built with markup. That is what makes
      // the program escape bodies in the first test and send them as written in the second.
      std::vector<const char*> list = {"actions", "body"};
      if (self->markup_) list.push_back("body-markup");
      for (const char* cap : list) dbus_message_iter_append_basic(&caps, DBUS_TYPE_STRING, &cap);
      dbus_message_iter_close_container(&it, &caps);
      dbus_connection_send(c, reply, nullptr);
      dbus_message_unref(reply);
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (dbus_message_is_method_call(m, iface, "Notify")) {
      Received r;
      DBusMessageIter it;
      dbus_message_iter_init(m, &it);
      // Reads a string if the current argument is one, otherwise returns "", and advances in
      // either case so the position keeps step with the argument order.
      auto next_string = [&it] {
        const char* s = "";
        if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING)
          dbus_message_iter_get_basic(&it, &s);
        dbus_message_iter_next(&it);
        return std::string(s);
      };
      // Notify's arguments run: application name, the id to replace (a uint32, skipped), icon,
      // summary, body, then the actions array. Anything after the actions is not read.
      r.app = next_string();
      dbus_message_iter_next(&it);  // replaces_id
      next_string();                // icon
      r.summary = next_string();
      r.body = next_string();
      // Action strings are stored in the order sent, so actions[0] is the first entry the program
      // put in the array.
      if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
        DBusMessageIter a;
        dbus_message_iter_recurse(&it, &a);
        while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRING) {
          const char* s = nullptr;
          dbus_message_iter_get_basic(&a, &s);
          r.actions.emplace_back(s);
          dbus_message_iter_next(&a);
        }
      }
      {
        std::lock_guard lock(self->mu_);
        // Ids are handed out under the mutex together with the push, so wait_for never sees an
        // entry without its id. The first notice gets 40, the next 41.
        r.id = self->next_id_++;
        self->received_.push_back(r);
      }
      dbus_uint32_t id = r.id;
      DBusMessage* reply = dbus_message_new_method_return(m);
      dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
      dbus_connection_send(c, reply, nullptr);
      dbus_message_unref(reply);
      // Waiters are woken only after the entry is stored and the reply has been sent.
      self->cv_.notify_all();
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }

  bool markup_;
  DBusConnection* c_ = nullptr;
  // Atomic because the test thread writes it while the dispatch loop reads it.
  std::atomic<bool> stop_{false};
  bool ready_ = false;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Starting at 40 keeps the service's ids apart from the program's own: the first test's opened
  // event carries "id":1 while the service knows that notice as 40.
  std::uint32_t next_id_ = 40;
  std::vector<Received> received_;
};

// Points the program at one session bus (or at none) for the length of a test.
class SessionEnvironment {
 public:
  // Saves both variables first so the destructor can restore them. XDG_RUNTIME_DIR is cleared so
  // that a case with no address has no runtime folder to look in either.
  explicit SessionEnvironment(const std::optional<std::string>& address) {
    save("DBUS_SESSION_BUS_ADDRESS");
    save("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    if (address)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // Values that were absent before are unset again rather than set to empty.
  ~SessionEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The full path from a page's operation to the bus and back, with a service that reads bodies as
// markup.
TEST(DbusNotifications, AShownNoticeReachesTheServiceAndItsDefaultActionBringsTheWindowForward) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
  SessionEnvironment env(bus.address());
  TestNotificationService service(bus.address(), /*markup=*/true);
  ASSERT_TRUE(service.ready());

  // The whole road a page's call takes: the shell's operation, the facility, the bus.
  shell::Runtime runtime{1, 1};
  shell::sim::SimWindows windows;
  // The window starts hidden and minimized, so opening the notice has to change all three flags to
  // pass.
  windows.windows["main"] = {.visible = false, .minimized = true, .focused = false};
  std::mutex mu;
  std::vector<std::string> events;
  // The first callback records each event as "name payload" under a lock because it is called from
  // other threads. The second callback posts the bring-forward onto the runtime's main thread.
  shell::NotificationOps ops{{
      [&](std::string_view event, const boost::json::value& payload) {
        std::lock_guard lock(mu);
        events.push_back(std::string(event) + " " + boost::json::serialize(payload));
      },
      [&] { runtime.post_main([&] { shell::bring_forward(windows, "main"); }); },
  }};
  auto system = make_desktop_notifications();
  ASSERT_TRUE(system);
  ops.attach(system.get());
  shell::ShellOpTable table;
  shell::ShellOpsDeps deps{.windows = windows};
  deps.notifications = &ops;
  shell::register_shell_ops(table, deps);
  shell::ShellOpDispatcher dispatcher(table, runtime);
  // The dispatcher answers on the runtime's main loop, which runs on this thread. call() blocks on
  // a promise until that answer arrives.
  std::thread main([&] { runtime.run_main(); });
  auto call = [&](const std::string& op, const std::string& args) {
    std::promise<shell::CommandResult> answer;
    dispatcher.dispatch({"main", op, json::parse(args)->as_object()},
                        [&](shell::CommandResult r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  };
  // Reads the window state on the main thread, where bring_forward changes it.
  auto main_state = [&] {
    std::promise<shell::sim::SimWindows::State> s;
    runtime.post_main([&] { s.set_value(windows.windows["main"]); });
    return s.get_future().get();
  };

  EXPECT_EQ(boost::json::serialize(call("notification:is-permission-granted", "{}").value()),
            "true");
  // The title is not ASCII and the body holds markup characters, so both must arrive unchanged.
  // "extra" is meant to come back in the opened event.
  const auto shown = call("notification:notify",
                          R"({"title":"Вас упомянули","body":"a <b> & c","extra":{"ch":"9"}})");
  ASSERT_TRUE(shown.is_ok()) << shown.error();
  const auto got = service.wait_for(1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->app, "Corvin Tide");
  EXPECT_EQ(got->summary, "Вас упомянули");
  // This service reads bodies as markup: the text must not turn into tags.
  EXPECT_EQ(got->body, "a &lt;b&gt; &amp; c");
  ASSERT_GE(got->actions.size(), 2u);
  EXPECT_EQ(got->actions[0], "default");
  // Showing a notice does not move the window.
  EXPECT_FALSE(main_state().visible);

  service.open(got->id);
  ASSERT_TRUE(testing::wait_until([&] {
    const auto w = main_state();
    return w.visible && !w.minimized && w.focused;
  }));
  ASSERT_TRUE(testing::wait_until([&] {
    std::lock_guard lock(mu);
    return !events.empty();
  }));
  {
    std::lock_guard lock(mu);
    // The event carries the program's id 1 and the body as the page wrote it, not the escaped form
    // that was sent to the service.
    EXPECT_EQ(events, std::vector<std::string>{R"(notification://opened {"id":1,)"
                                               R"("title":"Вас упомянули","body":"a <b> & c",)"
                                               R"("extra":{"ch":"9"}})"});
  }
  // Once opened, the notice is no longer pending.
  EXPECT_EQ(boost::json::serialize(call("notification:pending", "{}").value()), "[]");

  // A notice the user dismisses is no longer pending and moves no window.
  runtime.post_main([&] { windows.hide("main"); });
  ASSERT_TRUE(call("notification:notify", R"({"title":"второе"})").is_ok());
  const auto second = service.wait_for(2);
  ASSERT_TRUE(second);
  // A close with no ActionInvoked first is a dismissal, not an open.
  service.close(second->id, 2);
  // The close signal arrives asynchronously, so pending is polled until it empties.
  ASSERT_TRUE(testing::wait_until([&]() -> bool {
    return boost::json::serialize(call("notification:pending", "{}").value()) == "[]";
  }));
  EXPECT_FALSE(main_state().visible);

  // The ops are detached before the facility is destroyed, so they keep no pointer to it. The main
  // loop is then stopped and its thread joined.
  ops.attach(nullptr);
  system.reset();
  runtime.stop_main(0);
  main.join();
}

TEST(DbusNotifications, PlainTextServiceGetsTheBodyAsWritten) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running());
  SessionEnvironment env(bus.address());
  TestNotificationService service(bus.address(), /*markup=*/false);
  ASSERT_TRUE(service.ready());
  auto system = make_desktop_notifications();
  // The id show returns must be the one the service replied with.
  const auto id = system->show({"t", "a <b> & c"}, [](NoticeOutcome) {});
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(id));
  const auto got = service.wait_for(1);
  ASSERT_TRUE(got);
  // Without "body-markup" among the capabilities, the body is sent as written.
  EXPECT_EQ(got->body, "a <b> & c");
  EXPECT_EQ(std::get<std::uint32_t>(id), got->id);
}

TEST(DbusNotifications, WithoutABusOrAServiceTheAnswerIsUnavailableAtOnce) {
  // The bus is started before the loop so the last case has a real bus with no service on it.
  PrivateBus bus;
  ASSERT_TRUE(bus.running());
  struct Case {
    std::optional<std::string> address;
    std::string says;
  };
  // No address, an address whose socket does not exist, and a bus with nothing owning the
  // notification name each give their own reason.
  const Case cases[] = {
      {std::nullopt, "notifications unavailable: no session bus"},
      {"unix:path=/nonexistent/corvin-test-bus", "notifications unavailable: cannot reach"},
      {bus.address(), "notifications unavailable: no notification service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    SessionEnvironment env(c.address);
    auto system = make_desktop_notifications();
    const auto why = system->unavailable();
    ASSERT_TRUE(why);
    // rfind at position 0 checks that the reason starts with the expected text.
    EXPECT_EQ(why->rfind(c.says, 0), 0u) << *why;
    bool ran = false;
    const auto shown = system->show({"t", "b"}, [&](NoticeOutcome) { ran = true; });
    ASSERT_TRUE(std::holds_alternative<std::string>(shown));
    EXPECT_EQ(std::get<std::string>(shown).rfind(c.says, 0), 0u);
    // A failed show never calls the outcome callback.
    EXPECT_FALSE(ran);
  }
}

}  // namespace
}  // namespace tide::platform
