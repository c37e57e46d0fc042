// The sound of a share on the simulated system: every status with its exact console line, and the
// audio thread's 20 ms messages and ending.
#include "capture/audio/native_audio.h"

#include <gtest/gtest.h>

#include <thread>

#include "../../support/byte_channel.h"
#include "capture/audio/audio_thread.h"
#include "platform/sim/loopback_audio_sim.h"
#include "platform/sim/process_tree_sim.h"

namespace tide::capture::audio {
namespace {

using platform::ProcessRecord;
using platform::sim::SimLoopbackAudio;
using platform::sim::SimProcessTree;
using Pids = std::vector<std::uint32_t>;

// Tests NativeAudio, which plans an exclusion from a process snapshot and opens loopback capture
// that leaves the planned processes out. It then runs a thread that sends the captured sound over
// a byte channel in whole 20 ms messages until a shared stop flag is set. Each start returns an
// AudioAnswer whose running flag, status and one-line log are checked exactly. The fixture wires
// up a simulated process tree and loopback device, a fresh channel and stop flag, and options
// whose pause only yields. client_family is a host with a web view browser and its audio service,
// plus an unrelated game.
std::vector<ProcessRecord> client_family() {
  return {{"corvin-tide.exe", 1000, 1, ""},
          {"MsEdgeWebView2.exe", 2000, 1000, "msedgewebview2.exe --embedded-browser-webview=1"},
          {"msedgewebview2.exe", 2002, 2000,
           "msedgewebview2.exe --type=utility --utility-sub-type=audio.mojom.AudioService"},
          {"game.exe", 3000, 1, "game.exe --fullscreen"}};
}

struct Fixture : ::testing::Test {
  SimProcessTree processes;
  SimLoopbackAudio loopback;
  // The channel and stop flag are shared with the audio thread, which can outlive the start call;
  // setting stop is how a test ends capture.
  std::shared_ptr<testing::ByteChannel> channel = std::make_shared<testing::ByteChannel>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  NativeAudioOptions options;

