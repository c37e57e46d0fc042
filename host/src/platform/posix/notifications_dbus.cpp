// Notifications through the desktop notification service on the D-Bus session bus. The program
// keeps one private connection: calls go out from the caller's thread with a bounded wait, and a
// thread of the connection's own reads the service's signals (a notice opened through its
// "default" action, a notice closed). Only the session bus named by the environment (or the
// user's runtime folder) is used: never an auto-launched one, which could start a bus or hang.
#include <dbus/dbus.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/notifications.h"

namespace tide::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// How long a call to the bus or the service may take before the answer is "unavailable".
constexpr int kCallTimeoutMs = 3000;
// How often the signal thread looks at its stop flag.
constexpr int kReadSliceMs = 100;
// Outcomes that came before their notice's id was known here (the service answered the call and
// signalled at once); other programs' notices land here too, so only a few are kept.
constexpr std::size_t kEarlyOutcomes = 32;

std::string unavailable_because(std::string_view why) {
  return std::string(kNotificationsUnavailable) + ": " + std::string(why);
}

// The session bus's address, or nothing when this session has none.
std::optional<std::string> session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    const std::string socket = std::string(run) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

class Error {
 public:
  Error() { dbus_error_init(&e_); }
  ~Error() { dbus_error_free(&e_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  DBusError* get() { return &e_; }
  bool set() const { return dbus_error_is_set(&e_); }
  std::string text() const { return e_.message ? e_.message : (e_.name ? e_.name : "unknown"); }

 private:
  DBusError e_;
};

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Markup that a service showing bodies as markup would otherwise read into the text.
std::string escape_markup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One connection to the bus, with the thread that reads the service's signals from it.
class Connection {
 public:
  using OnSignal = std::function<void(std::uint32_t id, NoticeOutcome outcome)>;

  static std::variant<std::unique_ptr<Connection>, std::string> open(const std::string& address,
                                                                     OnSignal on_signal) {
    Error err;
    DBusConnection* c = dbus_connection_open_private(address.c_str(), err.get());
    if (!c) return unavailable_because("cannot reach the session bus: " + err.text());
    auto conn = std::unique_ptr<Connection>(new Connection(c, std::move(on_signal)));
    if (auto e = conn->hello()) return *e;
    conn->start();
    return conn;
  }

  ~Connection() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    dbus_connection_close(c_);
    dbus_connection_unref(c_);
  }

  bool connected() const { return dbus_connection_get_is_connected(c_); }

  // Sends `m` and waits a bounded time for the answer.
  std::variant<Message, std::string> call(DBusMessage* m) {
    Error err;
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(c_, m, kCallTimeoutMs, err.get());
    if (!reply) return err.text();
    return Message(reply);
  }

 private:
  Connection(DBusConnection* c, OnSignal on_signal) : c_(c), on_signal_(std::move(on_signal)) {
    // A lost bus is an answer for the next call, never a reason to end the program.
    dbus_connection_set_exit_on_disconnect(c_, FALSE);
  }

  // Joins the bus by hand: the library's own registration waits without a bound.
  std::optional<std::string> hello() {
    Message m(dbus_message_new_method_call(kBus, kBusPath, kBus, "Hello"));
    if (!m) return unavailable_because("out of memory");
    auto answer = call(m.get());
    if (auto* e = std::get_if<std::string>(&answer))
      return unavailable_because("the session bus does not answer: " + *e);
    const char* name = nullptr;
    Error err;
    if (!dbus_message_get_args(std::get<Message>(answer).get(), err.get(), DBUS_TYPE_STRING, &name,
                               DBUS_TYPE_INVALID))
      return unavailable_because("the session bus answered oddly: " + err.text());
    dbus_bus_set_unique_name(c_, name);
    // Signals from whoever holds the service's name only: no other client can open a notice.
    const char* rule =
        "type='signal',sender='org.freedesktop.Notifications',"
        "interface='org.freedesktop.Notifications',path='/org/freedesktop/Notifications'";
    dbus_bus_add_match(c_, rule, nullptr);  // without an error: sent, not waited for
    dbus_connection_add_filter(c_, &Connection::filter, this, nullptr);
    return std::nullopt;
  }

  void start() {
    reader_ = std::thread([this] {
      while (!stop_ && dbus_connection_read_write_dispatch(c_, kReadSliceMs)) {
      }
    });
  }

  static DBusHandlerResult filter(DBusConnection*, DBusMessage* m, void* self) {
    auto* conn = static_cast<Connection*>(self);
    dbus_uint32_t id = 0;
    if (dbus_message_is_signal(m, kInterface, "ActionInvoked")) {
      const char* action = nullptr;
      if (dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &action,
                                DBUS_TYPE_INVALID) &&
          std::string_view(action) == "default")
        conn->on_signal_(id, NoticeOutcome::opened);
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (dbus_message_is_signal(m, kInterface, "NotificationClosed")) {
      dbus_uint32_t reason = 0;
      if (dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_UINT32, &reason,
                                DBUS_TYPE_INVALID))
        conn->on_signal_(id, NoticeOutcome::closed);
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }

  DBusConnection* c_;
  OnSignal on_signal_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

class DbusNotifications final : public Notifications {
 public:
  ~DbusNotifications() override {
    std::lock_guard lock(conn_mu_);
    conn_.reset();  // its thread ends before the handlers it reaches go
  }

  std::optional<std::string> unavailable() override {
    std::lock_guard lock(conn_mu_);
    if (auto e = ensure_connection()) return e;
    return ensure_service();
  }

  std::variant<std::uint32_t, std::string> show(const Notice& notice, Handler handler) override {
    std::lock_guard lock(conn_mu_);
    if (auto e = ensure_connection()) return *e;
    if (auto e = ensure_service()) return *e;
    Message m(dbus_message_new_method_call(kService, kPath, kInterface, "Notify"));
    if (!m || !append_notify_args(m.get(), notice))
      return unavailable_because("cannot build the notification");
    auto answer = conn_->call(m.get());
    if (auto* e = std::get_if<std::string>(&answer)) {
      capabilities_known_ = false;  // the service may have gone: ask again next time
      return unavailable_because("the notification service did not answer: " + *e);
    }
    dbus_uint32_t id = 0;
    if (!dbus_message_get_args(std::get<Message>(answer).get(), nullptr, DBUS_TYPE_UINT32, &id,
                               DBUS_TYPE_INVALID))
      return unavailable_because("the notification service answered oddly");
    std::optional<NoticeOutcome> early;
    {
      std::lock_guard h(handlers_mu_);
      for (auto it = early_.begin(); it != early_.end(); ++it) {
        if (it->first != id) continue;
        early = it->second;
        early_.erase(it);
        break;
      }
      if (!early) handlers_[id] = std::move(handler);
    }
    if (early) handler(*early);
    return static_cast<std::uint32_t>(id);
  }

 private:
  std::optional<std::string> ensure_connection() {
    if (conn_ && conn_->connected()) return std::nullopt;
    conn_.reset();
    capabilities_known_ = false;
    auto address = session_bus_address();
    if (!address) return unavailable_because("no session bus");
    auto made = Connection::open(
        *address, [this](std::uint32_t id, NoticeOutcome outcome) { on_signal(id, outcome); });
    if (auto* e = std::get_if<std::string>(&made)) return *e;
    conn_ = std::move(std::get<std::unique_ptr<Connection>>(made));
    return std::nullopt;
  }

  // Whether a service holds the name (or the bus would start one); what it can show.
  std::optional<std::string> ensure_service() {
    if (capabilities_known_) return std::nullopt;
    Message m(dbus_message_new_method_call(kService, kPath, kInterface, "GetCapabilities"));
    if (!m) return unavailable_because("out of memory");
    auto answer = conn_->call(m.get());
    if (auto* e = std::get_if<std::string>(&answer))
      return unavailable_because("no notification service on the session bus (" + *e + ")");
    markup_ = false;
    DBusMessageIter it;
    DBusMessageIter items;
    if (dbus_message_iter_init(std::get<Message>(answer).get(), &it) &&
        dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
      dbus_message_iter_recurse(&it, &items);
      while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRING) {
        const char* cap = nullptr;
        dbus_message_iter_get_basic(&items, &cap);
        if (std::string_view(cap) == "body-markup") markup_ = true;
        dbus_message_iter_next(&items);
      }
    }
    capabilities_known_ = true;
    return std::nullopt;
  }

  bool append_notify_args(DBusMessage* m, const Notice& notice) const {
    const char* app = "Corvin Tide";
    const dbus_uint32_t replaces = 0;
    const char* icon = "corvin-tide";
    const std::string body = markup_ ? escape_markup(notice.body) : notice.body;
    const char* summary = notice.title.c_str();
    const char* text = body.c_str();
    const dbus_int32_t expire = -1;  // the service's own default
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    if (!dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &app) ||
        !dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &replaces) ||
        !dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &icon) ||
        !dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &summary) ||
        !dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &text))
      return false;
    // The "default" action is what a click on the notice invokes.
    DBusMessageIter actions;
    if (!dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &actions)) return false;
    const char* key = "default";
    const char* label = "Открыть";
    bool ok = dbus_message_iter_append_basic(&actions, DBUS_TYPE_STRING, &key) &&
              dbus_message_iter_append_basic(&actions, DBUS_TYPE_STRING, &label);
    if (!dbus_message_iter_close_container(&it, &actions) || !ok) return false;
    DBusMessageIter hints;
    if (!dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &hints) ||
        !dbus_message_iter_close_container(&it, &hints))
      return false;
    return dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &expire);
  }

  void on_signal(std::uint32_t id, NoticeOutcome outcome) {
    Handler handler;
    {
      std::lock_guard lock(handlers_mu_);
      auto it = handlers_.find(id);
      if (it == handlers_.end()) {
        early_.emplace_back(id, outcome);
        if (early_.size() > kEarlyOutcomes) early_.pop_front();
        return;
      }
      handler = std::move(it->second);
      handlers_.erase(it);
    }
    handler(outcome);
  }

  // Held while a call goes out; the signal thread never takes it.
  std::mutex conn_mu_;
  bool capabilities_known_ = false;
  bool markup_ = false;
  std::mutex handlers_mu_;
  std::map<std::uint32_t, Handler> handlers_;
  std::deque<std::pair<std::uint32_t, NoticeOutcome>> early_;
  // Last: destroyed first, so that its thread stops before the maps above go.
  std::unique_ptr<Connection> conn_;
};

}  // namespace

std::unique_ptr<Notifications> make_desktop_notifications() {
  // The reading thread and the callers share the connection.
  dbus_threads_init_default();
  return std::make_unique<DbusNotifications>();
}

}  // namespace tide::platform
