// The bridge as a page sees it: a WebSocket client playing the page against the real loopback
// server. Goals: a small "main" or "task" command answers in 0.5 ms; 600 KB channel messages flow
// at 150 MB/s. Beside it, the same client against a bare WebSocket server on the same machine and
// in the same run: the ratios printed at the end are what the bridge costs over the socket itself.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <map>
#include <thread>

#include "../../tests/support/page_client.h"
#include "bare_socket_server.h"
#include "bench_bridge_host.h"

namespace tide::shell::loopback {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Registers its three commands before start, as the base class requires, and serves with the
// secret "bench" that every PageSocket below passes.
class BenchHost : public bench::BenchBridgeHost {
 public:
  BenchHost() {
    // "v" is read when the call is parsed, and the body only returns it, so the round trip
    // measures the bridge and the hop to the main thread.
    table().add("ping_main", RunOn::main, [](const Args& a) -> CommandBody {
      auto v = a.u32("v");
      return [v](CallContext&) { return CommandResult::ok(v); };
    });
    // The same command run as a task, so the two round trips differ only in where the body runs.
    table().add("ping_task", RunOn::task, [](const Args& a) -> CommandBody {
      auto v = a.u32("v");
      return [v](CallContext&) { return CommandResult::ok(v); };
    });
    // Sends count binary messages of size bytes, each filled with 0x5a, then closes the channel
    // and answers with count. The client therefore sees count binary frames plus two texts, the
    // channel's end mark and the result.
    table().add("stream_bytes", RunOn::task, [](const Args& a) -> CommandBody {
      auto ch = a.channel("onData");
      auto count = a.u32("count");
      auto size = a.u32("size");
      return [ch, count, size](CallContext&) {
        std::vector<std::byte> block(size, std::byte{0x5a});
        for (std::uint32_t i = 0; i < count; ++i) ch->send_bytes(block);
        ch->close();
        return CommandResult::ok(count);
      };
    });
    start({}, "bench");
  }
  std::uint16_t port() { return server().port(); }
};

// A function-local static: the server starts on first use, is shared by every bridge benchmark,
// and lives until exit.
BenchHost& host() {
  static BenchHost h;
  return h;
}

// A WebSocket server with nothing behind it: it echoes every message, and answers "blocks N S"
// with N binary messages of S bytes, the shape of a channel's traffic.
asio::awaitable<void> echo_or_blocks(bench::BareSocketServer::Socket& ws) {
  beast::flat_buffer buf;
  for (;;) {
    co_await ws.async_read(buf, asio::use_awaitable);
    const std::string text = beast::buffers_to_string(buf.data());
    unsigned count = 0, size = 0;
    // Only a text message whose two numbers both parse is a request. Example: "blocks 16 614400"
    // gives 16 binary writes of 614400 bytes. Anything else is echoed back as text or binary, like
    // the message it got.
    if (ws.got_text() && std::sscanf(text.c_str(), "blocks %u %u", &count, &size) == 2) {
      const std::string block(size, '\x5a');
      ws.binary(true);
      for (unsigned i = 0; i < count; ++i)
        co_await ws.async_write(asio::buffer(block), asio::use_awaitable);
    } else {
      ws.text(ws.got_text());
      co_await ws.async_write(buf.data(), asio::use_awaitable);
    }
    // Empties the buffer, so the next read does not append to the message already handled.
    buf.consume(buf.size());
  }
}

// Started on first use and shared, like host().
bench::BareSocketServer& raw() {
  static bench::BareSocketServer r(echo_or_blocks);
  return r;
}

// Ids rise from 1 within each run. Each iteration sends one invoke with v 7 and reads one message,
// its result.
void round_trip(benchmark::State& state, const char* command) {
  testing::PageSocket page(host().port(), "bench", "main");
  std::uint64_t id = 0;
  for (auto _ : state) {
    ++id;
    page.send(R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + command +
              R"(","args":{"v":7}})");
    auto answer = page.read();
    benchmark::DoNotOptimize(answer);
  }
}

void BM_RoundTripMainCommand(benchmark::State& state) {
  round_trip(state, "ping_main");
}
void BM_RoundTripTaskCommand(benchmark::State& state) {
  round_trip(state, "ping_task");
}

