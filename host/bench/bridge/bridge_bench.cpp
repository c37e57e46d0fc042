// The bridge as a page sees it: a WebSocket client playing the page against the real loopback
// server. Goals: a small "main" or "task" command answers in 0.5 ms; 600 KB channel messages flow
// at 150 MB/s.
#include <benchmark/benchmark.h>

#include <thread>

#include "../tests/support/page_client.h"
#include "shell/bridge/dispatcher.h"
#include "shell/loopback/server.h"

namespace tide::shell::loopback {
namespace {

class NullApp final : public AppHandle {
 public:
  bool emit(std::string_view, const boost::json::value&) override { return true; }
  void show_main_window() override {}
  void hide_main_window() override {}
  void request_exit(int) override {}
  std::optional<std::string> open_url(std::string_view) override { return std::nullopt; }
};

class BenchHost : public BridgeHandler {
 public:
  BenchHost() : dispatcher_(table_, runtime_, app_) {
    table_.add("ping_main", RunOn::main, [](const Args& a) -> CommandBody {
      auto v = a.u32("v");
      return [v](CallContext&) { return CommandResult::ok(v); };
    });
    table_.add("ping_task", RunOn::task, [](const Args& a) -> CommandBody {
      auto v = a.u32("v");
      return [v](CallContext&) { return CommandResult::ok(v); };
    });
    table_.add("stream_bytes", RunOn::task, [](const Args& a) -> CommandBody {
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
    server_ = std::make_unique<LoopbackServer>(
        ServerOptions{{}, "bench", 0}, *this,
        [this](std::function<void()> fn) { runtime_.post_main(std::move(fn)); });
    if (auto e = server_->start()) throw std::runtime_error(*e);
    main_ = std::thread([this] { runtime_.run_main(); });
  }
  ~BenchHost() override {
    server_->stop();
    runtime_.stop_main(0);
    main_.join();
  }
  void invoke(BridgeCall call, Reply reply) override {
    dispatcher_.dispatch(std::move(call), std::move(reply));
  }
  void shell_call(std::string, std::string, boost::json::object, Reply reply) override {
    reply(CommandResult::ok());
  }
  bool permits(std::string_view, std::string_view) const override { return true; }
  std::uint16_t port() const { return server_->port(); }

 private:
  Runtime runtime_;
  CommandTable table_;
  NullApp app_;
  Dispatcher dispatcher_;
  std::unique_ptr<LoopbackServer> server_;
  std::thread main_;
};

BenchHost& host() {
  static BenchHost h;
  return h;
}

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

void BM_Channel600KBMessages(benchmark::State& state) {
  constexpr std::uint32_t kCount = 16;
  constexpr std::uint32_t kSize = 600 * 1024;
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

}  // namespace
}  // namespace tide::shell::loopback
