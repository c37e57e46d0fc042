#pragma once
// The Windows front end's top-level windows: one Win32 window per label, each optionally holding
// a content (the web view) that follows its size. Window operations, the close decision, the
// minimum size in logical pixels and the overlay flags live here once, whatever shows inside.
// Everything runs on the main thread, which also pumps the windows' messages.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/bridge/runtime.h"
#include "shell/window_events.h"
#include "shell/window_system.h"

namespace tide::shell::webview2 {

// What a window shows; told about the window's client size and its end.
class WindowContent {
 public:
  virtual ~WindowContent() = default;
  virtual void resize(int width, int height) = 0;
};

struct WindowSpec {
  std::string label;
  std::string title;
  std::string page;
  int width = 800;  // logical pixels
  int height = 600;
  std::optional<int> x, y;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focusable = true;
  bool transparent = false;
};

class Win32Windows final : public WindowSystem {
 public:
  using EventHandler = std::function<CloseDecision(const std::string& label, WindowEventKind kind)>;
  // Makes the content of a new window; empty, or returning null: the window stays empty.
  using ContentFactory =
      std::function<std::unique_ptr<WindowContent>(const WindowSpec& spec, platform::NativeWindow)>;

  explicit Win32Windows(EventHandler on_event);
  ~Win32Windows() override;
  Win32Windows(const Win32Windows&) = delete;
  Win32Windows& operator=(const Win32Windows&) = delete;

  void set_content_factory(ContentFactory factory) { factory_ = std::move(factory); }
  // Creates a window as specified; an error text when it cannot.
  std::optional<std::string> open(const WindowSpec& spec);
  void close_all();

  // WindowSystem
  bool exists(std::string_view label) const override;
  std::vector<std::string> labels() const override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void set_focus(std::string_view label) override;
  bool is_focused(std::string_view label) const override;
  std::optional<platform::NativeWindow> native_handle(std::string_view label,
                                                      std::string& error) const override;
  void set_state(std::string_view label, WindowState state) override;
  void set_size(std::string_view label, std::int64_t width, std::int64_t height) override;
  void set_position(std::string_view label, std::int64_t x, std::int64_t y) override;
  void read_bounds(std::string_view label,
                   std::function<void(std::optional<WindowBounds>)> done) override;
  double scale_factor(std::string_view label) const override;
  void close(std::string_view label) override;
  std::optional<std::string> create(const NewWindow& window) override;
  bool set_min_size(std::string_view label, std::int64_t width, std::int64_t height) override;
  bool set_always_on_top(std::string_view label, bool enabled) override;
  bool set_ignore_cursor_events(std::string_view label, bool enabled) override;

  struct Entry;
  // The window procedure's way in; not for other callers.
  std::intptr_t handle_message(Entry& entry, unsigned message, std::uintptr_t wparam,
                               std::intptr_t lparam);

 private:
  Entry* find(std::string_view label) const;

  EventHandler on_event_;
  ContentFactory factory_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> windows_;
};

// Runs the main thread: the runtime's posted work and every window's messages, until the runtime's
// main loop is stopped. Returns its status.
int run_main_loop(Runtime& runtime);

// The application icon from the executable's resources (null when it has none).
void* application_icon(int size);

}  // namespace tide::shell::webview2
