#pragma once
// The front end's windows as the rest of the shell sees them: looked up by label. Each front end
// implements this interface and nothing more; the shell's operations (shell/ops/) are written
// against it. Every call is made on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_native.h"

namespace tide::shell {

enum class WindowEventKind { close_requested, destroyed, focused, blurred, other };

enum class WindowState { normal, minimized, maximized };

// Outer position and size in screen pixels.
struct WindowBounds {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  WindowState state = WindowState::normal;
};

// A secondary window showing one of the program's own pages.
struct NewWindow {
  std::string label;
  std::string page;  // path relative to the program's pages, with query and fragment
  std::optional<unsigned> width, height;
  std::optional<int> x, y;
  bool focus = true;
  // How the window looks and behaves; a front end applies what its windows can do.
  std::optional<std::string> title;
  std::optional<unsigned> min_width, min_height;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focusable = true;
  bool transparent = false;
  bool ignore_cursor = false;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual bool exists(std::string_view label) const = 0;
  virtual std::vector<std::string> labels() const = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void set_focus(std::string_view label) = 0;
  virtual bool is_focused(std::string_view label) const = 0;
  // nullopt when the window has no native handle this process may use; `error` then says why.
  virtual std::optional<platform::NativeWindow> native_handle(std::string_view label,
                                                              std::string& error) const = 0;

  virtual void set_state(std::string_view label, WindowState state) = 0;
  // Leaves a maximised or minimised window in the normal state with the new size or position.
  virtual void set_size(std::string_view label, std::int64_t width, std::int64_t height) = 0;
  virtual void set_position(std::string_view label, std::int64_t x, std::int64_t y) = 0;
  // Reads a window's bounds; `done` runs on the main thread, with nullopt for an unknown window.
  // It may run inside this call when the answer is at hand.
  virtual void read_bounds(std::string_view label,
                           std::function<void(std::optional<WindowBounds>)> done) = 0;
  virtual double scale_factor(std::string_view label) const = 0;
  // A page's request to close its window; the main window's close goes through the close decision
  // of the caller first.
  virtual void close(std::string_view label) = 0;
  // Opens a secondary window; returns an error text when it cannot.
  virtual std::optional<std::string> create(const NewWindow& window) = 0;

  // What a front end may not offer. False: not available here, and nothing changed.
  virtual bool set_min_size(std::string_view label, std::int64_t width, std::int64_t height) = 0;
  virtual bool set_always_on_top(std::string_view label, bool enabled) = 0;
  virtual bool set_ignore_cursor_events(std::string_view label, bool enabled) = 0;
};

// The tray icon as the commands see it.
class Tray {
 public:
  virtual ~Tray() = default;
  // False when there is no tray icon with that id.
  virtual bool set_tooltip(std::string_view id, std::string_view text) = 0;
};

// Un-minimise, show and focus, in this order; nothing when the window does not exist.
void bring_forward(WindowSystem& windows, std::string_view label);

std::string_view state_name(WindowState state);  // "normal", "minimized", "maximized"

// Window labels as they appear in addresses: lower-case letters, digits and '-', 1 to 64 of them.
bool is_valid_label(std::string_view label);

}  // namespace tide::shell

namespace tide::shell {

// No window system at all (the headless diagnostics): nothing exists, every request is a no-op.
class NoWindows final : public WindowSystem {
 public:
  bool exists(std::string_view) const override { return false; }
  std::vector<std::string> labels() const override { return {}; }
  void show(std::string_view) override {}
  void hide(std::string_view) override {}
  void unminimize(std::string_view) override {}
  void set_focus(std::string_view) override {}
  bool is_focused(std::string_view) const override { return false; }
  std::optional<platform::NativeWindow> native_handle(std::string_view,
                                                      std::string& error) const override {
    error = "no window system in this mode";
    return std::nullopt;
  }
  void set_state(std::string_view, WindowState) override {}
  void set_size(std::string_view, std::int64_t, std::int64_t) override {}
  void set_position(std::string_view, std::int64_t, std::int64_t) override {}
  void read_bounds(std::string_view,
                   std::function<void(std::optional<WindowBounds>)> done) override {
    done(std::nullopt);
  }
  double scale_factor(std::string_view) const override { return 1.0; }
  void close(std::string_view) override {}
  std::optional<std::string> create(const NewWindow&) override {
    return "no window system in this mode";
  }
  bool set_min_size(std::string_view, std::int64_t, std::int64_t) override { return false; }
  bool set_always_on_top(std::string_view, bool) override { return false; }
  bool set_ignore_cursor_events(std::string_view, bool) override { return false; }
};

}  // namespace tide::shell
