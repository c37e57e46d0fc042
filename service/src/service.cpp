// The network side: accepting connections, HTTP/1.1 with keep-alive, CORS, handing WebSocket
// upgrades to the gateway, and the threads that run them.
#include "service.h"

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <fstream>
#include <thread>

#include "accounts/rules.h"
#include "context.h"
#include "gateway/gateway.h"
#include "gateway/hub.h"
#include "guilds/permissions.h"
#include "http/activity.h"
#include "http/routes.h"
#include "http/routes_lan.h"
#include "util/clock.h"
#include "util/log.h"
#include "wire/shapes.h"

namespace tide::svc {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using boost::json::object;

namespace {

// Origins are matched exactly, or with "*" standing for any port.
bool origin_allowed(const Settings& s, std::string_view origin) {
  for (const auto& allowed : s.allowed_origins) {
    if (allowed == "*" || allowed == origin) return true;
    if (allowed.size() > 2 && allowed.substr(allowed.size() - 2) == ":*") {
      const std::string_view prefix = std::string_view(allowed).substr(0, allowed.size() - 1);
      if (origin.substr(0, prefix.size()) != prefix) continue;
      const auto port = origin.substr(prefix.size());
      if (!port.empty() && port.size() <= 5 &&
          std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    }
  }
  return false;
}

std::string path_only(std::string_view target) {
  // Without a '?', find returns npos and the whole target is kept.
  return std::string(target.substr(0, target.find('?')));
}

}  // namespace

struct Service::Impl {
  // Members are built in declaration order, not the order of this list. store and mailer come
  // first because ctx takes references to them, and the acceptor and timers bind to ioc.
  Impl(Settings s, std::unique_ptr<Mailer> m, std::unique_ptr<Store> st)
      : store(std::move(st)),
        mailer(std::move(m)),
        ioc(1),
        workers(static_cast<std::size_t>(
            s.threads > 0 ? s.threads : std::max(2u, std::thread::hardware_concurrency()))),
        hashing(static_cast<std::size_t>(std::max(1, s.hash_threads))),
        hub(ctx),
        ctx(std::move(s), *store, *mailer, hub),
        gateway(ctx, ioc),
        acceptor(ioc),
        prune_timer(ioc),
        activity_timer(ioc) {
    http::add_misc_routes(router, ctx);
    http::add_auth_routes(router, ctx);
    http::add_mfa_routes(router, ctx);
    http::add_signin_site(router, ctx);
    http::add_guild_routes(router, ctx);
    http::add_soundpad_routes(router, ctx);
    http::add_activity_routes(router, ctx);
    http::add_mailbox_routes(router, ctx);
    http::add_friend_routes(router, ctx);
    http::add_speech_routes(router, ctx);
    http::add_lan_routes(router, ctx);
    http::add_update_routes(router, ctx);
    // This is computed after every route is registered, so the read limit in http_session covers
    // each route's own body limit.
    largest_body = router.largest_body(ctx.settings.max_body_bytes);
  }

  std::unique_ptr<Store> store;
  std::unique_ptr<Mailer> mailer;
  // One thread runs every socket (no cross-thread hand-offs on the fan-out path); route handlers,
  // which may block on the database, run on the worker pool.
  net::io_context ioc;
  net::thread_pool workers;
  // Routes that hash passwords run here, admitted up to its threads plus a queue, so that they
  // never hold the workers.
  net::thread_pool hashing;
  gateway::Hub hub;
  Context ctx;
  gateway::Gateway gateway;
  http::Router router;
  tcp::acceptor acceptor;
  net::steady_timer prune_timer;
  net::steady_timer activity_timer;
  std::vector<std::thread> threads;
  std::uint16_t bound_port = 0;

