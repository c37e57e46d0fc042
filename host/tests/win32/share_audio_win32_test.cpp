// The share's sound on Windows (run under Wine): the process snapshot with parents, and a
// loopback activation that either opens or reports why not, never silently.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/loopback_audio.h"
#include "platform/process_tree.h"
#include "tide/text.h"

namespace tide::platform {
namespace {

TEST(ShareAudioWin32, SnapshotListsUsWithOurParentAndReadsOnlyAskedCommandLines) {
  auto tree = make_process_tree();
  const auto own = tree->own_exe_name();
  ASSERT_TRUE(text::to_lower_ascii(own).ends_with(".exe")) << own;
  std::vector<std::string> asked;
  const auto snapshot = tree->snapshot([&](std::string_view exe) {
    asked.emplace_back(exe);
    return false;
  });
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(asked.size(), snapshot->size());
  const ProcessRecord* self = nullptr;
  for (const auto& p : *snapshot) {
    EXPECT_TRUE(p.command_line.empty()) << p.exe;
    if (p.pid == tree->own_pid()) self = &p;
  }
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(text::to_lower_ascii(self->exe), text::to_lower_ascii(own));
  EXPECT_NE(self->parent, self->pid);
}

TEST(ShareAudioWin32, LoopbackOpensOrSaysWhy) {
  auto loopback = make_loopback_audio();
  EXPECT_EQ(loopback->traits().path, "wasapi-process-loopback");
  std::string error;
  auto stream = loopback->open({::GetCurrentProcessId(), {}}, error);
  if (stream) {
    std::vector<std::byte> bytes;
    stream->drain(bytes);
    EXPECT_EQ(bytes.size() % kLoopbackFrameBytes, 0u);
  } else {
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace tide::platform
