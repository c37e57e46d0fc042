#include "shell/loopback/front_end.h"

#include <algorithm>

#include "platform/opener.h"
#include "shell/loopback/access.h"
#include "tide/json.h"
#include "tide/text.h"

namespace tide::shell::loopback {

bool is_openable_url(std::string_view url) {
  const std::string lower = text::to_lower_ascii(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("mailto:") || lower.starts_with("tel:");
}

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
  dispatcher_.dispatch(std::move(call), std::move(reply));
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

namespace {

std::optional<std::int64_t> int_arg(const boost::json::object& args, std::string_view key) {
  return json::get_int(args, key);
}

}  // namespace

void LoopbackFrontEnd::shell_call(std::string label, std::string op, boost::json::object args,
                                  Reply reply) {
  auto& w = *windows_;
  auto ok = [&reply](boost::json::value v = nullptr) { reply(CommandResult::ok(std::move(v))); };
  // Window operations act on the calling window unless the page names another one it created.
  std::string target = label;
  if (auto t = json::get_string(args, "label"); t && op.starts_with("webview:"))
    target = std::string(*t);

  if (op == "app:name") return ok(boost::json::value(config_.product_name));
  if (op == "app:version") return ok(boost::json::value(config_.version));
  if (op == "window:label") return ok(boost::json::value(label));
  if (op == "event:listen" || op == "event:unlisten") return ok();
  if (op == "deep-link:get-current") {
    std::lock_guard lock(deep_link_mu_);
    if (!current_deep_link_) return ok();
    return ok(boost::json::array{boost::json::value(*current_deep_link_)});
  }
  if (op == "autostart:is-enabled") return ok(platform::autostart_enabled(config_.autostart));
  if (op == "autostart:enable" || op == "autostart:disable") {
    auto e = op == "autostart:enable" ? platform::enable_autostart(config_.autostart)
                                      : platform::disable_autostart(config_.autostart);
    if (e) return reply(CommandResult::fail(*e));
    return ok();
  }
  if (GlobalShortcutOps::handles(op)) {
    if (!shortcut_ops_)
      return reply(CommandResult::fail(op + " is not available on this front end"));
    return reply(shortcut_ops_->call(label, op, args));
  }
  if (op == "process:restart") {
    restart_requested_ = true;
    request_exit(0);
    return ok();
  }
  if (op == "opener:open-url") {
    auto url = json::get_string(args, "url");
    if (!url) return reply(CommandResult::fail("missing url"));
    if (auto e = open_url(*url)) return reply(CommandResult::fail(*e));
    return ok();
  }
  if (op == "window:minimize") return w.minimize(label), ok();
  if (op == "window:unminimize" || op == "window:unmaximize")
    return w.set_window_state(label, "normal"), ok();
  if (op == "window:maximize") return w.set_window_state(label, "maximized"), ok();
  if (op == "window:show") return w.show(label), ok();
  if (op == "window:hide") return w.hide(label), ok();
  if (op == "window:set-focus") return w.set_focus(label), ok();
  if (op == "window:close") {
    // Closing the main window goes through the same decision as the user's close.
    if (label == "main" && window_handler_ &&
        window_handler_("main", WindowEventKind::close_requested) == CloseDecision::prevent)
      return ok();
    return w.close(label), ok();
  }
  if (op == "window:set-size" || op == "window:set-position") {
    boost::json::object bounds;
    if (op == "window:set-size") {
      auto width = int_arg(args, "width");
      auto height = int_arg(args, "height");
      if (!width || !height || *width <= 0 || *height <= 0)
        return reply(CommandResult::fail("invalid size"));
      const std::int64_t min_w = label == "main" ? config_.min_width : 1;
      const std::int64_t min_h = label == "main" ? config_.min_height : 1;
      bounds["width"] = std::max(*width, min_w);
      bounds["height"] = std::max(*height, min_h);
    } else {
      auto x = int_arg(args, "x");
      auto y = int_arg(args, "y");
      if (!x || !y) return reply(CommandResult::fail("invalid position"));
      bounds["left"] = *x;
      bounds["top"] = *y;
    }
    return w.set_bounds(label, std::move(bounds)), ok();
  }
  if (op == "window:toggle-maximize" || op == "window:is-minimized" ||
      op == "window:is-maximized" || op == "window:outer-position" || op == "window:inner-size" ||
      op == "window:bounds") {
    w.get_bounds(label, [this, label, op, reply](const boost::json::object* b) {
      if (!b) return reply(CommandResult::fail("window `" + label + "` not found"));
      const auto state = json::get_string(*b, "windowState").value_or("normal");
      if (op == "window:toggle-maximize") {
        windows_->set_window_state(label, state == "maximized" ? "normal" : "maximized");
        return reply(CommandResult::ok());
      }
      if (op == "window:is-minimized") return reply(CommandResult::ok(state == "minimized"));
      if (op == "window:is-maximized") return reply(CommandResult::ok(state == "maximized"));
      if (op == "window:outer-position")
        return reply(
            CommandResult::ok(boost::json::object{{"x", json::get_int(*b, "left").value_or(0)},
                                                  {"y", json::get_int(*b, "top").value_or(0)}}));
      if (op == "window:inner-size")
        return reply(CommandResult::ok(
            boost::json::object{{"width", json::get_int(*b, "width").value_or(0)},
                                {"height", json::get_int(*b, "height").value_or(0)}}));
      reply(CommandResult::ok(*b));
    });
    return;
  }
  if (op == "window:is-focused") return ok(w.is_focused(label));
  if (op == "window:scale-factor") return ok(1.0);
  if (op == "window:set-min-size" || op == "window:set-always-on-top" ||
      op == "window:set-ignore-cursor-events")
    return reply(CommandResult::fail(op + " is not available on this front end"));
  if (op == "webview:create") {
    auto new_label = json::get_string(args, "label");
    auto url = json::get_string(args, "url");
    if (!new_label || !is_valid_label(*new_label) || *new_label == "main")
      return reply(CommandResult::fail("invalid window label"));
    if (!url || url->find("://") != std::string_view::npos || url->starts_with("//"))
      return reply(CommandResult::fail("a window shows one of the program's own pages"));
    SecondaryWindow sw;
    sw.label = std::string(*new_label);
    sw.url = window_url(*url, *new_label);
    if (auto v = int_arg(args, "width"); v && *v > 0) sw.width = static_cast<unsigned>(*v);
    if (auto v = int_arg(args, "height"); v && *v > 0) sw.height = static_cast<unsigned>(*v);
    if (auto v = int_arg(args, "x")) sw.x = static_cast<int>(*v);
    if (auto v = int_arg(args, "y")) sw.y = static_cast<int>(*v);
    if (auto f = json::get_bool(args, "focus")) sw.focus = *f;
    if (auto e = w.create(sw)) return reply(CommandResult::fail(*e));
    return ok();
  }
  if (op == "webview:close") return w.close(target), ok();
  if (op == "webview:list") {
    boost::json::array labels;
    for (const auto& l : w.labels()) labels.emplace_back(l);
    return ok(std::move(labels));
  }
  reply(CommandResult::fail(op + " is not available on this front end"));
}

}  // namespace tide::shell::loopback