// A message of the same shape and size as the bridge's invoke, which the echo server returns
// unchanged, so only the bridge's own work differs.
void BM_RawSocketRoundTrip(benchmark::State& state) {
  testing::PageSocket page(raw().port(), "bench", "main");
  std::uint64_t id = 0;
  for (auto _ : state) {
    ++id;
    // A message of the size of a small command.
    page.send(R"({"t":"invoke","id":)" + std::to_string(id) +
              R"(,"cmd":"ping_main","args":{"v":7}})");
    auto answer = page.read();
    benchmark::DoNotOptimize(answer);
  }
}

// 16 × 614400 = 9,830,400 bytes per iteration, in both the channel and the bare benchmarks.
constexpr std::uint32_t kCount = 16;
constexpr std::uint32_t kSize = 600 * 1024;

void BM_RawSocket600KBMessages(benchmark::State& state) {
  testing::PageSocket page(raw().port(), "bench", "main");
  // Lets the client take messages up to 64 MB, well above one 600 KB block.
  page.ws().read_message_max(64 * 1024 * 1024);
  for (auto _ : state) {
    page.send("blocks " + std::to_string(kCount) + " " + std::to_string(kSize));
    for (std::uint32_t blocks = 0; blocks < kCount; ++blocks) {
      auto f = page.read();
      benchmark::DoNotOptimize(f);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kCount * kSize);
}

void BM_Channel600KBMessages(benchmark::State& state) {
  testing::PageSocket page(host().port(), "bench", "main");
  page.ws().read_message_max(64 * 1024 * 1024);
  std::uint64_t id = 0;
  for (auto _ : state) {
    ++id;
    page.send(R"({"t":"invoke","id":)" + std::to_string(id) +
              R"(,"cmd":"stream_bytes","args":{"count":)" + std::to_string(kCount) + R"(,"size":)" +
              std::to_string(kSize) + R"(,"onData":{"__ctChannel":1}}})");
    // Every block, the end mark and the answer.
    std::uint32_t blocks = 0;
    int texts = 0;
    // The 16 blocks and the two texts may arrive in any order. The loop ends only once all 18 have
    // been read.
    while (blocks < kCount || texts < 2) {
      auto f = page.read();
      if (f.binary)
        ++blocks;
      else
        ++texts;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kCount * kSize);
}

BENCHMARK(BM_RoundTripMainCommand)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_RoundTripTaskCommand)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_Channel600KBMessages)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_RawSocketRoundTrip)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_RawSocket600KBMessages)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// Keeps each benchmark's mean time while the console shows the usual table.
class MeanKeeper final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // Plain runs and the mean aggregate pass. Other aggregates such as the median are skipped,
      // so the mean of the five repetitions is what stays.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
      if (r.error_occurred) continue;
      // The adjusted time is in the run's unit, so dividing by that unit's multiplier gives
      // seconds. Example: 250 in microseconds / 1e6 = 0.00025 s.
      seconds[r.run_name.function_name] =
          r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
  }
  std::map<std::string, double> seconds;
};

// Prints nothing when either benchmark is absent (filtered out or failed) or the bare time is not
// positive. Example: 400 us against 100 us prints 4.00x.
void print_ratio(const MeanKeeper& kept, const char* what, const char* bridge, const char* raw) {
  const auto b = kept.seconds.find(bridge);
  const auto r = kept.seconds.find(raw);
  if (b == kept.seconds.end() || r == kept.seconds.end() || r->second <= 0) return;
  std::printf("%-44s %6.2fx the time of the bare WebSocket (%.1f us against %.1f us)\n", what,
              b->second / r->second, b->second * 1e6, r->second * 1e6);
}

}  // namespace
}  // namespace tide::shell::loopback

int main(int argc, char** argv) {
  using namespace tide::shell::loopback;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The reporter collects the means during the runs, and the ratios are printed from them once all
  // benchmarks have finished.
  MeanKeeper kept;
  benchmark::RunSpecifiedBenchmarks(&kept);
  benchmark::Shutdown();
  std::printf("\nloopback bridge against a bare WebSocket on this machine, same run:\n");
  print_ratio(kept, "round trip of a small main-thread command", "BM_RoundTripMainCommand",
              "BM_RawSocketRoundTrip");
  print_ratio(kept, "round trip of a small task command", "BM_RoundTripTaskCommand",
              "BM_RawSocketRoundTrip");
  print_ratio(kept, "16 x 600 KB over a binary channel", "BM_Channel600KBMessages",
              "BM_RawSocket600KBMessages");
  return 0;
}
