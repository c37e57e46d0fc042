// How long a captured picture takes to reach the page that shows it: a headless Chromium loads a
// page from the real loopback server, asks for one 1920x1080 picture at a time and notes when its
// bytes have arrived, then decodes them as the share's viewer does. Three roads, taken in turn in
// every round so that they share the machine's load:
//   raw      the JPEG's bytes over a bare WebSocket to the same page (the baseline);
//   bridge   the same bytes through the bridge's binary channel;
//   capture  a fresh picture through the capture pipeline (copy, crop, encode), then the channel.
// The printed ratios are each road's median time against the baseline's; nothing is asserted.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../bridge/bare_socket_server.h"
#include "../bridge/bench_bridge_host.h"
#include "../capture_frames.h"
#include "capture/video/frame_loop.h"

// Passed to posix_spawnp, so the browser inherits this process's environment.
extern char** environ;

namespace tide::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
// Measured rounds per road; the page adds 6 warm-up rounds before them that it does not record.
constexpr int kRounds = 60;

// The page: a bridge client of its own (invoke, binary channel frames with their 9-byte header),
// a bare WebSocket beside it, and the rounds. It hands its measurements back through the bridge.
constexpr std::string_view kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>capture to page</title></head><body><script>
(async () => {
  const q = new URLSearchParams(location.search);
  const rounds = Number(q.get('n'));
  const warmUp = 6;
  const open = (url) => new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => resolve(ws);
    ws.onerror = () => reject(new Error('cannot open ' + url));
  });
  const d = window.__CT_DESKTOP__;
  const bridge = await open(`ws://${location.host}${d.bridge}?label=${d.label}`);
  const raw = await open(`ws://127.0.0.1:${q.get('raw')}/`);
  let nextId = 1;
  const pending = new Map();
  let arrived = null;
  bridge.onmessage = (ev) => {
    if (ev.data instanceof ArrayBuffer) { arrived?.(ev.data.slice(9)); return; }
    const m = JSON.parse(ev.data);
    if (m.t !== 'result') return;
    const p = pending.get(m.id);
    pending.delete(m.id);
    if (p) m.ok ? p.resolve(m.value) : p.reject(new Error(m.error));
  };
  raw.onmessage = (ev) => arrived?.(ev.data);
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    bridge.send(JSON.stringify({ t: 'invoke', id, cmd, args }));
  });
  await invoke('bench_open', { onVideo: { __ctChannel: 1 } });
  const roads = {
    raw: () => raw.send('next'),
    bridge: () => invoke('bench_frame', { encode: false }),
    capture: () => invoke('bench_frame', { encode: true }),
  };
  const result = {};
  for (const name of Object.keys(roads)) result[name] = { arrive: [], decode: [] };
  let size = '';
  try {
    // A few rounds first that warm the connections and the decoder; the order of the roads turns
    // from round to round so that none always follows another's decode.
    const names = Object.keys(roads);
    for (let i = -warmUp; i < rounds; i++) {
      const turn = ((i % names.length) + names.length) % names.length;
      for (const name of [...names.slice(turn), ...names.slice(0, turn)]) {
        const ask = roads[name];
        const t0 = performance.now();
        const bytes = await new Promise((resolve) => { arrived = resolve; ask(); });
        const t1 = performance.now();
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
        const t2 = performance.now();
        size = `${bitmap.width}x${bitmap.height}`;
        bitmap.close();
        if (i < 0) continue;
        result[name].arrive.push(t1 - t0);
        result[name].decode.push(t2 - t1);
      }
    }
    await invoke('bench_report', { report: JSON.stringify({ size, result }) });
  } catch (e) {
    await invoke('bench_report', { report: JSON.stringify({ error: String(e) }) });
  }
})();
</script></body></html>
)html";

