/*
 * Answers chat prompts through the local bridge and falls back to an LM Studio server on loopback
 * when the bridge cannot answer. ask and ask_streaming first get a ready port from the
 * BridgeManager. ask sends one request and parses the completion. ask_streaming reads the reply
 * line by line as JSON objects that carry a delta, a final text or an error, and hands each delta
 * to the sink. Any failure becomes a reason that fall_back attaches to the fallback answer or
 * returns as the error.
 */
#include "local_llm/chat.h"

#include <algorithm>
#include <array>
#include <thread>
#include <variant>

#include "local_llm/http_exchange.h"
#include "local_llm/paths.h"
#include "platform/loopback_socket.h"
#include "tide/json.h"
#include "tide/text.h"

namespace tide::local_llm {
namespace {

// Seconds; set_timeouts receives it in milliseconds as 360000.
constexpr std::uint32_t kBridgeReadTimeoutS = 360;
constexpr std::uint32_t kFallbackAnswerTimeoutS = 240;
// 16 << 20 bytes is 16 MiB; a longer stream line ends the read with "bad response".
constexpr std::size_t kMaxLine = 16u << 20;
constexpr std::string_view kFallbackSystemPrompt =
    "Ты — Corvin, помощник в чате Corvin Tide. Отвечай кратко и по делу, на языке вопроса.";

// context is a pointer so that ask can leave the field out, while ask_streaming always sends it,
// even when it is empty.
std::string bridge_body(std::string_view prompt, const std::string_view* context, bool stream) {
  json::object body;
  body["model"] = "corvin";
  json::array messages;
  messages.push_back(json::object{{"role", "user"}, {"content", prompt}});
  body["messages"] = std::move(messages);
  if (context) body["context"] = *context;
  body["stream"] = stream;
  return json::to_string(body);
}

std::string not_found_reason(std::string_view agent_dir) {
  return "Corvin не найден в «" + std::string(agent_dir) +
         "». Укажите папку Corvin (local_agent) в Настройки → Corvin.";
}

// UTF-8 with invalid bytes replaced, as the stream's lines are read.
std::string lossy_utf8(std::string_view s) {
  // Valid text is copied as is and skips the round trip through UTF-16.
  if (text::is_valid_utf8(s)) return std::string(s);
  return text::utf16_to_utf8(text::utf8_to_utf16(s));
}

// The error carried by a non-200 reply, or "HTTP <status>" when its body holds an answer.
std::string reply_error(std::uint16_t status, std::string_view body) {
  // A body that parses as a completion has no error message of its own, so the status code stands
  // in for it.
  auto a = read_completion(body);
  if (a.text) return "HTTP " + std::to_string(status);
  return a.error;
}

// Reads a socket line by line through an 8 KiB buffer.
class LineReader {
 public:
  explicit LineReader(platform::LoopbackSocket& s) : sock_(s) {}

  // false at the end of data (a last line without line end is still returned first).
  bool next(std::string& line, std::string& error) {
    line.clear();
    for (;;) {
      // Example: with "ab\ncd" buffered, the first call returns "ab" and leaves pos_ on c. The
      // next call appends "cd", refills, and returns "cd" once the socket closes.
      if (pos_ < len_) {
        auto* start = buf_.data() + pos_;
        auto* end = buf_.data() + len_;
        auto* nl = std::find(start, end, '\n');
        line.append(start, nl);
        // The limit is checked after each append, so it applies to the whole line across refills.
        if (line.size() > kMaxLine) {
          error = "bad response";
          return false;
        }
        pos_ = static_cast<std::size_t>(nl - buf_.data());
        if (nl != end) {
          ++pos_;
          return true;
        }
      }
      // At end of data a partial line is returned once; the next call starts with a cleared line
      // and returns false.
      if (eof_) return !line.empty();
      auto got = sock_.receive(buf_);
      if (got.status == platform::LoopbackSocket::Status::closed) {
        eof_ = true;
        len_ = pos_ = 0;
        continue;
      }
      if (got.status != platform::LoopbackSocket::Status::ok) {
        error = got.error;
        return false;
      }
      pos_ = 0;
      len_ = got.size;
    }
  }