  http::Response handle(const bhttp::request<bhttp::string_body>& req, const std::string& remote);
  net::awaitable<http::Response> run_route(const bhttp::request<bhttp::string_body>& req,
                                           const std::string& remote);
  net::awaitable<void> accept_loop();
  net::awaitable<void> http_session(tcp::socket sock);
  // The body limit of a request from its header: the usual one, or a larger one a route allows to
  // a signed-in caller (uploads).
  std::size_t body_limit(const bhttp::request<bhttp::string_body>& header) const;
  std::size_t largest_body = 0;
  void schedule_prune();
  void schedule_activity_expiry();
};

// ---- HTTP ---------------------------------------------------------------------------------------

http::Response Service::Impl::handle(const bhttp::request<bhttp::string_body>& req,
                                     const std::string& remote) {
  http::Request r;
  r.method = std::string(req.method_string());
  const std::string_view target = req.target();
  r.path = path_only(target);
  if (const auto q = target.find('?'); q != std::string_view::npos)
    r.query = std::string(target.substr(q + 1));
  for (const auto& f : req) {
    // Header names are lower-cased, so handlers look headers up by lower-case name whatever case
    // the client sent.
    std::string name(f.name_string());
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    r.headers.emplace(std::move(name), std::string(f.value()));
  }
  r.body = req.body();
  // The caller's address comes from the socket peer, replaced through X-Forwarded-For only as
  // accounts::client_address allows for the configured trusted proxies.
  r.remote =
      accounts::client_address(remote, r.header("x-forwarded-for"), ctx.settings.trusted_proxies);
  // Preflight requests get 204 without routing; http_session adds the CORS headers to the answer.
  if (r.method == "OPTIONS") return http::Response::no_content();
  return router.dispatch(r);
}

net::awaitable<http::Response> Service::Impl::run_route(
    const bhttp::request<bhttp::string_body>& req, const std::string& remote) {
  // req and remote are captured by reference; this is sound only because each co_spawn below is
  // awaited before this frame returns.
  auto run = [this, &req, &remote]() -> net::awaitable<http::Response> {
    co_return handle(req, remote);
  };
  // Only the method and path are needed to choose the lane, so no headers or body are copied for
  // it.
  http::Request probe;
  probe.method = std::string(req.method_string());
  probe.path = path_only(req.target());
  if (router.lane(probe) == http::Lane::workers)
    co_return co_await net::co_spawn(workers.get_executor(), run, net::use_awaitable);
  // Routes not on the worker lane go to the hashing pool. When its admission is full, the caller
  // gets a 503 at once with a 5-second retry hint instead of waiting in a queue.
  if (!ctx.hashing.try_enter()) {
    auto busy = http::Response::json(
        503,
        object{{"detail", "Сервер занят. Попробуйте через несколько секунд."}, {"retry_after", 5}});
    busy.headers.emplace_back("Retry-After", "5");
    co_return busy;
  }
  // The guard gives the admission slot back when the coroutine ends, including when the handler
  // throws.
  struct Leave {
    accounts::Admission& a;
    ~Leave() { a.leave(); }
  } leave{ctx.hashing};
  co_return co_await net::co_spawn(hashing.get_executor(), run, net::use_awaitable);
}

std::size_t Service::Impl::body_limit(const bhttp::request<bhttp::string_body>& header) const {
  // Without an Authorization header only the usual limit applies. The header's mere presence lets
  // the router grant a larger limit; its validity is checked later by the route.
  if (header[bhttp::field::authorization].empty()) return ctx.settings.max_body_bytes;
  http::Request probe;
  probe.method = std::string(header.method_string());
  probe.path = path_only(header.target());
  return router.body_limit(probe, ctx.settings.max_body_bytes);
}

net::awaitable<void> Service::Impl::http_session(tcp::socket sock) {
  beast::error_code ignored;
  // Errors from setting no_delay and reading the peer address are ignored; the peer then shows as
  // "?".
  sock.set_option(tcp::no_delay(true), ignored);
  std::string remote = "?";
  if (auto ep = sock.remote_endpoint(ignored); !ignored) remote = ep.address().to_string();
  beast::tcp_stream stream(std::move(sock));
  beast::flat_buffer buf;
  try {
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      // The header is checked against the largest body any route takes; the route's own limit
      // applies once the path is known.
      parser.body_limit(largest_body);
      parser.header_limit(32 * 1024);
      // Each request, header and body together, must arrive within 60 seconds of the read
      // starting.
      stream.expires_after(std::chrono::seconds(60));
      beast::error_code ec;
      co_await bhttp::async_read_header(stream, buf, parser,
                                        net::redirect_error(net::use_awaitable, ec));
      if (!ec) {
        const std::size_t limit = body_limit(parser.get());
        // A declared length above the route's limit is refused before any body is read. Example:
        // with max_body_bytes at 1 MiB, a 5 MiB upload without Authorization gets a 413 straight
        // after its header. A chunked body has no length, passes here, and is bounded by
        // parser.body_limit while it is read.
        if (parser.content_length().value_or(0) > limit) {
          ec = bhttp::error::body_limit;
        } else {
          parser.body_limit(limit);
          co_await bhttp::async_read(stream, buf, parser,
                                     net::redirect_error(net::use_awaitable, ec));
        }
      }
      if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit) {
        bhttp::response<bhttp::string_body> res{bhttp::status::payload_too_large, 11};
        res.set(bhttp::field::content_type, "application/json");
        res.set(bhttp::field::connection, "close");
        res.body() = R"({"detail":"Слишком большой запрос"})";
        res.prepare_payload();
        co_await bhttp::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
        log::line("http - - -> 413 from " + remote);
        // Closing with the rest of the body unread would reset the connection and could destroy
        // the answer before the client reads it: stop sending, then drain for a moment.
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream.expires_after(std::chrono::seconds(2));
        std::array<char, 16384> scratch;
        std::size_t drained = 0;
        // The drain stops on an error, EOF or the 2-second deadline, or after 8 × max_body_bytes +
        // largest_body bytes. With 1 MiB and 25 MiB that is 33 MiB.
        while (!ec && drained < 8 * ctx.settings.max_body_bytes + largest_body) {
          drained += co_await stream.async_read_some(net::buffer(scratch),
                                                     net::redirect_error(net::use_awaitable, ec));
        }
        co_return;
      }
      // A client that closes between requests ends the session without an answer.
      if (ec == bhttp::error::end_of_stream || ec == net::error::eof) break;
      if (ec) {
        // Timeouts, resets and aborts close the connection silently; any other read or parse error
        // gets a 400 and then a close.
        if (ec != beast::error::timeout && ec != net::error::connection_reset &&
            ec != net::error::operation_aborted) {
          bhttp::response<bhttp::string_body> res{bhttp::status::bad_request, 11};
          res.set(bhttp::field::content_type, "application/json");
          res.set(bhttp::field::connection, "close");
          res.body() = R"({"detail":"Неверный запрос"})";
          res.prepare_payload();
          co_await bhttp::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
        }
        break;
      }
      auto req = parser.release();
      const auto started = std::chrono::steady_clock::now();
      const std::string path = path_only(req.target());
      // The gateway takes the socket, so this coroutine returns before the shutdown at the end and
      // never touches the socket again.
      if (websocket::is_upgrade(req) && path == "/gateway") {
        stream.expires_never();
        log::line("gateway open from " + remote);
        gateway.accept(stream.release_socket(), std::move(req), remote);
        co_return;
      }
      const http::Response out = co_await run_route(req, remote);
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(out.status),
                                              req.version()};
      res.set(bhttp::field::server, "tide-service");
      // Only a 204 with an empty body goes without Content-Type.
      if (!out.body.empty() || out.status != 204)
        res.set(bhttp::field::content_type, out.content_type);
      // Headers set by the route come after the defaults and replace them when the names match.
      for (const auto& [k, v] : out.headers) res.set(k, v);
      const std::string origin(req[bhttp::field::origin]);
      // Origins not on the list get an answer without CORS headers. Vary: Origin is set because
      // the answer differs by origin.
      if (!origin.empty() && origin_allowed(ctx.settings, origin)) {
        res.set(bhttp::field::access_control_allow_origin, origin);
        res.set(bhttp::field::vary, "Origin");
        if (req.method() == bhttp::verb::options) {
          res.set(bhttp::field::access_control_allow_methods,
                  "GET, POST, PUT, PATCH, DELETE, OPTIONS");
          res.set(
              bhttp::field::access_control_allow_headers,
              "Authorization, Content-Type, X-Client-Version, X-Trusted-Device, X-Corvin-Token");
          res.set(bhttp::field::access_control_max_age, "600");
        }
      }
      // Bodies are dropped for 204 and 304, which carry none in HTTP.
      if (out.status != 204 && out.status != 304) res.body() = out.body;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      co_await bhttp::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
      // The path only: queries may carry tokens.
      log::line("http " + std::string(req.method_string()) + " " + path + " -> " +
                std::to_string(out.status) + " " + std::to_string(ms) + " ms from " + remote);
      // A failed write or a request without keep-alive ends the session.
      if (ec || !res.keep_alive()) break;
    }
  } catch (const std::exception& e) {
    log::line(std::string("http session error: ") + e.what());
  }
  beast::error_code ec;
  // After the loop the service stops sending; errors are ignored because the stream closes when
  // the coroutine ends.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

