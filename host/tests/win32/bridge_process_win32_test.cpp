// Starting detached children on Windows (run under Wine): environment, command line, exit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/bridge_process.h"

namespace tide::platform {
namespace {

using namespace std::chrono_literals;

TEST(BridgeProcessWin32, StartsWithTheAddedEnvironmentAndReportsFailures) {
  auto processes = make_system_bridge_processes();
  const auto out = std::filesystem::temp_directory_path() / "corvin-bridge-env-test.txt";
  // Removes any file left by an earlier run, so finding the value below can only come from this
  // child.
  std::filesystem::remove(out);
  std::string error;
  // cmd expands %CORVIN_TEST_VALUE% only if the added variable reached the child's environment,
  // and the redirection writes the expanded value into the file.
  auto child = processes->start({"cmd.exe",
                                 {"/c", "echo", "%CORVIN_TEST_VALUE%>", out.string()},
                                 {{"CORVIN_TEST_VALUE", "value-42"}}},
                                error);
  ASSERT_TRUE(child) << error;
  EXPECT_NE(child->pid(), 0u);
  // Polls at most 600 times at 50 ms, about 30 seconds, because the test is given no call that
  // waits for the child.
  for (int i = 0; i < 600 && !child->has_exited(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(child->has_exited());
  std::string text;
  {
    std::ifstream in(out, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(text.find("value-42"), std::string::npos) << text;
  std::filesystem::remove(out);

  // A program that does not exist must give no child and must leave an explanation in error.
  auto missing = processes->start({"C:\\no\\such\\program.exe", {}, {}}, error);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tide::platform
