// The browser's control pipe on Windows: the child finds the pipe's ends as its C runtime's
// descriptors 3 and 4, messages of any size go both ways in order, and closing our end ends both a
// waiting read and the child's input.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/process_launcher.h"

namespace tide::platform {
namespace {

std::string child_program() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1) + "corvin_control_pipe_child.exe";
}

// Reads until `count` NUL-terminated messages have arrived; fewer when the pipe ends first.
std::vector<std::string> read_messages(ControlPipe& pipe, std::size_t count) {
  std::vector<std::string> out;
  std::string pending;
  while (out.size() < count) {
    auto bytes = pipe.read_some();
    if (!bytes) break;
    pending += *bytes;
    for (auto end = pending.find('\0'); end != std::string::npos; end = pending.find('\0')) {
      out.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  return out;
}

// The child's end, awaited without hanging the suite when it does not come.
bool ends_by_itself(LaunchedProcess& child) {
  auto ended = std::async(std::launch::async, [&] { child.wait_exit(); });
  if (ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return true;
  child.terminate();
  return false;
}

struct ControlPipeTest : ::testing::Test {
  std::unique_ptr<LaunchedProcess> start() {
    std::string error;
    auto child = make_process_launcher()->launch({child_program(), {}, true, {}}, error);
    EXPECT_TRUE(child) << error;
    return child;
  }
};

TEST_F(ControlPipeTest, MessagesGoBothWaysInOrderAndTheChildEndsWithOurEnd) {
  auto child = start();
  ASSERT_TRUE(child && child->pipe());
  ControlPipe& pipe = *child->pipe();
  // Larger than the pipe's buffers both ways, and two messages in one write.
  const std::string big(300 * 1024, 'x');
  ASSERT_TRUE(pipe.write(std::string("{\"id\":1}") + '\0' + "{\"id\":2}" + '\0'));
  ASSERT_TRUE(pipe.write(big + '\0'));
  const auto answers = read_messages(pipe, 3);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], "echo:{\"id\":1}");
  EXPECT_EQ(answers[1], "echo:{\"id\":2}");
  EXPECT_EQ(answers[2], "echo:" + big);

  pipe.close();
  EXPECT_TRUE(ends_by_itself(*child)) << "the child did not see the end of its input";
  EXPECT_FALSE(pipe.write(std::string("late") + '\0'));
  EXPECT_EQ(pipe.read_some(), std::nullopt);
}

TEST_F(ControlPipeTest, ClosingEndsAReadThatWaitsForTheChild) {
  auto child = start();
  ASSERT_TRUE(child && child->pipe());
  ControlPipe& pipe = *child->pipe();
  // The child answers nothing until it is written to: the read waits until the close.
  auto read = std::async(std::launch::async, [&] { return pipe.read_some(); });
  pipe.close();
  ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(read.get(), std::nullopt);
  child->terminate();
}

}  // namespace
}  // namespace tide::platform
