/*
 * Implements a one-shot HTTP/1.1 exchange over a loopback socket. local_http_exchange connects,
 * sets timeouts, sends the head from request_head plus the body, reads until the peer closes, and
 * hands the whole byte string to parse_http_response. Parsing splits the head at the first blank
 * line, takes the status from status_code_of and decodes a chunked body with decode_chunked. The
 * request asks for Connection: close, so the close marks the end of the reply and Content-Length
 * is never consulted.
 */
#include "local_llm/http_exchange.h"

#include <array>
#include <charconv>

#include "platform/loopback_socket.h"
#include "tide/text.h"

namespace tide::local_llm {
namespace {

constexpr std::uint32_t kSendTimeoutMs = 10000;
// A reply larger than this is not a chat answer; stop reading rather than exhaust memory.
constexpr std::size_t kMaxResponse = 64u << 20;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// Leading white space is skipped and the first word (the protocol) is dropped, so "HTTP/1.1 200
// OK" yields 200. A code above 65535, or one with trailing letters such as "20x", fails the
// from_chars range and full-match checks.
std::optional<std::uint16_t> status_code_of(std::string_view line) {
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < line.size() && is_space(line[i])) ++i;
  };
  auto word = [&] {
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    return line.substr(start, i - start);
  };
  skip_space();
  word();
  skip_space();
  auto code = word();
  if (code.empty()) return std::nullopt;
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
  if (ec != std::errc() || end != code.data() + code.size()) return std::nullopt;
  return value;
}

std::optional<std::string> decode_chunked(std::string_view body) {
  std::string out;
  // Each pass reads one size line and its data. For example, "5\r\nhello\r\n0\r\n\r\n" yields
  // "hello". Text left over that has no CRLF is dropped.
  for (;;) {
    auto eol = body.find("\r\n");
    if (eol == std::string_view::npos) return out;
    auto size_line = body.substr(0, eol);
    if (auto semi = size_line.find(';'); semi != std::string_view::npos)
      size_line = size_line.substr(0, semi);
    size_line = text::trim(size_line);
    std::size_t size = 0;
    auto [end, ec] =
        std::from_chars(size_line.data(), size_line.data() + size_line.size(), size, 16);
    if (size_line.empty() || ec != std::errc() || end != size_line.data() + size_line.size())
      return std::nullopt;
    body.remove_prefix(eol + 2);
    if (size == 0) return out;
    // When no more bytes remain than the announced size, the rest is taken as a chunk cut short by
    // the close. A chunk exactly `size` long with no trailing CRLF also ends here.
    if (body.size() <= size) {
      out.append(body);
      return out;
    }
    out.append(body.substr(0, size));
    body.remove_prefix(size);
    if (body.substr(0, 2) == "\r\n") body.remove_prefix(2);
  }
}

HttpOutcome parse_http_response(std::string_view raw) {
  auto head_end = raw.find("\r\n\r\n");
  if (raw.size() < 4 || head_end == std::string_view::npos) return {std::nullopt, "bad response"};
  auto head = raw.substr(0, head_end);
  auto first_line = head.substr(0, head.find("\r\n"));
  auto status = status_code_of(first_line);
  if (!status) return {std::nullopt, "bad status"};
  auto body = raw.substr(head_end + 4);
  // The search runs on the lower-cased head, so any letter case matches, but only with exactly one
  // space after the colon.
  if (text::to_lower_ascii(head).find("transfer-encoding: chunked") != std::string::npos) {
    auto decoded = decode_chunked(body);
    if (!decoded) return {std::nullopt, "bad response"};
    return {HttpReply{*status, std::move(*decoded)}, {}};
  }
  return {HttpReply{*status, std::string(body)}, {}};
}

std::string request_head(std::uint16_t port, const HttpRequest& r) {
  std::string head;
  head.append(r.method).append(" ").append(r.path).append(" HTTP/1.1\r\nHost: 127.0.0.1:");
  head.append(std::to_string(port));
  head.append("\r\nAccept: application/json\r\nContent-Type: application/json; charset=utf-8\r\n");
  if (r.token) head.append("X-Corvin-Token: ").append(*r.token).append("\r\n");
  head.append("Content-Length: ").append(std::to_string(r.body ? r.body->size() : 0));
  head.append("\r\nConnection: close\r\n\r\n");
  return head;
}

HttpOutcome local_http_exchange(std::uint16_t port, const HttpRequest& request) {
  std::string error;
  auto sock = platform::LoopbackSocket::connect(port, error);
  if (!sock.valid()) return {std::nullopt, error};
  // The receive limit is given in seconds and converted to milliseconds; the send limit is fixed
  // at ten seconds.
  if (auto e = sock.set_timeouts(request.recv_timeout_s * 1000, kSendTimeoutMs))
    return {std::nullopt, *e};
  std::string out = request_head(port, request);
  if (request.body) out.append(*request.body);
  if (auto e = sock.send_all(out)) return {std::nullopt, *e};
  std::string raw;
  std::array<char, 16384> buf{};
  for (;;) {
    auto got = sock.receive(buf);
    if (got.status == platform::LoopbackSocket::Status::closed) break;
    if (got.status != platform::LoopbackSocket::Status::ok) return {std::nullopt, got.error};
    raw.append(buf.data(), got.size);
    // The size check runs after each append, so up to one 16 KiB buffer past the limit may be held
    // before giving up.
    if (raw.size() > kMaxResponse) return {std::nullopt, "bad response"};
  }
  return parse_http_response(raw);
}

}  // namespace tide::local_llm
