#pragma once
// The shell's global-shortcut facility as pages call it ("global-shortcut:register" and friends).
// Each registration belongs to the window that made it: its presses go to that window only, and
// it ends with that window's page.
#include <boost/json/object.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/global_shortcuts.h"
#include "shell/bridge/command_table.h"

namespace tide::shell {

inline constexpr std::string_view kShortcutEvent = "global-shortcut://trigger";

class GlobalShortcutOps {
 public:
  // Sends an event to the pages of one window; called on the system facility's thread.
  using EmitTo = std::function<void(const std::string& label, std::string_view event,
                                    const boost::json::value& payload)>;

  GlobalShortcutOps(platform::GlobalShortcuts& system, EmitTo emit_to);
  ~GlobalShortcutOps();
  GlobalShortcutOps(const GlobalShortcutOps&) = delete;
  GlobalShortcutOps& operator=(const GlobalShortcutOps&) = delete;

  static bool handles(std::string_view op) { return op.starts_with("global-shortcut:"); }
  // One page call; on the main thread.
  CommandResult call(const std::string& label, std::string_view op,
                     const boost::json::object& args);
  // The window's page went away (closed or reloaded): its shortcuts are given back.
  void drop_window(std::string_view label);
  void drop_all();

 private:
  struct Registration {
    std::string label;
    std::string text;  // as the page wrote it: the page knows its handlers by this
  };
  CommandResult add(const std::string& label, const boost::json::object& args);
  CommandResult remove(const std::string& label, const boost::json::object& args);
  void release(const platform::Accelerator& accel);
  void fire(const platform::Accelerator& accel, platform::ShortcutState state);

  platform::GlobalShortcuts& system_;
  EmitTo emit_to_;
  // Written on the main thread, read by the facility's thread when a key fires. Never held while
  // calling into the facility, whose removals wait for its thread.
  mutable std::mutex mu_;
  std::map<platform::Accelerator, Registration> registered_;
};

}  // namespace tide::shell
