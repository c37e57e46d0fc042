/*
 * Serves the embedded web client over HTTP and turns bridge upgrade requests into WebSocket
 * sessions, all on one network thread running a single-threaded io_context. The acceptor hands
 * each connection to an HttpSession. It checks access, then serves an asset or an index page with
 * the bridge marker put in, or moves its socket into a WsSession for a valid upgrade. Each
 * WsSession turns page messages into handler calls and sends replies, events and channel frames
 * through its Outbox, the only part other threads hold. Impl keeps the session list and one-time
 * page keys under separate mutexes, and stop() closes every outbox before posting the final
 * shutdown.
 */
#include "shell/loopback/server.h"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "shell/bridge/app_handle.h"
#include "shell/loopback/access.h"
#include "shell/loopback/protocol.h"
#include "shell/window_system.h"
#include "tide/json.h"

namespace tide::shell::loopback {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Largest message a page may send; a bigger one makes async_read fail, and the session then ends
// through gone().
constexpr std::size_t kMaxPageMessage = 64 * 1024 * 1024;
// Per-page limit on bytes waiting in an Outbox, data and tail counted together; crossing it closes
// that page's connection.
constexpr std::size_t kMaxQueuedBytes = 256 * 1024 * 1024;

// One queued WebSocket message: text or binary, an owned prefix and an optional shared tail.
struct Outgoing {
  bool binary;
  std::string data;
  // Shared bytes written right after `data` in the same frame, without being copied into it.
  SharedBytes tail;

  // The size counted against kMaxQueuedBytes: a prefix of h bytes with a tail of t bytes counts h
  // + t.
  std::size_t size() const { return data.size() + tail.size; }
};

}  // namespace

class WsSession;

// State shared by the network thread, the main thread and callers of emit; sessions keep a
// reference to it, and stop() joins the network thread before it can go away.
struct LoopbackServer::Impl {
  ServerOptions options;
  // Referenced, not owned: the handler must outlive the server and every reply it was given.
  BridgeHandler& handler;
  std::function<void(std::function<void()>)> post_main;
  // Concurrency hint of 1, matching the single thread start() runs it on.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  // The port actually bound, read back after listen; 0 until start() succeeds.
  std::uint16_t port = 0;
  // Keys are views of the paths inside options.assets, so those files must stay alive as long as
  // the server.
  std::unordered_map<std::string_view, const EmbeddedFile*> assets;
  std::thread thread;
  mutable std::mutex sessions_mu;
  // Sessions whose handshake completed and that have not reported gone; guarded by sessions_mu.
  std::vector<std::shared_ptr<WsSession>> sessions;
  // Set once by stop(); after that add() turns away handshakes that finish late.
  bool stopped = false;
  std::mutex keys_mu;
  std::vector<std::string> page_keys;  // one-time keys not used yet

  // Each key admits one request: the first constant-time match is erased before true is returned,
  // so presenting it again finds nothing.
  bool consume_page_key(std::string_view key) {
    std::lock_guard lock(keys_mu);
    for (auto it = page_keys.begin(); it != page_keys.end(); ++it) {
      if (constant_time_equal(*it, key)) {
        page_keys.erase(it);
        return true;
      }
    }
    return false;
  }

  Impl(ServerOptions o, BridgeHandler& h, std::function<void(std::function<void()>)> pm)
      : options(std::move(o)), handler(h), post_main(std::move(pm)) {
    // Paths are stored without a leading slash (e.g. "index.html"), as handle() looks them up;
    // with duplicate paths emplace keeps the first.
    for (const auto& f : options.assets) assets.emplace(f.path, &f);
  }

  void accept();
  bool add(std::shared_ptr<WsSession> s);
  void remove(const WsSession* s);
  bool broadcast(const std::string& text);
  // To the pages of one window only (a window may briefly have two while its page reloads).
  void send_to(std::string_view label, const std::string& text);
};

class WsSession;

// What other threads hold of a page's connection: its queue of frames to send. They never hold the
// session itself, so the session (and its socket) always ends on the network thread or with the
// network's io_context, never after it. Once closed, nothing is posted to the io_context any more.
class Outbox {
 public:
  // The session is held only weakly, so a posted write or drop does nothing once the session has
  // ended.
  Outbox(asio::any_io_executor executor, std::weak_ptr<WsSession> session)
      : executor_(std::move(executor)), session_(std::move(session)) {}

