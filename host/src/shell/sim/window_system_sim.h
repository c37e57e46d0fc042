/*
 * A WindowSystem kept in memory for tests: a map of window states keyed by label, plus a log of
 * calls. Most requests append "<what>:<label>" to `calls` and then change the window only if it
 * exists, so calls on unknown labels are still logged. The optional requests log and succeed only
 * when has_extras is set; otherwise they return false and log nothing. Queries such as exists,
 * is_focused and read_bounds log nothing.
 */
#pragma once
// Windows held in memory for tests: which exist, their state, bounds and focus, and every call
// made on them in order ("show:main").
#include <map>
#include <string>
#include <vector>

#include "shell/window_system.h"

namespace tide::shell::sim {

class SimWindows final : public WindowSystem {
 public:
  struct State {
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    WindowBounds bounds{};
    std::string page{};  // for windows opened by `create`
  };
  std::map<std::string, State, std::less<>> windows;
  std::vector<std::string> calls;
  // Whether the optional requests are offered (a front end that has them).
  bool has_extras = false;

  bool exists(std::string_view label) const override { return windows.count(label) > 0; }
  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (const auto& [l, s] : windows) out.push_back(l);
    return out;
  }
  void show(std::string_view l) override {
    act("show", l, [](State& s) { s.visible = true; });
  }
  void hide(std::string_view l) override {
    act("hide", l, [](State& s) { s.visible = false; });
  }
  void unminimize(std::string_view l) override {
    act("unminimize", l, [](State& s) { s.minimized = false; });
  }
  void set_focus(std::string_view l) override {
    act("focus", l, [](State& s) { s.focused = true; });
  }
  bool is_focused(std::string_view l) const override {
    auto it = windows.find(l);
    return it != windows.end() && it->second.focused;
  }
  std::optional<platform::NativeWindow> native_handle(std::string_view,
                                                      std::string& error) const override {
    error = "no native handle here";
    return std::nullopt;
  }
  void set_state(std::string_view l, WindowState state) override {
    // Logged as "state=" plus the state's name. The minimized flag follows the new state, so
    // maximizing a minimized window clears it.
    act("state=" + std::string(state_name(state)), l, [state](State& s) {
      s.bounds.state = state;
      s.minimized = state == WindowState::minimized;
    });
  }
  void set_size(std::string_view l, std::int64_t width, std::int64_t height) override {
    // Sizing or moving also resets the state to normal, so window:is-maximized reads false
    // afterwards.
    act("size=" + std::to_string(width) + "x" + std::to_string(height), l, [=](State& s) {
      s.bounds.width = width;
      s.bounds.height = height;
      s.bounds.state = WindowState::normal;
    });
  }
  void set_position(std::string_view l, std::int64_t x, std::int64_t y) override {
    act("position=" + std::to_string(x) + "," + std::to_string(y), l, [=](State& s) {
      s.bounds.x = x;
      s.bounds.y = y;
      s.bounds.state = WindowState::normal;
    });
  }
  void read_bounds(std::string_view l,
                   std::function<void(std::optional<WindowBounds>)> done) override {
    auto it = windows.find(l);
    // done is called before read_bounds returns, on the caller's thread; an unknown label gives
    // nullopt.
    done(it == windows.end() ? std::nullopt : std::optional(it->second.bounds));
  }
  double scale_factor(std::string_view) const override { return 1.0; }
  void close(std::string_view l) override {
    calls.push_back("close:" + std::string(l));
    // After erasure, later calls on the label are still logged but change nothing, and exists
    // returns false.
    if (auto it = windows.find(l); it != windows.end()) windows.erase(it);
  }
  std::optional<std::string> create(const NewWindow& w) override {
    calls.push_back("create:" + w.label);
    // A duplicate is logged, changes nothing and returns error text.
    if (exists(w.label)) return "a window with label `" + w.label + "` already exists";
    State s;
    s.focused = w.focus;
    s.page = w.page;
    // Unset size or position falls back to 800x600 at 0,0.
    s.bounds.width = w.width.value_or(800);
    s.bounds.height = w.height.value_or(600);
    s.bounds.x = w.x.value_or(0);
    s.bounds.y = w.y.value_or(0);
    windows.emplace(w.label, std::move(s));
    return std::nullopt;
  }
  bool set_min_size(std::string_view l, std::int64_t width, std::int64_t height) override {
    return extra("min-size=" + std::to_string(width) + "x" + std::to_string(height), l);
  }
  bool set_always_on_top(std::string_view l, bool enabled) override {
    return extra(std::string("on-top=") + (enabled ? "1" : "0"), l);
  }
  bool set_ignore_cursor_events(std::string_view l, bool enabled) override {
    return extra(std::string("click-through=") + (enabled ? "1" : "0"), l);
  }

 private:
  template <class F>
  void act(const std::string& what, std::string_view l, F f) {
    calls.push_back(what + ":" + std::string(l));
    // Logging comes first, so tests see the call even when the window does not exist.
    if (auto it = windows.find(l); it != windows.end()) f(it->second);
  }
  bool extra(const std::string& what, std::string_view l) {
    // Without extras the request is refused before logging, so `calls` shows only the requests
    // that were accepted.
    if (!has_extras) return false;
    calls.push_back(what + ":" + std::string(l));
    return true;
  }
};

}  // namespace tide::shell::sim
