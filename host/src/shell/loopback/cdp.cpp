/*
 * Sends DevTools commands over the control pipe and routes what comes back. `call` numbers each
 * message, keeps its callback under that number and writes the JSON ended by a NUL byte. A reader
 * thread, started in the constructor, cuts the incoming stream at NUL bytes and passes each
 * message to `dispatch`. `dispatch` hands answers to their callbacks and everything else to the
 * event handler. The pending map, the id counter and writes to the pipe are all guarded by one
 * mutex, shared by calling threads and the reader.
 */
#include "shell/loopback/cdp.h"

#include "tide/json.h"

namespace tide::shell::loopback {

CdpClient::CdpClient(platform::ControlPipe& pipe, EventHandler on_event,
                     std::function<void()> on_closed)
    : pipe_(pipe), on_event_(std::move(on_event)), on_closed_(std::move(on_closed)) {
  // The reader may call the handlers at once, so it starts only after they are in place.
  reader_ = std::thread([this] { read_loop(); });
}

CdpClient::~CdpClient() {
  // The pipe is closed before the join so that the reader's blocking read can end.
  pipe_.close();
  reader_.join();
}

bool CdpClient::call(std::string_view method, boost::json::object params, Callback callback,
                     std::string_view session) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = next_id_++;
    // A call without a callback registers nothing, so its answer finds no entry and is dropped in
    // `dispatch`.
    if (callback) pending_.emplace(id, std::move(callback));
  }
  boost::json::object message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  std::string text = json::to_string(message);
  // The NUL is the message end that `split_messages` looks for on the reading side.
  text.push_back('\0');
  std::lock_guard lock(mu_);  // one writer at a time keeps messages whole
  if (pipe_.write(text)) return true;
  // A failed write removes the entry again, so that callback is never called.
  pending_.erase(id);
  return false;
}

void CdpClient::split_messages(std::string& pending, std::string_view incoming,
                               const std::function<void(std::string_view)>& message) {
  pending.append(incoming);
  std::size_t start = 0;
  for (;;) {
    const auto nul = pending.find('\0', start);
    if (nul == std::string::npos) break;
    message(std::string_view(pending).substr(start, nul - start));
    start = nul + 1;
  }
  // Only whole messages are consumed: with "a\0b" pending, "a" is delivered and "b" waits for the
  // next chunk.
  pending.erase(0, start);
}

void CdpClient::read_loop() {
  std::string pending;
  while (auto chunk = pipe_.read_some()) {
    split_messages(pending, *chunk, [this](std::string_view m) { dispatch(m); });
  }
  {
    std::lock_guard lock(mu_);
    // No answer can arrive any more, so the waiting callbacks are dropped without being called.
    pending_.clear();
  }
  if (on_closed_) on_closed_();
}

void CdpClient::dispatch(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return;
  const auto& o = v->get_object();
  // Answers carry the id of their call; events have none.
  if (const auto* id = o.if_contains("id"); id && (id->is_uint64() || id->is_int64())) {
    const auto key =
        id->is_uint64() ? id->get_uint64() : static_cast<std::uint64_t>(id->get_int64());
    // The callback runs after the lock is released, so it may itself send another call without
    // deadlocking.
    Callback cb;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(key);
      if (it == pending_.end()) return;
      cb = std::move(it->second);
      pending_.erase(it);
    }
    if (const auto* r = o.if_contains("result"); r && r->is_object()) {
      cb(&r->get_object(), {});
    } else {
      std::string error = "browser error";
      if (const auto* e = o.if_contains("error"); e && e->is_object())
        if (auto m = json::get_string(e->get_object(), "message")) error = std::string(*m);
      cb(nullptr, error);
    }
    return;
  }
  const auto method = json::get_string(o, "method");
  const auto* params = o.if_contains("params");
  if (method && params && params->is_object() && on_event_)
    on_event_(std::string(*method), params->get_object());
}

}  // namespace tide::shell::loopback
