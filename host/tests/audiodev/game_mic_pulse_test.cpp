// The game microphone and the virtual cable on a private, headless PulseAudio server: the cable is
// made, the default source follows the setting, a recording from the default source hears what is
// played into the cable, and the user's microphone comes back when the setting goes off, at exit
// and when the cable is gone.
#include <gtest/gtest.h>
#include <pulse/simple.h>

#include "../support/pulse_server.h"
#include "audiodev/gamemic/game_mic.h"
#include "audiodev/vbcable/installer.h"
#include "platform/audio_devices.h"
#include "platform/posix/pulse_client.h"
#include "platform/sim/process_runner_sim.h"
#include "platform/virtual_cable.h"

namespace tide::audiodev {
namespace {

using platform::posix::PulseClient;
using testing::HeadlessPulse;

constexpr double kMicHz = 440;     // what the user's "microphone" hears
constexpr double kVoiceHz = 1000;  // what the client plays into the cable

std::unique_ptr<PulseClient> client() {
  auto c = PulseClient::connect("game mic test");
  if (auto* why = std::get_if<std::string>(&c)) ADD_FAILURE() << *why;
  return std::get_if<std::unique_ptr<PulseClient>>(&c)
             ? std::move(std::get<std::unique_ptr<PulseClient>>(c))
             : nullptr;
}

// Plays a tone into one sink until destroyed.
class ToneInto {
 public:
  ToneInto(std::string sink, double hz) {
    thread_ = std::thread([this, sink, hz] {
      const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
      int err = 0;
      pa_simple* s = pa_simple_new(nullptr, "voice", PA_STREAM_PLAYBACK, sink.c_str(), "voice",
                                   &spec, nullptr, nullptr, &err);
      if (!s) return;
      std::vector<float> block(2 * 480);
      for (std::uint64_t n = 0; !stop_.load();) {
        for (std::size_t i = 0; i < 480; ++i, ++n)
          block[2 * i] = block[2 * i + 1] = static_cast<float>(
              0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / 48000));
        if (pa_simple_write(s, block.data(), block.size() * sizeof(float), &err) < 0) break;
      }
      pa_simple_free(s);
    });
  }
  ~ToneInto() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class GameMicPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = pulse.start(); !why.empty()) GTEST_SKIP() << why;
    auto c = client();
    ASSERT_TRUE(c);
    // The user's microphone: a source of its own (not a monitor), hearing a steady tone.
    auto loaded =
        c->load_module("module-sine-source", "source_name=ct_test_mic rate=48000 frequency=440");
    ASSERT_TRUE(std::holds_alternative<std::uint32_t>(loaded)) << std::get<std::string>(loaded);
    ASSERT_FALSE(c->set_default_source("ct_test_mic"));
    char tmpl[] = "/tmp/ct-gamemic-pulse.XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string default_source() {
    auto c = client();
    return c ? c->default_source().value_or("") : "";
  }
  gamemic::GameMicAnswer ok(gamemic::GameMic& mic, bool enabled) {
    auto r = mic.set_default(enabled);
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
    return std::get_if<gamemic::GameMicAnswer>(&r) ? std::get<gamemic::GameMicAnswer>(r)
                                                   : gamemic::GameMicAnswer{};
  }

  HeadlessPulse pulse;
  std::filesystem::path dir;
};

// Records from the default source until the tone at `hz` is loud, or a bounded number of blocks.
bool default_source_hears(double hz, double& other_level, double other_hz) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  int err = 0;
  pa_simple* rec = pa_simple_new(nullptr, "game", PA_STREAM_RECORD, nullptr, "game", &spec, nullptr,
                                 nullptr, &err);
  if (!rec) return false;
  std::vector<float> block(2 * 4800);
  bool heard = false;
  for (int i = 0; i < 300 && !heard; ++i) {
    if (pa_simple_read(rec, block.data(), block.size() * sizeof(float), &err) < 0) break;
    heard = testing::tone_amplitude(block, hz) > 0.2;
    other_level = testing::tone_amplitude(block, other_hz);
  }
  pa_simple_free(rec);
  return heard;
}

