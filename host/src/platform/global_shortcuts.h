#pragma once
// System-wide shortcuts the shell offers its pages: a key combination registered with the window
// system, reported on every press and release while registered. Unlike the hotkey thread's polling,
// the system hands the key to the registrant only; the focused application does not see it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/accelerator.h"

namespace tide::platform {

enum class ShortcutState { pressed, released };

class GlobalShortcuts {
 public:
  // Runs on the facility's own thread; a held key gives one `pressed` and, when it goes up, one
  // `released`, however long the key repeats.
  using Handler = std::function<void(ShortcutState)>;

  virtual ~GlobalShortcuts() = default;
  // An error text when the system refuses ("shortcut already taken" when another program, or
  // this one, holds the combination) or offers no shortcuts at all.
  virtual std::optional<std::string> add(const Accelerator& accel, Handler handler) = 0;
  // Once this returns, the shortcut's handler is not running and will not run again. Unknown
  // accelerators are ignored.
  virtual void remove(const Accelerator& accel) = 0;
  virtual void remove_all() = 0;
};

inline constexpr std::string_view kShortcutTaken = "shortcut already taken";

// The window system's shortcuts: RegisterHotKey on Windows, key grabs on X11.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts();

}  // namespace tide::platform
