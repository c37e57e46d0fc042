// Gateway benchmark.
//  0. in this process: one event through the hub to N sessions of a server, beside a baseline that
//     writes the same frame bytes straight to the same N sockets; their ratio (goal: the hub
//     within 1.3 times the baseline, under 30 ms for 2,000).
// Against a real tide-service process:
//  1. fan-out: one dispatch (a typing notice in a server's text channel) reaching N connected
//     members; the time until the last of them has it (goal: under 30 ms for 2,000);
//  2. signalling: RTC_SIGNAL round trips per second between two members of a voice room;
//  3. memory: the service's resident size holding 10,000 identified idle connections
//     (goal: under 150 MB).
// Sizes: TIDE_BENCH_FANOUT (2000), TIDE_BENCH_IDLE (10000), TIDE_BENCH_ROUNDS (30); the
// service's threads: TIDE_BENCH_THREADS (0: one per core).
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/mailer.h"
#include "context.h"
#include "gateway/gateway.h"
#include "gateway/hub.h"
#include "store/store.h"
#include "tide/json.h"
#include "util/log.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using boost::json::object;
using Clock = std::chrono::steady_clock;
namespace svc = tide::svc;

namespace {

// A missing or empty variable gives the fallback, and non-numeric text gives 0.
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// A child tide-service on an ephemeral port with an in-memory database.
class Child {
 public:
  // Makes a private temporary directory, forks and executes the service binary with a port file
  // inside that directory. It then polls the file every 50 ms, up to 200 times (about 10 s), until
  // the file holds a port. It throws if the directory cannot be made or no port appears in time.
  Child() {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char dir[] = "/tmp/tide-bench.XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    const std::string port_file = dir_ + "/port";
    // Built before fork, so the child only reads strings that already exist.
    const std::string threads = std::to_string(env_int("TIDE_BENCH_THREADS", 0));
    pid_ = fork();
    if (pid_ == 0) {
      // Runs the service with proof-of-work difficulty 0 (the guest calls below send nonce "0"),
      // the "min" password hash and a heartbeat interval of 600000 ms. The login and
      // unidentified-connection limits are raised so that thousands of clients from one address
      // are admitted.
      const char* args[] = {TIDE_SERVICE_BINARY,
                            "--listen",
                            "127.0.0.1:0",
                            "--db",
                            ":memory:",
                            "--port-file",
                            port_file.c_str(),
                            "--pow-difficulty",
                            "0",
                            "--password-hash",
                            "min",
                            "--quiet",
                            "on",
                            "--heartbeat-ms",
                            "600000",
                            "--login-fail-limit",
                            "1000000",
                            "--max-unidentified-per-address",
                            "100000",
                            "--max-unidentified",
                            "100000",
                            "--threads",
                            threads.c_str(),
                            nullptr};
      execv(args[0], const_cast<char* const*>(args));
      // Reached only when execv fails. _exit skips the atexit handlers and stdio buffers copied
      // from the parent, and 127 is the usual status for a command that could not run.
      _exit(127);
    }
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream f(port_file);
      int p = 0;
      // A file that is still empty or half written does not parse, so the loop simply tries again.
      if (f >> p) port_ = static_cast<std::uint16_t>(p);
    }
    if (port_ == 0) throw std::runtime_error("tide-service did not start");
  }
  // Sends SIGTERM and waits for the child so no zombie remains, then removes the port file and the
  // directory.
  ~Child() {
    kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
    std::remove((dir_ + "/port").c_str());
    rmdir(dir_.c_str());
  }
  std::uint16_t port() const { return port_; }
  // Reads the child's resident size in kB from the VmRSS line of /proc/<pid>/status. Returns -1
  // when that line cannot be found.
  long rss_kb() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
  }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::uint16_t port_ = 0;
};

