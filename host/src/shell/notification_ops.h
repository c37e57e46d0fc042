#pragma once
// The shell's notification facility as pages call it ("notification:notify" and friends), over
// whichever system notifications the program has: the desktop notification service, the tray
// icon's balloons, or none yet. Opening a notice brings the main window forward and tells the
// pages which notice it was, so that the client can show what it was about.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/notifications.h"
#include "shell/bridge/command_table.h"

namespace tide::shell {

// Payload {id, title, body, extra}: the notice the user opened.
inline constexpr std::string_view kNotificationOpenedEvent = "notification://opened";

// What a page may put into one notice.
inline constexpr std::size_t kNoticeTitleMax = 256;   // characters
inline constexpr std::size_t kNoticeBodyMax = 4096;   // characters
inline constexpr std::size_t kNoticeExtraMax = 4096;  // bytes of its JSON text
// Notices the program remembers as waiting for the user; the oldest is forgotten first.
inline constexpr std::size_t kPendingNoticesMax = 64;

struct NotificationRequest {
  std::string title;
  std::string body;
  boost::json::value extra;  // handed back when the notice is opened
};

// Reads a page's notice or throws ArgumentError with the reason.
NotificationRequest decode_notification(const boost::json::object& args);

class NotificationOps {
 public:
  struct Routes {
    // Sends an event to every window; any thread.
    std::function<void(std::string_view event, const boost::json::value& payload)> emit;
    // Un-minimise, show and focus the main window; any thread.
    std::function<void()> bring_forward;
  };

  explicit NotificationOps(Routes routes);
  // The attached system must have stopped reporting (been destroyed) before this goes.
  ~NotificationOps();
  NotificationOps(const NotificationOps&) = delete;
  NotificationOps& operator=(const NotificationOps&) = delete;

  // The system's notifications from now on; null: none (calls answer "unavailable"). Once this
  // returns, the previous system is not called any more, and it may be destroyed.
  void attach(platform::Notifications* system);

  // Blocking calls: the system may take a moment to answer.
  bool permission_granted();
  CommandResult notify(NotificationRequest request);
  // The notices shown and neither opened nor dismissed yet, oldest first.
  boost::json::array pending() const;

 private:
  struct Entry {
    std::uint64_t id;
    NotificationRequest request;
  };
  void settle(std::uint64_t id, platform::NoticeOutcome outcome);

  Routes routes_;
  // Held while the system is called, so that `attach` waits for calls in flight.
  std::mutex system_mu_;
  platform::Notifications* system_ = nullptr;
  mutable std::mutex pending_mu_;
  std::uint64_t next_id_ = 1;
  std::deque<Entry> pending_;
};

}  // namespace tide::shell
