/*
 * Tests LoopbackServer, which serves embedded page files and a WebSocket bridge on 127.0.0.1. Host
 * stands in for the app side: it owns a Runtime whose main loop runs on its own thread, a
 * two-command table, and a Dispatcher that runs bridge invokes, while its permits() and
 * shell_call() decide and answer per-window shell operations. The fixture starts the server with
 * the secret "s3cret" and port 0, posts main-thread work into the host's runtime, and talks to it
 * through HTTP gets and PageSocket connections. The last tests call the page-marker and
 * message-parsing functions directly.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <future>
#include <thread>

#include "shell/bridge/dispatcher.h"
#include "shell/loopback/protocol.h"
#include "shell/loopback/server.h"
#include "support/app_handles.h"
#include "support/page_client.h"
#include "tide/json.h"

namespace tide::shell::loopback {
namespace {

using tide::testing::NullApp;

using testing::HttpAnswer;
using testing::PageSocket;

// Views the characters of s as bytes; the literals passed below live for the whole program, so the
// spans stay valid.
std::span<const std::byte> bytes_of(std::string_view s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

constexpr std::string_view kIndex =
    "<!doctype html><html><head><title>t</title></head><body></body></html>";
constexpr std::string_view kScript = "console.log(1)";
// A page and a script are the server's only assets.
const EmbeddedFile kAssets[] = {
    {"index.html", "text/html; charset=utf-8", bytes_of(kIndex)},
    {"assets/app-1.js", "text/javascript", bytes_of(kScript)},
};

// The bridge end of the host, with a main thread of its own and a small command table.
class Host : public BridgeHandler {
 public:
  // dispatcher_ takes references to table_, runtime_ and app_, which are declared, and so built,
  // before it.
  Host() : dispatcher_(table_, runtime_, app_) {
    // echo_main runs on the main thread; it returns its text and the caller's window label, or ""
    // when there is none, and records whether it ran on the thread started below.
    table_.add("echo_main", RunOn::main, [this](const Args& a) -> CommandBody {
      auto text = a.string("text");
      return [this, text](CallContext& ctx) {
        main_thread_seen_ = std::this_thread::get_id() == main_thread_;
        return CommandResult::ok(
            boost::json::object{{"text", text}, {"window", ctx.window_label.value_or("")}});
      };
    });
    // Sends `count` numbered pieces: JSON and bytes alternating, then closes.
    table_.add("stream", RunOn::task, [](const Args& a) -> CommandBody {
      auto ch = a.channel("onEvent");
      auto count = a.u32("count");
      return [ch, count](CallContext&) {
        // Example with count 6: pieces 0, 2 and 4 are JSON numbers, while 1, 3 and 5 are 1001,
        // 1003 and 1005 bytes of 'b', 'd' and 'f'.
        for (std::uint32_t i = 0; i < count; ++i) {
          if (i % 2 == 0)
            ch->send(boost::json::value(i));
          else {
            std::string payload(1000 + i, static_cast<char>('a' + i % 26));
            ch->send_bytes(std::as_bytes(std::span(payload.data(), payload.size())));
          }
        }
        ch->close();
        return CommandResult::ok(count);
      };
    });
    // The main thread starts last, after the table is filled; main_thread_ is set inside it before
    // run_main, so echo_main has something to compare against.
    main_ = std::thread([this] {
      main_thread_ = std::this_thread::get_id();
      runtime_.run_main();
    });
  }
  ~Host() override {
    // The main loop must be stopped before the join, or the join would wait forever.
    runtime_.stop_main(0);
    main_.join();
  }

  void invoke(BridgeCall call, Reply reply) override {
    dispatcher_.submit(std::move(call), std::move(reply));
  }
  // Answers "label op", which shows tests which window the server attributed a call to.
  void shell_call(std::string label, std::string op, boost::json::object, Reply reply) override {
    reply(CommandResult::ok(boost::json::value(label + " " + op)));
  }
  // Window main may do anything, other windows only ops starting with event:, so overlay may
  // listen for events but not hide a window.
  bool permits(std::string_view label, std::string_view op) const override {
    return label == "main" || op.starts_with("event:");
  }

  Runtime& runtime() { return runtime_; }
  bool main_thread_seen() const { return main_thread_seen_; }

 private:
  Runtime runtime_{2, 2};
  CommandTable table_;
  NullApp app_;
  Dispatcher dispatcher_;
  std::thread main_;
  std::thread::id main_thread_;
  std::atomic<bool> main_thread_seen_{false};
};

class LoopbackServerTest : public ::testing::Test {
 protected:
  // host_ is declared before server_, so it exists when the server takes a reference to it and is
  // destroyed after the server; port 0 lets the system choose, and the port is read back once
  // start() reports no error.
  void SetUp() override {
    server_ = std::make_unique<LoopbackServer>(
        ServerOptions{kAssets, "s3cret", 0}, host_,
        [this](std::function<void()> fn) { host_.runtime().post_main(std::move(fn)); });
    ASSERT_EQ(server_->start(), std::nullopt);
    port_ = server_->port();
    // Used as the Host header for requests that name no host themselves.
    host_header_ = "127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override { server_->stop(); }

  // Adds the fixture's Host header unless the caller set one, so cases can send foreign hosts.
  HttpAnswer get(const std::string& target,
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
    bool has_host = false;
    for (auto& h : headers) has_host |= h.first == "Host";
    if (!has_host) headers.emplace_back("Host", host_header_);
    return testing::http_get("127.0.0.1", port_, target, headers);
  }

  Host host_;
  std::unique_ptr<LoopbackServer> server_;
  std::uint16_t port_ = 0;
  std::string host_header_;
};

// Reads one frame and expects a text frame holding a JSON object.
json::object read_json(PageSocket& page) {
  auto frame = page.read();
  EXPECT_FALSE(frame.binary);
  return json::parse(frame.data)->as_object();
}

TEST_F(LoopbackServerTest, RefusesRequestsWithoutOurHostOrOrigin) {
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const std::string origin = "http://" + host_header_;
  // Each case pairs a request with its expected status: a key in the URL does not rescue a foreign
  // Origin, the plain page, our own origin and a localhost host are served, and paths outside the
  // assets, ../ included, are not found.
  const std::vector<Case> cases = {
      {"rebinding host", "/", {{"Host", "evil.example:" + std::to_string(port_)}}, 403},
      {"other port in host", "/", {{"Host", "127.0.0.1:1"}}, 403},
      {"foreign origin", "/", {{"Origin", "http://evil.example"}}, 403},
      {"opaque origin", "/", {{"Origin", "null"}}, 403},
      {"key and foreign origin", "/?k=s3cret", {{"Origin", "http://evil.example"}}, 403},
      // The program's files are public (the executable holding them is readable by all).
      {"plain", "/", {}, 200},
      {"our origin", "/assets/app-1.js", {{"Origin", origin}}, 200},
      {"localhost host", "/", {{"Host", "localhost:" + std::to_string(port_)}}, 200},
      {"missing asset", "/nope.js", {}, 404},
      {"escape attempt", "/../etc/passwd", {}, 404},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.target, c.headers).status, c.status) << c.name;
}

// The bridge's address holds the secret; a page is given it only on a load with a good key, and
// never in a cookie (a host's cookies go to every port of it, other local servers included).
TEST_F(LoopbackServerTest, OnlyALoadWithAKeyIsGivenTheSecretAndNeverInACookie) {
  // A page was handed the secret when its inline script assigns it to t.
  const auto given = [](const HttpAnswer& a) {
    return a.body.find("let t=\"s3cret\"") != std::string::npos;
  };
  // The label and the key come in the query; the fragment is never sent to the server.
  auto page = get("/index.html?label=overlay&k=s3cret#overlay");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_TRUE(given(page)) << page.body;
  EXPECT_EQ(page.set_cookie, "");
  // The injected script carries the label, builds the bridge path from t, keeps the secret in
  // sessionStorage, removes k from the address, and sits after <head>.
  EXPECT_NE(page.body.find("label:\"overlay\",bridge:\"/__bridge/\"+(t||\"\")"), std::string::npos);
  EXPECT_NE(page.body.find("sessionStorage.setItem(n,t)"), std::string::npos);
  EXPECT_NE(page.body.find("searchParams.delete(\"k\")"), std::string::npos);
  EXPECT_LT(page.body.find("<head>"), page.body.find("__CT_DESKTOP__"));

  // Loads without a key, or with a wrong one, get t set to null and no trace of the secret.
  for (const auto& target : {"/", "/index.html?label=overlay", "/?k=guess"}) {
    auto reload = get(target);
    EXPECT_EQ(reload.status, 200) << target;
    EXPECT_FALSE(given(reload)) << target;
    EXPECT_EQ(reload.body.find("s3cret"), std::string::npos) << target;
    EXPECT_NE(reload.body.find("let t=null"), std::string::npos) << target;
    EXPECT_EQ(reload.set_cookie, "");
  }
  // A label that could break out of the script is not echoed.
  auto hostile = get("/?label=%22%3C/script%3E");
  // The quote and </script> from the label are not echoed, and the label falls back to main.
  EXPECT_EQ(hostile.body.find("</script>\""), std::string::npos);
  EXPECT_NE(hostile.body.find("label:\"main\""), std::string::npos);

  // Assets ignore the key: the script comes back unchanged and sets no cookie.
  auto js = get("/assets/app-1.js?k=s3cret");
  EXPECT_EQ(js.body, kScript);
  EXPECT_EQ(js.content_type, "text/javascript");
  EXPECT_EQ(js.set_cookie, "");
}

TEST(LoopbackMarker, ASecretCannotEndTheScript) {
  const auto page = inject_bridge_marker("<head></head>", "main", "a\"</script><b>");
  EXPECT_EQ(page.find("</script><b>"), std::string::npos) << page;
  EXPECT_NE(page.find(R"(let t="a\"\u003c/script>\u003cb>")"), std::string::npos) << page;
}

TEST_F(LoopbackServerTest, PageKeysAdmitOnceAndHandOverTheSecret) {
  // A page key differs from the secret and admits a single load.
  const std::string key = server_->issue_page_key();
  ASSERT_NE(key, "s3cret");
  auto first = get("/index.html?label=main&k=" + key);
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("let t=\"s3cret\""), std::string::npos);
  // The key itself is not written into the page.
  EXPECT_EQ(first.body.find(key), std::string::npos);
  // Whoever learnt the key elsewhere comes too late.
  auto late = get("/index.html?label=main&k=" + key);
  EXPECT_EQ(late.body.find("s3cret"), std::string::npos);
  // A key is no secret for the bridge.
  EXPECT_THROW(PageSocket(port_, key, "main"), boost::system::system_error);
  // A fresh key that has never been used is refused by the bridge as well.
  EXPECT_THROW(PageSocket(port_, server_->issue_page_key(), "main"), boost::system::system_error);
}

TEST_F(LoopbackServerTest, ListensOnLoopbackOnly) {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket probe(io);
  // Find this machine's address towards the outside, if it has one (no packet is sent).
  boost::system::error_code ec;
  probe.open(boost::asio::ip::udp::v4(), ec);
  if (!ec) probe.connect({boost::asio::ip::make_address("192.0.2.1"), 9}, ec);
  if (ec) GTEST_SKIP() << "no non-loopback address on this machine";
  const auto outside = probe.local_endpoint().address();
  // A machine whose outward route is loopback has nothing to test, so the test is skipped.
  if (outside.is_loopback()) GTEST_SKIP() << "no non-loopback address on this machine";
  boost::asio::ip::tcp::socket s(io);
  // Failing to connect is the expected result, and it leaves ec set.
  s.connect({outside, port_}, ec);
  EXPECT_TRUE(ec) << "reachable on " << outside.to_string();
  // And on another loopback address too: the server is bound to 127.0.0.1 exactly.
  boost::asio::ip::tcp::socket s2(io);
  // ec is overwritten here, so this check stands apart from the previous one.
  s2.connect({boost::asio::ip::make_address("127.0.0.2"), port_}, ec);
  EXPECT_TRUE(ec);
}

TEST_F(LoopbackServerTest, WebSocketNeedsSecretAndOurOrigin) {
  // A wrong secret, an empty one, one a character short or long, the right secret with a foreign
  // origin, and a label containing a space all fail the handshake.
  EXPECT_THROW(PageSocket(port_, "guess", "main"), boost::system::system_error);
  EXPECT_THROW(PageSocket(port_, "", "main"), boost::system::system_error);
  EXPECT_THROW(PageSocket(port_, "s3cre", "main"), boost::system::system_error);
  EXPECT_THROW(PageSocket(port_, "s3crett", "main"), boost::system::system_error);
  EXPECT_THROW(PageSocket(port_, "s3cret", "main", std::string("http://evil.example")),
               boost::system::system_error);
  EXPECT_THROW(PageSocket(port_, "s3cret", "Bad Label"), boost::system::system_error);
  EXPECT_NO_THROW(PageSocket(port_, "s3cret", "main"));
}

TEST_F(LoopbackServerTest, InvokesMainCommandOnMainThreadWithCallerWindow) {
  PageSocket page(port_, "s3cret", "overlay");
  // The non-ASCII text checks the round trip, and the window in the answer is the socket's label,
  // overlay.
  page.send(R"({"t":"invoke","id":7,"cmd":"echo_main","args":{"text":"привет"}})");
  auto r = read_json(page);
  EXPECT_EQ(json::to_string(r),
            R"({"t":"result","id":7,"ok":true,"value":{"text":"привет","window":"overlay"}})");
  EXPECT_TRUE(host_.main_thread_seen());

  page.send(R"({"t":"invoke","id":8,"cmd":"missing","args":{}})");
  EXPECT_EQ(json::to_string(read_json(page)),
            R"({"t":"result","id":8,"ok":false,"error":"Command missing not found"})");
  // A number where echo_main reads a string is refused as invalid args.
  page.send(R"({"t":"invoke","id":9,"cmd":"echo_main","args":{"text":5}})");
  auto bad = read_json(page);
  EXPECT_FALSE(bad["ok"].as_bool());
  EXPECT_NE(std::string(bad["error"].as_string()).find("invalid args `text`"), std::string::npos);
  // Garbage gets no answer and breaks nothing.
  page.send("not json");
  // Had the garbage been answered, the next frame would not carry id 10.
  page.send(R"({"t":"invoke","id":10,"cmd":"echo_main","args":{"text":"ok"}})");
  EXPECT_EQ(read_json(page)["id"].as_int64(), 10);
}

TEST_F(LoopbackServerTest, EveryBadCallWithAReadableIdIsAnsweredWithAnError) {
  PageSocket page(port_, "s3cret", "main");
  // 5000 nested arrays, deeper than the server accepts, as the expected errors below show.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  struct Case {
    std::string message;
    std::string error_part;
  };
  // Id 12 comes after the deep value and is still read; a deep shell call, a missing command, args
  // given as an array and an unknown type each give a result with ok false and the listed error
  // text.
  const std::vector<Case> cases = {
      {R"({"t":"invoke","id":11,"cmd":"echo_main","args":{"text":)" + deep + "}}",
       "nested too deeply"},
      {R"({"args":{"a":)" + deep + R"(},"t":"invoke","cmd":"echo_main","id":12})",
       "nested too deeply"},
      {R"({"t":"shell","id":13,"op":"window:hide","args":{"x":)" + deep + "}}",
       "nested too deeply"},
      {R"({"t":"invoke","id":14,"args":{}})", "invoke without command"},
      {R"({"t":"invoke","id":15,"cmd":"echo_main","args":[1]})", "arguments are not an object"},
      {R"({"t":"other","id":16})", "unknown message type"},
  };
  for (const auto& c : cases) {
    page.send(c.message);
    auto r = read_json(page);
    EXPECT_EQ(r["t"], "result") << c.error_part;
    EXPECT_FALSE(r["ok"].as_bool()) << c.error_part;
    EXPECT_NE(std::string(r["error"].as_string()).find(c.error_part), std::string::npos)
        << r["error"];
  }
  // Answered in order, each with its own id.
  page.send(R"({"t":"invoke","id":17,"cmd":"echo_main","args":{"text":)" + deep + "}}");
  page.send(R"({"t":"invoke","id":18,"cmd":"echo_main","args":{"text":"ok"}})");
  // The deep call is refused and still answered before the good call sent after it.
  EXPECT_EQ(read_json(page)["id"].as_int64(), 17);
  EXPECT_EQ(read_json(page)["id"].as_int64(), 18);
}

TEST_F(LoopbackServerTest, ChannelMessagesAreNumberedJsonOrBinaryThenEndMark) {
  PageSocket page(port_, "s3cret", "main");
  // The __ctChannel reference 42 in args names the page's channel, so every piece comes back
  // tagged 42.
  page.send(
      R"({"t":"invoke","id":1,"cmd":"stream","args":{"count":6,"onEvent":{"__ctChannel":42}}})");
  std::uint32_t expected = 0;
  bool ended = false, answered = false;
  // JSON pieces, binary pieces, the end mark and the result can interleave, so the loop runs until
  // both the end mark and the result have arrived.
  while (!ended || !answered) {
    auto f = page.read();
    if (f.binary) {
      ASSERT_GE(f.data.size(), kBinaryHeader);
      // The first nine bytes read here are a kind byte, then the channel id and the piece number,
      // four bytes each with the low byte first. Example: channel 42 arrives as 2A 00 00 00.
      const auto* b = reinterpret_cast<const unsigned char*>(f.data.data());
      EXPECT_EQ(b[0], kBinaryChannelMessage);
      // b[4] is widened before the shift by 24 so that a byte of 128 or more does not reach int's
      // sign bit.
      const std::uint32_t ch =
          b[1] | b[2] << 8 | b[3] << 16 | static_cast<std::uint32_t>(b[4]) << 24;
      const std::uint32_t n =
          b[5] | b[6] << 8 | b[7] << 16 | static_cast<std::uint32_t>(b[8]) << 24;
      EXPECT_EQ(ch, 42u);
      // A single counter numbers the JSON and binary pieces together, so binary pieces are the odd
      // ones.
      EXPECT_EQ(n, expected);
      EXPECT_EQ(n % 2, 1u);
      EXPECT_EQ(f.data.size() - kBinaryHeader, 1000 + n);  // raw bytes, not re-encoded
      EXPECT_EQ(f.data[kBinaryHeader], static_cast<char>('a' + n % 26));
      ++expected;
      continue;
    }
    auto o = json::parse(f.data)->as_object();
    const auto t = std::string(o["t"].as_string());
    if (t == "chan") {
      EXPECT_EQ(o["ch"].as_int64(), 42);
      EXPECT_EQ(o["n"].as_int64(), expected);
      EXPECT_EQ(o["data"].as_int64(), expected);
      ++expected;
    } else if (t == "end") {
      // The end mark carries the number of pieces sent, 6.
      EXPECT_EQ(o["n"].as_int64(), 6);
      ended = true;
    } else if (t == "result") {
      EXPECT_EQ(o["value"].as_int64(), 6);
      answered = true;
    }
  }
  EXPECT_EQ(expected, 6u);

  // An onEvent object without __ctChannel is refused as invalid args.
  page.send(
      R"({"t":"invoke","id":2,"cmd":"stream","args":{"count":1,"onEvent":{"notAChannel":1}}})");
  auto bad = read_json(page);
  EXPECT_NE(std::string(bad["error"].as_string()).find("invalid args `onEvent`"),
            std::string::npos);
}

TEST_F(LoopbackServerTest, EventsReachEveryWindowAndShellCallsAreCheckedPerWindow) {
  PageSocket main(port_, "s3cret", "main");
  PageSocket overlay(port_, "s3cret", "overlay");
  // Both sessions are registered once each has had an answer.
  for (auto* p : {&main, &overlay}) {
    p->send(R"({"t":"shell","id":1,"op":"event:listen","args":{}})");
    EXPECT_TRUE(read_json(*p)["ok"].as_bool());
  }
  EXPECT_TRUE(server_->emit("tray://toggle-mute", nullptr));
  // A name with a space and ! is rejected: emit returns false and nothing is sent.
  EXPECT_FALSE(server_->emit("bad name!", nullptr));
  for (auto* p : {&main, &overlay})
    EXPECT_EQ(json::to_string(read_json(*p)),
              R"({"t":"event","event":"tray://toggle-mute","payload":null})");

  // An event emitted by a page reaches every window, its sender included.
  overlay.send(R"({"t":"emit","event":"ct-overlay-ready","payload":{"a":1}})");
  for (auto* p : {&main, &overlay})
    EXPECT_EQ(read_json(*p)["event"].as_string(), "ct-overlay-ready");

  // permits() refuses the overlay, while main is allowed and gets shell_call's answer "main
  // window:hide".
  overlay.send(R"({"t":"shell","id":2,"op":"window:hide","args":{}})");
  auto refused = read_json(overlay);
  EXPECT_FALSE(refused["ok"].as_bool());
  EXPECT_EQ(refused["error"].as_string(), "window:hide not allowed on window overlay");
  main.send(R"({"t":"shell","id":3,"op":"window:hide","args":{}})");
  EXPECT_EQ(read_json(main)["value"].as_string(), "main window:hide");
}

TEST(LoopbackProtocol, RejectsMalformedPageMessages) {
  // Empty text, a non-object, a missing or negative id, a missing command, array args, a shell
  // call without op, an emit without event and an unknown type all parse as BadMessage.
  const char* bad[] = {"",
                       "[]",
                       R"({"t":"invoke","cmd":"x"})",
                       R"({"t":"invoke","id":-1,"cmd":"x"})",
                       R"({"t":"invoke","id":1})",
                       R"({"t":"invoke","id":1,"cmd":"x","args":[1]})",
                       R"({"t":"shell","id":1})",
                       R"({"t":"emit"})",
                       R"({"t":"other","id":1})"};
  for (const char* text : bad)
    EXPECT_TRUE(std::holds_alternative<BadMessage>(parse_page_message(text))) << text;
  // The id of a call that cannot be decoded is still read when it can be, so the call is answered.
  const std::string deep = std::string(100, '{') + std::string(100, '}');
  const std::string deep_object = "{\"a\":" + std::string(99, '[') + std::string(99, ']') + "}";
  // The id is found at the top level even after a deep value or after braces inside a string
  // ("s"), and even in truncated text (8). It stays unset for a string id, for
  // 18446744073709551616 (2^64, beyond uint64), for a fraction, for an id inside a nested object,
  // and for text that is not an object.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> ids = {
      {"not json", std::nullopt},
      {R"({"t":"invoke","cmd":"x"})", std::nullopt},
      {R"({"t":"invoke","id":-1,"cmd":"x"})", std::nullopt},
      {R"({"t":"invoke","id":1})", 1},
      {R"({"t":"other","id":7})", 7},
      {R"({"t":"invoke","id":3,"args":)" + deep_object + "}", 3},
      {R"({"s":"}\"{","args":)" + deep_object + R"(,"id":4})", 4},
      {R"({"args":)" + deep_object + R"(,"id":"5"})", std::nullopt},
      {R"({"args":)" + deep_object + R"(,"id":18446744073709551616})", std::nullopt},
      {R"({"args":)" + deep_object + R"(,"id":6.5})", std::nullopt},
      {"[" + deep + "]", std::nullopt},
      {R"({"a":{"id":9,"b":)" + deep_object + "}}", std::nullopt},
      {R"({"id":8,"args":)" + deep_object, 8},
  };
  for (const auto& [text, id] : ids) {
    const auto msg = parse_page_message(text);
    ASSERT_TRUE(std::holds_alternative<BadMessage>(msg)) << text;
    EXPECT_EQ(std::get<BadMessage>(msg).id, id) << text;
  }
  // args null is accepted for an invoke.
  EXPECT_TRUE(std::holds_alternative<InvokeMessage>(
      parse_page_message(R"({"t":"invoke","id":1,"cmd":"x","args":null})")));
  // A channel reference is an object holding only __ctChannel, nonzero and within 32 bits;
  // 4294967296 is 2^32, one past the largest.
  EXPECT_EQ(channel_reference(json::parse(R"({"__ctChannel":3})").value()), 3u);
  EXPECT_EQ(channel_reference(json::parse(R"({"__ctChannel":0})").value()), std::nullopt);
  EXPECT_EQ(channel_reference(json::parse(R"({"__ctChannel":3,"x":1})").value()), std::nullopt);
  EXPECT_EQ(channel_reference(json::parse(R"({"__ctChannel":4294967296})").value()), std::nullopt);
}

}  // namespace
}  // namespace tide::shell::loopback