// Keep-alive HTTP client for the set-up calls.
class Http {
 public:
  // Connects once and never reconnects, so the service's keep-alive must not expire between calls.
  explicit Http(std::uint16_t port) : sock_(ioc_) {
    sock_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    sock_.set_option(tcp::no_delay(true));
  }
  // Always sends body as JSON, even for GET, with an optional bearer token. A status of 300 or
  // more throws with the response body; a body that is not JSON comes back as null.
  boost::json::value call(const std::string& method, const std::string& target, const object& body,
                          const std::string& token = {}) {
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    req.set(bhttp::field::content_type, "application/json");
    if (!token.empty()) req.set(bhttp::field::authorization, "Bearer " + token);
    req.body() = boost::json::serialize(body);
    req.keep_alive(true);
    req.prepare_payload();
    bhttp::write(sock_, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(sock_, buf_, res);
    if (res.result_int() >= 300)
      throw std::runtime_error(method + " " + target + " -> " + std::to_string(res.result_int()) +
                               " " + res.body());
    auto v = tide::json::parse(res.body());
    return v ? *v : boost::json::value();
  }

 private:
  net::io_context ioc_;
  tcp::socket sock_;
  beast::flat_buffer buf_;
};

// Throws if the key is missing or its value is not a string.
std::string str(const boost::json::value& v, const char* k) {
  return std::string(v.at(k).as_string());
}

// One WebSocket client driven by a shared io_context. Outgoing frames queue in out and are written
// one at a time, so a new write never starts while another is pending. Incoming frames go to
// on_frame, which callers replace as the benchmark moves from phase to phase.
struct Client {
  explicit Client(net::io_context& ioc) : ws(ioc) {}
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buf;
  std::string user_id;
  bool ready = false;
  std::function<void(const std::string&)> on_frame;
  std::deque<std::string> out;
  bool writing = false;

