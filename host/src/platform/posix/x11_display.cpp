#include "platform/posix/x11_display.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace tide::platform::posix {
namespace {

using Handler = int (*)(Display*, XErrorEvent*);

thread_local int trapped_error = 0;
thread_local bool trapping = false;

int record_error(Display*, XErrorEvent* e) {
  if (trapping && trapped_error == 0) trapped_error = e->error_code;
  // Errors of other threads' requests while a trap is set are dropped too: the default handler
  // would end the whole program over a refused grab.
  return 0;
}

std::mutex& trap_mutex() {
  // Xlib keeps one error handler for the process; this serialises the threads that swap it.
  static std::mutex m;
  return m;
}

// Xlib's default handler for a lost connection ends the process before the connection's own exit
// handler runs. This one leaves the decision to that exit handler, which is Xlib's own exit(1)
// for connections that did not set one.
int defer_to_exit_handler(Display*) {
  return 0;
}

void mark_lost(Display*, void* lost) {
  static_cast<std::atomic<bool>*>(lost)->store(true);
}

}  // namespace

void DisplayCloser::operator()(_XDisplay* d) const {
  if (d) XCloseDisplay(d);
}

std::variant<DisplayPtr, std::string> open_display(const std::string& what,
                                                   std::atomic<bool>* lost) {
  static std::once_flag threads;
  std::call_once(threads, [] {
    XInitThreads();
    XSetIOErrorHandler(defer_to_exit_handler);
  });
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return what + ": no X display";
  DisplayPtr d(XOpenDisplay(name));
  if (!d) return what + ": cannot open X display " + name;
  lost->store(false);
  XSetIOErrorExitHandler(d.get(), mark_lost, lost);
  return d;
}

void abandon_lost(DisplayPtr& display) {
  if (!display) return;
  const int fd = ConnectionNumber(display.get());
  // Deliberately not freed: see the declaration.
  [[maybe_unused]] _XDisplay* left = display.release();
  ::close(fd);
}

XErrorTrap::XErrorTrap() {
  trap_mutex().lock();
  trapped_error = 0;
  trapping = true;
  previous_ = reinterpret_cast<AnyHandler>(XSetErrorHandler(record_error));
}

XErrorTrap::~XErrorTrap() {
  XSetErrorHandler(reinterpret_cast<Handler>(previous_));
  trapping = false;
  trap_mutex().unlock();
}

int XErrorTrap::error() const {
  return trapped_error;
}

}  // namespace tide::platform::posix
