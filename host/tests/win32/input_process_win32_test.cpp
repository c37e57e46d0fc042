// Keyboard state after injected input, child processes with captured output, the process table,
// token elevation and the high-resolution sleep, on the real system (Wine in CI).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../support/wait.h"
#include "games/commands.h"
#include "games/process_list.h"
#include "hotkeys/elevation.h"
#include "hotkeys/hotkey_record.h"
#include "hotkeys/key_test.h"
#include "platform/precise_sleep.h"
#include "platform/sim/process_runner_sim.h"
#include "platform/system.h"
#include "tide/json.h"
#include "tide/text.h"

namespace tide::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Pumps this thread's messages while waiting: windows the test created answer only when pumped.
bool wait_until(const std::function<bool()>& done) {
  return tide::testing::wait_until(done, std::chrono::seconds(20), std::chrono::milliseconds(20),
                                   [] {
                                     MSG msg;
                                     while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                                       ::DispatchMessageW(&msg);
                                   });
}

bool send_key(WORD vk, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  return ::SendInput(1, &in, sizeof in) == 1;
}

// Presses or releases `vk` until the system's key state shows it. Under Wine the key state is
// re-read from the X server whenever the X focus moves (windows of earlier tests going away), which
// can undo an injected key that the X server never saw; a real keyboard repeats a held key anyway.
bool settle_key(WORD vk, bool down, const std::function<bool()>& shown) {
  return wait_until([&] {
    if (shown()) return true;
    send_key(vk, down);
    return false;
  });
}

TEST(Win32Keyboard, KeyStateFollowsSendInput) {
  auto sys = make_system_platform();
  KeyboardState& kb = *sys.keyboard;
  const std::uint32_t keys[] = {VK_F9, VK_LCONTROL, 'M'};
  for (std::uint32_t vk : keys) {
    SCOPED_TRACE(vk);
    const auto key = static_cast<WORD>(vk);
    ASSERT_TRUE(send_key(key, true));
    EXPECT_TRUE(settle_key(key, true, [&] { return kb.async_down(vk); }));
    EXPECT_TRUE(hotkeys::key_down(kb, vk));
    ASSERT_TRUE(send_key(key, false));
    EXPECT_TRUE(settle_key(key, false, [&] { return !kb.async_down(vk); }));
  }
  // Ctrl held through the generic, left and right codes gives the Ctrl bit.
  ASSERT_TRUE(send_key(VK_LCONTROL, true));
  EXPECT_TRUE(settle_key(VK_LCONTROL, true,
                         [&] { return hotkeys::modifier_set(kb) == hotkeys::kModCtrl; }));
  ASSERT_TRUE(send_key(VK_LCONTROL, false));
  EXPECT_TRUE(settle_key(VK_LCONTROL, false, [&] { return hotkeys::modifier_set(kb) == 0; }));
  EXPECT_FALSE(kb.async_down(0));
  EXPECT_FALSE(kb.async_down(256 + VK_F9));
}

std::optional<ProcessOutput> run(ProcessRunner& r, const char* program,
                                 std::vector<std::string> args) {
  return r.run(program, args);
}

