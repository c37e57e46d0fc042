// The Windows loopback sockets and the sign-in listener on them (run under Wine).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>

#include "corvin_oauth/browser_login.h"
#include "local_llm/http_exchange.h"
#include "platform/loopback_socket.h"

namespace tide::platform {
namespace {

using namespace std::chrono_literals;

TEST(LoopbackSocketWin32, ExchangesTimesOutAndPollsWithoutBlocking) {
  std::string error;
  // Port 0 lets the system choose a free port; local_port reports it, and the rest of the test
  // connects through `port`.
  auto listener = LoopbackSocket::listen(0, error);
  ASSERT_TRUE(listener.valid()) << error;
  const auto port = listener.local_port();
  ASSERT_NE(port, 0);
  // Held exclusively: a second listener on the same port fails.
  std::string second_error;
  EXPECT_FALSE(LoopbackSocket::listen(port, second_error).valid());
  EXPECT_FALSE(second_error.empty());

  // The setters and send_all return an error only when they fail, so a false result means the call
  // worked.
  ASSERT_FALSE(listener.set_nonblocking(true));
  LoopbackSocket::Received r;
  // With no client yet, a non-blocking accept returns an invalid socket at once and marks r as
  // would_block instead of waiting.
  EXPECT_FALSE(listener.accept(r).valid());
  EXPECT_EQ(r.status, LoopbackSocket::Status::would_block);

  auto client = LoopbackSocket::connect(port, error);
  ASSERT_TRUE(client.valid()) << error;
  LoopbackSocket conn;
  // The connection may not be queued when connect returns, so accept is polled up to 200 times, 10
  // ms apart, for about two seconds.
  for (int i = 0; i < 200 && !conn.valid(); ++i) {
    conn = listener.accept(r);
    if (!conn.valid()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(conn.valid());
  ASSERT_FALSE(conn.set_nonblocking(false));  // accepted sockets inherit non-blocking mode here
  ASSERT_FALSE(conn.set_timeouts(200, 1000));
  std::array<char, 16> buf{};
  // Nothing has been sent yet, so the read ends through the timeout as failed with error text
  // rather than hanging.
  auto timed_out = conn.receive(buf);
  EXPECT_EQ(timed_out.status, LoopbackSocket::Status::failed);
  EXPECT_FALSE(timed_out.error.empty());

  ASSERT_FALSE(client.send_all("ping"));
  auto got = conn.receive(buf);
  ASSERT_EQ(got.status, LoopbackSocket::Status::ok);
  EXPECT_EQ(std::string(buf.data(), got.size), "ping");
  client.close();
  // After the peer closes, a read reports closed, which is kept apart from failed.
  EXPECT_EQ(conn.receive(buf).status, LoopbackSocket::Status::closed);
}

TEST(LoopbackSocketWin32, SignInListenerTakesTheCallbackAndCancels) {
  corvin_oauth::BrowserLogin login({"https://site.test", 60000ms, 100ms});
  std::promise<std::string> opened;
  auto url_future = opened.get_future();
  auto outcome = std::async(std::launch::async, [&] {
    // The open callback hands the sign-in URL to the test through the promise instead of starting
    // a browser.
    return login.sign_in(std::nullopt, [&](std::string_view u) -> std::optional<std::string> {
      opened.set_value(std::string(u));
      return std::nullopt;
    });
  });
  ASSERT_EQ(url_future.wait_for(30s), std::future_status::ready);
  const auto url = url_future.get();
  const auto at = url.find("127.0.0.1%3A");
  ASSERT_NE(at, std::string::npos) << url;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(at + 12)));

  // A request for another path gets 404 and leaves the sign-in waiting; only the callback path
  // below ends it.
  auto favicon =
      local_llm::local_http_exchange(port, {"GET", "/favicon.ico", std::nullopt, 10, std::nullopt});
  ASSERT_TRUE(favicon.ok()) << favicon.error;
  EXPECT_EQ(favicon.reply->status, 404);
  auto done = local_llm::local_http_exchange(
      port, {"GET", "/auth/callback?token=a%2Bb", std::nullopt, 10, std::nullopt});
  ASSERT_TRUE(done.ok()) << done.error;
  EXPECT_EQ(done.reply->status, 200);
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  // The token arrives percent-decoded: "a%2Bb" becomes "a+b".
  EXPECT_EQ(outcome.get().token, "a+b");

  std::promise<void> waiting;
  auto waiting_future = waiting.get_future();
  auto cancelled = std::async(std::launch::async, [&] {
    return login.sign_in(std::nullopt, [&](std::string_view) {
      waiting.set_value();
      return std::optional<std::string>();
    });
  });
  ASSERT_EQ(waiting_future.wait_for(30s), std::future_status::ready);
  // The promise guarantees sign_in is already waiting, so cancel ends that wait and the result
  // carries the error "cancelled".
  login.cancel();
  ASSERT_EQ(cancelled.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(cancelled.get().error, "cancelled");
}

}  // namespace
}  // namespace tide::platform
