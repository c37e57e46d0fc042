#include "shell/window_events.h"

namespace tide::shell {

void bring_forward(WindowSystem& windows, std::string_view label) {
  if (!windows.exists(label)) return;
  windows.unminimize(label);
  windows.show(label);
  windows.set_focus(label);
}

CloseDecision MainWindowEvents::on_window_event(std::string_view label, WindowEventKind kind) {
  if (label != "main") return CloseDecision::proceed;
  switch (kind) {
    case WindowEventKind::close_requested:
      if (close_to_tray_.load()) {
        windows_.hide(label);
        return CloseDecision::prevent;
      }
      return CloseDecision::proceed;
    case WindowEventKind::destroyed:
      app_.request_exit(0);
      return CloseDecision::proceed;
    default:
      return CloseDecision::proceed;
  }
}

}  // namespace tide::shell