// The host side: the loopback server with the bench page and three commands.
class PageHost final : public BenchBridgeHost {
 public:
  // frame_ must be built before session_, which keeps a reference to it; the field order below
  // ensures this. The still is encoded once here from the same session and limits, so the raw and
  // bridge roads carry the same bytes that the capture road would make.
  PageHost() : frame_(desktop_frame(kWidth, kHeight)), session_(frame_, kWidth, kHeight) {
    still_ = pipeline_.picture(session_, *session_.newest_frame(), limits_);
    page_file_ = {"index.html", "text/html; charset=utf-8",
                  std::as_bytes(std::span(kPage.data(), kPage.size()))};
    // The page calls this once, before its first round, to hand over its binary channel. Until
    // then bench_frame fails with "no channel".
    table().add("bench_open", shell::RunOn::task,
                [this](const shell::Args& a) -> shell::CommandBody {
                  auto video = a.channel("onVideo");
                  return [this, video](shell::CallContext&) {
                    std::lock_guard lock(mu_);
                    video_ = video;
                    return shell::CommandResult::ok();
                  };
                });
    // With encode false, the prebuilt still goes over the channel. With true, a fresh picture is
    // made through the pipeline first.
    table().add("bench_frame", shell::RunOn::task,
                [this](const shell::Args& a) -> shell::CommandBody {
                  const bool encode = a.boolean("encode");
                  return [this, encode](shell::CallContext&) { return send_frame(encode); };
                });
    table().add("bench_report", shell::RunOn::task,
                [this](const shell::Args& a) -> shell::CommandBody {
                  auto text = a.string("report");
                  return [this, text](shell::CallContext&) {
                    // call_once keeps the promise from being set twice; a second set_value would
                    // throw.
                    std::call_once(reported_, [&] { report_.set_value(text); });
                    return shell::CommandResult::ok();
                  };
                });
    // An empty secret makes the server pick a fresh one, which address() puts into the page's URL.
    start(std::span(&page_file_, 1), {});
  }
  // Stops the server and main thread before this class's members go, since the command bodies use
  // mu_, video_ and the pipeline through this.
  ~PageHost() override { stop(); }
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // The page reads k, raw and n from its query: the secret, the bare socket's port and the number
  // of rounds.
  std::string address(std::uint16_t raw_port) {
    return server().origin() + "/?k=" + server().secret() + "&raw=" + std::to_string(raw_port) +
           "&n=" + std::to_string(kRounds);
  }
  const shell::SharedBytes& still() const { return still_; }
  // A promise gives out only one future, so this is called once.
  std::future<std::string> report() { return report_.get_future(); }
  // Thread CPU time of the capture pipeline per picture, in milliseconds.
  std::vector<double> pipeline_ms() {
    std::lock_guard lock(mu_);
    return pipeline_ms_;
  }

 private:
  // Runs under mu_, so concurrent task commands do not share the pipeline or the channel at once.
  // Only the pipeline is timed, not the send. Warm-up pictures are recorded too: 6 + 60 rounds
  // give 66 entries.
  shell::CommandResult send_frame(bool encode) {
    std::lock_guard lock(mu_);
    if (!video_) return shell::CommandResult::fail("no channel");
    if (!encode) {
      video_->send_shared_bytes(still_);
      return shell::CommandResult::ok();
    }
    const double t0 = thread_cpu_ms();
    auto jpeg = pipeline_.picture(session_, *session_.newest_frame(), limits_);
    pipeline_ms_.push_back(thread_cpu_ms() - t0);
    video_->send_shared_bytes(jpeg);
    return shell::CommandResult::ok();
  }

  std::vector<std::uint8_t> frame_;
  CopyingSession session_;
  capture::video::FramePipeline pipeline_;
  const capture::video::CaptureLimits limits_ = capture::video::clamp_limits(kWidth, kHeight, 30);
  shell::SharedBytes still_;
  EmbeddedFile page_file_;
  std::mutex mu_;
  shell::ChannelPtr video_;
  std::vector<double> pipeline_ms_;
  std::promise<std::string> report_;
  std::once_flag reported_;
};

// The baseline: the same JPEG's bytes, one message for each message the page sends.
bench::BareSocketServer::Session send_still_per_request(shell::SharedBytes jpeg) {
  return [jpeg = std::move(jpeg)](bench::BareSocketServer::Socket& ws) -> asio::awaitable<void> {
    beast::flat_buffer buf;
    for (;;) {
      co_await ws.async_read(buf, asio::use_awaitable);
      buf.consume(buf.size());
      ws.binary(true);
      co_await ws.async_write(asio::buffer(jpeg.data.get(), jpeg.size), asio::use_awaitable);
    }
  };
}

