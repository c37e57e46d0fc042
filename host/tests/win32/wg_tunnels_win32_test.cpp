// The tunnel commands against the real Windows tools (run under Wine, which has `sc` but neither
// PowerShell nor WireGuard).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/environment.h"
#include "platform/win32/backends_win32.h"
#include "wg/windows_tunnels.h"

namespace tide::wg {
namespace {

WindowsTunnels system_tunnels(platform::ProcessRunner& runner) {
  return WindowsTunnels({runner, [](std::string_view v) { return platform::get_env(v); },
                         std::filesystem::temp_directory_path()});
}

TEST(WgTunnelsWin32, ScIsFoundAndItsAnswerIsAStateWord) {
  auto runner = platform::win32::make_process_runner();
  auto tunnels = system_tunnels(*runner);
  const auto state = tunnels.state("ctlan-no0such0tunnel");
  ASSERT_TRUE(std::holds_alternative<std::string>(state)) << std::get<Failure>(state).text;
  // Windows answers 1060 for a service that does not exist ("missing"); Wine's sc exits with 1
  // and prints nothing, which the rules read as "unknown". A running or stopped answer would
  // mean the query named some other service.
  const auto& word = std::get<std::string>(state);
  EXPECT_TRUE(word == "missing" || word == "unknown") << word;
}

TEST(WgTunnelsWin32, WithoutPowerShellTheLauncherSaysSo) {
  auto runner = platform::win32::make_process_runner();
  if (runner->run("powershell", std::vector<std::string>{"-NoProfile", "-Command", "exit 0"}))
    GTEST_SKIP() << "PowerShell is present here";
  const auto outcome = run_elevated(*runner, "C:\\nowhere\\x.cmd");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->rfind("не удалось запустить PowerShell: ", 0), 0u) << *outcome;
}

}  // namespace
}  // namespace tide::wg
