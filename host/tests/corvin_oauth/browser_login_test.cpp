// Browser sign-in: the one-shot listener driven the way a browser would, token decoding, cancel.
#include "corvin_oauth/browser_login.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <future>
#include <iomanip>
#include <sstream>
#include <thread>

#include "corvin_oauth/pages.h"
#include "platform/loopback_socket.h"

namespace tide::corvin_oauth {
namespace {

using namespace std::chrono_literals;

// What a browser gets back for one request line sent to the listener.
std::string browse(std::uint16_t port, std::string_view request_line) {
  std::string error;
  auto s = platform::LoopbackSocket::connect(port, error);
  EXPECT_TRUE(s.valid()) << error;
  (void)s.set_timeouts(10000, 10000);
  EXPECT_FALSE(
      s.send_all(std::string(request_line) + "\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n"));
  std::string reply;
  std::array<char, 4096> buf{};
  // Reads until the listener closes the connection, or a receive times out or fails. The reply is
  // what arrived before that.
  for (;;) {
    auto got = s.receive(buf);
    if (got.status != platform::LoopbackSocket::Status::ok) break;
    reply.append(buf.data(), got.size);
  }
  return reply;
}

std::uint16_t port_of(std::string_view url) {
  // The redirect address sits percent-encoded in the URL (twice with a provider):
  // ...127.0.0.1%3A<port>%2Fauth... or ...127.0.0.1%253A<port>%252Fauth...
  for (std::string_view mark : {"127.0.0.1%253A", "127.0.0.1%3A"}) {
    auto at = url.find(mark);
    if (at != std::string_view::npos)
      return static_cast<std::uint16_t>(std::stoi(std::string(url.substr(at + mark.size()))));
  }
  ADD_FAILURE() << "no redirect address in " << url;
  return 0;
}

// A sign-in running on its own thread, with the URL the browser was asked to open.
struct Pending {
  // The opener callback fulfils opened with the URL and reports success. The constructor therefore
  // returns only once sign_in has built its listener address and asked for it to be opened.
  std::promise<std::string> opened;
  std::future<LoginOutcome> outcome;
  std::string url;

