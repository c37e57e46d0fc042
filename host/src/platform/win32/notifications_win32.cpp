// On Windows the program's notices are the notification area's balloons of its tray icon
// (`TrayIcon::balloons`); there is no separate service to connect to.
#include "platform/notifications.h"

namespace tide::platform {

std::unique_ptr<Notifications> make_desktop_notifications() {
  return nullptr;
}

}  // namespace tide::platform
