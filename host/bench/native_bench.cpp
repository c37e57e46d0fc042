// The hotkey thread's cost per poll cycle and the share picker's cost per refresh, on the simulated
// system so that only our own work is measured.
#include <benchmark/benchmark.h>

#include "capture/sources/capture_lists.h"
#include "hotkeys/poll_cycle.h"
#include "platform/sim/desktop_sim.h"
#include "platform/sim/keyboard_sim.h"

namespace {

using namespace tide;

struct CountingEvents final : hotkeys::HotkeyEvents {
  std::size_t count = 0;
  void emit(std::string_view, const boost::json::value&) override { ++count; }
};

// One cycle with push-to-talk, 2 voice toggles and 10 soundpad hotkeys, including the copies of the
// two lists the thread takes under their mutexes; a key is pressed and released now and then so the
// firing path is part of the measurement.
void BM_HotkeyPollCycle(benchmark::State& state) {
  platform::sim::SimKeyboard kb;
  kb.set_num_lock(false);
  std::vector<hotkeys::HotkeyRecord> soundpad;
  for (std::uint32_t i = 0; i < 10; ++i)
    soundpad.push_back({"sound-" + std::to_string(i) + "-a-long-id", i % 3, 0x70 + i});
  soundpad.push_back({"numpad", 0, 0x65});
  soundpad.resize(10);
  const std::vector<hotkeys::HotkeyRecord> voice = {{"mute", 1, 'M'}, {"deafen", 1 | 4, 'D'}};
  hotkeys::HotkeyPoller poller;
  CountingEvents events;
  const std::function<bool()> elevation = [] { return false; };
  std::vector<hotkeys::HotkeyRecord> soundpad_copy;
  std::vector<hotkeys::HotkeyRecord> voice_copy;
  std::uint64_t n = 0;
  for (auto _ : state) {
    soundpad_copy = soundpad;
    voice_copy = voice;
    // Every 16th cycle a plain soundpad key goes down, and up again 8 cycles later.
    ++n;
    const std::uint32_t key = 0x70 + 3 * static_cast<std::uint32_t>((n / 16) % 4);
    if (n % 16 == 0) kb.press(key);
    if (n % 16 == 8) kb.release(key);
    auto pause = poller.cycle({'V', soundpad_copy, voice_copy}, kb, elevation, events);
    benchmark::DoNotOptimize(pause);
  }
  state.counters["events"] = static_cast<double>(events.count);
}
BENCHMARK(BM_HotkeyPollCycle);

// 40 listed windows (of 50 on the desktop) with 1920 x 1080 windows scaled to 240 x 135 thumbnails
// and 32 x 32 icons, all turned into data URLs.
void BM_ListCaptureWindows(benchmark::State& state) {
  platform::sim::SimDesktop d;
  d.add_monitor({0, 0, 1920, 1080}, true);
  for (std::uint32_t i = 0; i < 50; ++i) {
    d.set_process(1000 + i,
                  u"C:\\Program Files\\App\\app" + std::u16string(1, u'a' + i % 26) + u".exe");
    auto& w = d.add_window(u"Window number " + std::u16string(1, u'A' + i % 26), 1000 + i,
                           {0, 0, 1920, 1080});
    w.pixels = [i](int x, int y) {
      return static_cast<std::uint32_t>((x * 7 + y * 13 + i) & 0xFFFFFF);
    };
    w.big_icon = 0x3060A0 + i;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    d.captured_windows.clear();
    d.icon_queries.clear();
    auto list = capture::list_windows(d, true);
    bytes = 0;
    for (const auto& e : list) bytes += e.as_object().at("thumb").as_string().size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["thumb_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListCaptureWindows)->Unit(benchmark::kMillisecond);

}  // namespace