  Pending(BrowserLogin& login, std::optional<std::string> provider) {
    auto opened_future = opened.get_future();
    // sign_in blocks until a callback, a cancel or the deadline, so it runs on its own thread. The
    // lambda captures this, so a Pending must stay where it was built.
    outcome = std::async(std::launch::async, [this, &login, provider] {
      return login.sign_in(provider, [this](std::string_view u) -> std::optional<std::string> {
        opened.set_value(std::string(u));
        return std::nullopt;
      });
    });
    // A 30-second ceiling keeps a broken sign-in from hanging the test.
    EXPECT_EQ(opened_future.wait_for(30s), std::future_status::ready);
    url = opened_future.get();
  }
  LoginOutcome result() {
    EXPECT_EQ(outcome.wait_for(30s), std::future_status::ready);
    return outcome.get();
  }
};

// The 180-second deadline is far longer than any test here. Each wait therefore ends by a
// callback, a cancel, or the short deadline that the timeout test sets itself.
LoginSettings settings() {
  return {"https://site.test", 180000ms, 100ms};
}

TEST(BrowserSignIn, BuildsTheSiteAddresses) {
  const std::string redirect = "http://127.0.0.1:5555/auth/callback";
  // Without a provider, the redirect is percent-encoded once into the bridge address. With a
  // provider, the whole bridge address goes into next, so the redirect is encoded twice: ':'
  // becomes %3A, then %253A.
  EXPECT_EQ(sign_in_url("https://site.test", std::nullopt, redirect),
            "https://site.test/auth/"
            "desktop-bridge?redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Fauth%2Fcallback"
            "&app=tide-desktop");
  EXPECT_EQ(sign_in_url("https://site.test", "github", redirect),
            "https://site.test/auth/oauth/"
            "github?next=%2Fauth%2Fdesktop-bridge%3Fredirect_uri%3Dhttp%253A%252F%252F"
            "127.0.0.1%253A5555%252Fauth%252Fcallback%26app%3Dtide-desktop");
}

TEST(BrowserSignIn, DecodesTokens) {
  struct Case {
    std::string raw;
    std::optional<std::string> token;
  };
  // 512 bytes pass and 513 fail. 510 'a' plus an encoded two-byte character is 516 bytes raw but
  // 512 decoded, and it passes, so the cap applies after decoding. '+' means a space and
  // surrounding spaces are trimmed, so "+++" and "%20" leave nothing. Control characters, invalid
  // UTF-8 and broken escapes are refused.
  const Case cases[] = {
      {"abc%2Bdef", "abc+def"},
      {"abc+def", "abc def"},
      {"%20%20tok%C3%A9n+", "tokén"},
      {std::string(512, 'a'), std::string(512, 'a')},
      {std::string(513, 'a'), std::nullopt},
      {std::string(510, 'a') + "%C3%A9", std::string(510, 'a') + "é"},  // 512 bytes once decoded
      {"+++", std::nullopt},
      {"%20", std::nullopt},
      {"", std::nullopt},
      {"a%0Ab", std::nullopt},
      {"a%7Fb", std::nullopt},
      {"a%C2%85b", std::nullopt},  // U+0085, a control character
      {"a%FFb", std::nullopt},
      {"a%zzb", std::nullopt},
      {"abc%2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_token(c.raw), c.token) << c.raw;
}

TEST(BrowserSignIn, IgnoresOtherRequestsUntilTheCallbackBringsAToken) {
  BrowserLogin login(settings());
  Pending p(login, "google");
  EXPECT_EQ(p.url.rfind("https://site.test/auth/oauth/google?next=%2Fauth%2Fdesktop-bridge", 0), 0u)
      << p.url;
  const auto port = port_of(p.url);

  // Requests other than a GET on exactly /auth/callback get a 404 and leave the sign-in waiting.
  auto favicon = browse(port, "GET /favicon.ico HTTP/1.1");
  EXPECT_EQ(favicon.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << favicon;
  EXPECT_NE(favicon.find("\r\n\r\nnot found"), std::string::npos);
  auto post = browse(port, "POST /auth/callback?token=stolen HTTP/1.1");
  EXPECT_EQ(post.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  auto other_path = browse(port, "GET /auth/callbackx?token=x HTTP/1.1");
  EXPECT_EQ(other_path.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);

  // Only the token parameter counts, and the first one wins. state is ignored, and abc%2Bdef+g
  // decodes to "abc+def g".
  auto ok = browse(port, "GET /auth/callback?state=1&token=abc%2Bdef+g&token=second HTTP/1.1");
  auto r = p.result();
  ASSERT_TRUE(r.token) << r.error;
  EXPECT_EQ(*r.token, "abc+def g");
  EXPECT_EQ(ok, html_response("200 OK", success_page()));
  EXPECT_NE(ok.find("Вход выполнен"), std::string::npos);
  EXPECT_NE(ok.find("corvintide://auth/done"), std::string::npos);
  EXPECT_NE(ok.find("Cache-Control: no-store\r\n"), std::string::npos);

  // The listener is gone with the sign-in.
  std::string error;
  // Once sign_in has returned, the port no longer accepts connections.
  EXPECT_FALSE(platform::LoopbackSocket::connect(port, error).valid());
}

TEST(BrowserSignIn, ACallbackWithoutAUsableTokenEndsWithNoToken) {
  // A missing token, an empty or all-space token, no query at all and invalid UTF-8 each end the
  // sign-in with no_token and a 400 page.
  for (std::string_view query : {"?code=1", "?token=", "?token=%20%20", "", "?token=a%FF"}) {
    BrowserLogin login(settings());
    Pending p(login, std::nullopt);
    auto page = browse(port_of(p.url), "GET /auth/callback" + std::string(query) + " HTTP/1.1");
    auto r = p.result();
    EXPECT_FALSE(r.token) << query;
    EXPECT_EQ(r.error, "no_token") << query;
    EXPECT_EQ(page.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << query;
    EXPECT_NE(page.find("Вход не выполнен"), std::string::npos);
    EXPECT_NE(page.find("Сайт не передал токен. Вернитесь в Corvin Tide и попробуйте ещё раз."),
              std::string::npos);
  }
}

TEST(BrowserSignIn, CancelEndsTheWait) {
  BrowserLogin login(settings());
  Pending p(login, std::nullopt);
  // cancel comes from the test thread while sign_in waits on another thread.
  login.cancel();
  auto r = p.result();  // long before the 180-second deadline
  EXPECT_FALSE(r.token);
  EXPECT_EQ(r.error, "cancelled");
}

TEST(BrowserSignIn, ASecondSignInCancelsTheFirst) {
  BrowserLogin login(settings());
  Pending first(login, std::nullopt);
  // Starting the second sign-in cancels the first, and each has its own listener port.
  Pending second(login, std::nullopt);
  EXPECT_EQ(first.result().error, "cancelled");
  EXPECT_NE(port_of(first.url), port_of(second.url));
  browse(port_of(second.url), "GET /auth/callback?token=t2 HTTP/1.1");
  EXPECT_EQ(second.result().token, "t2");
}

TEST(BrowserSignIn, TimesOutAndReportsABrowserThatCannotOpen) {
  // A 300 ms deadline with no callback ends in a timeout.
  BrowserLogin slow({"https://site.test", 300ms, 50ms});
  Pending p(slow, std::nullopt);
  EXPECT_EQ(p.result().error, "timeout");

  BrowserLogin login(settings());
  // An error text from the opener is returned after the prefix "open_failed: ". The call runs on
  // the test thread.
  auto r = login.sign_in(
      std::nullopt, [](std::string_view) { return std::optional<std::string>("нет браузера"); });
  EXPECT_EQ(r.error, "open_failed: нет браузера");
}

// Only 127.0.0.1: the kernel's own table of listening sockets shows the address.
TEST(BrowserSignIn, ListensOnLoopbackOnly) {
  BrowserLogin login(settings());
  Pending p(login, std::nullopt);
  const auto port = port_of(p.url);
  std::ifstream tcp("/proc/net/tcp");
  if (!tcp) GTEST_SKIP() << "no /proc/net/tcp";
  std::ostringstream want;
  // The port goes in as four uppercase hex digits. For example, port 5555 is wanted as ":15B3 ".
  want << std::uppercase << std::hex << ":" << std::setw(4) << std::setfill('0') << port << " ";
  std::string line;
  std::vector<std::string> listening;
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    // local holds 8 hex digits of address, then ':' and the port. State 0A marks a listening
    // socket in this table.
    if (state == "0A" && local.size() > 8 && local.substr(8) + " " == want.str())
      listening.push_back(local);
  }
  // The sign-in is cancelled before the assertions. Otherwise a failed ASSERT would return early,
  // and the std::async future's destructor would block until the 180-second deadline.
  login.cancel();
  p.result();
  ASSERT_EQ(listening.size(), 1u);
  EXPECT_EQ(listening[0].substr(0, 8), "0100007F");
}

}  // namespace
}  // namespace tide::corvin_oauth
