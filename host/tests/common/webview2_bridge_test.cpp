// The Windows front end's bridge against a simulated web view: the page's messages as postMessage
// carries them, answers and channel messages as the page would receive them, and the windows'
// grants as the built-in configuration sets them.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "../support/app_handles.h"
#include "../support/wait.h"
#include "app/config.h"
#include "shell/ops/shell_ops.h"
#include "shell/sim/window_system_sim.h"
#include "shell/webview2/bridge_host.h"
#include "shell/webview2/page_bridge.h"
#include "shell/webview2/policy.h"
#include "tide/base64.h"
#include "tide/json.h"

namespace tide::shell::webview2 {
namespace {

using tide::testing::NullApp;

// What one page has been posted, parsed as the page parses it.
class FakePage final : public PagePort {
 public:
  // Records every message and always reports success, so the bridge never sees a failed post. The
  // mutex is needed because answers and channel messages arrive from the runtime's threads while
  // the test thread reads.
  bool post(std::string message) override {
    std::lock_guard lock(mu_);
    messages_.push_back(std::move(message));
    return true;
  }
  // Blocks until at least count messages have arrived, then parses all of them. Callers therefore
  // index from the first message ever posted, not from those that are new since the last call. A
  // wait that times out is recorded as a failure but still returns whatever arrived.
  std::vector<boost::json::object> wait_for(std::size_t count) {
    EXPECT_TRUE(testing::wait_until([&] {
      std::lock_guard lock(mu_);
      return messages_.size() >= count;
    }));
    std::lock_guard lock(mu_);
    std::vector<boost::json::object> out;
    for (const auto& m : messages_) out.push_back(json::parse(m)->as_object());
    return out;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return messages_.size();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> messages_;
};

class WebView2BridgeTest : public ::testing::Test {
 protected:
  // Sets up two simulated windows, two commands, the shell operations over the simulated windows
  // and one bridge per window. All of these share one host and one page set. The main loop is
  // started before the bridges are made, so commands that run on the main thread have a loop to
  // run on.
  WebView2BridgeTest() {
    windows_.windows["main"];
    windows_.windows["overlay"];
    // whoami answers with the label the host attached to the call, not any label in the page's
    // args. "none" marks a call that has no window.
    table_.add_simple("whoami", RunOn::main, [](CallContext& ctx) {
      return CommandResult::ok(boost::json::value(ctx.window_label.value_or("none")));
    });
    // Sends a run of JSON and byte messages from another thread, then answers.
    table_.add("stream", RunOn::task, [](const Args& a) -> CommandBody {
      // The channel and the count are read while the arguments are at hand. The returned body
      // captures them by value because it runs later, on a task thread.
      auto ch = a.channel("onEvent");
      const auto count = a.u32("count");
      return [ch, count](CallContext&) {
        for (std::uint32_t i = 0; i < count; ++i) {
          // Even indices go out as JSON and odd ones as two bytes. With count 6 that is 0, 2 and 4
          // as values, and 1, 3 and 5 as bytes.
          if (i % 2 == 0) {
            ch->send(boost::json::value(i));
          } else {
            const std::byte b[] = {std::byte(i), std::byte(0xff)};
            ch->send_bytes(b);
          }
        }
        ch->close();
        return CommandResult::ok();
      };
    });
    ShellOpsDeps deps{.windows = windows_};
    register_shell_ops(ops_, deps);
    main_ = std::thread([this] { runtime_.run_main(); });
    for (const char* label : {"main", "overlay"}) {
      auto page = std::make_shared<FakePage>();
      pages_.add(label, page);
      fake_[label] = page;
      bridges_.emplace(label, PageBridge(label, page, host_, pages_));
    }
  }
  // Stops the main loop first, then joins the thread that runs it.
  ~WebView2BridgeTest() override {
    runtime_.stop_main(0);
    main_.join();
  }
  // The default source is our page's own address, so only tests that pass a different source
  // exercise the origin check.
  void send(const std::string& label, std::string_view text,
            std::string_view source = "https://app.corvin-tide.invalid/index.html") {
    bridges_.at(label).on_message(source, text);
  }

