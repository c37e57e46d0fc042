#pragma once
// How the tray icon's window is known to the system, for the tests that talk to it as the
// notification area does.
namespace tide::platform::win32 {

// The hidden window that receives the icon's notifications.
inline constexpr wchar_t kTrayWindowClass[] = L"CorvinTideTrayIcon";
// The icon's id within that window, and the message the notification area sends it
// (WM_APP + 1; the mouse message is in lParam).
inline constexpr unsigned kTrayIconId = 1;
inline constexpr unsigned kTrayCallbackMessage = 0x8000 + 1;

}  // namespace tide::platform::win32