  // Any thread. False once the page has gone.
  bool enqueue(bool binary, std::string data, SharedBytes tail = {});
  // Network thread: the next frame to write, or nullopt (then writing stops until the next
  // enqueue).
  std::optional<Outgoing> next() {
    std::lock_guard lock(mu_);
    // writing_ is cleared under the same lock enqueue takes, so the next enqueue is sure to post a
    // fresh write_next; a closed outbox ends the loop even with frames left.
    if (queue_.empty() || closed_) {
      writing_ = false;
      return std::nullopt;
    }
    Outgoing out = std::move(queue_.front());
    queue_.pop_front();
    // bytes_ stays the total size of the frames still queued.
    bytes_ -= out.size();
    return out;
  }
  // Returns true for the call that closed it.
  bool close() {
    std::lock_guard lock(mu_);
    // Later calls still clear the queue but return false, so only one caller acts on the close.
    const bool first = !closed_;
    closed_ = true;
    queue_.clear();
    bytes_ = 0;
    return first;
  }

 private:
  asio::any_io_executor executor_;
  std::weak_ptr<WsSession> session_;
  std::mutex mu_;
  std::deque<Outgoing> queue_;
  std::size_t bytes_ = 0;
  // True while a write_next loop is posted or running, so at most one write is in flight per page.
  bool writing_ = false;
  // Once set, enqueue refuses everything and posts nothing more to the io_context.
  bool closed_ = false;
};

// One page's WebSocket, kept alive by the shared_ptrs its pending async handlers capture, and by
// Impl::sessions while it is connected.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, std::string label, LoopbackServer::Impl& server)
      : ws_(std::move(socket)), label_(std::move(label)), server_(server) {}

  const std::string& label() const { return label_; }
  const std::shared_ptr<Outbox>& outbox() const { return outbox_; }

  void run(http::request<http::string_body> req) {
    // Made before the handshake, so add(), gone() and reply_to always find an outbox; its weak
    // back reference means the outbox never keeps the session alive.
    outbox_ = std::make_shared<Outbox>(ws_.get_executor(), weak_from_this());
    // Beast's suggested server timeouts: a handshake deadline and idle pings, so a silent peer
    // ends in a read error.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxPageMessage);
    // Each message goes out as a single frame, so the data-plus-tail buffer pair is never split
    // into fragments.
    ws_.auto_fragment(false);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // When stop() already ran, add() closes the outbox and the session ends once this handler
      // returns, with no connect report and no reads.
      if (!self->server_.add(self)) return;
      // Posted before the first read, so page_connected is queued to the main thread ahead of any
      // page_disconnected this session could post.
      self->server_.post_main(
          [&h = self->server_.handler, label = self->label_] { h.page_connected(label); });
      self->read();
    });
  }

  // Network thread.
  void write_next() {
    // Each completed write calls back here, until next() returns nullopt and clears writing_.
    auto out = outbox_->next();
    if (!out) return;
    // Kept in a member so both buffers stay valid until the write completes; only the completion
    // handler moves on to the next frame.
    current_ = std::move(*out);
    // Set for each message, because binary() applies to the writes that follow it.
    ws_.binary(current_.binary);
    // The owned data followed by the shared tail as one message; without a tail the second buffer
    // has zero length.
    const std::array<asio::const_buffer, 2> frame{
        asio::buffer(current_.data), asio::buffer(current_.tail.data.get(), current_.tail.size)};
    ws_.async_write(frame, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->gone();
        return;
      }
      // Continues the loop, drawing the next queued frame.
      self->write_next();
    });
  }

  // Network thread: ends the connection (the server stops, or the page fell too far behind).
  void drop() {
    beast::error_code ec;
    // Errors are ignored: the socket may already be shut or closed by the peer.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
    // Closing the socket also fails the pending read, which calls gone() a second time;
    // reported_gone_ keeps the report to one.
    gone();
  }

 private:
  void read() {
    // One read outstanding at a time; each message is handled in full before the next read is
    // started.
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->gone();
        return;
      }
      // Binary messages from a page are read and thrown away; only text is parsed.
      if (self->ws_.got_text()) self->handle(beast::buffers_to_string(self->buffer_.data()));
      // Empties the buffer so the next message does not follow this one's bytes.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void gone() {
    // Runs on every call, before the once-only check, so frames queued after the failure are
    // discarded.
    outbox_->close();
    if (reported_gone_) return;
    reported_gone_ = true;
    // Found by address; if stop() already took the list, nothing is found and nothing happens.
    server_.remove(this);
    server_.post_main([&h = server_.handler, label = label_] { h.page_disconnected(label); });
  }

  // The reply captures the outbox, not the session, so answering from any thread after the page
  // went only gets false from enqueue.
  Reply reply_to(std::uint64_t id) {
    return [outbox = outbox_, id](CommandResult r) {
      outbox->enqueue(false, encode_result(id, r.is_ok(), r.value(), r.error()));
    };
  }

  void handle(const std::string& text);

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::string label_;
  LoopbackServer::Impl& server_;
  std::shared_ptr<Outbox> outbox_;
  Outgoing current_;
  bool reported_gone_ = false;  // network thread only
};

