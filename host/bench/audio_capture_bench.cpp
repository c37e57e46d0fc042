// CPU per second of a share's sound on a private PulseAudio server: our capture (a monitor per
// playback stream, the mix, 20 ms messages) against a plain record of the same output for the
// same time, measured in the same run. Both our process and the server are counted, since the
// per-stream monitors move work into the server.
#include <benchmark/benchmark.h>
#include <pulse/simple.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../tests/support/byte_channel.h"
#include "../tests/support/pulse_server.h"
#include "capture/audio/native_audio.h"
#include "platform/loopback_audio.h"
#include "platform/process_tree.h"

namespace {

using namespace tide;

// Each measured run lasts this many seconds of sound, 50 messages of 20 ms per second, and measure
// divides its CPU deltas by it to give milliseconds per second.
constexpr int kSeconds = 3;

// CPU time of every thread of this process, so threads the capture starts are counted too; seconds
// and nanoseconds are folded into milliseconds.
double own_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Reads utime and stime, fields 14 and 15 of /proc/<pid>/stat, in clock ticks. Parsing starts
// after the last ')' because the command name may hold spaces, and skipping ") " lands on field 3,
// hence i starts at 3. An unreadable file or one with no ')' gives 0. Example: utime 250 and stime
// 50 at 100 ticks per second give 300 * 1000 / 100 = 3000 ms.
double process_cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Milliseconds of CPU per second of sound, for this process and for the sound server.
struct Cost {
  double own = 0;
  double server = 0;
};

// Samples both counters around run and divides each delta by kSeconds. Example: 150 ms of our CPU
// over a 3 s run reports 50 ms per second.
template <typename F>
Cost measure(pid_t server, F run) {
  const double own0 = own_cpu_ms(), server0 = process_cpu_ms(server);
  run();
  return {(own_cpu_ms() - own0) / kSeconds, (process_cpu_ms(server) - server0) / kSeconds};
}

void BM_SharedAudioCpuPerSecond(benchmark::State& state) {
  testing::HeadlessPulse server;
  if (const auto error = server.start(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  // One tone is played by a process outside our tree and one by this process, so the server has at
  // least two playback streams for the capture to pick up.
  const auto wav = server.dir() / "other.wav";
  testing::write_tone_wav(wav, 440, 120, 0.5);
  const pid_t other = testing::play_outside_our_tree(wav);
  testing::OwnTone own(1000, 0.5);
  if (!testing::wait_until([&] { return server.playback_streams() >= 2; })) {
    state.SkipWithError("the tones did not start");
    return;
  }
  // Made once, outside the measured runs, and shared by every capture started below.
  auto processes = platform::make_process_tree();
  auto loopback = platform::make_loopback_audio();
  Cost baseline, shared;
  for (auto _ : state) {
    baseline = measure(server.pid(), [&] {
      // Float32 stereo at 48 kHz is 8 bytes per frame, so a fragment of 3840 bytes is 10 ms and a
      // block of 7680 bytes is 20 ms. That makes 50 reads per second and 150 reads for 3 s, the
      // same message rate as the capture.
      const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
      pa_buffer_attr attr{UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, 3840};
      int err = 0;
      pa_simple* s = pa_simple_new(nullptr, "bench", PA_STREAM_RECORD, "ct_null.monitor",
                                   "baseline", &spec, nullptr, &attr, &err);
      if (!s) return;
      std::vector<std::byte> block(7680);
      for (int i = 0; i < 50 * kSeconds; ++i)
        if (pa_simple_read(s, block.data(), block.size(), &err) < 0) break;
      pa_simple_free(s);
    });
    shared = measure(server.pid(), [&] {
      auto channel = std::make_shared<testing::ByteChannel>();
      auto stop = std::make_shared<std::atomic<bool>>(false);
      // Built inside the measured lambda, so both its start and its teardown when the lambda
      // returns are counted.
      capture::audio::NativeAudio audio(*processes, *loopback);
      if (!audio.start(true, stop, channel).running) return;
      // 150 messages of 20 ms mean 3 s of captured sound, matching the baseline's record.
      channel->wait_for_count(50 * kSeconds);
      stop->store(true);
    });
  }
  if (other > 0) ::kill(other, SIGTERM);
  state.counters["baseline_own_ms_per_s"] = baseline.own;
  state.counters["baseline_server_ms_per_s"] = baseline.server;
  state.counters["share_own_ms_per_s"] = shared.own;
  state.counters["share_server_ms_per_s"] = shared.server;
  // Compares the totals of both processes. Example: a baseline of 2 + 3 = 5 ms/s and a share of 4
  // + 6 = 10 ms/s give 2.0. A zero baseline reports 0 rather than dividing by zero.
  const double base_total = baseline.own + baseline.server;
  state.counters["share_vs_baseline"] =
      base_total > 0 ? (shared.own + shared.server) / base_total : 0;
}
// A single iteration is enough, since each measurement already spans kSeconds of sound.
BENCHMARK(BM_SharedAudioCpuPerSecond)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