  // Starts the writer only when none is running; otherwise the running write's completion handler
  // picks up the queued frame.
  void send(std::string text) {
    out.push_back(std::move(text));
    if (!writing) pump();
  }
  void pump() {
    writing = true;
    ws.text(true);
    // The buffer refers to out.front(), which stays in place while later frames are pushed,
    // because a deque keeps references to its elements across push_back.
    ws.async_write(net::buffer(out.front()), [this](beast::error_code ec, std::size_t) {
      writing = false;
      // On error the chain stops: writing stays false and the frame remains queued.
      if (ec) return;
      out.pop_front();
      if (!out.empty()) pump();
    });
  }
  void read() {
    ws.async_read(buf, [this](beast::error_code ec, std::size_t) {
      if (ec) return;
      const std::string text = beast::buffers_to_string(buf.data());
      // Emptied after each frame, so the buffer holds exactly one message at a time.
      buf.consume(buf.size());
      if (on_frame) on_frame(text);
      // Rearms after every frame until an error ends the chain. The handlers capture this, so the
      // Client must outlive its pending operations.
      read();
    });
  }
};

// Opens and identifies every client (a bounded number of handshakes at once).
void connect_all(net::io_context& ioc, std::vector<std::unique_ptr<Client>>& clients,
                 const std::vector<std::string>& tokens, std::uint16_t port) {
  // next is the next client to open, and done counts clients that got READY. Both change only
  // inside handlers run by run_one on this thread.
  std::size_t next = 0, done = 0;
  const auto ep = tcp::endpoint(net::ip::make_address("127.0.0.1"), port);
  // Each call opens one client: TCP connect, then the WebSocket handshake to /gateway, then
  // identify (op 2) with that client's token on the hello frame (op 10). Only a READY starts the
  // next client, so at most 64 are in progress at once.
  std::function<void()> start_one = [&]() {
    if (next >= tokens.size()) return;
    const std::size_t i = next++;
    auto& c = *clients[i];
    beast::get_lowest_layer(c.ws).async_connect(ep, [&, i](beast::error_code ec) {
      auto& cl = *clients[i];
      // Errors are thrown inside the handler, so they propagate out of ioc.run_one to the caller.
      if (ec) throw std::runtime_error("connect: " + ec.message());
      beast::get_lowest_layer(cl.ws).socket().set_option(tcp::no_delay(true));
      cl.ws.async_handshake("127.0.0.1", "/gateway", [&, i](beast::error_code ec2) {
        auto& cc = *clients[i];
        if (ec2) throw std::runtime_error("handshake: " + ec2.message());
        cc.on_frame = [&, i](const std::string& text) {
          auto& me = *clients[i];
          // Frames are matched by substring, which relies on the compact JSON the service sends.
          if (text.find("\"op\":10") != std::string::npos)
            me.send(boost::json::serialize(object{{"op", 2}, {"d", object{{"token", tokens[i]}}}}));
          else if (!me.ready && text.find("\"t\":\"READY\"") != std::string::npos) {
            // ready stops a second READY from being counted twice.
            me.ready = true;
            ++done;
            start_one();
          }
        };
        cc.read();
      });
    });
  };
  // With fewer than 64 tokens, the surplus calls return at once.
  for (int k = 0; k < 64; ++k) start_one();
  while (done < tokens.size()) ioc.run_one();
}

// Takes v by value, so sorting leaves the caller's vector alone. The index p*(size-1) is
// truncated: for 30 samples p 0.95 picks index 27, and p 0 picks the minimum. v must not be empty.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Runs against a child service. It registers an owner, creates a guild and opens it to guests
// through an invite with expires_in 0, then signs up n-1 guests, so n members are connected. n
// must be at least 2, because tokens[1] is used for the signalling pair.
void bench_fanout_and_signalling(int n, int rounds) {
  Child svc;
  Http http(svc.port());
  auto owner = http.call(
      "POST", "/api/v1/auth/register",
      object{{"username", "owner"}, {"email", "owner@bench.test"}, {"password", "password1"}});
  const auto owner_token = str(owner, "access_token");
  auto guild = http.call("POST", "/api/v1/guilds", object{{"name", "bench"}}, owner_token);
  const auto guild_id = str(guild, "id");
  std::string text_id, voice_id;
  // Any channel whose type is not "text" is taken as the voice channel; with several of one kind,
  // the last one wins.
  for (const auto& c : guild.at("channels").as_array())
    (c.at("type").as_string() == "text" ? text_id : voice_id) = std::string(c.at("id").as_string());
  http.call("PUT", "/api/v1/guilds/" + guild_id + "/guest-access", object{{"allow_guests", true}},
            owner_token);
  const auto invite = str(http.call("POST", "/api/v1/guilds/" + guild_id + "/invites",
                                    object{{"expires_in", 0}}, owner_token),
                          "code");

  std::vector<std::string> tokens{owner_token};
  const auto t_setup = Clock::now();
  // Each guest sends the challenge back with nonce "0" plus the invite code, all over one reused
  // HTTP connection.
  for (int i = 1; i < n; ++i) {
    auto ch = http.call("GET", "/api/v1/auth/guest/challenge", object{});
    auto g = http.call(
        "POST", "/api/v1/auth/guest",
        object{{"challenge", str(ch, "challenge")}, {"nonce", "0"}, {"invite_code", invite}});
    tokens.push_back(str(g, "access_token"));
  }
  // Asked now: the set-up below can outlast the service's keep-alive on a busy machine.
  const std::string a_id = str(http.call("GET", "/api/v1/users/me", object{}, tokens[0]), "id");
  const std::string b_id = str(http.call("GET", "/api/v1/users/me", object{}, tokens[1]), "id");
  net::io_context ioc;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < n; ++i) clients.push_back(std::make_unique<Client>(ioc));
  connect_all(ioc, clients, tokens, svc.port());
  std::printf("fan-out set-up: %d members signed in and identified in %.1f s\n", n,
              std::chrono::duration<double>(Clock::now() - t_setup).count());