net::awaitable<void> Service::Impl::accept_loop() {
  for (;;) {
    beast::error_code ec;
    // Sockets run on the context's own executor: one thread runs them all, so a strand would
    // only add a hand-off to every frame a fan-out sends.
    tcp::socket sock = co_await acceptor.async_accept(ioc.get_executor(),
                                                      net::redirect_error(net::use_awaitable, ec));
    // The acceptor is closed on stop, and that abort ends the loop.
    if (ec == net::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a little rather than spin.
      log::line("accept failed: " + ec.message());
      // The 100 ms wait runs on the io thread without blocking other connections.
      net::steady_timer t(ioc, std::chrono::milliseconds(100));
      co_await t.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    auto ex = sock.get_executor();
    // Each connection is a detached coroutine on the io context, so one slow client does not delay
    // accepting others.
    net::co_spawn(ex, http_session(std::move(sock)), net::detached);
  }
}

void Service::Impl::schedule_prune() {
  prune_timer.expires_after(std::chrono::minutes(10));
  // A cancelled timer ends the chain. Otherwise the next round is always scheduled, even after a
  // failed prune, because the catch keeps the exception from escaping.
  prune_timer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    try {
      const auto now = now_ms();
      store->accounts().prune(now);
      // The retention settings are in seconds and are turned into millisecond cutoffs: mail first,
      // then relay blobs.
      store->mailbox().purge(now - ctx.settings.mail_retention_s * 1000,
                             now - ctx.settings.blob_retention_s * 1000);
    } catch (const std::exception& e) {
      log::line(std::string("prune failed: ") + e.what());
    }
    schedule_prune();
  });
}

