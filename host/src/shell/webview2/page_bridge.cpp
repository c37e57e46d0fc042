/*
 * Connects one web view page to the bridge handler and keeps the set of live pages for event
 * delivery. on_message ignores documents it does not accept and parses the rest. Commands go to
 * invoke, shell operations go to shell_call after the window's permit check, emits go to every
 * page, and malformed calls get an error reply. Replies and channel messages are posted back
 * through the page's own port.
 */
#include "shell/webview2/page_bridge.h"

#include <variant>

#include "shell/loopback/protocol.h"
#include "shell/webview2/policy.h"
#include "tide/base64.h"
#include "tide/json.h"

namespace tide::shell::webview2 {
namespace {

using loopback::encode_channel_end;
using loopback::encode_channel_json;

// Numbers its messages and sends the end mark once, at the latest when the last holder lets go.
class PortChannel final : public Channel {
 public:
  PortChannel(std::shared_ptr<PagePort> port, std::uint32_t id) : port_(std::move(port)), id_(id) {}
  // Destruction closes the channel, so the page gets the end mark even if no holder called close.
  ~PortChannel() override { close(); }

  bool send(const boost::json::value& message) override {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    // Numbers start at 0 and rise by one, assigned and posted under one lock so the page sees them
    // in order; a failed post still uses up its number.
    return port_->post(encode_channel_json(id_, next_++, message));
  }
  bool send_bytes(std::span<const std::byte> bytes) override {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    return port_->post(encode_channel_bytes_text(id_, next_++, bytes));
  }
  void close() override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    // The end mark carries next_, the count numbered so far, e.g. 3 after messages 0, 1 and 2.
    port_->post(encode_channel_end(id_, next_));
  }
  std::uint64_t id() const override { return id_; }

 private:
  std::shared_ptr<PagePort> port_;
  std::uint32_t id_;
  std::mutex mu_;  // keeps numbering and posting in one order
  std::uint32_t next_ = 0;
  bool closed_ = false;
};

}  // namespace

std::string encode_channel_bytes_text(std::uint32_t ch, std::uint32_t n,
                                      std::span<const std::byte> bytes) {
  std::string out =
      "{\"t\":\"bin\",\"ch\":" + std::to_string(ch) + ",\"n\":" + std::to_string(n) + ",\"b64\":\"";
  // Room is reserved for the base64 text plus the two closing characters appended below.
  out.reserve(out.size() + base64::encoded_size(bytes.size()) + 2);
  base64::encode_to(bytes, out);
  out += "\"}";
  return out;
}

void PageSet::add(const std::string& label, std::shared_ptr<PagePort> port) {
  std::lock_guard lock(mu_);
  pages_[label] = std::move(port);
}

void PageSet::remove(const std::string& label) {
  std::lock_guard lock(mu_);
  pages_.erase(label);
}

void PageSet::broadcast(const std::string& message) {
  std::vector<std::shared_ptr<PagePort>> ports;
  {
    std::lock_guard lock(mu_);
    for (const auto& [label, port] : pages_) ports.push_back(port);
  }
  // Ports are posted to after the lock is released, so posting does not hold up add and remove.
  for (const auto& port : ports) port->post(message);
}

void PageSet::send_to(std::string_view label, const std::string& message) {
  std::shared_ptr<PagePort> port;
  {
    std::lock_guard lock(mu_);
    auto it = pages_.find(label);
    if (it == pages_.end()) return;
    port = it->second;
  }
  port->post(message);
}

std::vector<std::string> PageSet::labels() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [label, port] : pages_) out.push_back(label);
  return out;
}

PageBridge::PageBridge(std::string label, std::shared_ptr<PagePort> port,
                       loopback::BridgeHandler& handler, PageSet& pages)
    : label_(std::move(label)), port_(std::move(port)), handler_(handler), pages_(pages) {}

Reply PageBridge::reply_to(std::uint64_t id) {
  // The reply holds its own shared pointer to the port, so it can still post after this PageBridge
  // is gone.
  return [port = port_, id](CommandResult r) {
    port->post(loopback::encode_result(id, r.is_ok(), r.value(), r.error()));
  };
}

void PageBridge::on_message(std::string_view source_url, std::string_view text) {
  // A document that is not ours (an outside player in a frame, a page navigated away) gets no
  // answer at all: it must not learn that a bridge is there.
  if (!accepts_message_from(source_url)) return;
  loopback::PageMessage msg = loopback::parse_page_message(text);
  if (auto* inv = std::get_if<loopback::InvokeMessage>(&msg)) {
    BridgeCall call;
    call.command = std::move(inv->command);
    call.args = std::move(inv->args);
    call.window_label = label_;
    // Each channel reference in the arguments becomes a new PortChannel on this page's port; a
    // reference that does not parse yields nullptr.
    call.channels = [port = port_](const boost::json::value& ref) -> ChannelPtr {
      auto id = loopback::channel_reference(ref);
      if (!id) return nullptr;
      return std::make_shared<PortChannel>(port, *id);
    };
    handler_.invoke(std::move(call), reply_to(inv->id));
  } else if (auto* sh = std::get_if<loopback::ShellMessage>(&msg)) {
    if (!handler_.permits(label_, sh->op)) {
      // Unlike a message from an unaccepted document, a refused shell call is still answered,
      // naming the op and the window.
      reply_to(sh->id)(CommandResult::fail(sh->op + " not allowed on window " + label_));
      return;
    }
    handler_.shell_call(label_, std::move(sh->op), std::move(sh->args), reply_to(sh->id));
  } else if (auto* em = std::get_if<loopback::EmitMessage>(&msg)) {
    // Emits are never answered, so a refused or badly named emit is dropped silently.
    if (!handler_.permits(label_, "event:emit") || !is_valid_event_name(em->event)) return;
    pages_.broadcast(loopback::encode_event(em->event, em->payload));
  } else if (auto* bad = std::get_if<loopback::BadMessage>(&msg); bad && bad->id) {
    reply_to (*bad->id)(CommandResult::fail("bad call: " + bad->reason));
  }
}

}  // namespace tide::shell::webview2
