#pragma once
// The one thread that serves an X connection: it runs the calls other threads hand it and the
// connection's events, in turn, until it is stopped. Xlib's own header stays in the .cpp file.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/posix/unique_fd.h"
#include "platform/thread_tasks.h"

struct _XDisplay;
union _XEvent;

namespace tide::platform::posix {

class X11EventThread {
 public:
  using EventHandler = std::function<void(_XEvent&)>;

  X11EventThread() = default;
  ~X11EventThread();
  X11EventThread(const X11EventThread&) = delete;
  X11EventThread& operator=(const X11EventThread&) = delete;

  // Serves `display` from now on; `lost` tells that its server went away. With `trap_errors`
  // each call and each event runs under an error trap and is waited for, so that a request that
  // fails (on a window another client destroyed, say) never reaches Xlib's fatal handler.
  // Returns an error text when the thread cannot start.
  std::optional<std::string> start(_XDisplay* display, const std::atomic<bool>& lost,
                                   EventHandler on_event, bool trap_errors);
  bool running() const { return thread_.joinable(); }

  // Runs `fn` on the thread and waits for its result; on the thread itself it runs at once.
  template <typename F>
  auto run(F fn) -> decltype(fn()) {
    return tasks_.call(thread_.get_id(), std::move(fn), [this] { wake(); });
  }

  // Runs `last` on the thread, then ends the thread and waits for it. Nothing when not running.
  void stop(const std::function<void()>& last);

 private:
  void wake();
  void loop();
  template <typename F>
  void serve(F&& f);

  _XDisplay* display_ = nullptr;
  const std::atomic<bool>* lost_ = nullptr;
  EventHandler on_event_;
  bool trap_errors_ = false;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  ThreadTasks tasks_;
  std::thread thread_;
  bool stopping_ = false;  // the thread's own
};

}  // namespace tide::platform::posix