  // Fan-out rounds.
  int received = 0;
  // received and last are written only from handlers that ioc runs on this thread, so they need no
  // lock.
  Clock::time_point last;
  for (int i = 1; i < n; ++i)
    clients[static_cast<std::size_t>(i)]->on_frame = [&](const std::string& text) {
      if (text.find("\"t\":\"TYPING_START\"") != std::string::npos) {
        ++received;
        last = Clock::now();
      }
    };
  // The sender does not count its own event, hence the target of n-1.
  clients[0]->on_frame = nullptr;
  std::vector<double> times;
  const std::string typing = boost::json::serialize(
      object{{"op", 0}, {"t", "TYPING_START"}, {"d", object{{"channel_id", text_id}}}});
  for (int r = 0; r < rounds; ++r) {
    received = 0;
    const auto t0 = Clock::now();
    clients[0]->send(typing);
    const auto deadline = t0 + std::chrono::seconds(10);
    // Waits up to 10 s. A round that misses any member is reported and left out of the times.
    while (received < n - 1 && Clock::now() < deadline)
      ioc.run_one_for(std::chrono::milliseconds(100));
    if (received < n - 1) {
      std::printf("fan-out round %d: only %d of %d received\n", r, received, n - 1);
      continue;
    }
    // Measured to the arrival at the last member, not to the moment the loop noticed it.
    times.push_back(std::chrono::duration<double, std::milli>(last - t0).count());
    // A short drain before the next round starts.
    ioc.run_for(std::chrono::milliseconds(20));
  }
  if (!times.empty())
    std::printf(
        "fan-out of one dispatch to %d clients: median %.2f ms, p95 %.2f ms, best %.2f ms "
        "(goal: under 30 ms) %s\n",
        n - 1, percentile(times, 0.5), percentile(times, 0.95), percentile(times, 0.0),
        percentile(times, 0.5) < 30.0 ? "MET" : "MISSED");

  // Signalling round trips between two members of the voice room.
  auto& a = *clients[0];
  auto& b = *clients[1];
  int joined = 0;
  // Any RTC_PEERS frame to a or b counts, and the wait ends after two of them.
  a.on_frame = b.on_frame = [&](const std::string& text) {
    if (text.find("\"t\":\"RTC_PEERS\"") != std::string::npos) ++joined;
  };
  const std::string join = boost::json::serialize(
      object{{"op", 0}, {"t", "RTC_JOIN"}, {"d", object{{"channel_id", voice_id}}}});
  a.send(join);
  b.send(join);
  while (joined < 2) ioc.run_one();
  // Each signal carries an sdp string of 600 characters.
  const object sdp{{"type", "offer"}, {"sdp", std::string(600, 's')}};
  const std::string to_b = boost::json::serialize(object{
      {"op", 0},
      {"t", "RTC_SIGNAL"},
      {"d", object{{"channel_id", voice_id}, {"to", b_id}, {"kind", "offer"}, {"data", sdp}}}});
  const std::string to_a = boost::json::serialize(object{
      {"op", 0},
      {"t", "RTC_SIGNAL"},
      {"d", object{{"channel_id", voice_id}, {"to", a_id}, {"kind", "answer"}, {"data", sdp}}}});
  // Only one signal is ever in flight: b answers each one it receives, and a sends the next only
  // when the answer arrives. trips therefore counts completed round trips.
  long trips = 0;
  bool running = true;
  b.on_frame = [&](const std::string& text) {
    if (text.find("\"t\":\"RTC_SIGNAL\"") != std::string::npos) b.send(to_a);
  };
  a.on_frame = [&](const std::string& text) {
    if (text.find("\"t\":\"RTC_SIGNAL\"") == std::string::npos) return;
    ++trips;
    if (running) a.send(to_b);
  };
  const auto s0 = Clock::now();
  a.send(to_b);
  while (Clock::now() - s0 < std::chrono::seconds(3))
    ioc.run_one_for(std::chrono::milliseconds(50));
  // Stops a from starting new signals; the one still in flight is drained by the final run_for.
  running = false;
  const double secs = std::chrono::duration<double>(Clock::now() - s0).count();
  std::printf(
      "signalling: %.0f RTC_SIGNAL round trips per second (%.3f ms each, one at a time, "
      "%d members online)\n",
      static_cast<double>(trips) / secs, secs * 1000.0 / static_cast<double>(std::max(1L, trips)),
      n);
  ioc.run_for(std::chrono::milliseconds(100));
}

