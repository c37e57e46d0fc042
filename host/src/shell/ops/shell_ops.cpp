/*
 * Fills the shell's operation table from one dependency bundle, one group at a time: app identity,
 * autostart, opener, the calling window, secondary windows, global shortcuts, notifications and
 * the updater. Each operation pairs a thread choice with a decoder. Arguments are checked in the
 * decoder, so a malformed call fails before any window is touched. The captured values then drive
 * a body that answers through ok, done_or_error or a failure. A missing optional dependency does
 * not stop registration: its operations refuse, report unavailable or give a neutral answer.
 */
#include "shell/ops/shell_ops.h"

#include <algorithm>
#include <memory>

#include "tide/json.h"
#include "tide/text.h"

namespace tide::shell {
namespace {

using boost::json::object;
using boost::json::value;

CommandResult ok(value v = nullptr) {
  return CommandResult::ok(std::move(v));
}

// Error text present gives a failed result carrying that text; no error gives success with no
// value.
CommandResult done_or_error(const std::optional<std::string>& error) {
  return error ? CommandResult::fail(*error) : CommandResult::ok();
}

// Reads a pair of integers; both present or the call fails with `error`.
std::pair<std::int64_t, std::int64_t> int_pair(const object& args, std::string_view a,
                                               std::string_view b, std::string_view error) {
  auto first = json::get_int(args, a);
  auto second = json::get_int(args, b);
  // Both keys are read before either is checked, so a call missing one key or both gets the same
  // `error` text.
  if (!first || !second) throw ArgumentError(std::string(error));
  return {*first, *second};
}

std::pair<std::int64_t, std::int64_t> positive_size(const object& args) {
  auto [w, h] = int_pair(args, "width", "height", "invalid size");
  // Zero or negative in either dimension fails with the same text as a missing key; for example
  // width 0 and height 300 give "invalid size".
  if (w <= 0 || h <= 0) throw ArgumentError("invalid size");
  return {w, h};
}

bool flag(const object& args, std::string_view key) {
  auto v = json::get_bool(args, key);
  // When the key yields no boolean, the call fails with "missing " plus the key, for example
  // "missing enabled".
  if (!v) throw ArgumentError("missing " + std::string(key));
  return *v;
}

// The one shape shared by window:bounds and webview:bounds; the state is sent as its name text.
object bounds_json(const WindowBounds& b) {
  return {{"left", b.x},
          {"top", b.y},
          {"width", b.width},
          {"height", b.height},
          {"windowState", state_name(b.state)}};
}

// The main window is never made smaller than its minimum; others take what they are given.
struct MainMinimum {
  std::int64_t width;
  std::int64_t height;
  void set_size(WindowSystem& w, const std::string& label, std::int64_t cx, std::int64_t cy) const {
    const bool main = label == "main";
    // For "main", each side is raised to at least the configured minimum; other windows are only
    // held at 1 or more. Example: with a 400x300 minimum, a request of 200x500 on main sets
    // 400x500, while the window "tools" keeps 200x500.
    w.set_size(label, std::max(cx, main ? width : 1), std::max(cy, main ? height : 1));
  }
};

void register_app_ops(ShellOpTable& table, const ShellOpsDeps& deps) {
  // Name and version are copied into the lambdas at registration, so the body never reads deps
  // again.
  table.add_simple("app:name", RunOn::task,
                   [name = deps.product_name](const std::string&) { return ok(value(name)); });
  table.add_simple("app:version", RunOn::task,
                   [version = deps.version](const std::string&) { return ok(value(version)); });
  table.add_simple("window:label", RunOn::task,
                   [](const std::string& label) { return ok(value(label)); });
  // Events reach every page; listening is the page's own business.
  for (const char* op : {"event:listen", "event:unlisten"})
    table.add_simple(op, RunOn::task, [](const std::string&) { return ok(); });
  table.add_simple("deep-link:get-current", RunOn::task,
                   [current = deps.current_deep_link](const std::string&) {
                     // Having no provider counts as having no link. The answer is then null;
                     // otherwise it is a one-element array holding the link.
                     auto link = current ? current() : std::nullopt;
                     if (!link) return ok();
                     return ok(boost::json::array{value(*link)});
                   });
  table.add_simple("process:restart", RunOn::main, [restart = deps.restart](const std::string&) {
    // With no restart hook the call still answers success and does nothing.
    if (restart) restart();
    return ok();
  });
}

void register_autostart_ops(ShellOpTable& table, const ShellOpsDeps& deps) {
  // The entry lives in the user's settings on disk (or the registry): blocking work.
  table.add_simple("autostart:is-enabled", RunOn::blocking,
                   [entry = deps.autostart](const std::string&) {
                     return ok(platform::autostart_enabled(entry));
                   });
  table.add_simple("autostart:enable", RunOn::blocking,
                   [entry = deps.autostart](const std::string&) {
                     // The platform's error text, if any, becomes the failure; disable below
                     // follows the same rule.
                     return done_or_error(platform::enable_autostart(entry));
                   });
  table.add_simple("autostart:disable", RunOn::blocking,
                   [entry = deps.autostart](const std::string&) {
                     return done_or_error(platform::disable_autostart(entry));
                   });
}

void register_opener_ops(ShellOpTable& table, const ShellOpsDeps& deps) {
  table.add_now(
      "opener:open-url", RunOn::blocking, [open = deps.open_url](const object& args) -> OpNow {
        auto url = json::get_string(args, "url");
        // Only a string "url" is required at decode time; the text is copied and handed to the
        // open hook when the body runs.
        if (!url) throw ArgumentError("missing url");
        return [open, url = std::string(*url)](const std::string&) {
          // With no open hook, the call fails with "no opener" rather than succeeding.
          return done_or_error(open ? open(url) : std::optional<std::string>("no opener"));
        };
      });
}

void register_window_ops(ShellOpTable& table, const ShellOpsDeps& deps) {
  WindowSystem* w = &deps.windows;
  // Registers a no-argument operation that sets one state on the calling window; unminimize and
  // unmaximize both map to normal.
  auto state_op = [&table, w](const char* op, WindowState state) {
    table.add_simple(op, RunOn::main, [w, state](const std::string& label) {
      w->set_state(label, state);
      return ok();
    });
  };
  state_op("window:minimize", WindowState::minimized);
  state_op("window:unminimize", WindowState::normal);
  state_op("window:unmaximize", WindowState::normal);
  state_op("window:maximize", WindowState::maximized);
  table.add_simple("window:show", RunOn::main, [w](const std::string& label) {
    w->show(label);
    return ok();
  });
  table.add_simple("window:hide", RunOn::main, [w](const std::string& label) {
    w->hide(label);
    return ok();
  });
  table.add_simple("window:set-focus", RunOn::main, [w](const std::string& label) {
    w->set_focus(label);
    return ok();
  });
  table.add_simple("window:is-focused", RunOn::main,
                   [w](const std::string& label) { return ok(w->is_focused(label)); });
  table.add_simple("window:scale-factor", RunOn::main,
                   [w](const std::string& label) { return ok(w->scale_factor(label)); });
  table.add_simple("window:close", RunOn::main,
                   [w, decide = deps.close_decision](const std::string& label) {
                     // Closing the main window goes through the same decision as the user's close.
                     if (label == "main" && decide &&
                         decide("main", WindowEventKind::close_requested) == CloseDecision::prevent)
                       return ok();
                     // Reached for any label other than main, when there is no decision hook, or
                     // when the hook did not answer prevent. A prevented close also answers
                     // success.
                     w->close(label);
                     return ok();
                   });

  // The minimum is copied at registration; webview:set-size keeps its own copy of the same values.
  const MainMinimum min{deps.main_min_width, deps.main_min_height};
  table.add_now("window:set-size", RunOn::main, [w, min](const object& args) -> OpNow {
    // Validated during decoding, so a non-positive size is refused before anything is queued on
    // the main thread.
    const auto [width, height] = positive_size(args);
    return [w, min, width, height](const std::string& label) {
      min.set_size(*w, label, width, height);
      return ok();
    };
  });
  table.add_now("window:set-position", RunOn::main, [w](const object& args) -> OpNow {
    // Unlike sizes, positions get no range check, so negative coordinates pass through to the
    // window system.
    const auto [x, y] = int_pair(args, "x", "y", "invalid position");
    return [w, x, y](const std::string& label) {
      w->set_position(label, x, y);
      return ok();
    };
  });

  // Requests a front end may not offer: the page hears so, and nothing changes.
  table.add_now("window:set-min-size", RunOn::main, [w](const object& args) -> OpNow {
    const auto [width, height] = positive_size(args);
    return [w, width, height](const std::string& label) {
      // set_min_size returns false when the front end lacks the request, and the failure names the
      // operation.
      if (!w->set_min_size(label, width, height))
        return CommandResult::fail(unavailable_op_error("window:set-min-size"));
      return ok();
    };
  });
  // The member-function pointer lets one helper serve both boolean requests. `op` is a string
  // literal, so capturing the pointer keeps it valid.
  auto toggle_op = [&table, w](const char* op, bool (WindowSystem::*set)(std::string_view, bool)) {
    table.add_now(op, RunOn::main, [w, op, set](const object& args) -> OpNow {
      // "enabled" is required; its absence fails the call at decode time.
      const bool enabled = flag(args, "enabled");
      return [w, op, set, enabled](const std::string& label) {
        if (!(w->*set)(label, enabled)) return CommandResult::fail(unavailable_op_error(op));
        return ok();
      };
    });
  };
  toggle_op("window:set-always-on-top", &WindowSystem::set_always_on_top);
  toggle_op("window:set-ignore-cursor-events", &WindowSystem::set_ignore_cursor_events);

  // Queries answered from the window's bounds, which the window system may read asynchronously.
  using FromBounds =
      std::function<CommandResult(WindowSystem&, const std::string&, const WindowBounds&)>;
  // The body answers from read_bounds' callback, which may run after the body returns. The label
  // and reply are copied into that callback so they outlive the body.
  auto bounds_op = [&table, w](const char* op, FromBounds answer) {
    table.add(op, RunOn::main, [w, answer](const object&) -> OpBody {
      return [w, answer](const std::string& label, Reply reply) {
        w->read_bounds(label, [w, answer, label, reply](std::optional<WindowBounds> b) {
          if (!b) return reply(CommandResult::fail("window `" + label + "` not found"));
          reply(answer(*w, label, *b));
        });
      };
    });
  };
  bounds_op("window:toggle-maximize",
            [](WindowSystem& ws, const std::string& label, const WindowBounds& b) {
              // Maximized goes to normal; any other state, minimized included, goes to maximized.
              ws.set_state(label, b.state == WindowState::maximized ? WindowState::normal
                                                                    : WindowState::maximized);
              return ok();
            });
  bounds_op("window:is-minimized", [](WindowSystem&, const std::string&, const WindowBounds& b) {
    return ok(b.state == WindowState::minimized);
  });
  bounds_op("window:is-maximized", [](WindowSystem&, const std::string&, const WindowBounds& b) {
    return ok(b.state == WindowState::maximized);
  });
  bounds_op("window:outer-position", [](WindowSystem&, const std::string&, const WindowBounds& b) {
    return ok(object{{"x", b.x}, {"y", b.y}});
  });
  bounds_op("window:inner-size", [](WindowSystem&, const std::string&, const WindowBounds& b) {
    return ok(object{{"width", b.width}, {"height", b.height}});
  });
  bounds_op("window:bounds", [](WindowSystem&, const std::string&, const WindowBounds& b) {
    return ok(bounds_json(b));
  });
}

void register_secondary_window_ops(ShellOpTable& table, const ShellOpsDeps& deps) {
  WindowSystem* w = &deps.windows;
  table.add_now("webview:create", RunOn::main, [w](const object& args) -> OpNow {
    auto label = json::get_string(args, "label");
    auto page = json::get_string(args, "url");
    // The label must pass is_valid_label and may not be "main", so a page cannot open a second
    // window under the main window's name.
    if (!label || !is_valid_label(*label) || *label == "main")
      throw ArgumentError("invalid window label");
    if (!page || page->find("://") != std::string_view::npos || page->starts_with("//"))
      throw ArgumentError("a window shows one of the program's own pages");
    NewWindow nw;
    nw.label = std::string(*label);
    nw.page = std::string(*page);
    // Non-positive sizes are ignored rather than refused and leave the field unset; for example,
    // width -5 means no width. x and y are taken as given and narrowed to int.
    if (auto v = json::get_int(args, "width"); v && *v > 0) nw.width = static_cast<unsigned>(*v);
    if (auto v = json::get_int(args, "height"); v && *v > 0) nw.height = static_cast<unsigned>(*v);
    if (auto v = json::get_int(args, "x")) nw.x = static_cast<int>(*v);
    if (auto v = json::get_int(args, "y")) nw.y = static_cast<int>(*v);
    if (auto f = json::get_bool(args, "focus")) nw.focus = *f;
    if (auto t = json::get_string(args, "title")) nw.title = std::string(*t);
    if (auto v = json::get_int(args, "minWidth"); v && *v > 0)
      nw.min_width = static_cast<unsigned>(*v);
    if (auto v = json::get_int(args, "minHeight"); v && *v > 0)
      nw.min_height = static_cast<unsigned>(*v);
    // Optional booleans mapped onto NewWindow members; an absent or non-boolean key leaves the
    // member at its default.
    const std::pair<const char*, bool NewWindow::*> flags[] = {
        {"visible", &NewWindow::visible},
        {"decorations", &NewWindow::decorations},
        {"resizable", &NewWindow::resizable},
        {"alwaysOnTop", &NewWindow::always_on_top},
        {"skipTaskbar", &NewWindow::skip_taskbar},
        {"focusable", &NewWindow::focusable},
        {"transparent", &NewWindow::transparent},
        {"ignoreCursorEvents", &NewWindow::ignore_cursor},
    };
    for (const auto& [key, member] : flags)
      if (auto f = json::get_bool(args, key)) nw.*member = *f;
    // Any error text from create, such as a duplicate label, becomes the failure.
    return [w, nw = std::move(nw)](const std::string&) { return done_or_error(w->create(nw)); };
  });
  // Acts on the calling window unless the page names another one.
  table.add_now("webview:close", RunOn::main, [w](const object& args) -> OpNow {
    // This label is not validated. When absent, the calling window is closed.
    auto named = json::get_string(args, "label");
    std::optional<std::string> target;
    if (named) target = std::string(*named);
    return [w, target](const std::string& label) {
      w->close(target.value_or(label));
      return ok();
    };
  });
  // The main window places, shows and hides the windows it opened (an overlay sits over what it
  // shows): the calling window's own requests, for the window the page names.
  const auto named = [](const object& args) {
    auto label = json::get_string(args, "label");
    if (!label || !is_valid_label(*label)) throw ArgumentError("invalid window label");
    return std::string(*label);
  };
  const auto act_on = [w](const std::string& label, const std::function<void()>& act) {
    // Existence is checked when the body runs on the main thread, so a window closed after the
    // call was decoded gets "not found".
    if (!w->exists(label)) return CommandResult::fail("window `" + label + "` not found");
    act();
    return ok();
  };
  table.add_now("webview:set-position", RunOn::main,
                [w, named, act_on](const object& args) -> OpNow {
                  auto label = named(args);
                  const auto [x, y] = int_pair(args, "x", "y", "invalid position");
                  return [w, act_on, label, x, y](const std::string&) {
                    // The reference-capturing lambda is only called inside act_on, before the body
                    // returns.
                    return act_on(label, [&] { w->set_position(label, x, y); });
                  };
                });
  const MainMinimum min{deps.main_min_width, deps.main_min_height};
  table.add_now("webview:set-size", RunOn::main,
                [w, min, named, act_on](const object& args) -> OpNow {
                  auto label = named(args);
                  const auto [width, height] = positive_size(args);
                  return [w, min, act_on, label, width, height](const std::string&) {
                    return act_on(label, [&] { min.set_size(*w, label, width, height); });
                  };
                });
  // Three label-only requests share one registration loop through member-function pointers.
  const std::pair<const char*, void (WindowSystem::*)(std::string_view)> requests[] = {
      {"webview:show", &WindowSystem::show},
      {"webview:hide", &WindowSystem::hide},
      {"webview:set-focus", &WindowSystem::set_focus},
  };
  for (const auto& [op, request] : requests) {
    table.add_now(op, RunOn::main, [w, named, act_on, request](const object& args) -> OpNow {
      auto label = named(args);
      return [w, act_on, request, label](const std::string&) {
        return act_on(label, [&] { (w->*request)(label); });
      };
    });
  }
  // Works like bounds_op, but on the named window, and it builds the bounds object directly.
  table.add("webview:bounds", RunOn::main, [w, named](const object& args) -> OpBody {
    auto label = named(args);
    return [w, label](const std::string&, Reply reply) {
      w->read_bounds(label, [label, reply](std::optional<WindowBounds> b) {
        if (!b) return reply(CommandResult::fail("window `" + label + "` not found"));
        reply(ok(bounds_json(*b)));
      });
    };
  });
  table.add_simple("webview:list", RunOn::main, [w](const std::string&) {
    boost::json::array labels;
    // Labels come in whatever order the window system gives them.
    for (const auto& l : w->labels()) labels.emplace_back(l);
    return ok(std::move(labels));
  });
}

void register_shortcut_ops(ShellOpTable& table, const ShellOpsDeps& deps) {
  GlobalShortcutOps* shortcuts = deps.shortcuts;
  for (const char* op : {"global-shortcut:register", "global-shortcut:unregister",
                         "global-shortcut:unregister-all", "global-shortcut:is-registered"}) {
    // The facility reads its own arguments: a refused call must leave every shortcut as it was.
    table.add_now(op, RunOn::main, [shortcuts, op](const object& args) -> OpNow {
      // The arguments are captured whole and passed to the facility unread, so decoding never
      // fails and all checking happens in the body.
      return [shortcuts, op, args](const std::string& label) {
        // Availability is checked when the body runs; with no facility, every shortcut call is
        // refused by name.
        if (!shortcuts) return CommandResult::fail(unavailable_op_error(op));
        return shortcuts->call(label, op, args);
      };
    });
  }
}

void register_notification_ops(ShellOpTable& table, const ShellOpsDeps& deps) {
  NotificationOps* n = deps.notifications;
  auto unavailable = [](const char* op) { return CommandResult::fail(unavailable_op_error(op)); };
  // Asking the system may wait on it: blocking work.
  table.add_simple("notification:is-permission-granted", RunOn::blocking,
                   [n](const std::string&) { return ok(n && n->permission_granted()); });
  // Desktop systems ask the user nothing: permission is whether notices can be shown at all.
  table.add_simple("notification:request-permission", RunOn::blocking, [n](const std::string&) {
    // With no facility, the answer is "denied" and is-permission-granted answers false.
    return ok(value(n && n->permission_granted() ? "granted" : "denied"));
  });
  table.add_now("notification:notify", RunOn::blocking,
                [n, unavailable](const object& args) -> OpNow {
                  // A bad notice throws here, during decoding, so it is refused even when no
                  // notification facility exists.
                  auto request = decode_notification(args);
                  return [n, unavailable, request = std::move(request)](const std::string&) {
                    if (!n) return unavailable("notification:notify");
                    return n->notify(request);
                  };
                });
  table.add_simple("notification:pending", RunOn::task,
                   [n](const std::string&) { return ok(n ? n->pending() : boost::json::array{}); });
  // Channels sort a phone's notices; the desktop systems have none to list.
  table.add_simple("notification:list-channels", RunOn::task,
                   [](const std::string&) { return ok(boost::json::array{}); });
}

}  // namespace

bool is_openable_url(std::string_view url) {
  const std::string lower = text::to_lower_ascii(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("mailto:") || lower.starts_with("tel:");
}

// Names must be unique across all groups; a repeated name throws from add and leaves the table
// partly filled.
void register_shell_ops(ShellOpTable& table, const ShellOpsDeps& deps) {
  register_app_ops(table, deps);
  register_autostart_ops(table, deps);
  register_opener_ops(table, deps);
  register_window_ops(table, deps);
  register_secondary_window_ops(table, deps);
  register_shortcut_ops(table, deps);
  register_notification_ops(table, deps);
  register_updater_ops(table, deps.updater, deps.emit_to);
}

}  // namespace tide::shell
