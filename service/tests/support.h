/*
 * Gives each test a real Service on a loopback port, with small clients that talk to it over real
 * sockets. ServiceFixture starts the service and creates accounts through the public HTTP API, so
 * later calls carry genuine tokens. `call` opens one connection per request on its own io_context
 * and blocks until the reply arrives or kWait runs out. WsClient keeps one connection and its own
 * io_context, and runs that context only inside its methods, so the client side needs no threads.
 * Reply's JSON helpers give back empty values instead of throwing when a body is malformed or is
 * not an object.
 */
#pragma once
// Test helpers: an in-process service on an ephemeral port with an in-memory database, and small
// HTTP and WebSocket clients whose every wait has a generous deadline.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "service.h"
#include "tide/json.h"

namespace tide::svc::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using boost::json::object;
using boost::json::value;

// Caps each connect, whole HTTP exchange and WebSocket wait, so a hung service fails the test
// instead of blocking it.
constexpr auto kWait = std::chrono::seconds(20);

// Keeps only the latest code sent to each address, so a test can read back a code the service
// mailed.
class RecordingMailer final : public Mailer {
 public:
  // The mutex lets the service call this while the test calls code_for from another thread.
  void send_code(const std::string& email, const std::string&, const std::string& code) override {
    std::lock_guard l(m_);
    codes_[email] = code;
  }
  std::string code_for(const std::string& email) {
    std::lock_guard l(m_);
    // operator[] inserts an entry for an unknown address, so the result is then an empty string,
    // never an error.
    return codes_[email];
  }

 private:
  std::mutex m_;
  std::map<std::string, std::string> codes_;
};

// Port 0 lets the OS pick a free port, which start() reads back. The in-memory database and the
// lowest hash cost keep each test isolated and registration fast. No speech_key is set here.
inline Settings test_settings() {
  Settings s;
  s.listen_host = "127.0.0.1";
  s.listen_port = 0;
  s.db_path = ":memory:";
  s.threads = 2;
  s.hash_cost = crypto::HashCost::min;
  s.pow_difficulty = 4;
  s.quiet = true;
  s.signin_secret = "test-signin-secret";
  s.turn_secret = "test-turn-secret";
  return s;
}

// status stays 0 when no complete answer arrived, so that case fails every status check.
struct Reply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
  // A body that does not parse yields a null value, not an exception.
  value json() const {
    auto v = tide::json::parse(body);
    return v ? *v : value();
  }
  // Gives an empty string when the body is not an object, or the key is missing or not a string.
  std::string str(std::string_view key) const {
    auto v = json();
    if (!v.is_object()) return {};
    auto* f = v.as_object().if_contains(key);
    return f && f->is_string() ? std::string(f->as_string()) : std::string();
  }
};

// One request per connection; `raw` sends the bytes as they are.
inline Reply call(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::optional<std::string>& body = std::nullopt,
                  const std::map<std::string, std::string>& headers = {}) {
  // A fresh io_context for each call means nothing is left over between requests.
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  Reply out;
  bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
  req.set(bhttp::field::host, "127.0.0.1");
  for (const auto& [k, v] : headers) req.set(k, v);
  if (body) {
    // The JSON default applies only when there is a body and no "Content-Type" key. The check
    // matches the key exactly, so a header spelled in another case is sent as well and gets no
    // default.
    if (!headers.count("Content-Type")) req.set(bhttp::field::content_type, "application/json");
    req.body() = *body;
  }
  // Sets Content-Length from the body, or leaves the body empty when there is none.
  req.prepare_payload();
  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::string_body> res;
  // Raises the parser's body cap to 64 MiB so large replies parse in full.
  res.body_limit(64 * 1024 * 1024);
  bool done = false;
  stream.expires_after(kWait);
  stream.async_connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
        if (ec) return;
        stream.socket().set_option(tcp::no_delay(true));
        // A refused upload may be cut short by the service; its answer still counts.
        bhttp::async_write(stream, req, [&](beast::error_code, std::size_t) {
          bhttp::async_read(stream, buf, res,
                            [&](beast::error_code ec3, std::size_t) { done = !ec3; });
        });
      });
  // One deadline covers connect, write and read. If the read did not finish cleanly, `out` keeps
  // status 0.
  ioc.run_for(kWait);
  if (!done) return out;
  out.status = static_cast<int>(res.get().result_int());
  out.body = res.get().body();
  // Header names go into a map, so when a name repeats only its last value is kept.
  for (const auto& f : res.get())
    out.headers[std::string(f.name_string())] = std::string(f.value());
  return out;
}