// Signs up n guests without an invite and samples the service's resident size. It then connects
// and identifies all n and samples again after 500 ms more of client handling, reporting the
// difference per connection.
void bench_idle(int n) {
  Child svc;
  Http http(svc.port());
  std::vector<std::string> tokens;
  const auto t_setup = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto ch = http.call("GET", "/api/v1/auth/guest/challenge", object{});
    auto g = http.call("POST", "/api/v1/auth/guest",
                       object{{"challenge", str(ch, "challenge")}, {"nonce", "0"}});
    tokens.push_back(str(g, "access_token"));
  }
  const long base = svc.rss_kb();
  net::io_context ioc;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < n; ++i) clients.push_back(std::make_unique<Client>(ioc));
  connect_all(ioc, clients, tokens, svc.port());
  ioc.run_for(std::chrono::milliseconds(500));
  const long held = svc.rss_kb();
  std::printf(
      "idle: %d identified connections held; service resident size %.1f MB (%.1f MB before "
      "connecting, %.1f KB per connection) (goal: under 150 MB) %s  [set-up %.1f s]\n",
      n, static_cast<double>(held) / 1024.0, static_cast<double>(base) / 1024.0,
      static_cast<double>(held - base) / n, held / 1024.0 < 150.0 ? "MET" : "MISSED",
      std::chrono::duration<double>(Clock::now() - t_setup).count());
}

// ---- the hub against a baseline, in this process -------------------------------------------

