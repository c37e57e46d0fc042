// A second start of the real executable while this test process holds the program's instance: the
// starter hands its command line over and ends at once, and the running side takes the deep link
// and brings its main window forward from the tray.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/startup.h"
#include "platform/single_instance.h"
#include "shell/front_end_base.h"
#include "shell/webview2/windows_win32.h"

namespace tide::shell::webview2 {
namespace {

// The running instance's front end with real Win32 windows and no web views: what a forwarded
// launch reaches is the window system, the deep link and the events to the pages.
class WindowsOnlyFrontEnd final : public FrontEndBase {
 public:
  explicit WindowsOnlyFrontEnd(Runtime& runtime)
      : FrontEndBase(runtime), deps_(shell_ops_deps(windows_, {}, {})) {}
  std::optional<std::string> start() override { return std::nullopt; }
  void shutdown() override { windows_.close_all(); }
  int run() override { return 0; }
  WindowSystem& windows() override { return windows_; }
  bool emit(std::string_view event, const boost::json::value& payload) override {
    events.push_back(std::string(event) + " " + boost::json::serialize(payload));
    return true;
  }
  std::optional<std::string> deep_link() const { return deps_.current_deep_link(); }

  Win32Windows windows_{[](const std::string&, WindowEventKind) { return CloseDecision::proceed; }};
  std::vector<std::string> events;

 private:
  ShellOpsDeps deps_;
};

struct ProcessHandles {
  PROCESS_INFORMATION pi{};
  ~ProcessHandles() {
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
  }
};

std::wstring program_next_to_tests() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1) + L"corvin-tide.exe";
}

class SecondLaunchTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SecondLaunchTest, TheStarterHandsOverAndEndsAndTheWindowComesForward) {
  const auto& args = GetParam();
  Runtime runtime(1, 1);
  WindowsOnlyFrontEnd fe(runtime);
  WindowSpec main;
  main.label = "main";
  main.title = "Corvin Tide";
  ASSERT_EQ(fe.windows_.open(main), std::nullopt);
  std::string error;
  HWND hwnd = reinterpret_cast<HWND>(*fe.windows_.native_handle("main", error));
  // Minimised and then closed to the tray: the hand-over must undo both.
  ShowWindow(hwnd, SW_MINIMIZE);
  ShowWindow(hwnd, SW_HIDE);

  HANDLE handed_over = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(handed_over);
  std::mutex mu;
  std::optional<platform::ForwardedLaunch> received;
  auto claim = platform::claim_single_instance(app::built_in_config().identifier, {{}, "C:\\"},
                                               [&](platform::ForwardedLaunch launch) {
                                                 std::lock_guard lock(mu);
                                                 received = std::move(launch);
                                                 SetEvent(handed_over);
                                               });
  ASSERT_TRUE(claim.server) << claim.error;

  // Should the hand-over fail, the starter must not find a way to a window of its own.
  SetEnvironmentVariableW(L"TIDE_FRONT_END", L"browser");
  SetEnvironmentVariableW(L"TIDE_BROWSER", L"C:\\no-such-browser.exe");
  std::wstring command = L"\"" + program_next_to_tests() + L"\"";
  for (const auto& a : args) command += L" \"" + std::wstring(a.begin(), a.end()) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  ProcessHandles child;
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &child.pi))
      << GetLastError();

  // Both the hand-over and the starter's end, with this thread's window messages served meanwhile.
  std::vector<HANDLE> pending = {child.pi.hProcess, handed_over};
  const ULONGLONG give_up = GetTickCount64() + 120000;
  while (!pending.empty() && GetTickCount64() < give_up) {
    const DWORD r = MsgWaitForMultipleObjects(static_cast<DWORD>(pending.size()), pending.data(),
                                              FALSE, 1000, QS_ALLINPUT);
    if (r < WAIT_OBJECT_0 + pending.size()) pending.erase(pending.begin() + (r - WAIT_OBJECT_0));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  auto still = [&](HANDLE h) {
    return std::find(pending.begin(), pending.end(), h) != pending.end();
  };
  const bool exited = !still(child.pi.hProcess);
  const bool taken = !still(handed_over);
  if (!exited) TerminateProcess(child.pi.hProcess, 99);
  ASSERT_TRUE(exited) << "the second start did not end";
  ASSERT_TRUE(taken) << "nothing was handed over";
  DWORD status = 1;
  GetExitCodeProcess(child.pi.hProcess, &status);
  EXPECT_EQ(status, 0u);
  CloseHandle(handed_over);

  platform::ForwardedLaunch launch;
  {
    std::lock_guard lock(mu);
    launch = *received;
  }
  EXPECT_EQ(launch.args, args);
  app::take_second_launch(fe, launch.args);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_EQ(GetFocus(), hwnd);

  std::string url;
  if (app::forwarded_deep_link(args, url)) {
    EXPECT_EQ(fe.deep_link(), url);
    EXPECT_EQ(fe.events, std::vector<std::string>{"deep-link://new-url [\"" + url + "\"]"});
  } else {
    EXPECT_EQ(fe.deep_link(), std::nullopt);
    EXPECT_TRUE(fe.events.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Win32, SecondLaunchTest,
    ::testing::Values(std::vector<std::string>{"corvintide://invite/abc"},
                      // A second argument after the link: the window comes forward, no link.
                      std::vector<std::string>{"corvintide://invite/abc", "--extra"},
                      std::vector<std::string>{}));

}  // namespace
}  // namespace tide::shell::webview2
