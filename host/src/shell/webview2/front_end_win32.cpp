/*
 * Wires the Windows front end together. The constructor fills the shell operations' dependencies
 * with callbacks into this object, registers them and then builds the bridge host. start asks for
 * a WebView2 environment, and on_environment, once it arrives, installs the web view factory and
 * opens the main window. Events reach pages through pages_, to one label or to all pages, only
 * after their names pass is_valid_event_name. Showing and hiding the main window are posted to the
 * runtime's main loop.
 */
#include "shell/webview2/front_end_win32.h"

#include "platform/opener.h"
#include "shell/loopback/protocol.h"
#include "shell/ops/shell_ops.h"

namespace tide::shell::webview2 {

WebView2FrontEnd::WebView2FrontEnd(Runtime& runtime, const CommandTable& table,
                                   std::span<const EmbeddedFile> assets, RuntimeClient client,
                                   WebView2Config config)
    : runtime_(runtime),
      assets_(assets),
      client_(std::move(client)),
      config_(std::move(config)),
      windows_([this](const std::string& label, WindowEventKind kind) {
        // window_handler_ is read at call time, so a handler set after construction takes effect;
        // with none set, closing goes ahead.
        return window_handler_ ? window_handler_(label, kind) : CloseDecision::proceed;
      }) {
  if (config_.shortcuts) {
    shortcut_ops_ = std::make_unique<GlobalShortcutOps>(
        *config_.shortcuts, [this](const std::string& label, std::string_view event,
                                   const boost::json::value& payload) {
          if (is_valid_event_name(event))
            pages_.send_to(label, loopback::encode_event(event, payload));
        });
  }
  ShellOpsDeps ops{.windows = windows_};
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
    // The flag is set before the exit request, so restart_requested already reads true when the
    // main loop stops.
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
    if (is_valid_event_name(event)) pages_.send_to(label, loopback::encode_event(event, payload));
  };
  register_shell_ops(ops_, ops);
  bridge_ = std::make_unique<BridgeHost>(table, runtime_, *this, ops_, config_.permits);
}

WebView2FrontEnd::~WebView2FrontEnd() {
  shutdown();
}

std::optional<std::string> WebView2FrontEnd::start() {
  return Environment::create(client_, config_.user_data_folder,
                             [this](std::unique_ptr<Environment> env, std::string error) {
                               on_environment(std::move(env), error);
                             });
}

void WebView2FrontEnd::on_environment(std::unique_ptr<Environment> env, const std::string& error) {
  // Without an environment no window can hold a web view, so the user is told and the program
  // exits with status 1.
  if (!env) {
    tell_no_runtime(error);
    request_exit(1);
    return;
  }
  env_ = std::move(env);
  WebViewHooks hooks;
  hooks.runtime = &runtime_;
  hooks.assets = assets_;
  hooks.bridge = bridge_.get();
  hooks.pages = &pages_;
  hooks.open_externally = [this](const std::string& url) { open_url(url); };
  // The factory copies hooks and reaches env_ through this, so every window opened later uses this
  // one environment.
  windows_.set_content_factory([this, hooks](const WindowSpec& spec, platform::NativeWindow hwnd) {
    return make_web_view(*env_, hooks, spec, hwnd);
  });
  WindowSpec main;
  main.label = "main";
  main.title = config_.product_name;
  main.page = config_.main_page;
  main.width = static_cast<int>(config_.width);
  main.height = static_cast<int>(config_.height);
  main.min_width = static_cast<int>(config_.min_width);
  main.min_height = static_cast<int>(config_.min_height);
  // Started to the tray: the page loads now and the window shows when it is brought forward.
  main.visible = !config_.start_hidden;
  // A main window that cannot open ends the program with status 1, reported the same way as a
  // missing runtime.
  if (auto e = windows_.open(main)) {
    tell_no_runtime("Corvin Tide: " + *e);
    request_exit(1);
  }
}

void WebView2FrontEnd::shutdown() {
  // Shortcuts are dropped first and windows closed next, and the environment is released last,
  // after the web views made from it.
  if (shortcut_ops_) shortcut_ops_->drop_all();
  windows_.close_all();
  env_.reset();
}

int WebView2FrontEnd::run() {
  return run_main_loop(runtime_);
}

void WebView2FrontEnd::set_current_deep_link(std::optional<std::string> url) {
  std::lock_guard lock(deep_link_mu_);
  current_deep_link_ = std::move(url);
}

bool WebView2FrontEnd::emit(std::string_view event, const boost::json::value& payload) {
  if (!is_valid_event_name(event)) return false;
  pages_.broadcast(loopback::encode_event(event, payload));
  return true;
}

void WebView2FrontEnd::show_main_window() {
  runtime_.post_main([this] { bring_forward(windows_, "main"); });
}

void WebView2FrontEnd::hide_main_window() {
  runtime_.post_main([this] { windows_.hide("main"); });
}

void WebView2FrontEnd::request_exit(int status) {
  runtime_.stop_main(status);
}

std::optional<std::string> WebView2FrontEnd::open_url(std::string_view url) {
  if (!is_openable_url(url))
    return "scheme not allowed: " + std::string(url.substr(0, url.find(':')));
  return platform::open_with_system(url);
}

}  // namespace tide::shell::webview2