// The same sockets and the same frame bytes, two ways: the baseline writes the frame, already
// framed for the wire, straight to each socket; the other way is one event through the hub to
// every session of a server. Rounds alternate so that the machine's load falls on both alike.
void bench_hub_against_baseline(int n, int rounds) {
  // Silences the service's logging, so log output does not fall inside the timings.
  svc::log::set_quiet(true);
  // Declared first, so that it outlives the sessions the hub still holds at the end.
  net::io_context sioc(1);
  svc::Settings s;
  s.db_path = ":memory:";
  s.quiet = true;
  // The ten-minute heartbeat and identify timeouts keep the sessions open although these clients
  // never identify. The unidentified limits admit all n with a margin of 16.
  s.heartbeat_interval_ms = 600000;
  s.identify_timeout_ms = 600000;
  s.max_unidentified_per_address = static_cast<std::size_t>(n) + 16;
  s.max_unidentified = static_cast<std::size_t>(n) + 16;
  auto store = svc::open_sqlite_store(":memory:");
  auto mailer = svc::make_dev_log_mailer();
  // The hub keeps a reference to the context constructed right after it, as in the service;
  // g++ takes the reference for a read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
  struct Parts {
    // Members are built in declaration order. The hub receives a reference to ctx before ctx is
    // constructed; ctx is then built with the hub, and gateway with ctx and the network context.
    Parts(svc::Settings s, svc::Store& st, svc::Mailer& m, net::io_context& io)
        : hub(ctx), ctx(std::move(s), st, m, hub), gateway(ctx, io) {}
    svc::gateway::Hub hub;
    svc::Context ctx;
    svc::gateway::Gateway gateway;
  } parts(std::move(s), *store, *mailer, sioc);
#pragma GCC diagnostic pop

  // The network thread, as in the service: it accepts, reads the upgrade and hands it over.
  tcp::acceptor acceptor(sioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const auto ep = acceptor.local_endpoint();
  std::vector<int> raw;  // a second descriptor of each server-side socket
  std::vector<std::shared_ptr<svc::gateway::Conn>> sessions;
  std::mutex sessions_m;
  std::function<void()> accept_one = [&] {
    // Each accepted socket has its HTTP upgrade request read and is then handed to gateway.accept.
    // sessions is locked because the main thread reads it later.
    acceptor.async_accept(sioc.get_executor(), [&](beast::error_code ec, tcp::socket sock) {
      if (ec) return;
      sock.set_option(tcp::no_delay(true));
      // The duplicate stays valid after the socket is moved into the gateway, so the baseline can
      // write to the very same connection.
      raw.push_back(::dup(sock.native_handle()));
      auto stream = std::make_shared<beast::tcp_stream>(std::move(sock));
      auto buf = std::make_shared<beast::flat_buffer>();
      auto req = std::make_shared<svc::gateway::UpgradeRequest>();
      bhttp::async_read(
          *stream, *buf, *req, [&, stream, buf, req](beast::error_code ec2, std::size_t) {
            if (ec2) return;
            auto conn =
                parts.gateway.accept(stream->release_socket(), std::move(*req), "127.0.0.1");
            std::lock_guard l(sessions_m);
            sessions.push_back(std::move(conn));
          });
      // The next accept is queued before this socket's upgrade is read, and the chain stops once n
      // sockets have arrived.
      if (raw.size() < static_cast<std::size_t>(n)) accept_one();
    });
  };
  accept_one();
  // The work guard keeps run() from returning while nothing is pending; the thread ends only
  // through sioc.stop().
  std::thread server([&] {
    auto guard = net::make_work_guard(sioc);
    sioc.run();
  });

  // The clients: connected, past hello, counting the frames that carry the event.
  net::io_context cioc;
  std::vector<std::unique_ptr<Client>> clients;
  int hellos = 0, received = 0;
  Clock::time_point last;
  for (int i = 0; i < n; ++i) {
    clients.push_back(std::make_unique<Client>(cioc));
    auto& c = *clients.back();
    // Counts hellos (op 10) to know every session was accepted, and TYPING_START frames to time a
    // round. These handlers all run on this thread from cioc.
    c.on_frame = [&](const std::string& text) {
      if (text.find("\"op\":10") != std::string::npos) {
        ++hellos;
      } else if (text.find("TYPING_START") != std::string::npos) {
        ++received;
        last = Clock::now();
      }
    };
  }
  std::size_t started = 0;
  // Each finished handshake opens the next client, so the 64 starting calls below keep at most 64
  // handshakes in progress.
  std::function<void()> open_one = [&] {
    if (started >= clients.size()) return;
    auto& c = *clients[started++];
    beast::get_lowest_layer(c.ws).async_connect(ep, [&](beast::error_code ec) {
      if (ec) throw std::runtime_error("connect: " + ec.message());
      beast::get_lowest_layer(c.ws).socket().set_option(tcp::no_delay(true));
      c.ws.async_handshake("127.0.0.1", "/gateway", [&](beast::error_code ec2) {
        if (ec2) throw std::runtime_error("handshake: " + ec2.message());
        c.read();
        open_one();
      });
    });
  };
  for (int k = 0; k < 64; ++k) open_one();
  while (hellos < n) cioc.run_one();
  {
    // Once every client has a hello, each accepted session is attached as user u<i> with session
    // s<i> and added to guild "bench", the guild that to_guild addresses below.
    std::lock_guard l(sessions_m);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      const auto user = "u" + std::to_string(i);
      parts.hub.attach(sessions[i], user, "s" + std::to_string(i), {}, {});
      parts.hub.member_added("bench", user);
    }
  }

  const object payload{{"channel_id", "c1"}, {"guild_id", "bench"}, {"user_id", "u0"}};
  const auto frame = svc::gateway::dispatch_frame("TYPING_START", payload);
  // The frame as it goes on the wire from a server: unmasked text frame, then the payload.
  std::string wire;
  // 0x81 is FIN plus the text opcode. Server frames are unmasked, so only the length follows: one
  // byte below 126, otherwise 126 and a 16-bit big-endian length, which covers payloads up to
  // 65535 bytes.
  wire.push_back(static_cast<char>(0x81));
  if (frame->size() < 126) {
    wire.push_back(static_cast<char>(frame->size()));
  } else {
    wire.push_back(static_cast<char>(126));
    wire.push_back(static_cast<char>((frame->size() >> 8) & 0xff));
    wire.push_back(static_cast<char>(frame->size() & 0xff));
  }
  wire += *frame;

  // Waits up to 10 s for all n clients. Returns nullopt if any client is missing, so a partial
  // round stays out of the median.
  auto wait_all = [&](Clock::time_point t0) -> std::optional<double> {
    const auto deadline = t0 + std::chrono::seconds(10);
    while (received < n && Clock::now() < deadline)
      cioc.run_one_for(std::chrono::milliseconds(100));
    if (received < n) return std::nullopt;
    return std::chrono::duration<double, std::milli>(last - t0).count();
  };
  std::vector<double> base_ms, hub_ms;
  for (int r = 0; r < rounds; ++r) {
    received = 0;
    auto t0 = Clock::now();
    // The baseline writes run on the server thread. MSG_NOSIGNAL keeps a closed peer from raising
    // SIGPIPE, and MSG_DONTWAIT keeps a full socket buffer from blocking the loop.
    net::post(sioc, [&] {
      for (int fd : raw) (void)::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    });
    if (auto t = wait_all(t0)) base_ms.push_back(*t);
    received = 0;
    t0 = Clock::now();
    // Called from this thread. The time runs from this call to the last client's arrival.
    parts.hub.to_guild("bench", "TYPING_START", payload);
    if (auto t = wait_all(t0)) hub_ms.push_back(*t);
    // Drains stray frames between rounds, before received is reset.
    cioc.run_for(std::chrono::milliseconds(10));
  }
  if (!base_ms.empty() && !hub_ms.empty()) {
    // Compares medians: a baseline of 4 ms and a hub time of 5 ms give a ratio of 1.25, which
    // meets the 1.3 goal.
    const double base = percentile(base_ms, 0.5), hub = percentile(hub_ms, 0.5);
    std::printf(
        "fan-out in process, %d sockets, %d rounds: baseline (frame bytes written straight to "
        "each socket) median %.2f ms, p95 %.2f ms; one event through the hub median %.2f ms, "
        "p95 %.2f ms; ratio %.2f (goal: at most 1.3) %s; hub under 30 ms %s\n",
        n, rounds, base, percentile(base_ms, 0.95), hub, percentile(hub_ms, 0.95), hub / base,
        hub / base <= 1.3 ? "MET" : "MISSED", hub < 30.0 ? "MET" : "MISSED");
  } else {
    std::printf("fan-out in process: rounds lost (baseline %zu, hub %zu of %d)\n", base_ms.size(),
                hub_ms.size(), rounds);
  }
  for (auto& c : clients) {
    beast::error_code ec;
    // Client sockets are closed first. The acceptor is then closed on its own thread before the
    // loop stops, and the thread is joined.
    beast::get_lowest_layer(c->ws).socket().close(ec);
  }
  net::post(sioc, [&] {
    beast::error_code ec;
    acceptor.close(ec);
    sioc.stop();
  });
  server.join();
  // The duplicates are closed last, after the server thread can no longer use them.
  for (int fd : raw) ::close(fd);
}

}  // namespace

