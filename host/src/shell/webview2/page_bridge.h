#pragma once
// The command bridge of one web view: the page's messages (the same calls as over the loopback
// front end's WebSocket, carried by postMessage) routed to the command table and the shell's
// operations, and the answers, channel messages and events posted back. Channel bytes travel as
// base64 in a text message, because a posted message carries text only.
#include <boost/json.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/loopback/server.h"

namespace tide::shell::webview2 {

// One page's way back: posts a text message to the page. Callable from any thread; messages
// arrive in the order they were posted. False once the page is gone.
class PagePort {
 public:
  virtual ~PagePort() = default;
  virtual bool post(std::string message) = 0;
};

// host → page, besides the loopback front end's messages: {"t":"bin","ch":C,"n":I,"b64":TEXT}.
std::string encode_channel_bytes_text(std::uint32_t ch, std::uint32_t n,
                                      std::span<const std::byte> bytes);

// The pages of every window, by label: events go to all of them.
class PageSet {
 public:
  void add(const std::string& label, std::shared_ptr<PagePort> port);
  void remove(const std::string& label);
  void broadcast(const std::string& message);
  void send_to(std::string_view label, const std::string& message);
  std::vector<std::string> labels() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<PagePort>, std::less<>> pages_;
};

class PageBridge {
 public:
  // The label belongs to the web view the host made, never to anything the page says.
  PageBridge(std::string label, std::shared_ptr<PagePort> port, loopback::BridgeHandler& handler,
             PageSet& pages);

  // A message the web view received from its page; `source_url` is the sending document.
  void on_message(std::string_view source_url, std::string_view text);

  const std::string& label() const { return label_; }

 private:
  Reply reply_to(std::uint64_t id);

  std::string label_;
  std::shared_ptr<PagePort> port_;
  loopback::BridgeHandler& handler_;
  PageSet& pages_;
};

}  // namespace tide::shell::webview2