void Service::Impl::schedule_activity_expiry() {
  // A tenth of the lapse time: an activity outlives its last post by at most 10 % more.
  const auto period = std::clamp<std::int64_t>(ctx.settings.activity_ttl_ms / 10, 50, 5000);
  activity_timer.expires_after(std::chrono::milliseconds(period));
  activity_timer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    hub.expire_activities(now_ms());
    schedule_activity_expiry();
  });
}

Service::Service(Settings settings, std::unique_ptr<Mailer> mailer, std::unique_ptr<Store> store) {
  // Crypto is set up and the settings are finished before Impl is built, because Impl copies the
  // settings into ctx.
  crypto::init();
  log::set_quiet(settings.quiet);
  finish_settings(settings);
  // A missing mailer or store is replaced by the default log mailer and the SQLite store at
  // db_path.
  if (!mailer) mailer = make_dev_log_mailer();
  if (!store) store = open_sqlite_store(settings.db_path);
  impl_ = std::make_unique<Impl>(std::move(settings), std::move(mailer), std::move(store));
}

Service::~Service() {
  // stop returns early when the service never started or has already stopped, so this call is
  // harmless after an explicit stop.
  stop();
}

std::uint16_t Service::start() {
  auto& i = *impl_;
  const auto& s = i.ctx.settings;
  // A listen_port of 0 lets the system pick a port; bound_port reads back the real one.
  tcp::endpoint ep(net::ip::make_address(s.listen_host), s.listen_port);
  i.acceptor.open(ep.protocol());
  i.acceptor.set_option(net::socket_base::reuse_address(true));
  i.acceptor.bind(ep);
  i.acceptor.listen(net::socket_base::max_listen_connections);
  i.bound_port = i.acceptor.local_endpoint().port();
  if (!s.port_file.empty()) {
    // The port is written to a temporary file and renamed into place, so a reader never finds a
    // partly written file.
    const std::string tmp = s.port_file + ".tmp";
    {
      std::ofstream f(tmp);
      f << i.bound_port << "\n";
    }
    std::rename(tmp.c_str(), s.port_file.c_str());
  }
  // The accept loop and both timers are queued before the single io thread starts running.
  net::co_spawn(i.ioc, i.accept_loop(), net::detached);
  i.schedule_prune();
  i.schedule_activity_expiry();
  i.threads.emplace_back([&i] { i.ioc.run(); });
  log::line("tide-service listening on " + s.listen_host + ":" + std::to_string(i.bound_port) +
            " (epoch " + std::to_string(s.epoch) + ", role " + s.role + ")");
  return i.bound_port;
}

void Service::stop() {
  if (!impl_) return;
  auto& i = *impl_;
  if (i.threads.empty()) return;
  // The acceptor and timers belong to the io thread, so their close and cancels are posted there
  // instead of being called from this thread.
  net::post(i.ioc, [&i] {
    beast::error_code ec;
    i.acceptor.close(ec);
    i.prune_timer.cancel();
    i.activity_timer.cancel();
  });
  i.ioc.stop();
  // The io thread is joined before the worker and hashing pools stop.
  for (auto& t : i.threads) t.join();
  i.threads.clear();
  i.workers.stop();
  i.workers.join();
  i.hashing.stop();
  i.hashing.join();
}

std::uint16_t Service::port() const {
  // 0 until start has bound the acceptor.
  return impl_->bound_port;
}
Context& Service::context() {
  return impl_->ctx;
}

}  // namespace tide::svc