int main() {
  // Many sockets in this process and in the service it starts (which inherits the limit).
  rlimit lim{};
  // Raises the soft limit to the hard limit. lim then holds the limit that the checks below
  // compare against; if getrlimit fails, lim stays zero and both runs are skipped.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  // Writes to a socket the peer has closed then fail with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  alarm(900);  // a hung run must not hang the caller forever
  const int fanout = env_int("TIDE_BENCH_FANOUT", 2000);
  const int idle = env_int("TIDE_BENCH_IDLE", 10000);
  const int rounds = env_int("TIDE_BENCH_ROUNDS", 30);
  // Client and service share the machine: the load says how far the numbers are from a quiet one.
  double load[3] = {0, 0, 0};
  // getloadavg returns the number of samples it filled, or -1 on failure.
  if (getloadavg(load, 3) > 0)
    std::printf(
        "machine: %u cores, load average %.2f (clients and service run on the same cores)\n",
        std::thread::hardware_concurrency(), load[0]);
  try {
    if (fanout > 1) {
      // In process, each of n connections holds a client socket, a server socket and a duplicate
      // of the server socket, plus 200 spare descriptors: 2000 connections need 6200.
      const auto need = static_cast<rlim_t>(fanout) * 3 + 200;
      if (lim.rlim_cur < need)
        std::printf("fan-out in process: only %llu descriptors allowed, need %llu; skipped\n",
                    static_cast<unsigned long long>(lim.rlim_cur),
                    static_cast<unsigned long long>(need));
      else
        bench_hub_against_baseline(fanout, rounds);
      // Runs whatever the limit, since the server side of that run lives in the child process.
      bench_fanout_and_signalling(fanout, rounds);
    }
    if (idle > 0) {
      // Only the client sockets live in this process; the service, which inherited the limit,
      // holds the other ends.
      const auto need = static_cast<rlim_t>(idle) + 200;
      if (lim.rlim_cur < need) {
        std::printf("idle: only %llu descriptors allowed, need %llu; skipped\n",
                    static_cast<unsigned long long>(lim.rlim_cur),
                    static_cast<unsigned long long>(need));
      } else {
        bench_idle(idle);
      }
    }
  } catch (const std::exception& e) {
    // Any exception lands here, including those thrown inside handlers during run_one, and the run
    // exits with status 1.
    std::fprintf(stderr, "tide_service_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