// A headless Chromium on one address, with a profile of its own; ended and cleaned up with this.
class HeadlessBrowser {
 public:
  // If the profile directory cannot be made, pid_ stays -1 and started() is false. The browser's
  // stdout and stderr go to /dev/null, and "chromium" is looked up on PATH. args must outlive the
  // spawn, since argv points into its strings.
  explicit HeadlessBrowser(const std::string& url) {
    char tmpl[] = "/tmp/ct-page-bench.XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    profile_ = tmpl;
    std::vector<std::string> args = {"chromium",
                                     "--headless=new",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--test-type",
                                     "--user-data-dir=" + profile_.string(),
                                     url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "chromium", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Ends the browser and waits for it, so no child is left behind, then removes its profile
  // directory, ignoring any error.
  ~HeadlessBrowser() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!profile_.empty()) std::filesystem::remove_all(profile_, ec);
  }
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  std::filesystem::path profile_;
  pid_t pid_ = -1;
};

// Takes v by value, so the caller's order is kept. The index is p × (n − 1) rounded down. Example:
// for 60 values, p 0.5 gives index 29 and p 0.9 gives index 53. An empty vector gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Throws when the value is not an array; main reports such exceptions.
std::vector<double> numbers(const json::value& v) {
  std::vector<double> out;
  for (const auto& x : v.as_array()) out.push_back(x.to_number<double>());
  return out;
}

// The bare server sends the host's still, so the raw and bridge roads carry the same bytes. The
// future is taken before the browser starts, and the report is set only through bench_report.
int run() {
  PageHost host;
  bench::BareSocketServer raw(send_still_per_request(host.still()));
  auto report = host.report();
  HeadlessBrowser browser(host.address(raw.port()));
  // A missing browser counts as a skip and returns 0; a page that sends no report or reports an
  // error returns 1.
  if (!browser.started()) {
    std::printf("capture to page: chromium could not be started; skipped\n");
    return 0;
  }
  // Only bounds how long a broken run hangs.
  if (report.wait_for(std::chrono::minutes(3)) != std::future_status::ready) {
    std::printf("capture to page: the page sent no report; skipped\n");
    return 1;
  }
  // Throws if the report is not a JSON object; main catches this and returns 1.
  const auto parsed = json::parse(report.get()).as_object();
  if (const auto* error = parsed.if_contains("error")) {
    std::printf("capture to page: the page failed: %s\n", json::serialize(*error).c_str());
    return 1;
  }
  const auto& result = parsed.at("result").as_object();
  std::printf("capture to page, %ux%u JPEG of %zu bytes, %d rounds, decoded as %s in the page:\n",
              kWidth, kHeight, host.still().size, kRounds,
              json::value_to<std::string>(parsed.at("size")).c_str());
  // The baseline is the median arrival time on the raw road. When it is 0, each line reports a
  // ratio of 0.
  const double base = percentile(numbers(result.at("raw").at("arrive")), 0.5);
  const auto line = [&](const char* name, const char* what) {
    const auto arrive = numbers(result.at(name).at("arrive"));
    const auto decode = numbers(result.at(name).at("decode"));
    // Example: a median of 3.0 ms against a baseline of 1.5 ms prints 2.00x.
    const double median = percentile(arrive, 0.5);
    std::printf("  %-54s arrives %6.2f ms (p90 %6.2f), %5.2fx the bare socket; decode %5.2f ms\n",
                what, median, percentile(arrive, 0.9), base > 0 ? median / base : 0,
                percentile(decode, 0.5));
  };
  line("raw", "bare WebSocket, same bytes (baseline)");
  line("bridge", "bridge binary channel, same bytes");
  line("capture", "capture pipeline + bridge binary channel");
  std::printf("  capture pipeline on the host: %.2f ms CPU per picture (median)\n",
              percentile(host.pipeline_ms(), 0.5));
  return 0;
}

}  // namespace
}  // namespace tide::bench

// Any exception from setup, parsing or the server is printed to stderr and ends the program with
// 1.
int main() {
  try {
    return tide::bench::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "capture to page: %s\n", e.what());
    return 1;
  }
}
