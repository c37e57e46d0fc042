// The Windows front end's windows on real Win32 windows under the test's own message loop: close to
// the tray, the minimum size, bringing the window forward from a second launch, the overlay
// commands, the executable's resources and the runtime lookup on a machine without the runtime.
#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <random>
#include <thread>

#include "app/config.h"
#include "platform/single_instance.h"
#include "shell/commands.h"
#include "shell/memory_tray.h"
#include "shell/webview2/runtime_lookup.h"
#include "shell/webview2/webview_win32.h"
#include "shell/webview2/windows_win32.h"
#include "shell/window_events.h"

namespace tide::shell::webview2 {
namespace {

// Stub application. Only request_exit leaves a trace, and the close tests read it. emit always
// reports success, and the other calls do nothing.
class RecordingApp final : public AppHandle {
 public:
  bool emit(std::string_view, const boost::json::value&) override { return true; }
  void show_main_window() override {}
  void hide_main_window() override {}
  void request_exit(int status) override { exits.push_back(status); }
  std::optional<std::string> open_url(std::string_view) override { return std::nullopt; }
  std::vector<int> exits;
};

// Tray whose tooltip change always fails. The hardening commands only need some Tray to register
// against.
class NoTray final : public Tray {
 public:
  bool set_tooltip(std::string_view, std::string_view) override { return false; }
};

// Drains every queued message without blocking, since the test runs no message loop. Posted work
// would otherwise stay queued and the window checks would see stale state.
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// nullptr for an unknown label; the error text is dropped.
HWND hwnd(Win32Windows& windows, std::string_view label) {
  std::string error;
  auto h = windows.native_handle(label, error);
  return h ? reinterpret_cast<HWND>(*h) : nullptr;
}

// Members are built in order: app_, windows_, events_. The windows_ callback reaches events_
// through this, so window events must not arrive before events_ exists. The window is opened in
// the constructor body, after every member is built.
class Win32WindowsTest : public ::testing::Test {
 protected:
  Win32WindowsTest() {
    WindowSpec main;
    main.label = "main";
    main.title = "Corvin Tide";
    main.width = 1280;
    main.height = 800;
    main.min_width = 960;
    main.min_height = 600;
    EXPECT_EQ(windows_.open(main), std::nullopt);
    // Processes the messages from creating the window, so each test starts from a shown main
    // window.
    pump();
  }
  RecordingApp app_;
  Win32Windows windows_{[this](const std::string& label, WindowEventKind kind) {
    return events_.on_window_event(label, kind);
  }};
  MainWindowEvents events_{windows_, app_};
};

TEST_F(Win32WindowsTest, ClosingWithCloseToTrayHidesTheWindowAndKeepsIt) {
  HWND main = hwnd(windows_, "main");
  ASSERT_TRUE(IsWindowVisible(main));
  events_.set_close_to_tray(true);
  // SendMessageW runs the close handling synchronously, so the checks right after it see the
  // result.
  SendMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(main));
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_TRUE(app_.exits.empty());

  // Brought forward from the tray, it is the same window again.
  bring_forward(windows_, "main");
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_EQ(hwnd(windows_, "main"), main);
}

// Without close-to-tray, closing destroys the window, forgets its label and asks for exit status 0
// exactly once.
TEST_F(Win32WindowsTest, ClosingWithoutCloseToTrayDestroysItAndEndsTheProgram) {
  HWND main = hwnd(windows_, "main");
  SendMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(main));
  EXPECT_FALSE(windows_.exists("main"));
  EXPECT_EQ(app_.exits, std::vector<int>{0});
}

TEST_F(Win32WindowsTest, TheMainWindowCannotBeMadeSmallerThanItsMinimum) {
  windows_.set_size("main", 300, 200);
  RECT client;
  GetClientRect(hwnd(windows_, "main"), &client);
  const double scale = windows_.scale_factor("main");
  // The limit is compared in physical pixels. At scale 1.5 the client area must be at least
  // 1440×900; the cast truncates any fraction.
  EXPECT_GE(client.right, static_cast<LONG>(960 * scale));
  EXPECT_GE(client.bottom, static_cast<LONG>(600 * scale));
}

TEST_F(Win32WindowsTest, BoundsAndStatesFollowTheOperations) {
  windows_.set_state("main", WindowState::minimized);
  EXPECT_TRUE(IsIconic(hwnd(windows_, "main")));
  std::optional<WindowBounds> read;
  // read_bounds answers through a callback. The ASSERT right after it relies on the callback
  // having run before read_bounds returns.
  windows_.read_bounds("main", [&](std::optional<WindowBounds> b) { read = b; });
  ASSERT_TRUE(read);
  EXPECT_EQ(read->state, WindowState::minimized);

  bring_forward(windows_, "main");
  EXPECT_FALSE(IsIconic(hwnd(windows_, "main")));
  windows_.set_position("main", 40, 50);
  windows_.read_bounds("main", [&](std::optional<WindowBounds> b) { read = b; });
  EXPECT_EQ(read->x, 40);
  EXPECT_EQ(read->y, 50);
  EXPECT_EQ(read->state, WindowState::normal);
}

