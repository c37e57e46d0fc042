/*
 * Implements the part of a front end that doesn't depend on the window system. App requests are
 * posted to the main loop or passed to the runtime's stop. shell_ops_deps fills the shell
 * operations' dependencies with lambdas bound to this object, so the object must outlive them.
 */
#include "shell/front_end_base.h"

#include "platform/opener.h"

namespace tide::shell {

void FrontEndBase::set_window_event_handler(
    std::function<CloseDecision(const std::string&, WindowEventKind)> handler) {
  window_handler_ = std::move(handler);
}

void FrontEndBase::set_current_deep_link(std::optional<std::string> url) {
  std::lock_guard lock(deep_link_mu_);
  current_deep_link_ = std::move(url);
}

void FrontEndBase::show_main_window() {
  runtime_.post_main([this] { bring_forward(windows(), "main"); });
}

void FrontEndBase::hide_main_window() {
  runtime_.post_main([this] { windows().hide("main"); });
}

void FrontEndBase::request_exit(int status) {
  runtime_.stop_main(status);
}

std::optional<std::string> FrontEndBase::open_url(std::string_view url) {
  // The scheme is everything before the first colon, so a refused "x:y" gives "scheme not allowed:
  // x"; with no colon, find returns npos and the whole url is reported.
  if (!is_openable_url(url))
    return "scheme not allowed: " + std::string(url.substr(0, url.find(':')));
  return platform::open_with_system(url);
}

CloseDecision FrontEndBase::decide(const std::string& label, WindowEventKind kind) const {
  return window_handler_ ? window_handler_(label, kind) : CloseDecision::proceed;
}

ShellOpsDeps FrontEndBase::shell_ops_deps(WindowSystem& windows, const FrontEndSettings& settings,
                                          EmitToWindow emit_to) {
  // Without system shortcuts no GlobalShortcutOps is made, and ops.shortcuts stays null.
  if (settings.shortcuts)
    shortcut_ops_ = std::make_unique<GlobalShortcutOps>(*settings.shortcuts, emit_to);
  ShellOpsDeps ops{.windows = windows};
  ops.product_name = settings.product_name;
  ops.version = settings.version;
  ops.main_min_width = settings.min_width;
  ops.main_min_height = settings.min_height;
  ops.autostart = settings.autostart;
  // The lock pairs with the one in set_current_deep_link, so the copy never sees a half-written
  // value.
  ops.current_deep_link = [this] {
    std::lock_guard lock(deep_link_mu_);
    return current_deep_link_;
  };
  // The flag is set before the exit request, so restart_requested reads true once run returns.
  ops.restart = [this] {
    restart_requested_ = true;
    request_exit(0);
  };
  ops.close_decision = [this](const std::string& label, WindowEventKind kind) {
    return decide(label, kind);
  };
  ops.open_url = [this](std::string_view url) { return open_url(url); };
  ops.shortcuts = shortcut_ops_.get();
  ops.notifications = settings.notifications;
  ops.updater = settings.updater;
  ops.emit_to = std::move(emit_to);
  return ops;
}

}  // namespace tide::shell
