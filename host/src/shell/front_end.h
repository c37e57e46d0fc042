#pragma once
// What start-up needs of a front end, whichever shows the windows: the loopback server with a
// browser window, or the Windows front end's own web views.
#include <functional>
#include <optional>
#include <string>

#include "shell/bridge/app_handle.h"
#include "shell/window_events.h"
#include "shell/window_system.h"

namespace tide::shell {

class FrontEnd : public AppHandle {
 public:
  // Opens the main window (or prepares it, when started hidden); an error text on failure.
  virtual std::optional<std::string> start() = 0;
  virtual void shutdown() = 0;
  // Runs the main thread's event loop until an exit is requested; returns the exit status.
  virtual int run() = 0;
  virtual WindowSystem& windows() = 0;
  virtual void set_window_event_handler(
      std::function<CloseDecision(const std::string&, WindowEventKind)> handler) = 0;
  virtual void set_current_deep_link(std::optional<std::string> url) = 0;
  // Set when a page asked for the program to start again; the caller does it after the clean-up.
  virtual bool restart_requested() const = 0;
};

}  // namespace tide::shell