  Runtime runtime_{2, 2};
  NullApp app_;
  sim::SimWindows windows_;
  CommandTable table_;
  ShellOpTable ops_;
  // Every shell operation is checked against app::window_may_use, using the label of the web view
  // the message came in on.
  BridgeHost host_{table_, runtime_, app_, ops_, [](std::string_view label, std::string_view op) {
                     return app::window_may_use(label, op);
                   }};
  PageSet pages_;
  std::map<std::string, std::shared_ptr<FakePage>> fake_;
  std::map<std::string, PageBridge> bridges_;
  std::thread main_;
};

TEST_F(WebView2BridgeTest, CallsCarryTheLabelOfTheirWebViewNotOfThePage) {
  // The args claim "main", yet the answer says "overlay": the label comes from the bridge the
  // message arrived on.
  send("overlay", R"({"t":"invoke","id":7,"cmd":"whoami","args":{"label":"main"}})");
  const auto got = fake_["overlay"]->wait_for(1);
  EXPECT_EQ(json::to_string(got[0]), R"({"t":"result","id":7,"ok":true,"value":"overlay"})");
  EXPECT_EQ(fake_["main"]->count(), 0u);
}

TEST_F(WebView2BridgeTest, ChannelMessagesArriveNumberedInOrderWithBytesIntact) {
  send("main",
       R"({"t":"invoke","id":1,"cmd":"stream","args":{"onEvent":{"__ctChannel":4},"count":6}})");
  const auto got = fake_["main"]->wait_for(8);  // six messages, the end mark, the answer
  std::uint32_t expected = 0;
  // The answer is skipped wherever it falls among the messages. Every other message must carry
  // channel id 4 from the args. The data messages must come numbered 0 to 5 with no gaps, whatever
  // their kind.
  for (const auto& m : got) {
    const auto t = json::get_string(m, "t").value_or("");
    if (t == "result") continue;
    EXPECT_EQ(json::get_int(m, "ch"), 4);
    if (t == "end") {
      // The end mark's n is the number of messages sent before it, here 6.
      EXPECT_EQ(json::get_int(m, "n"), 6);
      continue;
    }
    EXPECT_EQ(json::get_int(m, "n"), expected);
    if (expected % 2 == 0) {
      EXPECT_EQ(t, "chan");
      EXPECT_EQ(json::get_int(m, "data"), expected);
    } else {
      ASSERT_EQ(t, "bin");
      // Bytes travel base64-encoded in the b64 field. For expected 3 they must decode to 0x03,
      // 0xff.
      auto bytes = base64::decode(json::get_string(m, "b64").value_or(""));
      ASSERT_TRUE(bytes);
      EXPECT_EQ(*bytes, (std::vector<std::byte>{std::byte(expected), std::byte(0xff)}));
    }
    ++expected;
  }
  EXPECT_EQ(expected, 6u);
}

TEST_F(WebView2BridgeTest, ShellOperationsFollowEachWindowsGrants) {
  // The overlay may talk events and nothing else of the shell; the main window may hide itself.
  send("overlay", R"({"t":"shell","id":2,"op":"window:hide","args":{}})");
  // A refusal is still answered, with ok false and an error that says the operation is not
  // allowed.
  auto refused = fake_["overlay"]->wait_for(1);
  EXPECT_EQ(refused[0].at("ok"), false);
  EXPECT_NE(json::get_string(refused[0], "error").value_or("").find("not allowed"),
            std::string::npos);

  send("main", R"({"t":"shell","id":3,"op":"window:hide","args":{}})");
  auto served = fake_["main"]->wait_for(1);
  EXPECT_EQ(served[0].at("ok"), true);
  // The window may change after the answer is posted, so its state is polled rather than read
  // once.
  ASSERT_TRUE(testing::wait_until([&] { return !windows_.windows["main"].visible; }));
  EXPECT_TRUE(windows_.windows["overlay"].visible);
}

TEST_F(WebView2BridgeTest, AnEmittedEventReachesEveryWindow) {
  // An emit from one window is sent to every window, its sender included, with the same event and
  // payload.
  send("overlay", R"({"t":"emit","event":"ct-overlay-hello","payload":{}})");
  for (const char* label : {"main", "overlay"}) {
    auto got = fake_[label]->wait_for(1);
    EXPECT_EQ(json::to_string(got[0]), R"({"t":"event","event":"ct-overlay-hello","payload":{}})")
        << label;
  }
}

TEST_F(WebView2BridgeTest, MessagesFromDocumentsThatAreNotOursGetNoAnswer) {
  // The rejected sources include a host that only begins with ours, our host over plain http, and
  // about:blank.
  for (const char* source :
       {"https://evil.example/", "https://app.corvin-tide.invalid.evil.example/",
        "http://app.corvin-tide.invalid/index.html", "about:blank"}) {
    send("main", R"({"t":"invoke","id":9,"cmd":"whoami","args":{}})", source);
    send("main", R"({"t":"emit","event":"ct-x","payload":null})", source);
  }
  // A call from our page afterwards is the first thing anybody hears.
  send("main", R"({"t":"invoke","id":10,"cmd":"whoami","args":{}})");
  auto got = fake_["main"]->wait_for(1);
  EXPECT_EQ(json::get_int(got[0], "id"), 10);
  EXPECT_EQ(fake_["main"]->count(), 1u);
  EXPECT_EQ(fake_["overlay"]->count(), 0u);
}

TEST_F(WebView2BridgeTest, ABrokenCallWithAnIdIsAnsweredWithAnError) {
  // cmd is a number, not a name. The id is still read back, so the page can match the error to its
  // call.
  send("main", R"({"t":"invoke","id":5,"cmd":42})");
  auto got = fake_["main"]->wait_for(1);
  EXPECT_EQ(got[0].at("ok"), false);
  EXPECT_EQ(json::get_int(got[0], "id"), 5);
}

}  // namespace
}  // namespace tide::shell::webview2