  void SetUp() override {
    processes.processes = client_family();
    // The drain cycle follows the test's feeding, not the clock.
    options.pause = [](std::chrono::milliseconds) { std::this_thread::yield(); };
  }
  AudioAnswer start(NativeAudio& audio, bool wanted = true) {
    return audio.start(wanted, stop, channel);
  }
};

TEST_F(Fixture, ShareWithoutSoundStartsNothing) {
  NativeAudio audio(processes, loopback, options);
  // Not wanting sound gives status off with empty plan fields, and no exclusion is registered.
  const auto answer = start(audio, false);
  EXPECT_FALSE(answer.running);
  EXPECT_EQ(answer.status, "off");
  EXPECT_EQ(answer.log,
            "ct-share-audio: path=off reason=disabled mode= exclude_pid= covered= webview= "
            "self=1000");
  EXPECT_TRUE(loopback.exclusions().empty());
}

TEST_F(Fixture, WithoutSnapshotOrPlanTheShareGoesSilent) {
  {
    // A failed snapshot ends in path=none with status exclude and running false, so nothing is
    // captured.
    processes.snapshot_fails = true;
    NativeAudio audio(processes, loopback, options);
    const auto answer = start(audio);
    EXPECT_FALSE(answer.running);
    EXPECT_EQ(answer.status, "exclude");
    EXPECT_EQ(answer.log,
              "ct-share-audio: path=none reason=skip-no-snapshot mode=EXCLUDE_TARGET_PROCESS_TREE "
              "exclude_pid= covered= webview= self=1000");
  }
  {
    processes.snapshot_fails = false;
    // A second browser under the host makes two roots; the log still lists every web view pid
    // found, in ascending order.
    processes.processes.push_back(
        {"msedgewebview2.exe", 2500, 1000, "msedgewebview2.exe --embedded-browser-webview=1"});
    NativeAudio audio(processes, loopback, options);
    const auto answer = start(audio);
    EXPECT_EQ(answer.status, "exclude");
    EXPECT_EQ(answer.log,
              "ct-share-audio: path=none reason=skip-multiple-roots "
              "mode=EXCLUDE_TARGET_PROCESS_TREE exclude_pid= covered= webview=2000,2002,2500 "
              "self=1000");
  }
  EXPECT_TRUE(loopback.exclusions().empty());
}

TEST_F(Fixture, ThreadThatCannotStart) {
  // The replacement starter fails and writes its OS message into error, which the log appends
  // after error=.
  options.start_thread = [](std::function<void()>,
                            std::string& error) -> std::optional<std::thread> {
    error = "Resource temporarily unavailable (os error 11)";
    return std::nullopt;
  };
  NativeAudio audio(processes, loopback, options);
  const auto answer = start(audio);
  EXPECT_FALSE(answer.running);
  EXPECT_EQ(answer.status, "failed");
  EXPECT_EQ(answer.log,
            "ct-share-audio: path=sim-failed reason=thread mode=EXCLUDE_TARGET_PROCESS_TREE "
            "exclude_pid=2000 covered=2000,2002 webview=2000,2002 self=1000 "
            "error=Resource temporarily unavailable (os error 11)");
}

TEST_F(Fixture, CaptureThatCannotOpenReportsItsErrorOnOneLine) {
  // The CR and LF each become a space, which keeps the log on one line.
  loopback.open_error = "audio activation: Not supported\r\n(os error 1)";
  NativeAudio audio(processes, loopback, options);
  const auto answer = start(audio);
  EXPECT_FALSE(answer.running);
  EXPECT_EQ(answer.status, "failed");
  EXPECT_EQ(answer.log,
            "ct-share-audio: path=sim-failed reason=activate mode=EXCLUDE_TARGET_PROCESS_TREE "
            "exclude_pid=2000 covered=2000,2002 webview=2000,2002 self=1000 "
            "error=audio activation: Not supported  (os error 1)");
}

TEST_F(Fixture, LateCaptureIsAbandonedAndNeverSends) {
  // start waits only 30 ms, and hold keeps the capture from opening, so start times out.
  options.start_wait = std::chrono::milliseconds(30);
  loopback.hold();
  NativeAudio audio(processes, loopback, options);
  const auto answer = start(audio);
  EXPECT_FALSE(answer.running);
  EXPECT_EQ(answer.status, "failed");
  EXPECT_NE(answer.log.find(" reason=activate "), std::string::npos);
  EXPECT_TRUE(answer.log.ends_with(" self=1000 error=audio start timeout")) << answer.log;

  // Sound fed before the release must never reach the channel.
  loopback.feed(std::vector<std::byte>(3 * kMessageBytes));
  loopback.release();
  // The capture opens late and must close again without a message, though the share runs on.
  ASSERT_TRUE(loopback.wait([](auto& a) { return a.streams_made_ == 1 && a.open_streams_ == 0; }));
  EXPECT_FALSE(stop->load());
  EXPECT_TRUE(channel->messages().empty());
}

std::vector<std::byte> pattern(std::size_t from, std::size_t n) {
  std::vector<std::byte> out(n);
  // Bytes cycle modulo 251, and 7,680 is not a multiple of 251, so a misplaced or repeated piece
  // shows up as a mismatch.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>((from + i) % 251);
  return out;
}

TEST_F(Fixture, SendsWhole20msMessagesInOrderUntilTheShareStops) {
  NativeAudio audio(processes, loopback, options);
  const auto answer = start(audio);
  ASSERT_TRUE(answer.running);
  EXPECT_EQ(answer.status, "ok");
  EXPECT_EQ(answer.log,
            "ct-share-audio: path=sim-loopback reason=ok mode=EXCLUDE_TARGET_PROCESS_TREE "
            "exclude_pid=2000 covered=2000,2002 webview=2000,2002 self=1000");
  const auto excl = loopback.exclusions();
  ASSERT_EQ(excl.size(), 1u);
  // The exclusion targets the browser root, pid 2000.
  EXPECT_EQ(excl[0].target, 2000u);
  // Command lines are read only for the web view's processes, whatever their letter case.
  EXPECT_EQ(processes.command_lines_read,
            (std::vector<std::string>{"MsEdgeWebView2.exe", "msedgewebview2.exe"}));

  // Captured pieces that do not line up with messages are joined and cut at 7,680 bytes.
  loopback.feed(pattern(0, 2 * kMessageBytes + 100));
  ASSERT_TRUE(channel->wait_for_count(2));
  loopback.feed(pattern(2 * kMessageBytes + 100, kMessageBytes - 100));
  ASSERT_TRUE(channel->wait_for_count(3));
  // A last piece shorter than a message is dropped when the share stops.
  loopback.feed(pattern(0, 1000));
  int drains = 0;
  ASSERT_TRUE(loopback.wait([&](auto& a) { return (drains = a.drains_) > 0; }));
  // Seeing at least two more drains after the first ensures the 1,000-byte piece has been taken in
  // before stop is set.
  ASSERT_TRUE(loopback.wait([&](auto& a) { return a.drains_ > drains + 1; }));
  stop->store(true);
  // The stream closes once the thread notices stop.
  ASSERT_TRUE(loopback.wait([](auto& a) { return a.open_streams_ == 0; }));

  const auto messages = channel->messages();
  ASSERT_EQ(messages.size(), 3u);
  for (std::size_t m = 0; m < messages.size(); ++m)
    EXPECT_EQ(messages[m], pattern(m * kMessageBytes, kMessageBytes)) << "message " << m;
}

TEST_F(Fixture, EndingTheHostStopsARunningCapture) {
  {
    NativeAudio audio(processes, loopback, options);
    ASSERT_TRUE(start(audio).running);
  }
  // Destroying a running NativeAudio sets the shared flag, and the capture has already closed by
  // then, since the zero-second wait succeeds.
  EXPECT_TRUE(stop->load());
  EXPECT_TRUE(loopback.wait([](auto& a) { return a.open_streams_ == 0; }, std::chrono::seconds(0)));
}

TEST_F(Fixture, ProcessSetBackendLeavesOutOurTreeAndBrowsers) {
  // A process-set backend takes a list of pids instead of a tree target; the path names in the log
  // come from these traits.
  loopback.sim_traits = {platform::LoopbackTraits::Scope::kProcessSet, "sim-set", "sim-set-failed"};
  processes.processes = {{"corvin-tide", 1000, 1, ""},
                         {"chromium", 1100, 1000, ""},
                         {"chromium", 1101, 1100, ""},
                         {"chromium", 4000, 1, ""},
                         {"player", 5000, 1, ""}};
  // The browser pids come from this callback, not from the snapshot.
  options.browsers = [] { return Pids{4000}; };
  NativeAudio audio(processes, loopback, options);
  const auto answer = start(audio);
  EXPECT_EQ(answer.log,
            "ct-share-audio: path=sim-set reason=ok mode=EXCLUDE_TARGET_PROCESS_TREE "
            "exclude_pid=1000 covered=1000,1100,1101,4000 webview=4000 self=1000");
  // A process-set plan reads no command lines.
  EXPECT_TRUE(processes.command_lines_read.empty());
  ASSERT_EQ(loopback.exclusions().size(), 1u);
  // The exclusion passes the host's tree plus the browser, all as one pid list.
  EXPECT_EQ(loopback.exclusions()[0].pids, (Pids{1000, 1100, 1101, 4000}));
}

}  // namespace
}  // namespace tide::capture::audio
