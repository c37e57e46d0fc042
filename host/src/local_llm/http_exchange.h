#pragma once
// The minimal HTTP/1.1 client with which the host talks to its bridge and to local model servers:
// one request per loopback connection, read until the peer closes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tide::local_llm {

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
};

// Either a reply or the error text ("bad response", "bad status" or the system's text).
struct HttpOutcome {
  std::optional<HttpReply> reply;
  std::string error;

  bool ok() const { return reply.has_value(); }
};

// Splits a complete response (everything up to the peer's close) into status and body, decoding a
// chunked body.
HttpOutcome parse_http_response(std::string_view raw);

// Decodes a chunked body: hexadecimal size lines (extensions after ';' ignored) up to size 0. Data
// cut short yields what arrived; a size line that is not hexadecimal yields nullopt.
std::optional<std::string> decode_chunked(std::string_view body);

// The status code of a status line: its second white-space-separated word as a 16-bit number.
std::optional<std::uint16_t> status_code_of(std::string_view status_line);

struct HttpRequest {
  std::string_view method;
  std::string_view path;
  std::optional<std::string_view> body;
  std::uint32_t recv_timeout_s = 3;
  std::optional<std::string_view> token;
};

// The exact request head the bridge and model servers are sent.
std::string request_head(std::uint16_t port, const HttpRequest& request);

HttpOutcome local_http_exchange(std::uint16_t port, const HttpRequest& request);

}  // namespace tide::local_llm
