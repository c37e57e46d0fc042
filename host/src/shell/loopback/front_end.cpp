#include "shell/loopback/front_end.h"

#include <algorithm>

#include "platform/opener.h"
#include "shell/ops/shell_ops.h"

namespace tide::shell::loopback {

LoopbackFrontEnd::LoopbackFrontEnd(Runtime& runtime, const CommandTable& table,
                                   std::span<const EmbeddedFile> assets, FrontEndConfig config,
                                   platform::ProcessLauncher& launcher)
    : runtime_(runtime),
      config_(std::move(config)),
      dispatcher_(table, runtime, *this),
      server_(ServerOptions{assets, {}, 0}, *this,
              [&runtime](std::function<void()> fn) { runtime.post_main(std::move(fn)); }) {
  BrowserOptions b;
  b.program = config_.browser_program;
  b.profile_dir = config_.profile_dir;
  b.extra_args = config_.browser_extra_args;
  b.width = config_.width;
  b.height = config_.height;
  b.no_sandbox = config_.no_sandbox;
  b.window_class = config_.window_class;
  b.log_path = config_.browser_log;
#ifdef _WIN32
  b.control_pipe = false;
#endif
  windows_ = std::make_unique<BrowserWindows>(
      launcher, std::move(b),
      [&runtime](std::function<void()> fn) { runtime.post_main(std::move(fn)); },
      [this](const std::string& label, WindowEventKind kind) {
        return window_handler_ ? window_handler_(label, kind) : CloseDecision::proceed;
      });
  if (config_.shortcuts) {
    shortcut_ops_ = std::make_unique<GlobalShortcutOps>(
        *config_.shortcuts,
        [this](const std::string& label, std::string_view event,
               const boost::json::value& payload) { server_.emit_to(label, event, payload); });
  }
  ShellOpsDeps ops{.windows = *windows_};
  ops.product_name = config_.product_name;
  ops.version = config_.version;
  ops.main_min_width = config_.min_width;
  ops.main_min_height = config_.min_height;
  ops.autostart = config_.autostart;
  ops.current_deep_link = [this] {
    std::lock_guard lock(deep_link_mu_);
    return current_deep_link_;
  };
  ops.restart = [this] {
    restart_requested_ = true;
    request_exit(0);
  };
  ops.close_decision = [this](const std::string& label, WindowEventKind kind) {
    return window_handler_ ? window_handler_(label, kind) : CloseDecision::proceed;
  };
  ops.open_url = [this](std::string_view url) { return open_url(url); };
  ops.shortcuts = shortcut_ops_.get();
  ops.notifications = config_.notifications;
  ops.updater = config_.updater;
  ops.emit_to = [this](const std::string& label, std::string_view event,
                       const boost::json::value& payload) {
    server_.emit_to(label, event, payload);
  };
  register_shell_ops(ops_, ops);
}

LoopbackFrontEnd::~LoopbackFrontEnd() {
  shutdown();
}

std::optional<std::string> LoopbackFrontEnd::start() {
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
  if (shortcut_ops_) shortcut_ops_->drop_all();
  if (windows_) windows_->shutdown();
  server_.stop();
}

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

void LoopbackFrontEnd::set_current_deep_link(std::optional<std::string> url) {
  std::lock_guard lock(deep_link_mu_);
  current_deep_link_ = std::move(url);
}

bool LoopbackFrontEnd::emit(std::string_view event, const boost::json::value& payload) {
  return server_.emit(event, payload);
}

void LoopbackFrontEnd::show_main_window() {
  runtime_.post_main([this] { bring_forward(*windows_, "main"); });
}

void LoopbackFrontEnd::hide_main_window() {
  runtime_.post_main([this] { windows_->hide("main"); });
}

void LoopbackFrontEnd::request_exit(int status) {
  runtime_.stop_main(status);
}

std::optional<std::string> LoopbackFrontEnd::open_url(std::string_view url) {
  if (!is_openable_url(url))
    return "scheme not allowed: " + std::string(url.substr(0, url.find(':')));
  return platform::open_with_system(url);
}

void LoopbackFrontEnd::invoke(BridgeCall call, Reply reply) {
  dispatcher_.submit(std::move(call), std::move(reply));
}

bool LoopbackFrontEnd::permits(std::string_view label, std::string_view op) const {
  return config_.permits && config_.permits(label, op);
}

void LoopbackFrontEnd::page_disconnected(const std::string& label) {
  // A reloading page may already have its successor connected, which keeps the shortcuts it
  // registered; with no page left the window is closed or gone, and its shortcuts with it.
  if (!shortcut_ops_) return;
  const auto labels = server_.connected_labels();
  if (std::find(labels.begin(), labels.end(), label) == labels.end())
    shortcut_ops_->drop_window(label);
}

void LoopbackFrontEnd::shell_call(std::string label, std::string op, boost::json::object args,
                                  Reply reply) {
  op_dispatcher_.dispatch({std::move(label), std::move(op), std::move(args)}, std::move(reply));
}

}  // namespace tide::shell::loopback
