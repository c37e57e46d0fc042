#pragma once
// The loopback front end's server: HTTP for the embedded web client and one WebSocket per window
// for the bridge, on 127.0.0.1 only, on a port the system chooses. It runs its own network thread;
// calls from pages are handed to the main thread through the handler.
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/dispatcher.h"
#include "tide/embedded.h"

namespace tide::shell::loopback {

class BridgeHandler {
 public:
  virtual ~BridgeHandler() = default;
  // Both are called on the server's network thread and hand the call to where it runs, so that
  // work for the async runtime never waits for the main thread; each reply is called exactly
  // once, from any thread.
  virtual void invoke(BridgeCall call, Reply reply) = 0;
  virtual void shell_call(std::string label, std::string op, boost::json::object args,
                          Reply reply) = 0;
  // Whether a window may use one of the shell's own facilities ("facility:operation"); any thread.
  virtual bool permits(std::string_view label, std::string_view op) const = 0;
  // A window's page connected or went away (reloads included); on the main thread.
  virtual void page_connected(const std::string& /*label*/) {}
  virtual void page_disconnected(const std::string& /*label*/) {}
};

struct ServerOptions {
  std::span<const EmbeddedFile> assets;
  std::string secret;  // empty: a fresh random one
  std::uint16_t port = 0;
};

class LoopbackServer {
 public:
  // `post_main` runs a function on the main thread.
  LoopbackServer(ServerOptions options, BridgeHandler& handler,
                 std::function<void(std::function<void()>)> post_main);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds and starts the network thread; returns an error text on failure.
  std::optional<std::string> start();
  void stop();

  std::uint16_t port() const;
  const std::string& secret() const;
  std::string origin() const;
  // A key that admits one request (the first page load of a window), after which the cookie carries
  // the secret. Addresses given to the browser carry these, never the secret itself.
  std::string issue_page_key();

  // Sends an event to every connected page; any thread. False for an invalid event name.
  bool emit(std::string_view event, const boost::json::value& payload);
  // Sends an event to the pages of one window only; any thread. False for an invalid event name.
  bool emit_to(std::string_view label, std::string_view event, const boost::json::value& payload);
  std::vector<std::string> connected_labels() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The start page as served: the bridge marker for the page's script is put into its head, with the
// secret when the page is to be given it (empty: the page uses the one it was given before).
std::string inject_bridge_marker(std::string_view html, std::string_view label,
                                 std::string_view secret = {});

}  // namespace tide::shell::loopback