inline Reply call_json(std::uint16_t port, const std::string& method, const std::string& target,
                       const value& body, const std::string& token = {},
                       std::map<std::string, std::string> headers = {}) {
  // A given token replaces any Authorization entry already in `headers`.
  if (!token.empty()) headers["Authorization"] = "Bearer " + token;
  return call(port, method, target, boost::json::serialize(body), headers);
}

inline Reply get(std::uint16_t port, const std::string& target, const std::string& token = {}) {
  std::map<std::string, std::string> h;
  if (!token.empty()) h["Authorization"] = "Bearer " + token;
  return call(port, "GET", target, std::nullopt, h);
}

class WsClient {
 public:
  // `from`: a loopback source address (127.0.0.2, ...) to look like another client machine.
  explicit WsClient(std::uint16_t port, const std::string& from = {}) : ws_(ioc_) {
    bool ok = false;
    auto& lowest = beast::get_lowest_layer(ws_);
    if (!from.empty()) {
      lowest.socket().open(tcp::v4());
      lowest.socket().bind(tcp::endpoint(net::ip::make_address(from), 0));
    }
    lowest.expires_after(kWait);
    lowest.async_connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
          if (ec) return;
          lowest.socket().set_option(tcp::no_delay(true));
          // Clears the connect deadline, so it cannot cut off later reads on this long-lived
          // connection.
          lowest.expires_never();
          ws_.async_handshake("127.0.0.1", "/gateway", [&](beast::error_code ec2) { ok = !ec2; });
        });
    ioc_.run_for(kWait);
    // run_for leaves the context stopped, so it must be restarted before any later run call in
    // this object.
    ioc_.restart();
    connected_ = ok;
  }
  bool connected() const { return connected_; }

  void send_text(const std::string& text) {
    bool done = false;
    ws_.text(true);
    ws_.async_write(net::buffer(text), [&](beast::error_code, std::size_t) { done = true; });
    // Runs handlers until the write completes, or until no handler runs within kWait.
    while (!done && ioc_.run_one_for(kWait)) {
    }
    ioc_.restart();
  }
  void send(const value& v) { send_text(boost::json::serialize(v)); }
  void dispatch(std::string_view t, const value& d) { send(object{{"op", 0}, {"t", t}, {"d", d}}); }

  // Next frame, or nullopt on time-out or close (then `closed()` tells the code).
  std::optional<object> next(std::chrono::milliseconds wait = kWait) {
    // A closed connection stays closed: every later call returns nullopt at once.
    if (closed_) return std::nullopt;
    // At most one read is pending. If an earlier call timed out, its read is still running, and
    // this call waits for that same frame instead of starting a second read.
    if (!reading_) {
      reading_ = true;
      ready_ = false;
      ws_.async_read(buf_, [this](beast::error_code ec, std::size_t) {
        reading_ = false;
        ready_ = true;
        if (ec) {
          closed_ = true;
          close_code_ = ws_.reason().code;
        }
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!ready_ && std::chrono::steady_clock::now() < deadline) {
      // Runs handlers one by one until the frame arrives or the deadline passes, so a slow frame
      // is not missed between runs.
      ioc_.run_one_until(deadline);
    }
    ioc_.restart();
    if (!ready_ || closed_) return std::nullopt;
    // Resets the flag so the next call starts a new read instead of reusing this frame.
    ready_ = false;
    auto v = tide::json::parse(beast::buffers_to_string(buf_.data()));
    buf_.consume(buf_.size());
    // A frame that is not JSON or not an object comes back as {"unparsed": true}. The caller still
    // sees that a frame arrived.
    if (!v || !v->is_object()) return object{{"unparsed", true}};
    return v->as_object();
  }

  // Skips frames until a dispatch named `t` (or an error frame when `t` is "op40").
  std::optional<object> until(std::string_view t, std::chrono::milliseconds wait = kWait) {
    // One deadline is shared by all skipped frames, so a stream of unrelated frames cannot extend
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto f = next(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!f) return std::nullopt;
      if (t == "op40" && f->contains("op") && (*f)["op"] == 40) return f;
      if (f->contains("t") && (*f)["t"].is_string() && (*f)["t"].as_string() == t) return f;
    }
    return std::nullopt;
  }

  // Drains until the connection closes; the close code, or -1 when it stays open.
  int wait_closed(std::chrono::milliseconds wait = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Frames read here are thrown away; only the close matters.
    while (!closed_ && std::chrono::steady_clock::now() < deadline)
      next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now()));
    return closed_ ? close_code_ : -1;
  }
  bool closed() const { return closed_; }

  // hello, identify, READY; the READY payload.
  std::optional<object> identify(const std::string& token) {
    auto hello = next();
    // The first frame must be op 10. Anything else, or no frame, ends the handshake with nullopt.
    if (!hello || (*hello)["op"] != 10) return std::nullopt;
    send(object{{"op", 2}, {"d", object{{"token", token}}}});
    auto ready = until("READY");
    if (!ready) return std::nullopt;
    return (*ready)["d"].as_object();
  }

 private:
  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buf_;
  bool connected_ = false, reading_ = false, ready_ = false, closed_ = false;
  int close_code_ = 0;
};