TEST(Win32ProcessRunner, CapturesOutputAndExitCode) {
  auto sys = make_system_platform();
  auto out = run(*sys.runner, "cmd", {"/c", "echo hello tide"});
  ASSERT_TRUE(out);
  EXPECT_NE(out->stdout_bytes.find("hello tide"), std::string::npos) << out->stdout_bytes;
  EXPECT_EQ(out->exit_code, 0);

  out = run(*sys.runner, "cmd", {"/c", "exit 7"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 7);

  EXPECT_FALSE(run(*sys.runner, "no-such-program-for-tide-tests", {}));
}

TEST(Win32ProcessRunner, ConcurrentRunsKeepTheirOwnOutput) {
  auto sys = make_system_platform();
  std::vector<std::optional<ProcessOutput>> outs(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      outs[i] = run(*sys.runner, "cmd", {"/c", "echo run-" + std::to_string(i)});
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(outs[i]) << i;
    EXPECT_NE(outs[i]->stdout_bytes.find("run-" + std::to_string(i)), std::string::npos)
        << outs[i]->stdout_bytes;
    EXPECT_EQ(outs[i]->stdout_bytes.find("run-" + std::to_string((i + 1) % 4)), std::string::npos);
  }
}

TEST(Win32ProcessTable, ListsThisProcess) {
  auto sys = make_system_platform();
  bool found = false;
  for (const auto& e : sys.processes->snapshot())
    found =
        found || (e.pid == ::GetCurrentProcessId() && e.image_name == "corvin_host_win_tests.exe");
  EXPECT_TRUE(found);
}

TEST(Win32Foreground, ElevationQueriesAnswerAndOwnWindowNeverCounts) {
  auto sys = make_system_platform();
  EXPECT_TRUE(sys.foreground->own_token_elevated().has_value());
  EXPECT_TRUE(sys.foreground->process_token_elevated(::GetCurrentProcessId()).has_value());
  EXPECT_FALSE(sys.foreground->process_token_elevated(0xFFFFFFF0u).has_value());
  EXPECT_EQ(sys.foreground->own_process_id(), ::GetCurrentProcessId());
  EXPECT_FALSE(hotkeys::foreground_elevated(*sys.foreground));
}

TEST(Win32Sleep, PausesAtLeastTheAskedTime) {
  for (int ms : {1, 15, 50}) {
    const auto start = Clock::now();
    precise_sleep(std::chrono::milliseconds(ms));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms) - std::chrono::microseconds(500))
        << ms;
  }
}

// Wine's `tasklist` prints nothing useful; its output format and the search are covered with a
// simulated runner.
TEST(Win32Games, SimCoversTasklistOutputWineHasOnlyAStub) {
  sim::SimProcessRunner runner;
  runner.define("tasklist", "\"System\",\"4\"\r\n\"DOTA2.EXE\",\"10\"\r\n\"cs2.exe\",\"11\"\r\n");
  auto sys = make_system_platform();
  games::GameDeps deps{runner, *sys.processes, *sys.foreground, *sys.desktop, true};
  EXPECT_EQ(json::to_string(games::detect_game(deps)), "\"Dota 2\"");
  // The real command never fails, whatever the system's lister prints.
  games::GameDeps real{*sys.runner, *sys.processes, *sys.foreground, *sys.desktop, true};
  const auto v = games::detect_game(real);
  EXPECT_TRUE(v.is_null() || v.is_string());
  const auto probe = games::quiet_probe(real);
  EXPECT_TRUE(probe.as_object().at("fullscreen").is_bool());
}

// The built program next to this test binary answers game questions from the command line.
TEST(Win32InvokeBlackBox, DetectGameAndQuietProbeNeverFail) {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring path(self, n);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"corvin-tide.exe";
  ASSERT_NE(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES)
      << "corvin-tide.exe is not built";
  const std::string program = text::utf16_to_utf8(std::u16string(path.begin(), path.end()));
  auto sys = make_system_platform();

  auto out = run(*sys.runner, program.c_str(), {"--invoke", "detect_game"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 0);
  auto v = json::parse(text::trim(out->stdout_bytes));
  ASSERT_TRUE(v) << out->stdout_bytes;
  EXPECT_TRUE(v->is_null() || v->is_string()) << out->stdout_bytes;

  out = run(*sys.runner, program.c_str(), {"--invoke", "quiet_probe"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 0);
  v = json::parse(text::trim(out->stdout_bytes));
  ASSERT_TRUE(v && v->is_object()) << out->stdout_bytes;
  const auto& o = v->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.begin()->key(), "game");
  EXPECT_TRUE(o.at("game").is_null() || o.at("game").is_string());
  EXPECT_TRUE(o.at("fullscreen").is_bool());
}

}  // namespace
}  // namespace tide::platform