bool Outbox::enqueue(bool binary, std::string data, SharedBytes tail) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  // Counted before the check, so a single message larger than the limit also closes the page.
  bytes_ += data.size() + tail.size;
  // E.g. with 250 MiB queued, a further 10 MiB makes 260 MiB, over the 256 MiB limit: the queue is
  // emptied and the connection dropped.
  if (bytes_ > kMaxQueuedBytes) {
    // A page this far behind (stalled, or gone without a word) would only make the host grow
    // without bound; it loses its connection instead, and its pending calls fail.
    closed_ = true;
    queue_.clear();
    bytes_ = 0;
    // Dropping must happen on the network thread, where the socket lives, so it is posted there.
    asio::post(executor_, [weak = session_] {
      if (auto s = weak.lock()) s->drop();
    });
    return false;
  }
  queue_.push_back({binary, std::move(data), std::move(tail)});
  // Only the enqueue that finds no write loop running posts one; the rest just join the queue.
  if (!writing_) {
    writing_ = true;
    asio::post(executor_, [weak = session_] {
      if (auto s = weak.lock()) s->write_next();
    });
  }
  return true;
}

// A channel of one page: numbers its messages and sends the end mark once, at the latest when the
// last holder lets go of it.
class WsChannel final : public Channel {
 public:
  WsChannel(std::shared_ptr<Outbox> outbox, std::uint32_t id)
      : outbox_(std::move(outbox)), id_(id) {}
  // Destruction closes the channel, so the end mark is sent even when no holder called close().
  ~WsChannel() override { close(); }

  bool send(const boost::json::value& message) override {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    // Numbering and queueing happen under one lock, so messages sent from several threads still go
    // out in number order: 0, 1, 2 and so on.
    return outbox_->enqueue(false, encode_channel_json(id_, next_++, message));
  }
  bool send_bytes(std::span<const std::byte> bytes) override {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    return outbox_->enqueue(true, encode_channel_bytes(id_, next_++, bytes));
  }
  bool send_shared_bytes(const SharedBytes& bytes) override {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    // The header is encoded with no bytes of its own; the shared bytes follow it in the same frame
    // as its tail.
    return outbox_->enqueue(true, encode_channel_bytes(id_, next_++, {}), bytes);
  }
  void close() override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    // The end mark carries the count of messages numbered so far: after three sends it carries 3.
    outbox_->enqueue(false, encode_channel_end(id_, next_));
  }
  std::uint64_t id() const override { return id_; }

 private:
  std::shared_ptr<Outbox> outbox_;
  std::uint32_t id_;
  std::mutex mu_;
  std::uint32_t next_ = 0;
  bool closed_ = false;
};

