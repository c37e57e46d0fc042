// The sound of a share on a private, headless PulseAudio server, through the real process snapshot
// and the per-stream monitors: a tone that another program plays is in the captured messages, the
// tones that our own process and our own child play are not, and the monitors go when the share
// stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

#include "../../support/byte_channel.h"
#include "../../support/pulse_server.h"
#include "capture/audio/native_audio.h"
#include "platform/loopback_audio.h"
#include "platform/process_tree.h"

extern char** environ;

namespace tide::capture::audio {
namespace {

using testing::HeadlessPulse;

constexpr double kOtherHz = 440;  // another program: must be heard
constexpr double kThirdHz = 300;  // a third program, heard beside the other
constexpr double kOwnHz = 1000;   // our own voice playback: must not
constexpr double kChildHz = 700;  // a helper process we started: must not either

// Plays a file with paplay as our own child; ends it when destroyed.
class ChildPlayer {
 public:
  explicit ChildPlayer(const std::filesystem::path& wav) {
    std::string program = "paplay", file = wav.string();
    char* argv[] = {program.data(), file.data(), nullptr};
    if (::posix_spawnp(&pid_, "paplay", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~ChildPlayer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ChildPlayer(const ChildPlayer&) = delete;
  ChildPlayer& operator=(const ChildPlayer&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

int source_outputs() {
  const auto out = testing::shell_output("pactl list short source-outputs 2>/dev/null");
  return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

class PulseShareAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::find_program("paplay") || !testing::find_program("pactl"))
      GTEST_SKIP() << "pulseaudio-utils is not installed";
    if (const auto why = server.start(); !why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    for (const pid_t p : others) {
      if (p <= 0) continue;
      ::kill(p, SIGTERM);
      // Not our child (its shell has ended): wait until it is gone from the server.
      testing::wait_until([&] { return ::kill(p, 0) != 0; });
    }
  }

  HeadlessPulse server;
  std::vector<pid_t> others;
};

TEST_F(PulseShareAudio, CarriesOtherProgramsAndLeavesOutOurOwnTree) {
  const auto other_wav = server.dir() / "other.wav";
  const auto third_wav = server.dir() / "third.wav";
  const auto child_wav = server.dir() / "child.wav";
  testing::write_tone_wav(other_wav, kOtherHz, 120, 0.5);
  testing::write_tone_wav(third_wav, kThirdHz, 120, 0.25);
  testing::write_tone_wav(child_wav, kChildHz, 120, 0.5);
  for (const auto& wav : {other_wav, third_wav}) {
    others.push_back(testing::play_outside_our_tree(wav));
    ASSERT_GT(others.back(), 0);
  }
  ChildPlayer child(child_wav);
  ASSERT_TRUE(child.running());
  testing::OwnTone own(kOwnHz, 0.5);
  ASSERT_TRUE(testing::wait_until([&] { return server.playback_streams() >= 4; }))
      << "the four players did not start";

  auto processes = platform::make_process_tree();
  auto loopback = platform::make_loopback_audio();
  NativeAudio audio(*processes, *loopback);
  auto channel = std::make_shared<testing::ByteChannel>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto answer = audio.start(true, stop, channel);
  ASSERT_TRUE(answer.running) << answer.log;
  EXPECT_EQ(answer.status, "ok");
  EXPECT_NE(answer.log.find("path=pulse-stream-monitor reason=ok "), std::string::npos)
      << answer.log;
  EXPECT_NE(answer.log.find(" self=" + std::to_string(::getpid())), std::string::npos);
  // Two seconds of sound; the first half second is left for the monitor to fill.
  constexpr std::size_t kMessages = 100;
  ASSERT_TRUE(channel->wait_for_count(kMessages, std::chrono::seconds(30)));
  const auto messages = channel->messages();
  std::vector<float> pcm;
  for (std::size_t i = 25; i < messages.size(); ++i) {
    ASSERT_EQ(messages[i].size(), 7680u);
    const auto at = pcm.size();
    pcm.resize(at + 1920);
    std::memcpy(pcm.data() + at, messages[i].data(), 7680);
  }
  const double other_level = testing::tone_amplitude(pcm, kOtherHz);
  const double third_level = testing::tone_amplitude(pcm, kThirdHz);
  const double own_level = testing::tone_amplitude(pcm, kOwnHz);
  const double child_level = testing::tone_amplitude(pcm, kChildHz);
  // On a loaded machine the mix fills late blocks with silence, so the tone's level is not the full
  // 0.5 it is played at; what matters is that it is there and the others are not.
  EXPECT_GT(other_level, 0.05);
  EXPECT_GT(third_level, 0.025) << "every other program's stream is in the mix";
  EXPECT_LT(own_level, 0.01);
  EXPECT_LT(child_level, 0.01);
  EXPECT_GT(other_level, 20 * std::max(own_level, child_level));
  EXPECT_EQ(source_outputs(), 2) << "one monitor for each other program's stream only";

  // The share's stop flag ends the capture: its monitors leave the server.
  stop->store(true);
  EXPECT_TRUE(testing::wait_until([] { return source_outputs() == 0; }));
}

}  // namespace
}  // namespace tide::capture::audio
