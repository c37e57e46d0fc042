#pragma once
// Connections to the X server, owned by the facade that opened them. Xlib's own header stays in
// the .cpp files: its macros (None, Bool, Status...) clash with ordinary code.
#include <atomic>
#include <memory>
#include <string>
#include <variant>

struct _XDisplay;

namespace tide::platform::posix {

struct DisplayCloser {
  void operator()(_XDisplay* d) const;
};
using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;

// A new connection to the display named by DISPLAY, or why there is none; `what` starts the error
// text ("global hotkeys are unavailable"). Losing the server later does not end the program, as
// Xlib would by default: `lost` is set and the connection's calls return at once from then on.
std::variant<DisplayPtr, std::string> open_display(const std::string& what,
                                                   std::atomic<bool>* lost);

// Lets go of a connection whose server was lost. Xlib cannot free such a connection (closing it
// waits forever on the connection's lock), so only its socket is closed and the rest is left.
void abandon_lost(DisplayPtr& display);

// Xlib reports protocol errors (a key grab refused because another client holds it) to one
// process-wide handler. While a trap lives, errors raised on the trapping thread are recorded
// instead of ending the process; traps on several threads take turns.
class XErrorTrap {
 public:
  XErrorTrap();
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // The first error code seen since the trap was set (after an XSync), 0 for none.
  int error() const;

 private:
  // Xlib's handler type names an anonymous struct, which cannot be declared here.
  using AnyHandler = int (*)(_XDisplay*, void*);
  AnyHandler previous_;
};

}  // namespace tide::platform::posix
