/*
 * Builds the loopback front end from the server, the command dispatcher and the browser windows,
 * and wires them together. Window events are answered by `decide`, and shell operations send their
 * events to one page through the server. Each window address comes from `window_url` with the
 * window's label and a fresh server key. `start` must run before any window opens, because the
 * origin and the address sources depend on the running server. `shutdown` drops shortcuts, ends
 * the browser and stops the server last.
 */
#include "shell/loopback/front_end.h"

#include <algorithm>

namespace tide::shell::loopback {

LoopbackFrontEnd::LoopbackFrontEnd(Runtime& runtime, const CommandTable& table,
                                   std::span<const EmbeddedFile> assets, FrontEndConfig config,
                                   platform::ProcessLauncher& launcher)
    : FrontEndBase(runtime),
      config_(std::move(config)),
      dispatcher_(table, runtime, *this),
      server_(ServerOptions{assets, {}, 0}, *this,
              [&runtime](std::function<void()> fn) { runtime.post_main(std::move(fn)); }) {
  // The origin is left empty here; `start` supplies it once the server is listening.
  BrowserOptions b;
  b.program = config_.browser_program;
  b.profile_dir = config_.profile_dir;
  b.extra_args = config_.browser_extra_args;
  b.width = config_.width;
  b.height = config_.height;
  b.no_sandbox = config_.no_sandbox;
  b.window_class = config_.window_class;
  b.log_path = config_.browser_log;
  // Window events are posted to the main thread and answered there by `decide`.
  windows_ = std::make_unique<BrowserWindows>(
      launcher, std::move(b),
      [&runtime](std::function<void()> fn) { runtime.post_main(std::move(fn)); },
      [this](const std::string& label, WindowEventKind kind) { return decide(label, kind); });
  // An event a shell operation raises goes only to the page of the given label.
  register_shell_ops(ops_, shell_ops_deps(*windows_, config_,
                                          [this](const std::string& label, std::string_view event,
                                                 const boost::json::value& payload) {
                                            server_.emit_to(label, event, payload);
                                          }));
}

LoopbackFrontEnd::~LoopbackFrontEnd() {
  shutdown();
}

std::optional<std::string> LoopbackFrontEnd::start() {
  // A server that fails to start stops the launch before any browser runs.
  if (auto e = server_.start()) return e;
  // The browser needs the server's origin for its permission grants, known only now.
  windows_->set_origin(server_.origin());
  // Every opening of the main window gets a fresh one-time key.
  windows_->set_main_url_source([this] { return window_url(config_.main_page, "main"); });
  windows_->set_page_url_source(
      [this](std::string_view page, std::string_view label) { return window_url(page, label); });
  return windows_->open_main(window_url(config_.main_page, "main"), config_.start_hidden);
}

void LoopbackFrontEnd::shutdown() {
  // The server stops last, after the windows that talk to it are gone.
  if (shortcut_ops()) shortcut_ops()->drop_all();
  if (windows_) windows_->shutdown();
  server_.stop();
}

// The fragment is split off first, so a '?' inside it is not read as a query. Leading slashes go
// because the origin is followed by one. For page "/index.html?x=1#top" and label "main", the
// result is origin + "/index.html?label=main&x=1&k=KEY#top".
std::string LoopbackFrontEnd::window_url(std::string_view page, std::string_view label) {
  std::string path(page);
  std::string fragment;
  if (auto hash = path.find('#'); hash != std::string::npos) {
    fragment = path.substr(hash);
    path.resize(hash);
  }
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::string query;
  if (auto q = path.find('?'); q != std::string::npos) {
    query = path.substr(q + 1);
    path.resize(q);
  }
  std::string url = server_.origin() + "/" + path + "?label=" + std::string(label);
  if (!query.empty()) url += "&" + query;
  return url + "&k=" + server_.issue_page_key() + fragment;
}

bool LoopbackFrontEnd::emit(std::string_view event, const boost::json::value& payload) {
  return server_.emit(event, payload);
}

void LoopbackFrontEnd::invoke(BridgeCall call, Reply reply) {
  dispatcher_.submit(std::move(call), std::move(reply));
}

bool LoopbackFrontEnd::permits(std::string_view label, std::string_view op) const {
  // With no `permits` function configured, every operation is refused.
  return config_.permits && config_.permits(label, op);
}

void LoopbackFrontEnd::page_disconnected(const std::string& label) {
  // A reloading page may already have its successor connected, which keeps the shortcuts it
  // registered; with no page left the window is closed or gone, and its shortcuts with it.
  if (!shortcut_ops()) return;
  // The label counts as gone only when no connected page still carries it.
  const auto labels = server_.connected_labels();
  if (std::find(labels.begin(), labels.end(), label) == labels.end())
    shortcut_ops()->drop_window(label);
}

void LoopbackFrontEnd::shell_call(std::string label, std::string op, boost::json::object args,
                                  Reply reply) {
  op_dispatcher_.dispatch({std::move(label), std::move(op), std::move(args)}, std::move(reply));
}

}  // namespace tide::shell::loopback
