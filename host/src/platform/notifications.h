#pragma once
// The system's notifications: a title and a body shown outside the program's windows, which the
// user may open (a click on it) or let go (dismissed, expired, replaced by a newer one).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tide::platform {

enum class NoticeOutcome { opened, closed };

struct Notice {
  std::string title;  // UTF-8, one line
  std::string body;   // UTF-8 plain text; line breaks allowed
};

class Notifications {
 public:
  // Runs at most once per notice: on the facility's own thread, or for a notice the system settled
  // before its id came back, on the thread of `show` just before it returns.
  using Handler = std::function<void(NoticeOutcome)>;

  virtual ~Notifications() = default;
  // Nothing when the system can show notifications now; otherwise why it cannot. Answers within a
  // few seconds whatever the system does.
  virtual std::optional<std::string> unavailable() = 0;
  // The system's id for the shown notice, or why it was not shown (then `handler` never runs).
  // Texts longer than the system holds are cut at a character boundary.
  virtual std::variant<std::uint32_t, std::string> show(const Notice& notice, Handler handler) = 0;
};

// The prefix of every "cannot show notifications here" answer.
inline constexpr std::string_view kNotificationsUnavailable = "notifications unavailable";

// The desktop notification service on the D-Bus session bus where the system has one (Linux);
// nothing on Windows, where the tray icon's balloons serve (`TrayIcon::balloons`).
std::unique_ptr<Notifications> make_desktop_notifications();

}  // namespace tide::platform