 private:
  platform::LoopbackSocket& sock_;
  std::array<char, 8192> buf_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
};

}  // namespace

// USERPROFILE is preferred to HOME; with neither set, lms_path stays empty and start_lm_studio
// returns false.
FallbackSettings system_fallback_settings() {
  FallbackSettings s;
  auto home = system_env("USERPROFILE");
  if (!home) home = system_env("HOME");
  if (home) {
#ifdef _WIN32
    s.lms_path = utf8_path(*home) / ".lmstudio" / "bin" / "lms.exe";
#else
    s.lms_path = utf8_path(*home) / ".lmstudio" / "bin" / "lms";
#endif
  }
  return s;
}

// The text is the trimmed content of the first choice's message. Failing that, the error is taken
// from an object's message or from a plain string. Anything else gives the empty-answer message.
Answer read_completion(std::string_view body) {
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  if (ec) return {std::nullopt, "ответ модели не JSON: " + ec.message()};
  if (const auto* o = v.if_object()) {
    if (const auto* choices = json::find(*o, "choices"); choices && choices->is_array()) {
      const auto& arr = choices->get_array();
      if (!arr.empty() && arr[0].is_object()) {
        if (const auto* msg = json::find(arr[0].get_object(), "message"); msg && msg->is_object()) {
          if (auto content = json::get_string(msg->get_object(), "content"))
            return {std::string(text::trim(*content)), {}};
        }
      }
    }
    if (const auto* err = json::find(*o, "error")) {
      if (err->is_object()) {
        if (auto m = json::get_string(err->get_object(), "message"))
          return {std::nullopt, std::string(*m)};
      } else if (err->is_string()) {
        return {std::nullopt, std::string(err->get_string())};
      }
    }
  }
  return {std::nullopt, "пустой ответ"};
}

// Ports are tried in order. A server counts only when GET /v1/models answers 200 with a data
// array. The first model whose lower-cased id lacks "embed" is taken, so embedding models are
// never chosen.
std::optional<FallbackServer> find_fallback_server(const FallbackSettings& settings) {
  for (auto port : settings.ports) {
    auto r = local_http_exchange(port, {"GET", "/v1/models", std::nullopt, 5, std::nullopt});
    if (!r.ok() || r.reply->status != 200) continue;
    auto v = json::parse(r.reply->body);
    if (!v || !v->is_object()) continue;
    const auto* data = json::find(v->get_object(), "data");
    if (!data || !data->is_array()) continue;
    for (const auto& item : data->get_array()) {
      if (!item.is_object()) continue;
      auto id = json::get_string(item.get_object(), "id");
      if (!id) continue;
      if (lower_utf8(*id).find("embed") != std::string::npos) continue;
      return FallbackServer{port, std::string(*id)};
    }
  }
  return std::nullopt;
}

// Only the first port is polled after the launch, and any reply counts as up; its status is not
// checked.
bool start_lm_studio(const FallbackSettings& settings, platform::BridgeProcesses& processes) {
  std::error_code ec;
  if (settings.lms_path.empty() || settings.ports.empty() ||
      !std::filesystem::is_regular_file(settings.lms_path, ec))
    return false;
  std::string error;
  auto child = processes.start({path_utf8(settings.lms_path), {"server", "start"}, {}}, error);
  if (!child) return false;
  const auto deadline = std::chrono::steady_clock::now() + settings.lms_wait;
  for (;;) {
    if (local_http_exchange(settings.ports.front(),
                            {"GET", "/v1/models", std::nullopt, 3, std::nullopt})
            .ok())
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(settings.lms_poll);
  }
}

// Maps a ready outcome to its port, unavailable to the not-found message, and an error to its text
// prefixed with the assistant's name.
std::variant<std::uint16_t, std::string> Assistant::ready_port(std::string_view agent_dir) {
  auto ready = bridges_.ensure_ready(agent_dir);
  switch (ready.kind) {
    case ReadyOutcome::Kind::ready:
      return ready.port;
    case ReadyOutcome::Kind::unavailable:
      return not_found_reason(agent_dir);
    case ReadyOutcome::Kind::error:
      break;
  }
  return "Corvin: " + ready.error;
}

// Returns the answer, or nullopt with reason set. The request is written by hand with Connection:
// close, so the end of data also ends the stream.
std::optional<std::string> Assistant::stream_from_bridge(std::uint16_t port,
                                                         std::string_view prompt,
                                                         std::string_view context,
                                                         const StreamSink& sink,
                                                         std::string& reason) {
  const auto body = bridge_body(prompt, &context, true);
  const auto token = bridges_.token();
  std::string error;
  auto sock = platform::LoopbackSocket::connect(port, error);
  if (!sock.valid()) {
    reason = error;
    return std::nullopt;
  }
  if (auto e = sock.set_timeouts(kBridgeReadTimeoutS * 1000, 10000)) {
    reason = *e;
    return std::nullopt;
  }
  std::string request =
      "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nContent-Type: application/json; charset=utf-8\r\nX-Corvin-Token: " + token +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  if (auto e = sock.send_all(request)) {
    reason = *e;
    return std::nullopt;
  }
  LineReader reader(sock);
  std::string line;
  std::uint16_t status = 0;
  // The first line is the status line, and header lines are skipped up to the first blank one.
  // With no status line, status stays 0 and is handled as a non-200 reply.
  if (reader.next(line, error)) {
    status = status_code_of(line).value_or(0);
    while (reader.next(line, error) && !text::trim(line).empty()) {
    }
  }
  if (!error.empty()) {
    reason = error;
    return std::nullopt;
  }
  if (status != 200) {
    std::string rest;
    bool first = true;
    // The rest of an error reply is joined with newlines and handed to reply_error, unless reading
    // it fails.
    while (reader.next(line, error)) {
      if (!first) rest += '\n';
      rest += line;
      first = false;
    }
    reason = error.empty() ? reply_error(status, rest) : error;
    return std::nullopt;
  }
  std::string answer;
  for (;;) {
    // When the stream ends without a final object, the joined deltas are the answer, unless they
    // are blank.
    if (!reader.next(line, error)) {
      if (!error.empty()) {
        reason = error;
        return std::nullopt;
      }
      if (text::trim(answer).empty()) {
        reason = "Corvin прервал ответ";
        return std::nullopt;
      }
      return answer;
    }
    auto v = json::parse(text::trim(lossy_utf8(line)));
    // Lines that are not JSON objects, such as blank separators, are skipped.
    if (!v || !v->is_object()) continue;
    const auto& o = v->get_object();
    if (auto d = json::get_string(o, "d")) {
      answer.append(*d);
      sink(json::object{{"kind", "delta"}, {"text", *d}});
    } else if (auto fin = json::get_string(o, "final")) {
      auto whole = std::string(text::trim(*fin));
      return whole.empty() ? answer : whole;
    } else if (auto err = json::get_string(o, "error")) {
      reason = std::string(*err);
      return std::nullopt;
    }
  }
}

// reason is both the error returned when no fallback answers and a note on a fallback answer.
// Example: reason "HTTP 500" yields the answer, a blank line, then the LM Studio note naming HTTP
// 500. LM Studio is launched at most once per call.
Answer Assistant::fall_back(std::string_view prompt, std::string_view context,
                            const std::string& reason) {
  auto server = find_fallback_server(fallback_);
  if (!server) {
    if (!start_lm_studio(fallback_, processes_)) return {std::nullopt, reason};
    server = find_fallback_server(fallback_);
    if (!server) return {std::nullopt, reason};
  }
  std::string system(kFallbackSystemPrompt);
  // Context goes into the system message after a blank line, since this request has no context
  // field.
  if (!context.empty()) system.append("\n\n").append(context);
  json::object body;
  body["model"] = server->model;
  json::array messages;
  messages.push_back(json::object{{"role", "system"}, {"content", system}});
  messages.push_back(json::object{{"role", "user"}, {"content", prompt}});
  body["messages"] = std::move(messages);
  body["stream"] = false;
  const auto text_body = json::to_string(body);
  auto r = local_http_exchange(server->port, {"POST", "/v1/chat/completions", text_body,
                                              kFallbackAnswerTimeoutS, std::nullopt});
  if (!r.ok() || r.reply->status != 200) return {std::nullopt, reason};
  auto a = read_completion(r.reply->body);
  if (!a.text || a.text->empty()) return {std::nullopt, reason};
  return {*a.text + "\n\n_(ответ LM Studio — " + reason + ")_", {}};
}

// A whitespace-only answer counts as empty. The sink is told of the fallback before it runs, and
// deltas already sent stay sent.
Answer Assistant::ask_streaming(std::string_view prompt, std::string_view context,
                                std::string_view agent_dir, const StreamSink& sink) {
  std::string reason;
  auto ready = ready_port(agent_dir);
  if (auto* port = std::get_if<std::uint16_t>(&ready)) {
    auto text = stream_from_bridge(*port, prompt, context, sink, reason);
    if (text && !text::trim(*text).empty()) return {std::move(*text), {}};
    if (text) reason = "пустой ответ";
  } else {
    reason = std::get<std::string>(ready);
  }
  sink(json::object{{"kind", "fallback"}, {"reason", reason}});
  return fall_back(prompt, context, reason);
}

// No context is sent to the bridge or to the fallback. A 200 reply that parses to empty text gives
// the empty-answer reason.
Answer Assistant::ask(std::string_view prompt, std::string_view agent_dir) {
  std::string reason;
  auto ready = ready_port(agent_dir);
  if (auto* port = std::get_if<std::uint16_t>(&ready)) {
    const auto body = bridge_body(prompt, nullptr, false);
    const auto token = bridges_.token();
    auto r = local_http_exchange(
        *port, {"POST", "/v1/chat/completions", body, kBridgeReadTimeoutS, token});
    if (!r.ok()) {
      reason = r.error;
    } else if (r.reply->status == 200) {
      auto a = read_completion(r.reply->body);
      if (a.text && !a.text->empty()) return a;
      reason = a.text ? "пустой ответ" : a.error;
    } else {
      reason = reply_error(r.reply->status, r.reply->body);
    }
  } else {
    reason = std::get<std::string>(ready);
  }
  return fall_back(prompt, std::string_view{}, reason);
}

}  // namespace tide::local_llm
