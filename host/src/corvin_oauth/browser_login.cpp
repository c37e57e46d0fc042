/*
 * Runs a one-shot browser sign-in. sign_in opens a loopback listener on a port the system picks,
 * builds a sign-in address whose redirect points back at that listener, and hands it to the
 * opener. It then polls accept until a callback arrives, the deadline passes or the generation
 * changes. Each accepted connection has its first request line read and split into words. Anything
 * other than GET /auth/callback gets a 404 and the wait goes on, while a callback ends the sign-in
 * either with a decoded token or with "no_token".
 */
#include "corvin_oauth/browser_login.h"

#include <array>
#include <thread>

#include "corvin_oauth/pages.h"
#include "local_llm/paths.h"
#include "platform/loopback_socket.h"
#include "tide/text.h"

namespace tide::corvin_oauth {
namespace {

// The deployment's sign-in site unless the environment names another one.
constexpr std::string_view kDefaultSite = "https://id.corvin-tide.example";
// decode_token refuses a decoded value longer than this many bytes, measured before trimming.
constexpr std::size_t kMaxToken = 512;
// A client that never sends CR LF cannot grow the buffer past this many bytes.
constexpr std::size_t kMaxRequestHead = 8192;

// Covers C0 (below 32), DEL and C1 (127 to 159); a token holding any of them is refused.
bool is_control(char32_t c) {
  return c < 32 || (c >= 127 && c <= 159);
}

// The first line of the browser's request (read up to 8192 bytes, stopping at the first CR LF).
std::string read_request_line(platform::LoopbackSocket& conn) {
  std::string data;
  std::array<char, 1024> buf{};
  // Each receive is sized to the room left, so the total never passes the cap: with 8000 bytes
  // held, only 192 more are asked for.
  while (data.size() < kMaxRequestHead && data.find("\r\n") == std::string::npos) {
    auto got = conn.receive(
        std::span<char>(buf.data(), std::min(buf.size(), kMaxRequestHead - data.size())));
    // A closed connection, timeout or error ends reading with whatever arrived; if no CR LF came,
    // the whole data is returned as the line.
    if (got.status != platform::LoopbackSocket::Status::ok) break;
    data.append(buf.data(), got.size);
  }
  // Invalid UTF-8 is made valid by a lossy round trip through UTF-16, so the later string work
  // sees well-formed text.
  if (!text::is_valid_utf8(data)) data = text::utf16_to_utf8(text::utf8_to_utf16(data));
  return data.substr(0, data.find("\r\n"));
}

// Runs of spaces and tabs separate words and empty words are dropped, so "GET  /x HTTP/1.1" gives
// three words.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

void answer(platform::LoopbackSocket& conn, std::string_view status, std::string_view body) {
  (void)conn.send_all(html_response(status, body));  // the browser may have gone: nothing to do
}

}  // namespace

// Trailing slashes are stripped so that appending paths that begin with '/' never yields a double
// slash.
LoginSettings system_login_settings() {
  LoginSettings s;
  s.site = local_llm::system_env("CORVIN_TIDE_SIGNIN_SITE").value_or(std::string(kDefaultSite));
  while (!s.site.empty() && s.site.back() == '/') s.site.pop_back();
  return s;
}

std::string bridge_path(std::string_view redirect) {
  return "/auth/desktop-bridge?redirect_uri=" + text::percent_encode(redirect) +
         "&app=tide-desktop";
}

std::string sign_in_url(std::string_view site, const std::optional<std::string>& provider,
                        std::string_view redirect) {
  // With a provider, the bridge path travels percent-encoded as the next parameter; without one,
  // it is appended directly to the site.
  if (provider)
    return std::string(site) + "/auth/oauth/" + *provider +
           "?next=" + text::percent_encode(bridge_path(redirect));
  return std::string(site) + bridge_path(redirect);
}

std::optional<std::string> decode_token(std::string_view raw_value) {
  auto decoded = text::percent_decode(raw_value, true);
  if (!decoded || !text::is_valid_utf8(*decoded) || decoded->size() > kMaxToken)
    return std::nullopt;
  auto trimmed = std::string(text::trim(*decoded));
  if (trimmed.empty()) return std::nullopt;
  // Checks the untrimmed decoded text one UTF-16 unit at a time; surrogate units fall outside both
  // control ranges, so characters beyond the BMP pass.
  for (char16_t c : text::utf8_to_utf16(*decoded))
    if (is_control(c)) return std::nullopt;
  return trimmed;
}

LoginOutcome BrowserLogin::sign_in(const std::optional<std::string>& provider,
                                   const UrlOpener& open) {
  // Each sign-in takes a fresh generation number; cancel, or a later sign_in, increments the
  // counter, which this loop notices after a poll sleep.
  const auto generation = generation_.fetch_add(1) + 1;
  std::string error;
  // Port 0 lets the system choose a free port, which local_port then reads back into the redirect.
  auto listener = platform::LoopbackSocket::listen(0, error);
  if (!listener.valid()) return {std::nullopt, error};
  const auto redirect =
      "http://127.0.0.1:" + std::to_string(listener.local_port()) + "/auth/callback";
  if (auto e = open(sign_in_url(settings_.site, provider, redirect)))
    return {std::nullopt, "open_failed: " + *e};

  // A nonblocking accept lets the loop wake every poll interval to check the deadline and
  // cancellation instead of waiting inside accept.
  if (auto e = listener.set_nonblocking(true)) return {std::nullopt, *e};
  const auto deadline = std::chrono::steady_clock::now() + settings_.deadline;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return {std::nullopt, "timeout"};
    platform::LoopbackSocket::Received outcome;
    auto conn = listener.accept(outcome);
    if (outcome.status == platform::LoopbackSocket::Status::would_block) {
      std::this_thread::sleep_for(settings_.poll);
      // Cancellation is checked only when no connection is waiting, so a connection that is
      // already queued is served first.
      if (generation_.load() != generation) return {std::nullopt, "cancelled"};
      continue;
    }
    // Any other accept failure ends the sign-in with the system's error text.
    if (outcome.status != platform::LoopbackSocket::Status::ok)
      return {std::nullopt, outcome.error};
    (void)conn.set_nonblocking(false);
    (void)conn.set_timeouts(5000, 5000);
    // The connection was switched back to blocking, with timeouts, just above, so this read waits
    // for data but stays bounded.
    const auto line = read_request_line(conn);
    auto words = split_words(line);
    // A line with no second word gives an empty target, which never equals the callback path.
    std::string_view target = words.size() > 1 ? words[1] : std::string_view{};
    const auto q = target.find('?');
    // The path is compared without its query: "GET /auth/callback?token=abc HTTP/1.1" passes,
    // while "GET /favicon.ico" gets a 404 and the loop keeps waiting under the same deadline.
    if (words.empty() || words[0] != "GET" || target.substr(0, q) != "/auth/callback") {
      answer(conn, "404 Not Found", "not found");
      continue;
    }
    std::string_view query =
        q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
    std::optional<std::string> token;
    // Only the first pair named token decides: "a=1&token=x%20y&token=z" gives "x y". A bare
    // "token" without '=' also stops the scan and leaves no token.
    while (!query.empty()) {
      auto amp = query.find('&');
      auto pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
      auto eq = pair.find('=');
      if (pair.substr(0, eq) != "token") continue;
      if (eq != std::string_view::npos) token = decode_token(pair.substr(eq + 1));
      break;
    }
    if (token) {
      answer(conn, "200 OK", success_page());
      return {std::move(token), {}};
    }
    // A callback without a usable token ends the whole sign-in rather than waiting for another
    // request.
    answer(conn, "400 Bad Request",
           message_page("Вход не выполнен",
                        "Сайт не передал токен. Вернитесь в Corvin Tide и попробуйте ещё раз."));
    return {std::nullopt, "no_token"};
  }
}

}  // namespace tide::corvin_oauth
