// Account benchmark against an in-process service with the default password cost:
//  1. sign-ins per second from several clients at once;
//  2. the latency of an unrelated route (GET /readyz) at rest and while sign-ups run from many
//     clients at once, in the same run, with their ratio (the sign-ups must not hold the workers
//     every other route needs).
// Sizes: TIDE_BENCH_LOGIN_CLIENTS (4), TIDE_BENCH_LOGINS (15 per client),
// TIDE_BENCH_SIGNUP_CLIENTS (40), TIDE_BENCH_PROBES (200).
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using boost::json::object;
using Clock = std::chrono::steady_clock;

namespace {

// A missing or empty variable gives the fallback, and atoi turns non-numeric text into 0.
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// One keep-alive connection; reconnects when the service closes it.
class Client {
 public:
  // The connection opens in the constructor, so the service must already be listening.
  explicit Client(std::uint16_t port) : port_(port), stream_(ioc_) { connect(); }

  // Returns the HTTP status, or 0 when both attempts throw. A throw reconnects before the retry,
  // so a connection the service dropped while idle costs only one retry.
  int call(const std::string& method, const std::string& target, const std::string& body = {}) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
        req.set(bhttp::field::host, "127.0.0.1");
        if (!body.empty()) {
          req.set(bhttp::field::content_type, "application/json");
          req.body() = body;
        }
        req.keep_alive(true);
        req.prepare_payload();
        bhttp::write(stream_, req);
        beast::flat_buffer buf;
        bhttp::response<bhttp::string_body> res;
        bhttp::read(stream_, buf, res);
        // The service asked to close, so the client reconnects now and the next call starts on a
        // live socket.
        if (!res.keep_alive()) connect();
        return static_cast<int>(res.result_int());
      } catch (const std::exception&) {
        connect();
      }
    }
    return 0;
  }

 private:
  void connect() {
    beast::error_code ec;
    stream_.socket().close(ec);
    stream_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    stream_.socket().set_option(tcp::no_delay(true));
  }
  std::uint16_t port_;
  // Each Client owns its context and makes blocking calls, so one Client per thread is needed.
  // ioc_ is declared before stream_, which is built from it.
  net::io_context ioc_;
  beast::tcp_stream stream_;
};

// Every account gets the same password. The email is derived from the name, so each distinct name
// gives a distinct account.
std::string account(const std::string& name) {
  return boost::json::serialize(
      object{{"username", name}, {"email", name + "@bench.test"}, {"password", "bench-password"}});
}

struct Latency {
  double median_ms = 0, p99_ms = 0;
};

// Times count sequential GET /readyz calls on one connection and returns the median and the 99th
// percentile. count must be at least 1 for the indexing to stay in range.
Latency probe(std::uint16_t port, int count) {
  Client c(port);
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    if (c.call("GET", "/readyz") != 200) std::fprintf(stderr, "probe failed\n");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 200 samples the indices are 100 for the median and min(199, 198) = 198 for p99.
  return Latency{ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

}  // namespace

int main() {
  using namespace tide::svc;
  const int login_clients = env_int("TIDE_BENCH_LOGIN_CLIENTS", 4);
  const int logins = env_int("TIDE_BENCH_LOGINS", 15);
  const int signup_clients = env_int("TIDE_BENCH_SIGNUP_CLIENTS", 40);
  const int probes = env_int("TIDE_BENCH_PROBES", 200);

  Settings s;
  s.listen_host = "127.0.0.1";
  // Port 0 lets the system pick a free port, which start() returns.
  s.listen_port = 0;
  s.db_path = ":memory:";
  s.quiet = true;
  // Limits are set far beyond reach, so the repeated sign-ins and sign-ups from one address are
  // not throttled.
  s.login_fail_limit = 1000000;
  s.registrations_per_address = 1000000;
  Service service(s);
  const std::uint16_t port = service.start();

  // 1. Sign-ins per second.
  if (Client(port).call("POST", "/api/v1/auth/register", account("bench")) != 200) {
    std::fprintf(stderr, "registration failed\n");
    return 1;
  }
  const std::string login = boost::json::serialize(
      object{{"email_or_username", "bench"}, {"password", "bench-password"}});
  // Any status other than 200 counts as refused, including the 0 of a failed call.
  std::atomic<int> ok{0}, busy{0};
  const auto t0 = Clock::now();
  {
    // The jthreads join when the vector leaves this block, so the clock below is read only after
    // every sign-in has finished.
    std::vector<std::jthread> threads;
    for (int c = 0; c < login_clients; ++c)
      threads.emplace_back([&] {
        Client client(port);
        for (int i = 0; i < logins; ++i) {
          const int status = client.call("POST", "/api/v1/auth/login", login);
          (status == 200 ? ok : busy)++;
        }
      });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("sign-ins (default password cost, %d clients): %.1f per second (%d ok, %d refused)\n",
              login_clients, ok / seconds, ok.load(), busy.load());

  // 2. An unrelated route at rest, then while sign-ups run.
  const Latency rest = probe(port, probes);
  std::atomic<bool> stop{false};
  std::atomic<int> created{0}, refused{0};
  Latency loaded;
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < signup_clients; ++c)
      threads.emplace_back([&, c] {
        Client client(port);
        for (int i = 0; !stop; ++i) {
          const int status =
              client.call("POST", "/api/v1/auth/register",
                          account("load" + std::to_string(c) + "x" + std::to_string(i)));
          (status == 200 ? created : refused)++;
        }
      });
    // Let the sign-ups fill the hashing pool before measuring.
    while (created + refused < signup_clients) std::this_thread::yield();
    // The probe runs on this thread over its own connection while the sign-up threads keep going.
    // stop is set only after the probe returns, and the block's end then waits for each thread's
    // current request.
    loaded = probe(port, probes);
    stop = true;
  }
  std::printf("GET /readyz at rest: median %.2f ms, p99 %.2f ms\n", rest.median_ms, rest.p99_ms);
  std::printf(
      "GET /readyz during %d concurrent sign-ups: median %.2f ms, p99 %.2f ms "
      "(%d created, %d answered busy)\n",
      signup_clients, loaded.median_ms, loaded.p99_ms, created.load(), refused.load());
  // A ratio near 1 means the sign-ups left the route's latency unchanged.
  std::printf("ratio loaded/rest: median %.2fx, p99 %.2fx\n", loaded.median_ms / rest.median_ms,
              loaded.p99_ms / rest.p99_ms);
  service.stop();
  return 0;
}
