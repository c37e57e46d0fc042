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
#include <optional>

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
  // The monitors join some time after the start, and until then the messages carry silence: the
  // sound is judged from the first message that carries any, over two seconds of it.
  // Each outside program's stream gets a monitor of its own; the measure starts once both exist.
  ASSERT_TRUE(testing::wait_until([] { return source_outputs() == 2; }, std::chrono::seconds(30)))
      << "the monitors did not join";
  const std::size_t both_joined = channel->messages().size();
  const auto first_sounding = [&]() -> std::optional<std::size_t> {
    const auto messages = channel->messages();
    for (std::size_t i = both_joined; i < messages.size(); ++i) {
      const auto* samples = reinterpret_cast<const float*>(messages[i].data());
      if (std::any_of(samples, samples + messages[i].size() / sizeof(float),
                      [](float v) { return v != 0.0f; }))
        return i;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(
      testing::wait_until([&] { return first_sounding().has_value(); }, std::chrono::seconds(30)))
      << "no sound came";
  const std::size_t first = *first_sounding();
  constexpr std::size_t kMessages = 100;
  ASSERT_TRUE(channel->wait_for_count(first + kMessages, std::chrono::seconds(30)));
  const auto messages = channel->messages();
  std::vector<float> pcm;
  for (std::size_t i = first; i < first + kMessages; ++i) {
    ASSERT_EQ(messages[i].size(), 7680u);
    const auto at = pcm.size();
    pcm.resize(at + 1920);
    std::memcpy(pcm.data() + at, messages[i].data(), 7680);
  }
  // 100 ms windows hold whole periods of all four tones, so none is read as another. A machine
  // under load may deliver a block late, and the mix then pauses the sound for it: such a window
  // reads the tone lower, and the click of the pause spreads a little into every frequency. So
  // each tone is judged by its typical window; the other program's must carry the full level it
  // is played at, ours must be absent (a hundredth of it at most), and no window may carry any of
  // ours at a level that is more than such a click.
  constexpr std::size_t kWindowFrames = 4800;  // 20 windows in the 2 s measured
  const auto typical_and_loudest = [&](double hz) {
    auto levels = testing::tone_levels(pcm, hz, kWindowFrames);
    std::sort(levels.begin(), levels.end());
    return std::pair{levels[levels.size() / 2], levels.back()};
  };
  const auto [other_typical, other_loudest] = typical_and_loudest(kOtherHz);
  EXPECT_GT(other_typical, 0.45) << "played at 0.5";
  EXPECT_LT(other_loudest, 0.55) << "played at 0.5";
  const auto [third_typical, third_loudest] = typical_and_loudest(kThirdHz);
  EXPECT_GT(third_typical, 0.2) << "every other program's stream is in the mix; played at 0.25";
  EXPECT_LT(third_loudest, 0.3) << "played at 0.25";
  for (const double hz : {kOwnHz, kChildHz}) {
    const auto [typical, loudest] = typical_and_loudest(hz);
    EXPECT_LT(typical, 0.005) << hz << " Hz";
    EXPECT_LT(loudest, 0.05) << hz << " Hz";
  }
  EXPECT_EQ(source_outputs(), 2) << "one monitor for each other program's stream only";

  // The share's stop flag ends the capture: its monitors leave the server.
  stop->store(true);
  EXPECT_TRUE(testing::wait_until([] { return source_outputs() == 0; }));
}

}  // namespace
}  // namespace tide::capture::audio
