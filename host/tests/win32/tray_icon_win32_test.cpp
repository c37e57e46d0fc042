// The Shell_NotifyIcon tray icon on the real system (Wine in CI): the test sends the icon's window
// the notifications the notification area would. The popup menu is modal and waits for a person;
// its choices are covered on the in-memory tray (SystemTray tests).
#include <gtest/gtest.h>
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "../support/wait.h"
#include "platform/tray_icon.h"
#include "platform/win32/tray_icon_win32.h"

namespace tide::platform {
namespace {


using tide::testing::wait_until;

// Whether the notification area knows an icon of that window: changing its tooltip succeeds.
bool icon_known(HWND window) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window;
  nid.uID = win32::kTrayIconId;
  nid.uFlags = NIF_TIP;
  lstrcpynW(nid.szTip, L"Corvin Tide", 128);
  return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

// Icons shown by Wine's own stand-alone tray (one child window each); nullopt elsewhere.
std::optional<int> wine_tray_icons() {
  const HWND tray = ::FindWindowW(L"__winex11_standalone_tray", nullptr);
  if (!tray) return std::nullopt;
  int n = 0;
  ::EnumChildWindows(
      tray,
      [](HWND child, LPARAM count) -> BOOL {
        wchar_t cls[64] = {};
        ::GetClassNameW(child, cls, 64);
        if (std::wstring_view(cls) == L"__winex11_tray_icon") ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&n));
  return n;
}

TEST(Win32TrayIcon, ShowsReportsLeftReleasesChangesTooltipAndGoesAway) {
  std::atomic<int> left{0}, menus{0};
  TrayIconSetup setup;
  setup.tooltip = "Corvin Tide";
  setup.menu = {{"open", "Открыть Corvin Tide"}, {"", ""}, {"quit", "Выход"}};
  setup.on_left_click = [&] { ++left; };
  setup.on_menu = [&](const std::string&) { ++menus; };
  auto made = make_tray_icon(std::move(setup));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TrayIcon>>(made))
      << std::get<std::string>(made);
  auto icon = std::move(std::get<std::unique_ptr<TrayIcon>>(made));
  const HWND window = ::FindWindowW(win32::kTrayWindowClass, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(icon_known(window));
  const auto shown = wine_tray_icons();
  if (shown) {
    EXPECT_EQ(*shown, 1);
  }

  // Presses, double clicks, other buttons and hovering do nothing; every left release counts.
  const auto notify = [&](UINT mouse) {
    ASSERT_TRUE(::PostMessageW(window, win32::kTrayCallbackMessage, win32::kTrayIconId, mouse));
  };
  notify(WM_LBUTTONUP);
  EXPECT_TRUE(wait_until([&] { return left == 1; }));
  for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_MBUTTONUP, WM_MOUSEMOVE, WM_XBUTTONUP})
    notify(m);
  notify(WM_LBUTTONUP);
  EXPECT_TRUE(wait_until([&] { return left == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(left, 2);
  EXPECT_EQ(menus, 0);

  // Tooltips longer than the system's field are cut, never refused; a cut never splits a pair.
  EXPECT_TRUE(icon->set_tooltip("Corvin Tide — 12 непрочитанных, есть упоминания"));
  std::string long_tip(126, 'x');
  long_tip += "\xF0\x9F\x8C\x8A";  // one character, two UTF-16 units, across the limit
  long_tip += std::string(300, 'y');
  EXPECT_TRUE(icon->set_tooltip(long_tip));

  icon.reset();
  EXPECT_EQ(::FindWindowW(win32::kTrayWindowClass, nullptr), nullptr);
  EXPECT_FALSE(icon_known(window)) << "the icon stayed in the notification area";
  if (shown) {
    // Gone at once. (Wine also drops the icons of a destroyed window, so this cannot tell the
    // deletion from that clean-up; on Windows an icon left behind would stay until hovered.)
    EXPECT_EQ(wine_tray_icons(), 0);
  }
}

}  // namespace
}  // namespace tide::platform
