#pragma once
// A private, headless PulseAudio server for the tests and benchmarks of a share's sound: one null
// output in a runtime folder of its own, reached through PULSE_SERVER while it runs, and torn down
// after. Also tone files, players outside our process tree, and a tone meter.
#include <fcntl.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "wait.h"

extern char** environ;

namespace tide::testing {

inline std::optional<std::string> find_program(const char* name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t i = 0; i <= dirs.size();) {
    const auto j = std::min(dirs.find(':', i), dirs.size());
    const auto candidate = std::filesystem::path(dirs.substr(i, j - i)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    i = j + 1;
  }
  return std::nullopt;
}

// Runs a command line through the shell and gives back what it printed.
inline std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

class HeadlessPulse {
 public:
  HeadlessPulse() = default;
  HeadlessPulse(const HeadlessPulse&) = delete;
  HeadlessPulse& operator=(const HeadlessPulse&) = delete;
  ~HeadlessPulse() { stop(); }

  // Empty on success, else why the server could not be started.
  std::string start() {
    const auto program = find_program("pulseaudio");
    if (!program) return "pulseaudio is not installed";
    char tmpl[] = "/tmp/ct-pulse.XXXXXX";
    if (!::mkdtemp(tmpl)) return "no temporary folder";
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ / "run");
    socket_ = (dir_ / "native").string();
    const std::string home = "HOME=" + dir_.string();
    const std::string runtime = "XDG_RUNTIME_DIR=" + (dir_ / "run").string();
    const std::string pulse_runtime = "PULSE_RUNTIME_PATH=" + (dir_ / "run").string();
    const std::string state = "PULSE_STATE_PATH=" + (dir_ / "state").string();
    std::vector<std::string> args = {
        *program,
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--system=false",
        "--use-pid-file=false",
        "--disable-shm=yes",
        "--realtime=false",
        "--high-priority=false",
        "--log-target=stderr",
        "-L",
        "module-null-sink sink_name=ct_null rate=48000",
        "-L",
        "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = {home, runtime, pulse_runtime, state,
                                            "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (dir_ / "server.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc =
        ::posix_spawn(&pid_, program->c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return "cannot start pulseaudio";
    }
    if (const char* old = std::getenv("PULSE_SERVER")) old_server_ = old;
    ::setenv("PULSE_SERVER", server().c_str(), 1);
    // Ready once a client gets through.
    const bool up = wait_until([&] {
      int err = 0;
      const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
      pa_simple* s = pa_simple_new(nullptr, "probe", PA_STREAM_PLAYBACK, nullptr, "probe", &spec,
                                   nullptr, nullptr, &err);
      if (!s) return false;
      pa_simple_free(s);
      return true;
    });
    return up ? "" : "pulseaudio did not come up";
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      if (old_server_)
        ::setenv("PULSE_SERVER", old_server_->c_str(), 1);
      else
        ::unsetenv("PULSE_SERVER");
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  std::string server() const { return "unix:" + socket_; }
  const std::filesystem::path& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

  // How many playback streams the server has.
  int playback_streams() const {
    const auto out = shell_output("pactl list short sink-inputs 2>/dev/null");
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  }

 private:
  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
  std::optional<std::string> old_server_;
};

// A 16-bit stereo WAV file of a sine tone.
inline void write_tone_wav(const std::filesystem::path& path, double hz, double seconds,
                           double amplitude) {
  const std::uint32_t rate = 48000;
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  const std::uint32_t data_bytes = frames * 4;
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(data_bytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(
        std::lround(32767 * amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v));
  }
}

// Plays a file with paplay in a process that is not ours: the shell that starts it ends at once,
// so the player belongs to no process of this program. Its pid, or -1.
inline pid_t play_outside_our_tree(const std::filesystem::path& wav) {
  const auto out = shell_output("paplay '" + wav.string() + "' >/dev/null 2>&1 & echo $!");
  const long pid = std::strtol(out.c_str(), nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

// Plays a sine tone from this process until destroyed.
class OwnTone {
 public:
  OwnTone(double hz, double amplitude) {
    thread_ = std::thread([this, hz, amplitude] {
      const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
      int err = 0;
      pa_simple* s = pa_simple_new(nullptr, "own tone", PA_STREAM_PLAYBACK, nullptr, "voice", &spec,
                                   nullptr, nullptr, &err);
      if (!s) return;
      std::vector<float> block(2 * 480);
      std::uint64_t n = 0;
      while (!stop_.load()) {
        for (std::size_t i = 0; i < 480; ++i, ++n) {
          const auto v = static_cast<float>(
              amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / 48000));
          block[2 * i] = block[2 * i + 1] = v;
        }
        if (pa_simple_write(s, block.data(), block.size() * sizeof(float), &err) < 0) break;
      }
      pa_simple_free(s);
    });
  }
  ~OwnTone() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The amplitude of a tone at `hz` in the left channel of interleaved stereo floats (Goertzel).
inline double tone_amplitude(std::span<const float> stereo, double hz, double rate = 48000) {
  const std::size_t n = stereo.size() / 2;
  if (n == 0) return 0;
  const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s0 = stereo[2 * i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

// The level of a tone at `hz` in each whole window of `window_frames` frames of the left channel
// of interleaved stereo floats (Goertzel over a Hann window). A pause in captured sound (a late
// block filled with silence) shifts the phase of all that follows, and one long measurement then
// adds the parts against each other; short windows each see one steady piece, and the Hann window
// keeps the edge of a pause from spilling into the frequencies of other tones.
inline std::vector<double> tone_levels(std::span<const float> stereo, double hz,
                                       std::size_t window_frames, double rate = 48000) {
  std::vector<double> levels;
  if (window_frames < 2) return levels;
  std::vector<double> hann(window_frames);
  double weight = 0;
  for (std::size_t i = 0; i < window_frames; ++i) {
    hann[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                   static_cast<double>(window_frames));
    weight += hann[i];
  }
  const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  for (std::size_t at = 0; (at + window_frames) * 2 <= stereo.size(); at += window_frames) {
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < window_frames; ++i) {
      const double s0 = hann[i] * stereo[2 * (at + i)] + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    levels.push_back(2 * std::sqrt(std::max(power, 0.0)) / weight);
  }
  return levels;
}

}  // namespace tide::testing
