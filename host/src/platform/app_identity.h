#pragma once
// The application ID the shell groups a program's windows, taskbar button and notifications by.
// The installer gives the start-menu shortcut the same ID, so that a notification is shown as the
// installed program's and its taskbar button joins the pinned shortcut.
#include <optional>
#include <string>
#include <string_view>

namespace tide::platform {

// Names this process by `id`; call before the first window exists. An error text on failure.
// Linux desktops match windows to their entry by other means: there it does nothing.
std::optional<std::string> set_app_id(std::string_view id);

// The ID this process was given, when it was given one.
std::optional<std::string> app_id();

}  // namespace tide::platform
