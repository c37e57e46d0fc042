#include "shell/loopback/browser.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/paths.h"
#include "shell/loopback/access.h"
#include "tide/json.h"

namespace tide::shell::loopback {

namespace {

// The browser reads only the last of several feature switches of one kind, so each kind is given
// once with every name from every source.
void merge_feature_switches(std::vector<std::string>& args) {
  for (const std::string_view key : {"--enable-features=", "--disable-features="}) {
    std::string names;
    std::size_t first = args.size();
    for (std::size_t i = 0; i < args.size();) {
      if (!args[i].starts_with(key)) {
        ++i;
        continue;
      }
      const std::string value = args[i].substr(key.size());
      if (!value.empty()) names += (names.empty() ? "" : ",") + value;
      if (first == args.size()) {
        first = i++;
      } else {
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (first < args.size()) args[first] = std::string(key) + names;
  }
}

}  // namespace

std::vector<std::string> browser_args(const BrowserOptions& o, const std::string& start_url) {
  std::vector<std::string> args = {
      "--app=" + start_url,
      "--user-data-dir=" + o.profile_dir,
      "--window-size=" + std::to_string(o.width) + "," + std::to_string(o.height),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // Nothing of ours is kept in the browser's password store: no keyring prompt at start.
      "--password-store=basic",
  };
  if (!o.window_class.empty()) args.push_back("--class=" + o.window_class);
  if (o.control_pipe) args.push_back("--remote-debugging-pipe");
  // The client's pages are Russian on purpose: no offer to translate them.
  args.push_back("--disable-features=Translate");
  if (o.no_sandbox) {
    args.push_back("--no-sandbox");
    args.push_back(
        "--test-type");  // no warning bar about the flag above over the client's own window
  }
  args.insert(args.end(), o.extra_args.begin(), o.extra_args.end());
  merge_feature_switches(args);
  return args;
}

std::string profile_preferences(std::string_view existing) {
  boost::json::object prefs;
  if (auto parsed = json::parse(existing); parsed && parsed->is_object())
    prefs = std::move(parsed->as_object());
  // Sets a value at a dotted path, replacing whatever is not an object on the way.
  const auto set = [&prefs](std::string_view path, boost::json::value v) {
    boost::json::object* at = &prefs;
    for (std::size_t dot; (dot = path.find('.')) != std::string_view::npos;) {
      auto& next = (*at)[path.substr(0, dot)];
      if (!next.is_object()) next = boost::json::object{};
      at = &next.as_object();
      path.remove_prefix(dot + 1);
    }
    (*at)[path] = std::move(v);
  };
  set("credentials_enable_service", false);
  set("profile.password_manager_enabled", false);
  set("profile.password_manager_leak_detection", false);
  set("autofill.profile_enabled", false);
  set("autofill.credit_card_enabled", false);
  set("translate.enabled", false);
  set("profile.exit_type", "Normal");
  set("profile.exited_cleanly", true);
  return json::to_string(prefs);
}

std::optional<std::string> prepare_profile(const std::filesystem::path& profile_dir) {
  const auto dir = profile_dir / "Default";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create " + dir.string() + ": " + ec.message();
  const auto file = dir / "Preferences";
  std::string existing;
  if (platform::is_regular_file_no_follow(file)) {
    std::ifstream in(file, std::ios::binary);
    existing.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Written aside and moved over, so that the browser never finds half a file.
  const auto temp = dir / "Preferences.tide-new";
  if (auto e = platform::write_private_file(temp, profile_preferences(existing))) return e;
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return "cannot replace " + file.string();
  }
  return std::nullopt;
}

void rotate_log(const std::filesystem::path& log, std::uintmax_t max_bytes) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(log, ec);
  if (ec || size <= max_bytes) return;
  std::filesystem::rename(log, std::filesystem::path(log) += ".1", ec);
}

std::string launch_page(std::string_view url) {
  std::string attribute;
  for (char c : url) {
    switch (c) {
      case '&':
        attribute += "&amp;";
        break;
      case '"':
        attribute += "&quot;";
        break;
      case '<':
        attribute += "&lt;";
        break;
      case '>':
        attribute += "&gt;";
        break;
      default:
        attribute += c;
    }
  }
  std::string script = json::to_string(boost::json::value(url));
  for (std::size_t at = 0; (at = script.find('<', at)) != std::string::npos;)
    script.replace(at, 1, "\\u003c");
  // Replacing the entry keeps this page out of the window's history.
  return "<!doctype html><html><head><meta charset=\"utf-8\">"
         "<meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         attribute + "\"><title></title></head><body><script>location.replace(" + script +
         ")</script></body></html>";
}

std::string file_url(const std::filesystem::path& path) {
  const auto generic = path.generic_u8string();
  std::string out = "file://";
  if (!generic.starts_with(u8"/")) out += '/';  // a drive letter
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char8_t c8 : generic) {
    const auto c = static_cast<unsigned char>(c8);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::optional<std::string> label_of_url(std::string_view url, std::string_view origin) {
  // Our pages only: the same port on 127.0.0.1 or localhost.
  const auto port_at = origin.rfind(':');
  if (port_at == std::string_view::npos) return std::nullopt;
  const std::string port(origin.substr(port_at));
  const bool ours = url.starts_with("http://127.0.0.1" + port + "/") ||
                    url.starts_with("http://localhost" + port + "/");
  if (!ours) return std::nullopt;
  auto label = query_value(url, "label");
  if (!label || !is_valid_label(*label)) return std::nullopt;
  return label;
}

BrowserWindows::BrowserWindows(
    platform::ProcessLauncher& launcher, BrowserOptions options,
    std::function<void(std::function<void()>)> post_main,
    std::function<CloseDecision(const std::string&, WindowEventKind)> on_event)
    : launcher_(launcher),
      options_(std::move(options)),
      post_main_(std::move(post_main)),
      on_event_(std::move(on_event)) {}

BrowserWindows::~BrowserWindows() {
  shutdown();
}

void BrowserWindows::shutdown() {
  cdp_.reset();  // closes the pipe and joins the reader before the process goes
  if (process_) process_->terminate();
  if (watcher_.joinable()) watcher_.join();
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove(launch_file(), ignored);
}

std::filesystem::path BrowserWindows::launch_file() const {
  return std::filesystem::path(options_.profile_dir) / kLaunchPageFile;
}

std::optional<std::string> BrowserWindows::open_main(const std::string& main_url, bool hidden) {
  main_url_ = main_url;
  if (hidden) {
    // Started to the tray: the browser opens when the window is first brought forward.
    main_hidden_ = true;
    browser_gone_ = true;
    return std::nullopt;
  }
  cdp_.reset();
  if (process_) process_->terminate();
  if (auto e = platform::write_private_file(launch_file(), launch_page(main_url)))
    return "cannot prepare the window: " + *e;
  // A profile we cannot adjust still shows the window; the browser just offers more than we like.
  if (auto e = prepare_profile(options_.profile_dir))
    std::cerr << "corvin-tide: browser profile: " << *e << '\n';
  if (!options_.log_path.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(options_.log_path).parent_path(), ec);
    rotate_log(options_.log_path, kBrowserLogMax);
  }
  std::string error;
  process_ = launcher_.launch({options_.program, browser_args(options_, file_url(launch_file())),
                               options_.control_pipe, options_.log_path},
                              error);
  if (!process_) return "cannot start the browser " + options_.program + ": " + error;
  browser_gone_ = false;
  main_hidden_ = false;
  targets_.clear();
  const std::uint64_t gen = ++generation_;
  if (auto* pipe = process_->pipe()) {
    cdp_ = std::make_unique<CdpClient>(
        *pipe,
        [this, gen](const std::string& method, const boost::json::object& params) {
          post_main_([this, gen, method, params] {
            if (gen == generation_) on_cdp_event(method, params);
          });
        },
        [this, gen] { post_main_([this, gen] { on_browser_closed(gen); }); });
    cdp_->call("Target.setDiscoverTargets", {{"discover", true}});
    // Microphone and camera for our own origin, without asking; nothing else.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      const auto port = options_.origin.substr(options_.origin.rfind(':'));
      cdp_->call("Browser.grantPermissions",
                 {{"permissions", boost::json::array{"audioCapture", "videoCapture"}},
                  {"origin", "http://" + host + port}});
    }
  } else {
    watcher_ = std::thread([this, gen, p = process_.get()] {
      p->wait_exit();
      post_main_([this, gen] { on_browser_closed(gen); });
    });
  }
  return std::nullopt;
}

void BrowserWindows::on_cdp_event(const std::string& method, const boost::json::object& params) {
  if (method == "Target.targetCreated" || method == "Target.targetInfoChanged") {
    const auto* info = params.if_contains("targetInfo");
    if (!info || !info->is_object()) return;
    const auto& ti = info->get_object();
    const auto id = json::get_string(ti, "targetId");
    const auto type = json::get_string(ti, "type");
    const auto url = json::get_string(ti, "url");
    if (!id || !type || *type != "page" || !url) return;
    auto label = label_of_url(*url, options_.origin);
    if (!label) {
      // A page that left our origin keeps the label it had; one that never had ours is not a
      // window.
      return;
    }
    if (*label == "main") {
      main_hidden_ = false;
      // The window has left the launch page; its key is used up, and the file goes too.
      std::error_code ignored;
      std::filesystem::remove(launch_file(), ignored);
    }
    targets_[std::string(*id)] = Target{*label, std::string(*url)};
    return;
  }
  if (method == "Target.targetDestroyed") {
    const auto id = json::get_string(params, "targetId");
    if (!id) return;
    auto it = targets_.find(std::string(*id));
    if (it == targets_.end()) return;
    const std::string label = it->second.label;
    targets_.erase(it);
    if (label == "main" && !target_of("main"))
      main_gone();
    else if (label != "main")
      on_event_(label, WindowEventKind::destroyed);
  }
}

void BrowserWindows::main_gone() {
  // The browser gives no chance to veto a close: the page is gone by the time we hear of it. With
  // close-to-tray the window counts as hidden and is opened again when it is brought forward.
  if (on_event_("main", WindowEventKind::close_requested) == CloseDecision::prevent) {
    main_hidden_ = true;
    return;
  }
  on_event_("main", WindowEventKind::destroyed);
}

void BrowserWindows::on_browser_closed(std::uint64_t generation) {
  if (generation != generation_ || browser_gone_) return;
  browser_gone_ = true;
  const bool had_main = target_of("main").has_value() || !main_hidden_;
  targets_.clear();
  if (had_main && !main_hidden_) main_gone();
}

std::optional<std::string> BrowserWindows::target_of(std::string_view label) const {
  for (const auto& [id, t] : targets_)
    if (t.label == label) return id;
  return std::nullopt;
}

bool BrowserWindows::exists(std::string_view label) const {
  if (label == "main") return process_ != nullptr || main_hidden_;  // hidden or not, it exists
  return target_of(label).has_value();
}

std::vector<std::string> BrowserWindows::labels() const {
  std::vector<std::string> out;
  for (const auto& [id, t] : targets_)
    if (std::find(out.begin(), out.end(), t.label) == out.end()) out.push_back(t.label);
  if ((process_ || main_hidden_) && std::find(out.begin(), out.end(), "main") == out.end())
    out.push_back("main");
  return out;
}

void BrowserWindows::reopen_main() {
  const std::string url = main_url_source_ ? main_url_source_() : main_url_;
  if (browser_gone_ || !cdp_) {
    open_main(url);
    return;
  }
  main_hidden_ = false;
  cdp_->call("Target.createTarget", {{"url", url}, {"newWindow", true}});
}

void BrowserWindows::with_window(std::string_view label, std::function<void(std::int64_t)> fn) {
  auto target = target_of(label);
  if (!target || !cdp_) return;
  cdp_->call("Browser.getWindowForTarget", {{"targetId", *target}},
             [fn = std::move(fn)](const boost::json::object* r, const std::string&) {
               if (!r) return;
               if (auto id = json::get_int(*r, "windowId")) fn(*id);
             });
}

void BrowserWindows::evaluate(std::string_view label, std::string expression, EvaluateDone done) {
  auto target = target_of(label);
  if (!target || !cdp_) {
    done(std::nullopt, "window `" + std::string(label) + "` not found");
    return;
  }
  CdpClient* cdp = cdp_.get();
  auto post = post_main_;
  auto fail = [post, done](std::string error) {
    post([done, error = std::move(error)] { done(std::nullopt, error); });
  };
  const bool sent = cdp->call(
      "Target.attachToTarget", {{"targetId", *target}, {"flatten", true}},
      [cdp, post, done, fail, expression = std::move(expression)](const boost::json::object* r,
                                                                  const std::string& error) {
        const auto session = r ? json::get_string(*r, "sessionId") : std::nullopt;
        if (!session) return fail(error.empty() ? "cannot attach to the page" : error);
        const std::string id(*session);
        const bool asked = cdp->call(
            "Runtime.evaluate",
            {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
            [cdp, post, done, fail, id](const boost::json::object* answer,
                                        const std::string& failure) {
              cdp->call("Target.detachFromTarget", {{"sessionId", id}});
              if (!answer) return fail(failure);
              if (const auto* ex = answer->if_contains("exceptionDetails"); ex && ex->is_object()) {
                std::string text = "the script failed";
                if (const auto* e = ex->get_object().if_contains("exception"); e && e->is_object())
                  if (auto d = json::get_string(e->get_object(), "description"))
                    text = std::string(*d);
                return fail(text);
              }
              boost::json::value out = nullptr;
              if (const auto* res = answer->if_contains("result"); res && res->is_object())
                if (const auto* v = res->get_object().if_contains("value")) out = *v;
              post([done, out = std::move(out)] { done(out, {}); });
            },
            id);
        if (!asked) fail("the browser is gone");
      });
  if (!sent) done(std::nullopt, "the browser is gone");
}

void BrowserWindows::set_state(std::string_view label, WindowState state) {
  CdpClient* cdp = cdp_.get();
  with_window(label, [cdp, state = std::string(state_name(state))](std::int64_t id) {
    cdp->call("Browser.setWindowBounds", {{"windowId", id}, {"bounds", {{"windowState", state}}}});
  });
}

namespace {

// How long a window manager gets to take a window back to the normal state before its new bounds
// go out anyway.
constexpr auto kNormalStateWait = std::chrono::seconds(2);

// Sends `bounds` once the browser counts the window as normal again (or the wait is over): leaving
// the maximised or minimised state is a request to the window manager, which answers in its own
// time by putting back the size the window had before; bounds sent earlier would be undone by it.
void set_bounds_when_normal(CdpClient* cdp, std::int64_t id, boost::json::object bounds,
                            std::chrono::steady_clock::time_point deadline) {
  cdp->call("Browser.getWindowBounds", {{"windowId", id}},
            [cdp, id, bounds = std::move(bounds), deadline](const boost::json::object* r,
                                                            const std::string&) mutable {
              if (!r) return;  // the window is gone
              const auto* now = r->if_contains("bounds");
              const bool normal =
                  now && now->is_object() &&
                  json::get_string(now->get_object(), "windowState").value_or("normal") == "normal";
              if (normal || std::chrono::steady_clock::now() >= deadline) {
                cdp->call("Browser.setWindowBounds", {{"windowId", id}, {"bounds", bounds}});
                return;
              }
              set_bounds_when_normal(cdp, id, std::move(bounds), deadline);
            });
}

}  // namespace

void BrowserWindows::set_bounds(std::string_view label, boost::json::object bounds) {
  CdpClient* cdp = cdp_.get();
  with_window(label, [cdp, bounds = std::move(bounds)](std::int64_t id) {
    // Bounds apply only to a window in the normal state.
    cdp->call("Browser.setWindowBounds",
              {{"windowId", id}, {"bounds", {{"windowState", "normal"}}}});
    set_bounds_when_normal(cdp, id, bounds, std::chrono::steady_clock::now() + kNormalStateWait);
  });
}

void BrowserWindows::set_size(std::string_view label, std::int64_t width, std::int64_t height) {
  set_bounds(label, {{"width", std::max(width, kMinWindowWidth)}, {"height", height}});
}

void BrowserWindows::set_position(std::string_view label, std::int64_t x, std::int64_t y) {
  set_bounds(label, {{"left", x}, {"top", y}});
}

namespace {

WindowBounds bounds_of(const boost::json::object& b) {
  WindowBounds out;
  out.x = json::get_int(b, "left").value_or(0);
  out.y = json::get_int(b, "top").value_or(0);
  out.width = json::get_int(b, "width").value_or(0);
  out.height = json::get_int(b, "height").value_or(0);
  const auto state = json::get_string(b, "windowState").value_or("normal");
  out.state = state == "maximized"   ? WindowState::maximized
              : state == "minimized" ? WindowState::minimized
                                     : WindowState::normal;
  return out;
}

}  // namespace

void BrowserWindows::read_bounds(std::string_view label,
                                 std::function<void(std::optional<WindowBounds>)> done) {
  auto target = target_of(label);
  if (!target || !cdp_) {
    done(std::nullopt);
    return;
  }
  auto post = post_main_;
  const bool sent =
      cdp_->call("Browser.getWindowForTarget", {{"targetId", *target}},
                 [post, done](const boost::json::object* r, const std::string&) {
                   std::optional<WindowBounds> bounds;
                   if (r)
                     if (const auto* b = r->if_contains("bounds"); b && b->is_object())
                       bounds = bounds_of(b->get_object());
                   post([done, bounds] { done(bounds); });
                 });
  if (!sent) done(std::nullopt);
}

void BrowserWindows::show(std::string_view label) {
  if (label == "main" && (main_hidden_ || !target_of("main"))) {
    if (main_hidden_) reopen_main();
    return;
  }
  if (label != "main" || !cdp_) {
    set_state(label, WindowState::normal);
    return;
  }
  // The user may have closed the window a moment ago, before the browser's word of it reached
  // us. The browser then no longer knows the target, and its answer comes after that word: by
  // the time it is read here, the close has been taken in and the window can be opened again.
  CdpClient* cdp = cdp_.get();
  auto post = post_main_;
  const std::uint64_t gen = generation_;
  cdp_->call("Browser.getWindowForTarget", {{"targetId", *target_of("main")}},
             [this, cdp, post, gen](const boost::json::object* r, const std::string&) {
               if (const auto id = r ? json::get_int(*r, "windowId") : std::nullopt) {
                 cdp->call("Browser.setWindowBounds",
                           {{"windowId", *id}, {"bounds", {{"windowState", "normal"}}}});
                 return;
               }
               post([this, gen] {
                 if (gen == generation_ && main_hidden_) reopen_main();
               });
             });
}

void BrowserWindows::hide(std::string_view label) {
  // A browser window cannot be hidden without closing its page; minimised is the nearest.
  if (label == "main" && !target_of("main")) {
    main_hidden_ = true;
    return;
  }
  set_state(label, WindowState::minimized);
}

void BrowserWindows::unminimize(std::string_view label) {
  if (label == "main" && main_hidden_) return;  // show() opens it again
  set_state(label, WindowState::normal);
}

void BrowserWindows::set_focus(std::string_view label) {
  auto target = target_of(label);
  if (target && cdp_) cdp_->call("Target.activateTarget", {{"targetId", *target}});
}

bool BrowserWindows::is_focused(std::string_view) const {
  return false;
}

std::optional<platform::NativeWindow> BrowserWindows::native_handle(std::string_view,
                                                                    std::string& error) const {
  error = "the window has no native handle on this front end";
  return std::nullopt;
}

void BrowserWindows::close(std::string_view label) {
  auto target = target_of(label);
  if (target && cdp_) cdp_->call("Target.closeTarget", {{"targetId", *target}});
}

std::optional<std::string> BrowserWindows::create(const NewWindow& w) {
  if (!cdp_ || browser_gone_) return "the browser is not running";
  if (target_of(w.label)) return "a window with label `" + w.label + "` already exists";
  if (!page_url_source_) return "the program's pages have no address yet";
  boost::json::object params{
      {"url", page_url_source_(w.page, w.label)}, {"newWindow", true}, {"background", !w.focus}};
  if (w.width) params["width"] = std::max<std::int64_t>(*w.width, kMinWindowWidth);
  if (w.height) params["height"] = *w.height;
  if (w.x) params["left"] = *w.x;
  if (w.y) params["top"] = *w.y;
  cdp_->call("Target.createTarget", std::move(params));
  return std::nullopt;
}

}  // namespace tide::shell::loopback
