#pragma once
// The windows of the loopback front end: the system's Chromium-family browser in app mode with a
// profile of its own, driven over its DevTools control pipe. Each window is one page target whose
// address carries its label.
#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_launcher.h"
#include "shell/loopback/cdp.h"
#include "shell/window_events.h"
#include "shell/window_system.h"

namespace tide::shell::loopback {

struct BrowserOptions {
  std::string program;      // the browser executable
  std::string profile_dir;  // --user-data-dir
  std::string origin;       // our server's origin, for permission grants
  std::vector<std::string> extra_args;
  unsigned width = 1280;
  unsigned height = 800;
  bool no_sandbox = false;
  bool control_pipe = true;
  std::string window_class;  // how the desktop names and groups our windows (WM_CLASS)
  std::string log_path;      // where the browser's own output goes; empty: our console
};

// The browser makes no window narrower than this (its app windows lay out their frame for at
// least this width) and quietly widens any narrower request. We ask for the width it will give, so
// that the size read back is the size asked for, and a page learns the true size from the bounds.
inline constexpr std::int64_t kMinWindowWidth = 500;

// The browser's command line; `start_url` is the first page of the main window.
std::vector<std::string> browser_args(const BrowserOptions& options, const std::string& start_url);

// The profile's preferences with ours laid over `existing` (the browser's own file, kept as far as
// it is a JSON object): no offers to save passwords, fill forms or translate, and the last session
// counted as ended cleanly, since ending the browser is how our windows close.
std::string profile_preferences(std::string_view existing);
// Writes them into the profile before the browser starts; an error text on failure.
std::optional<std::string> prepare_profile(const std::filesystem::path& profile_dir);
// Before a launch appends to the log: a log grown past `max_bytes` moves to "<name>.1" (replacing
// the one before), so the browser's chatter cannot fill the disk.
void rotate_log(const std::filesystem::path& log, std::uintmax_t max_bytes);
inline constexpr std::uintmax_t kBrowserLogMax = 1024 * 1024;

// The first page of a browser we start: it sends the window on to `url` at once. The browser's
// command line, which every local user can read, names only this page's file, which nobody but the
// user can read; so the one-time key in `url` stays out of the process table.
std::string launch_page(std::string_view url);
inline constexpr std::string_view kLaunchPageFile = "launch.html";
// The file: address of an absolute local path.
std::string file_url(const std::filesystem::path& path);

class BrowserWindows final : public WindowSystem {
 public:
  // `post_main` runs a function on the main thread; `on_event` receives window events there.
  BrowserWindows(
      platform::ProcessLauncher& launcher, BrowserOptions options,
      std::function<void(std::function<void()>)> post_main,
      std::function<CloseDecision(const std::string& label, WindowEventKind kind)> on_event);
  ~BrowserWindows() override;

  // Starts the browser with the main window; returns an error text on failure.
  std::optional<std::string> open_main(const std::string& main_url, bool hidden = false);
  void set_origin(std::string origin) { options_.origin = std::move(origin); }
  // Where a re-opened main window points (its address may hold a key that is good only once).
  void set_main_url_source(std::function<std::string()> source) {
    main_url_source_ = std::move(source);
  }
  // The address a secondary window with this page and label loads.
  void set_page_url_source(
      std::function<std::string(std::string_view page, std::string_view label)> source) {
    page_url_source_ = std::move(source);
  }
  void shutdown();

  // WindowSystem, main thread.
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
  double scale_factor(std::string_view) const override { return 1.0; }
  void close(std::string_view label) override;
  std::optional<std::string> create(const NewWindow& window) override;
  // Runs a script in the page of a window and hands its value (a promise is awaited) to `done` on
  // the main thread, or an error text. Nothing in the program's normal run calls it: it is how the
  // program's own checks look into a window's page over the control pipe it already holds, which
  // nothing outside this process can reach.
  using EvaluateDone =
      std::function<void(std::optional<boost::json::value> value, const std::string& error)>;
  void evaluate(std::string_view label, std::string expression, EvaluateDone done);

  // The browser offers no minimum size, no always-on-top and no click-through for its windows.
  bool set_min_size(std::string_view, std::int64_t, std::int64_t) override { return false; }
  bool set_always_on_top(std::string_view, bool) override { return false; }
  bool set_ignore_cursor_events(std::string_view, bool) override { return false; }

 private:
  void set_bounds(std::string_view label, boost::json::object bounds);
  struct Target {
    std::string label;
    std::string url;
  };
  void on_cdp_event(const std::string& method, const boost::json::object& params);
  void on_browser_closed(std::uint64_t generation);
  void main_gone();
  void reopen_main();
  std::optional<std::string> target_of(std::string_view label) const;
  std::filesystem::path launch_file() const;
  void with_window(std::string_view label, std::function<void(std::int64_t window_id)> fn);

  platform::ProcessLauncher& launcher_;
  BrowserOptions options_;
  std::function<void(std::function<void()>)> post_main_;
  std::function<CloseDecision(const std::string&, WindowEventKind)> on_event_;
  std::string main_url_;
  std::function<std::string()> main_url_source_;
  std::function<std::string(std::string_view, std::string_view)> page_url_source_;
  std::unique_ptr<platform::LaunchedProcess> process_;
  std::unique_ptr<CdpClient> cdp_;
  // Without a control pipe, the end of the browser process is how the main window's close is seen.
  std::thread watcher_;
  // Written by the main thread only (CDP events are handed over to it first).
  std::map<std::string, Target> targets_;  // by target id
  bool main_hidden_ = false;
  // Counts browser launches, so that news from an earlier browser process is not taken for the
  // current one.
  std::uint64_t generation_ = 0;
  bool browser_gone_ = false;
};

// The label a window's address carries ("label" query key); nullopt when none.
std::optional<std::string> label_of_url(std::string_view url, std::string_view origin);

}  // namespace tide::shell::loopback