TEST_F(GameMicPulse, CableIsMadeOnceAndListsAsAMicrophone) {
  auto first = platform::ensure_virtual_cable();
  ASSERT_TRUE(std::holds_alternative<platform::VirtualCableMade>(first))
      << std::get<std::string>(first);
  EXPECT_FALSE(std::get<platform::VirtualCableMade>(first).already);
  auto again = platform::ensure_virtual_cable();
  ASSERT_TRUE(std::holds_alternative<platform::VirtualCableMade>(again));
  EXPECT_TRUE(std::get<platform::VirtualCableMade>(again).already);

  auto c = client();
  ASSERT_TRUE(c);
  const auto sinks = c->sink_names();
  EXPECT_EQ(std::count(sinks.begin(), sinks.end(), "ct_cable_input"), 1);
  int outputs = 0;
  for (const auto& s : c->sources())
    if (s.name == "ct_cable_output") {
      ++outputs;
      EXPECT_EQ(s.description, "CABLE Output");
      EXPECT_FALSE(s.monitor);
    }
  EXPECT_EQ(outputs, 1);

  // The command's answers.
  platform::sim::SimProcessRunner unused;  // no child process here: the server makes the cable
  auto installer = vbcable::make_system_installer(unused);
  auto answer = installer->install();
  ASSERT_TRUE(std::holds_alternative<vbcable::InstallAnswer>(answer));
  EXPECT_EQ(std::get<vbcable::InstallAnswer>(answer),
            (vbcable::InstallAnswer{true, true, false, 0, "Виртуальный кабель уже есть."}));
}

TEST_F(GameMicPulse, DefaultSourceFollowsTheSettingAndCarriesTheCable) {
  ASSERT_TRUE(std::holds_alternative<platform::VirtualCableMade>(platform::ensure_virtual_cable()));
  auto devices = platform::make_audio_devices();
  gamemic::GameMic mic(*devices, dir / "com.corvin.tide" / "game-mic-default.json");

  auto a = ok(mic, true);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.action, gamemic::Action::apply);
  EXPECT_EQ(default_source(), "ct_cable_output");
  auto rec = gamemic::read_record(mic.record_path());
  ASSERT_TRUE(std::holds_alternative<gamemic::MicRecord>(rec));
  EXPECT_EQ(std::get<gamemic::MicRecord>(rec),
            (gamemic::MicRecord{"ct_test_mic", "ct_test_mic", "ct_cable_output"}));
  EXPECT_EQ(ok(mic, true).action, gamemic::Action::nothing);

  {
    // A game recording from the default microphone hears the client's voice, not the user's mic.
    ToneInto voice("ct_cable_input", kVoiceHz);
    double mic_level = 1;
    EXPECT_TRUE(default_source_hears(kVoiceHz, mic_level, kMicHz));
    EXPECT_LT(mic_level, 0.05);
  }

  a = ok(mic, false);
  EXPECT_EQ(a.action, gamemic::Action::restore);
  EXPECT_EQ(default_source(), "ct_test_mic");
  EXPECT_FALSE(std::filesystem::exists(mic.record_path()));
  double voice_level = 1;
  EXPECT_TRUE(default_source_hears(kMicHz, voice_level, kVoiceHz));

  // At exit.
  ok(mic, true);
  EXPECT_EQ(default_source(), "ct_cable_output");
  mic.restore_at_exit();
  EXPECT_EQ(default_source(), "ct_test_mic");
  EXPECT_FALSE(std::filesystem::exists(mic.record_path()));
}

TEST_F(GameMicPulse, CableGoneMeansTheMicrophoneComesBack) {
  ASSERT_TRUE(std::holds_alternative<platform::VirtualCableMade>(platform::ensure_virtual_cable()));
  auto devices = platform::make_audio_devices();
  gamemic::GameMic mic(*devices, dir / "game-mic-default.json");
  ok(mic, true);
  ASSERT_EQ(default_source(), "ct_cable_output");

  testing::shell_output("pactl unload-module module-remap-source 2>&1");
  auto c = client();
  ASSERT_TRUE(c);
  ASSERT_FALSE(c->set_default_source("ct_null.monitor"));  // where the server fell back to, say

  const auto a = ok(mic, true);
  EXPECT_EQ(a.action, gamemic::Action::restore);
  EXPECT_EQ(default_source(), "ct_test_mic");
  EXPECT_FALSE(std::filesystem::exists(mic.record_path()));
  EXPECT_FALSE(ok(mic, true).ok);  // no cable now: nothing to switch to
}

TEST(GameMicNoServer, EveryCallFailsWithTheServersReason) {
  const char* old = std::getenv("PULSE_SERVER");
  const std::string saved = old ? old : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/ct-no-pulse", 1);
  auto devices = platform::make_audio_devices();
  gamemic::GameMic mic(*devices, "/nonexistent/ct-no-record.json");
  auto r = mic.set_default(true);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r).rfind("Список аудиоустройств недоступен: ", 0), 0u);
  auto cable = platform::ensure_virtual_cable();
  EXPECT_TRUE(std::holds_alternative<std::string>(cable));
  if (old)
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  else
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace tide::audiodev
