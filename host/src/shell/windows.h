#pragma once
// The front end's windows as the rest of the shell sees them: looked up by label.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_native.h"

namespace tide::shell {

enum class WindowEventKind { close_requested, destroyed, focused, blurred, other };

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
};

}  // namespace tide::shell
