#include "gateway/session.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <variant>

#include "context.h"
#include "gateway/conn.h"
#include "gateway/hub.h"
#include "gateway/identify.h"
#include "gateway/protocol.h"
#include "tide/json.h"
#include "util/clock.h"
#include "util/log.h"

namespace tide::svc::gateway {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using boost::json::object;

namespace {

// After deciding to close, the peer has this long to take the close before the socket is cut.
constexpr std::chrono::seconds kCloseGrace{5};
// A reader that does not keep up is cut off instead of growing memory without end.
constexpr std::size_t kMaxQueuedFrames = 4096;
// Persistent garbage ends the connection.
constexpr int kMaxBadFrames = 50;

class Session final : public Conn, public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket sock, Context& ctx, std::string remote, std::optional<Admission::Seat> seat)
      : ws_(std::move(sock)),
        timer_(ws_.get_executor()),
        ctx_(ctx),
        remote_(std::move(remote)),
        opened_(now_ms()),
        seat_(std::move(seat)) {}

  void run(UpgradeRequest req) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(30);
    // A client that neither heartbeats nor sends anything for 2.5 intervals is gone.
    t.idle_timeout = std::chrono::milliseconds(ctx_.settings.heartbeat_interval_ms * 5 / 2);
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(ctx_.settings.max_frame_bytes);
    ws_.auto_fragment(false);
    // The deadline counts from the upgrade: the handshake is part of the time allowed.
    timer_.expires_after(std::chrono::milliseconds(ctx_.settings.identify_timeout_ms));
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->identified_) return;
      if (self->accepted_) return self->fail_now(code::not_identified, "Identify timed out");
      beast::error_code ignored;  // still in the handshake: nothing can be said on the socket
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->closed(ec);
      self->accepted_ = true;
      if (!self->seat_)
        self->fail_now(code::rejected, "Too many connections waiting to identify");
      else
        self->push(hello_frame(self->ctx_.settings.heartbeat_interval_ms));
      self->read();
    });
  }

  void send(Frame frame) override {
    net::dispatch(ws_.get_executor(), [self = shared_from_this(), f = std::move(frame)]() mutable {
      self->push(std::move(f));
    });
  }

  void fail(int code, std::string message) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), code, m = std::move(message)] {
      self->fail_now(code, m);
    });
  }

 private:
  void fail_now(int code, const std::string& message) {
    if (closing_ || done_) return;
    push(error_frame(code, message));
    closing_ = true;
    close_code_ = code;
    close_reason_ = message;
    if (!writing_) close();
    // A peer that reads nothing would otherwise keep the socket through the close handshake.
    timer_.expires_after(kCloseGrace);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->done_) return;
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

  void bad_frame(int code, std::string_view message) {
    push(error_frame(code, message));
    if (++bad_frames_ > kMaxBadFrames) fail_now(code::invalid_frame, "Too many invalid frames");
  }

  void push(Frame f) {
    if (closing_ || done_) return;
    if (!writing_ && queue_.empty() && accepted_ && send_now(f)) return;
    if (queue_.size() > kMaxQueuedFrames) {
      fail_now(code::too_slow, "Client too slow");
      return;
    }
    queue_.push_back(std::move(f));
    if (!writing_) write();
  }

  // Puts the frame on the wire at once when the socket takes it, so that a fan-out to thousands
  // of sockets costs one system call each. Answers false when nothing went out (the queued write
  // then takes the frame); a frame the socket took only in part is finished before anything else
  // is written. The stream keeps reading and closing; it answers pings by itself, which browsers
  // never send, so only a client that pings while its socket is full could see a pong amid a
  // frame.
  bool send_now(const Frame& f) {
    const auto header = text_frame_header(f->size());
    iovec parts[2] = {{const_cast<unsigned char*>(header.bytes.data()), header.size},
                      {const_cast<char*>(f->data()), f->size()}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    const auto fd = beast::get_lowest_layer(ws_).socket().native_handle();
    const ssize_t sent = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent <= 0) return false;
    const auto done = static_cast<std::size_t>(sent);
    if (done == header.size + f->size()) return true;
    finish_partial(f, header, done);
    return true;
  }

  void finish_partial(const Frame& f, const TextFrameHeader& header, std::size_t done) {
    writing_ = true;
    partial_header_ = header;
    std::array<net::const_buffer, 2> rest{
        net::buffer(partial_header_.bytes.data(), partial_header_.size) + done,
        net::buffer(*f) + (done > header.size ? done - header.size : 0)};
    net::async_write(beast::get_lowest_layer(ws_).socket(), rest,
                     [self = shared_from_this(), f](beast::error_code ec, std::size_t) {
                       self->after_write(ec);
                     });
  }

  void write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (!ec) self->queue_.pop_front();
                      self->after_write(ec);
                    });
  }

  void after_write(beast::error_code ec) {
    writing_ = false;
    if (ec) return;  // the read side notices and cleans up
    if (!queue_.empty())
      write();
    else if (closing_)
      close();
  }

  void close() {
    if (close_sent_) return;
    close_sent_ = true;
    ws_.async_close(
        websocket::close_reason(static_cast<websocket::close_code>(close_code_), close_reason_),
        [self = shared_from_this()](beast::error_code) {});
  }

  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->closed(ec);
      self->on_frame();
      self->buf_.consume(self->buf_.size());
      self->read();
    });
  }

  void on_frame() {
    ++frames_;
    if (closing_) return;
    if (!ws_.got_text()) return bad_frame(code::invalid_frame, "Binary frames are not accepted");
    const auto text = beast::buffers_to_string(buf_.data());
    auto v = tide::json::parse(text);
    if (!v || !v->is_object()) return bad_frame(code::invalid_frame, "Invalid frame");
    const auto& o = v->get_object();
    const auto* opcode = o.if_contains("op");
    if (!opcode || !opcode->is_int64()) return bad_frame(code::invalid_frame, "Invalid frame");
    switch (opcode->get_int64()) {
      case op::heartbeat:
        return push(heartbeat_ack_frame(now_ms()));
      case op::identify:
        return on_identify(o.if_contains("d"));
      case op::dispatch: {
        if (!identified_) return fail_now(code::not_identified, "Not authenticated");
        const auto* t = o.if_contains("t");
        if (!t || !t->is_string()) return bad_frame(code::invalid_frame, "Invalid frame");
        const auto* d = o.if_contains("d");
        static const object empty;
        ctx_.hub.on_dispatch(this, t->get_string(), d && d->is_object() ? d->get_object() : empty);
        return;
      }
      default:
        return bad_frame(code::unknown_opcode, "Unknown opcode");
    }
  }

  void on_identify(const boost::json::value* d) {
    if (identified_) return bad_frame(code::already_identified, "Already identified");
    auto outcome = identify(ctx_, d);
    if (auto* refused = std::get_if<Refusal>(&outcome))
      return fail_now(refused->code, refused->message);
    auto& id = std::get<Identity>(outcome);
    user_id_ = id.user_id;
    identified_ = true;
    seat_.reset();
    timer_.cancel();
    push(dispatch_frame("READY", id.ready));
    ctx_.hub.attach(shared_from_this(), id.user_id, id.session_id, id.guild_ids, id.partners);
    attached_ = true;
    log::line("gateway identified user=" + user_id_ + " from " + remote_);
  }

  void closed(beast::error_code ec) {
    if (done_) return;
    done_ = true;
    queue_.clear();
    seat_.reset();
    timer_.cancel();
    if (attached_) ctx_.hub.detach(this);
    const auto reason = ws_.reason();
    log::line("gateway closed user=" + (user_id_.empty() ? std::string("-") : user_id_) + " from " +
              remote_ + " after " + std::to_string((now_ms() - opened_) / 1000) + " s, " +
              std::to_string(frames_) + " frames, code " +
              std::to_string(close_code_ ? close_code_ : reason.code) + " (" + ec.message() + ")");
  }

  websocket::stream<beast::tcp_stream> ws_;
  net::steady_timer timer_;  // the identify deadline, then the close grace
  beast::flat_buffer buf_;
  Context& ctx_;
  std::string remote_, user_id_;
  std::int64_t opened_;
  std::optional<Admission::Seat> seat_;
  std::deque<Frame> queue_;
  TextFrameHeader partial_header_;  // of a frame the socket took only in part
  bool writing_ = false, closing_ = false, close_sent_ = false, done_ = false;
  bool accepted_ = false, identified_ = false, attached_ = false;
  int close_code_ = 0;
  std::string close_reason_;
  int bad_frames_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace

std::shared_ptr<Conn> open_session(tcp::socket sock, UpgradeRequest req, Context& ctx,
                                   std::string remote, std::optional<Admission::Seat> seat) {
  auto s = std::make_shared<Session>(std::move(sock), ctx, std::move(remote), std::move(seat));
  s->run(std::move(req));
  return s;
}

}  // namespace tide::svc::gateway