void WsSession::handle(const std::string& text) {
  PageMessage msg = parse_page_message(text);
  if (auto* inv = std::get_if<InvokeMessage>(&msg)) {
    BridgeCall call;
    call.command = std::move(inv->command);
    call.args = std::move(inv->args);
    // The window label comes from the connection, never from the message.
    call.window_label = label_;
    // Channel references in the arguments become channels on this page's outbox; a reference that
    // cannot be read gives null.
    call.channels = [outbox = outbox_](const boost::json::value& ref) -> ChannelPtr {
      auto id = channel_reference(ref);
      if (!id) return nullptr;
      return std::make_shared<WsChannel>(outbox, *id);
    };
    server_.handler.invoke(std::move(call), reply_to(inv->id));
  } else if (auto* sh = std::get_if<ShellMessage>(&msg)) {
    // A shell call is checked against the window's permissions first; a refusal is answered as a
    // failed result.
    if (!server_.handler.permits(label_, sh->op)) {
      reply_to(sh->id)(CommandResult::fail(sh->op + " not allowed on window " + label_));
      return;
    }
    server_.handler.shell_call(label_, std::move(sh->op), std::move(sh->args), reply_to(sh->id));
  } else if (auto* em = std::get_if<EmitMessage>(&msg)) {
    // Emits that are not permitted or that carry an invalid name are dropped without reply;
    // allowed ones go to every connected page, the sender included.
    if (!server_.handler.permits(label_, "event:emit") || !is_valid_event_name(em->event)) return;
    server_.broadcast(encode_event(em->event, em->payload));
  } else if (auto* bad = std::get_if<BadMessage>(&msg); bad && bad->id) {
    reply_to (*bad->id)(CommandResult::fail("bad call: " + bad->reason));
  }
  // Anything else is dropped: there is nobody to answer.
}

namespace {

// "/?label=settings" gives the marker label "settings"; a missing or invalid label gives "main".
std::string index_page(std::string_view html, std::string_view target, std::string_view secret) {
  auto label = query_value(target, "label");
  return inject_bridge_marker(html, label && is_valid_label(*label) ? *label : std::string("main"),
                              secret);
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, LoopbackServer::Impl& server)
      : stream_(std::move(socket)), server_(server) {}

  void read() {
    // A fresh parser for each request, since a parser takes one message; keep-alive connections
    // return here from send().
    parser_.emplace();
    // A request body over 64 KiB fails the read and ends the connection.
    parser_->body_limit(64 * 1024);
    // Each request must arrive within 60 seconds, including the idle time before it on a
    // kept-alive connection.
    stream_.expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       // On any read error, timeout included, the session simply ends: nothing
                       // holds it after this handler.
                       if (ec) return;
                       self->handle(self->parser_->release());
                     });
  }

 private:
  template <class Body>
  void send(http::response<Body> res) {
    // The response lives on the heap and is captured by the handler, so it outlives the
    // asynchronous write.
    auto sp = std::make_shared<http::response<Body>>(std::move(res));
    http::async_write(stream_, *sp,
                      [self = shared_from_this(), sp](beast::error_code ec, std::size_t) {
                        // After a failed write, or a response without keep-alive, the sending side
                        // is shut and no further request is read.
                        if (ec || !sp->keep_alive()) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->read();
                      });
  }

  void plain(const http::request<http::string_body>& req, http::status status, std::string body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    send(std::move(res));
  }

  void handle(http::request<http::string_body> req) {
    const auto header = [&](http::field f) {
      return std::string_view(req[f].data(), req[f].size());
    };
    // A missing Origin header gives nullopt rather than an empty view, so the two stay
    // distinguishable.
    RequestFacts facts{
        header(http::field::host),
        req.count(http::field::origin) ? std::optional(header(http::field::origin)) : std::nullopt,
        std::string_view(req.target().data(), req.target().size())};
    // The callback may spend a one-time page key, so of two requests with the same key only the
    // first is let in by it.
    const Access access =
        check_access(facts, server_.port, server_.options.secret,
                     [this](std::string_view k) { return server_.consume_page_key(k); });
    if (access == Access::forbidden) return plain(req, http::status::forbidden, "forbidden\n");

    const auto path = target_path(facts.target);
    if (!path) return plain(req, http::status::bad_request, "bad path\n");

    if (websocket::is_upgrade(req)) {
      if (!is_bridge_path(*path, server_.options.secret))
        return plain(req, http::status::forbidden, "forbidden\n");
      auto label = query_value(facts.target, "label");
      if (!label || !is_valid_label(*label))
        return plain(req, http::status::bad_request, "bad bridge address\n");
      // The 60-second read deadline must not carry over to the WebSocket, which uses its own
      // timeouts.
      stream_.expires_never();
      // The socket moves to the WebSocket session; this HttpSession has nothing left and ends when
      // the read handler returns.
      std::make_shared<WsSession>(stream_.release_socket(), *label, server_)->run(std::move(req));
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return plain(req, http::status::method_not_allowed, "method not allowed\n");
    // "/" maps to index.html; other paths lose their leading slash, e.g. "/app.js" becomes
    // "app.js".
    std::string_view name =
        *path == "/" ? std::string_view("index.html") : std::string_view(*path).substr(1);
    auto it = server_.assets.find(name);
    if (it == server_.assets.end()) return plain(req, http::status::not_found, "not found\n");
    const EmbeddedFile& file = *it->second;
    const bool head = req.method() == http::verb::head;
    // index.html is built for each request and never cached, because it carries the label and
    // maybe the secret.
    if (name == "index.html") {
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, file.mime);
      res.set(http::field::cache_control, "no-store");
      res.set("X-Content-Type-Options", "nosniff");
      res.set("Referrer-Policy", "no-referrer");
      res.keep_alive(req.keep_alive());
      // Only the load that presented a key is given the secret.
      const std::string_view secret =
          access == Access::allowed_by_key ? std::string_view(server_.options.secret) : "";
      // A HEAD request skips building the page.
      res.body() = head ? std::string() : index_page(file.text(), facts.target, secret);
      res.prepare_payload();
      return send(std::move(res));
    }
    // span_body sends the embedded bytes in place, without copying them into the response.
    http::response<http::span_body<const char>> res{http::status::ok, req.version()};
    res.set(http::field::content_type, file.mime);
    res.set(http::field::cache_control, "no-cache");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
    const auto text = file.text();
    if (!head) res.body() = {text.data(), text.size()};
    res.prepare_payload();
    // The body is empty for HEAD, so prepare_payload would report 0; the real length is set after
    // it.
    if (head) res.content_length(text.size());
    send(std::move(res));
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  LoopbackServer::Impl& server_;
};

}  // namespace

void LoopbackServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      // The acceptor is closed only by stop(), so an abort or a closed acceptor ends the loop;
      // other errors try again at once.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      accept();
      return;
    }
    beast::error_code ignored;
    // Small frames such as replies go out at once instead of waiting to be coalesced; option
    // errors are ignored.
    socket.set_option(tcp::no_delay(true), ignored);
    // Capture frames are large: room for a few in flight keeps the network thread from stalling.
    socket.set_option(asio::socket_base::send_buffer_size(4 * 1024 * 1024), ignored);
    std::make_shared<HttpSession>(std::move(socket), *this)->read();
    // Rearmed for the next connection.
    accept();
  });
}

bool LoopbackServer::Impl::add(std::shared_ptr<WsSession> s) {
  std::lock_guard lock(sessions_mu);
  // Checked under the lock stop() sets the flag under, so no session joins the list after stop()
  // has taken it.
  if (stopped) {
    s->outbox()->close();
    return false;
  }
  sessions.push_back(std::move(s));
  return true;
}

// Does nothing when the session is not listed, e.g. after stop() swapped the list out.
void LoopbackServer::Impl::remove(const WsSession* s) {
  std::lock_guard lock(sessions_mu);
  std::erase_if(sessions, [s](const auto& p) { return p.get() == s; });
}

bool LoopbackServer::Impl::broadcast(const std::string& text) {
  // Only the outboxes leave the lock: a session itself must not end on this thread.
  std::vector<std::shared_ptr<Outbox>> targets;
  {
    std::lock_guard lock(sessions_mu);
    for (const auto& s : sessions) targets.push_back(s->outbox());
  }
  for (auto& o : targets) o->enqueue(false, text);
  return true;
}

// Every session with this label gets the text, e.g. both the old and the new page during a reload;
// no match sends nothing.
void LoopbackServer::Impl::send_to(std::string_view label, const std::string& text) {
  std::vector<std::shared_ptr<Outbox>> targets;
  {
    std::lock_guard lock(sessions_mu);
    for (const auto& s : sessions)
      if (s->label() == label) targets.push_back(s->outbox());
  }
  for (auto& o : targets) o->enqueue(false, text);
}

LoopbackServer::LoopbackServer(ServerOptions options, BridgeHandler& handler,
                               std::function<void(std::function<void()>)> post_main)
    : impl_(std::make_shared<Impl>(std::move(options), handler, std::move(post_main))) {
  // With no secret given, a fresh one is made here, before start() can serve anything.
  if (impl_->options.secret.empty()) impl_->options.secret = make_secret();
}