// A running service with helpers for the usual set-up steps.
class ServiceFixture : public ::testing::Test {
 protected:
  // `mailer` points into the RecordingMailer now owned by the service, so it is valid only while
  // `service` lives. Calling start again replaces both, along with `port`.
  void start(Settings s = test_settings()) {
    auto m = std::make_unique<RecordingMailer>();
    mailer = m.get();
    service = std::make_unique<Service>(std::move(s), std::move(m));
    port = service->start();
  }
  void SetUp() override { start(); }
  // Tests that restart the service stop the old one themselves; this stops whichever is current.
  void TearDown() override {
    if (service) service->stop();
  }

  struct Account {
    std::string id, username, access, refresh;
  };
  // The email is built from the name, so names must be unique within one service. The tokens come
  // back empty if registration fails.
  Account register_user(const std::string& name, const std::string& password = "password1") {
    auto r = call_json(
        port, "POST", "/api/v1/auth/register",
        object{{"username", name}, {"email", name + "@example.test"}, {"password", password}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Account{r.str("user_id"), name, r.str("access_token"), r.str("refresh_token")};
  }
  std::string create_guild(const Account& owner, const std::string& name = "Server") {
    auto r = call_json(port, "POST", "/api/v1/guilds", object{{"name", name}}, owner.access);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.str("id");
  }
  // Gives the id of the first channel of `type`, or an empty string when there is none.
  std::string channel_of(const std::string& guild, const Account& who, const std::string& type) {
    auto r = get(port, "/api/v1/guilds/" + guild + "/channels", who.access);
    const auto list = r.json();
    for (const auto& c : list.as_array())
      if (c.at("type").as_string() == type) return std::string(c.at("id").as_string());
    return {};
  }
  // The owner creates an invite and `who` redeems it. ASSERT stops only this helper, so callers
  // must check for failure themselves.
  void join(const std::string& guild, const Account& owner, const Account& who) {
    auto inv =
        call_json(port, "POST", "/api/v1/guilds/" + guild + "/invites", object{}, owner.access);
    ASSERT_EQ(inv.status, 201) << inv.body;
    auto j = call_json(port, "POST", "/api/v1/invites/" + inv.str("code") + "/join", object{},
                       who.access);
    ASSERT_EQ(j.status, 200) << j.body;
  }

  std::unique_ptr<Service> service;
  RecordingMailer* mailer = nullptr;
  std::uint16_t port = 0;
};

}  // namespace tide::svc::test