TEST_F(Win32WindowsTest, OverlayWindowsOpenWithTheirFlagsAndCloseAgain) {
  NewWindow overlay;
  overlay.label = "overlay";
  overlay.page = "index.html#overlay";
  overlay.width = 216;
  overlay.height = 340;
  overlay.decorations = false;
  overlay.always_on_top = true;
  overlay.skip_taskbar = true;
  overlay.focusable = false;
  overlay.transparent = true;
  overlay.ignore_cursor = true;
  overlay.visible = false;
  ASSERT_EQ(windows_.create(overlay), std::nullopt);
  // A second create with the same label is refused with this message, and the first window stays.
  EXPECT_EQ(windows_.create(overlay), "a window with label `overlay` already exists");
  HWND h = hwnd(windows_, "overlay");
  ASSERT_TRUE(h);
  const auto ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
  // All five flags must appear together as these extended styles, and the missing WS_CAPTION shows
  // decorations are off.
  for (LONG_PTR flag :
       {LONG_PTR{WS_EX_TOPMOST}, LONG_PTR{WS_EX_TOOLWINDOW}, LONG_PTR{WS_EX_NOACTIVATE},
        LONG_PTR{WS_EX_TRANSPARENT}, LONG_PTR{WS_EX_LAYERED}})
    EXPECT_TRUE(ex & flag) << std::hex << flag;
  EXPECT_FALSE(GetWindowLongPtrW(h, GWL_STYLE) & WS_CAPTION);
  EXPECT_FALSE(IsWindowVisible(h));

  // Letting the cursor through again clears WS_EX_TRANSPARENT on the same window.
  EXPECT_TRUE(windows_.set_ignore_cursor_events("overlay", false));
  EXPECT_FALSE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TRANSPARENT);

  windows_.close("overlay");
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(windows_.labels(), std::vector<std::string>{"main"});
  EXPECT_TRUE(app_.exits.empty());  // only the main window's end ends the program
}

TEST_F(Win32WindowsTest, OverlayHardeningActsOnOverlayWindowsOnly) {
  NewWindow pointers;
  pointers.label = "pointers";
  pointers.page = "index.html#pointers";
  ASSERT_EQ(windows_.create(pointers), std::nullopt);
  NoTray tray;
  CommandTable table;
  register_shell_commands(table, {events_, windows_, tray, "Corvin Tide"});
  // Runs a command as if the webview with that label called it with no arguments. nullopt stands
  // for a caller that is not a window.
  auto call = [&](const char* command, std::optional<std::string> label) {
    CallContext ctx{app_, std::move(label)};
    const boost::json::object none;
    Args args(command, none, nullptr);
    return table.find(command)->decode(args)(ctx);
  };
  const auto main_before = GetWindowLongPtrW(hwnd(windows_, "main"), GWL_EXSTYLE);
  // On a window that is not an overlay, hardening answers false and leaves the extended style
  // exactly as it was.
  EXPECT_EQ(call("overlay_harden", "main").value(), false);
  EXPECT_EQ(GetWindowLongPtrW(hwnd(windows_, "main"), GWL_EXSTYLE), main_before);

  EXPECT_EQ(call("overlay_harden", "pointers").value(), true);
  const auto ex = GetWindowLongPtrW(hwnd(windows_, "pointers"), GWL_EXSTYLE);
  for (LONG_PTR flag : {LONG_PTR{WS_EX_TOPMOST}, LONG_PTR{WS_EX_TOOLWINDOW},
                        LONG_PTR{WS_EX_NOACTIVATE}, LONG_PTR{WS_EX_TRANSPARENT}})
    EXPECT_TRUE(ex & flag) << std::hex << flag;

  // Without a calling window the command fails with this error instead of picking a window.
  EXPECT_EQ(call("overlay_harden", std::nullopt).error(), "current webview is not a WebviewWindow");
}

TEST(Win32Resources, TheExecutableCarriesItsIconVersionAndManifest) {
  EXPECT_NE(application_icon(32), nullptr);
  EXPECT_NE(application_icon(16), nullptr);
  // Looks for resource id 1 of type 24, the manifest, in the running executable.
  EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)), nullptr);

  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));
  auto string_value = [&](const wchar_t* name) {
    // Reads from the 040904B0 string table, the one the comparison expects to hold these values.
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), key.c_str(), &value, &len) || len == 0) return std::string();
    // len counts the terminating null, so it is dropped. Each UTF-16 unit is cast to char, which
    // keeps ASCII values intact.
    std::wstring w(static_cast<wchar_t*>(value), len - 1);
    return std::string(w.begin(), w.end());
  };
  EXPECT_EQ(string_value(L"ProductVersion"), app::built_in_config().version);
  EXPECT_EQ(string_value(L"ProductName"), app::built_in_config().product_name);
}

TEST(Win32Runtime, AMachineWithoutTheRuntimeFallsBackWithAMessage) {
  // Wine has no WebView2 runtime: the real lookup finds none, and start-up takes the browser
  // window after telling the user where to get it.
  auto probe = system_runtime_probe();
  // Clearing the fixed-version folder leaves only what the system itself offers, which under Wine
  // is nothing.
  probe.fixed_folder.reset();
  EXPECT_EQ(find_runtime_client(probe), std::nullopt);
  EXPECT_NE(no_runtime_message().find(std::string(kRuntimeDownloadUrl)), std::string::npos);
}

}  // namespace
}  // namespace tide::shell::webview2
