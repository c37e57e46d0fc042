/*
 * Drives one X connection from a thread of its own. start makes a non-blocking wake pipe and
 * launches loop. Other threads queue calls through run, whose wake writes a byte to the pipe. loop
 * takes the queued calls, then reads pending events into the handler, then sleeps in poll on the
 * pipe and the connection's socket. With trap_errors, each call or event runs inside an XErrorTrap
 * and is then synced. stop queues a last call that sets stopping_, then joins.
 */
#include "platform/posix/x11_event_thread.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <system_error>

#include "platform/posix/x11_display.h"

namespace tide::platform::posix {

X11EventThread::~X11EventThread() {
  stop({});
}

std::optional<std::string> X11EventThread::start(_XDisplay* display, const std::atomic<bool>& lost,
                                                 EventHandler on_event, bool trap_errors) {
  int fds[2];
  // Non-blocking, so wake never stalls on a full pipe and the drain loop in loop ends once the
  // pipe is empty.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("no pipe");
  wake_read_.reset(fds[0]);
  wake_write_.reset(fds[1]);
  display_ = display;
  lost_ = &lost;
  on_event_ = std::move(on_event);
  trap_errors_ = trap_errors;
  stopping_ = false;
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error&) {
    return std::string("cannot start a thread");
  }
  return std::nullopt;
}

void X11EventThread::stop(const std::function<void()>& last) {
  if (!thread_.joinable()) return;
  // Tasks are served as events are: `last` runs under the same trap as any call.
  run([&] {
    if (last) last();
    // Set on the loop's own thread, so it needs no atomic; loop sees it right after serving this
    // task batch.
    stopping_ = true;
  });
  thread_.join();
}

void X11EventThread::wake() {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(wake_write_.get(), &byte, 1);
}

template <typename F>
void X11EventThread::serve(F&& f) {
  if (!trap_errors_) {
    f();
    return;
  }
  XErrorTrap trap;
  f();
  // XSync waits for the server to answer f's requests, so their errors arrive while the trap is
  // still set.
  if (!lost_->load()) XSync(display_, False);
}

void X11EventThread::loop() {
  const int xfd = ConnectionNumber(display_);
  while (!stopping_) {
    auto tasks = tasks_.take();
    char buf[64];
    while (::read(wake_read_.get(), buf, sizeof buf) > 0) {
    }
    for (auto& t : tasks) serve(t);
    if (stopping_) break;
    // Once the server is lost, events are no longer read, but queued calls are still served.
    while (!lost_->load() && XPending(display_) > 0) {
      XEvent ev;
      XNextEvent(display_, &ev);
      serve([&] { on_event_(ev); });
    }
    // With the server gone only the calls are served, which all answer that it is gone.
    pollfd fds[2] = {{wake_read_.get(), POLLIN, 0}, {xfd, POLLIN, 0}};
    ::poll(fds, lost_->load() ? 1 : 2, -1);
  }
}

}  // namespace tide::platform::posix