LoopbackServer::~LoopbackServer() {
  stop();
}

std::optional<std::string> LoopbackServer::start() {
  beast::error_code ec;
  // Loopback only; port 0 lets the system choose one.
  const tcp::endpoint ep(asio::ip::address_v4::loopback(), impl_->options.port);
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "cannot listen on 127.0.0.1: " + ec.message();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, so io.run() has work and does not return at once.
  impl_->accept();
  // A raw pointer is enough: stop(), also run by the destructor, joins this thread before impl_
  // can be released.
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
  return std::nullopt;
}

void LoopbackServer::stop() {
  // Not started, or already stopped (a joined thread is no longer joinable): nothing to do.
  if (!impl_->thread.joinable()) return;
  std::vector<std::shared_ptr<WsSession>> sessions;
  {
    std::lock_guard lock(impl_->sessions_mu);
    impl_->stopped = true;
    sessions.swap(impl_->sessions);
  }
  // From here on no other thread posts to the network's io_context.
  for (auto& s : sessions) s->outbox()->close();
  // The lambda's copy of the list keeps the sessions alive until they are dropped on the network
  // thread, where they must end.
  asio::post(impl_->io, [impl = impl_.get(), sessions] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    for (auto& s : sessions) s->drop();
    // Stopping ends run(); handlers still pending are destroyed with the io_context, which takes
    // their captured sessions with them.
    impl->io.stop();
  });
  impl_->thread.join();
}

std::uint16_t LoopbackServer::port() const {
  return impl_->port;
}
const std::string& LoopbackServer::secret() const {
  return impl_->options.secret;
}
std::string LoopbackServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string LoopbackServer::issue_page_key() {
  std::string key = make_secret();
  std::lock_guard lock(impl_->keys_mu);
  // Keys of windows that never loaded are dropped after a while rather than piling up.
  if (impl_->page_keys.size() >= 64) impl_->page_keys.erase(impl_->page_keys.begin());
  impl_->page_keys.push_back(key);
  return key;
}

bool LoopbackServer::emit(std::string_view event, const boost::json::value& payload) {
  if (!is_valid_event_name(event)) return false;
  return impl_->broadcast(encode_event(event, payload));
}

bool LoopbackServer::emit_to(std::string_view label, std::string_view event,
                             const boost::json::value& payload) {
  if (!is_valid_event_name(event)) return false;
  impl_->send_to(label, encode_event(event, payload));
  // True even when no page of that window is connected.
  return true;
}

std::vector<std::string> LoopbackServer::connected_labels() const {
  std::lock_guard lock(impl_->sessions_mu);
  std::vector<std::string> out;
  for (const auto& s : impl_->sessions) out.push_back(s->label());
  return out;
}

std::string inject_bridge_marker(std::string_view html, std::string_view label,
                                 std::string_view secret) {
  // The label is checked by the caller to be [a-z0-9-]+, so it needs no escaping; the secret is
  // written as a JSON string that cannot end the script. A page given the secret keeps it in its
  // session storage for its reloads, and takes the key out of its address.
  std::string quoted = secret.empty() ? "null" : json::to_string(boost::json::value(secret));
  for (std::size_t at = 0; (at = quoted.find('<', at)) != std::string::npos;)
    quoted.replace(at, 1, "\\u003c");
  const std::string script =
      "<script>(()=>{const n=\"__ct_bridge\";let t=" + quoted +
      ";try{if(t)sessionStorage.setItem(n,t);else t=sessionStorage.getItem(n)}catch(e){}"
      "const u=new URL(location.href);if(u.searchParams.has(\"k\")){u.searchParams.delete(\"k\");"
      "history.replaceState(history.state,\"\",u)}"
      "window.__CT_DESKTOP__=Object.freeze({label:\"" +
      std::string(label) + "\",bridge:\"" + std::string(kBridgePath) +
      "\"+(t||\"\")})})();</script>";
  // Only the first exact, lowercase "<head>" is looked for; without one the script is put before
  // the whole page.
  const auto pos = html.find("<head>");
  if (pos == std::string_view::npos) return script + std::string(html);
  // 6 is the length of "<head>", so the script goes right after the opening tag.
  const auto at = pos + 6;
  return std::string(html.substr(0, at)) + script + std::string(html.substr(at));
}

}  // namespace tide::shell::loopback
