// A share's cost per picture: the capture pipeline (the copy out of the captured buffer, crop,
// scale, encode) beside a plain libjpeg-turbo encode of the same frame, measured in the same run
// as thread CPU time; and 1440p at 60 pictures per second against the 16.7 ms a frame may take.
#include <benchmark/benchmark.h>
#include <time.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

#include "capture/video/frame_loop.h"
#include "capture_frames.h"

namespace {

using namespace tide;
using bench::CopyingSession;
using bench::desktop_frame;
using bench::thread_cpu_ms;
using capture::video::CaptureLimits;
using capture::video::FramePipeline;
using capture::video::jpeg_settings_for;

// Runs the pipeline and, in the same iterations, a bare encode of the same frame with the same
// settings; reports both and their ratio.
void pipeline_vs_plain(benchmark::State& state, std::uint32_t w, std::uint32_t h,
                       CaptureLimits limits) {
  const auto frame = desktop_frame(w, h);
  CopyingSession session(frame, w, h);
  FramePipeline pipeline;
  tjhandle tj = tjInitCompress();
  const auto settings = jpeg_settings_for(limits.fps);
  unsigned char* plain_out = nullptr;
  unsigned long plain_size = 0;
  double pipeline_ms = 0, plain_ms = 0;
  for (auto _ : state) {
    double t0 = thread_cpu_ms();
    auto captured = session.newest_frame();
    auto jpeg = pipeline.picture(session, *captured, limits);
    benchmark::DoNotOptimize(jpeg.data.get());
    const double t1 = thread_cpu_ms();
    tjCompress2(tj, frame.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_BGRX,
                &plain_out, &plain_size, settings.subsample ? TJSAMP_420 : TJSAMP_444,
                settings.quality, 0);
    benchmark::DoNotOptimize(plain_out);
    const double t2 = thread_cpu_ms();
    pipeline_ms += t1 - t0;
    plain_ms += t2 - t1;
  }
  tjFree(plain_out);
  tjDestroy(tj);
  const auto n = static_cast<double>(state.iterations());
  state.counters["pipeline_ms"] = pipeline_ms / n;
  state.counters["plain_encode_ms"] = plain_ms / n;
  state.counters["ratio"] = plain_ms > 0 ? pipeline_ms / plain_ms : 0;
}

// 1920x1080 shared at its own size, at each of the three encoder settings.
void BM_CapturePipeline1080p(benchmark::State& state) {
  pipeline_vs_plain(
      state, 1920, 1080,
      capture::video::clamp_limits(1920, 1080, static_cast<std::uint32_t>(state.range(0))));
}
BENCHMARK(BM_CapturePipeline1080p)->Arg(15)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond);

// A 2560x1440 screen sent at 1920x1080 (the scaled path) beside a plain encode of the full frame.
void BM_CapturePipeline1440pTo1080p(benchmark::State& state) {
  pipeline_vs_plain(state, 2560, 1440, capture::video::clamp_limits(1920, 1080, 30));
}
BENCHMARK(BM_CapturePipeline1440pTo1080p)->Unit(benchmark::kMillisecond);

// 2560x1440 at 60 pictures per second: the CPU time of one picture against the 16.7 ms between
// two of them (budget_share below 1 fits in one core).
void BM_Capture1440pAt60(benchmark::State& state) {
  const auto frame = desktop_frame(2560, 1440);
  CopyingSession session(frame, 2560, 1440);
  FramePipeline pipeline;
  const auto limits = capture::video::clamp_limits(2560, 1440, 60);
  double ms = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_ms();
    auto captured = session.newest_frame();
    auto jpeg = pipeline.picture(session, *captured, limits);
    benchmark::DoNotOptimize(jpeg.data.get());
    ms += thread_cpu_ms() - t0;
  }
  const double per_frame = ms / static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_frame"] = per_frame;
  state.counters["budget_share"] = per_frame / (1000.0 / 60.0);
}
BENCHMARK(BM_Capture1440pAt60)->Unit(benchmark::kMillisecond);

// The scale step alone, 2560x1440 to 1920x1080, beside one copy of the same source frame: the
// least any step that reads every source row must cost.
void BM_BoxScale1440pTo1080p(benchmark::State& state) {
  const auto frame = desktop_frame(2560, 1440);
  std::vector<std::uint8_t> copy(frame.size());
  std::vector<std::uint8_t> out(std::size_t{1920} * 1080 * 4);
  capture::video::BoxScaler scaler;
  double scale_ms = 0, copy_ms = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_ms();
    scaler.scale(frame.data(), std::size_t{2560} * 4, {2560, 1440}, {1920, 1080}, out);
    benchmark::DoNotOptimize(out.data());
    const double t1 = thread_cpu_ms();
    std::memcpy(copy.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(copy.data());
    const double t2 = thread_cpu_ms();
    scale_ms += t1 - t0;
    copy_ms += t2 - t1;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["scale_ms"] = scale_ms / n;
  state.counters["copy_ms"] = copy_ms / n;
  state.counters["ratio"] = copy_ms > 0 ? scale_ms / copy_ms : 0;
}
BENCHMARK(BM_BoxScale1440pTo1080p)->Unit(benchmark::kMillisecond);

}  // namespace
