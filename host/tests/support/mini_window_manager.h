/*
 * Claims the window manager role on the display that DISPLAY names. start() interns the atoms,
 * takes the root's substructure redirect, advertises support through the EWMH check window, and
 * only then starts the event thread. From that point only that thread touches dpy_, until the
 * destructor wakes it through the stop pipe and joins it. loop() hands each event to handle(),
 * which dispatches to map, iconify, change_states or activate. These keep the window state in each
 * window's own _NET_WM_STATE and WM_STATE properties. Only pre-maximise geometry is kept in
 * restore_.
 */
#pragma once
// The least window manager that lets a test see what a program asks of its windows on a private X
// server: it maps and places windows as they ask, iconifies them on WM_CHANGE_STATE, keeps their
// _NET_WM_STATE (hidden, maximised, above) as they ask through client messages, maximises to the
// whole screen, and activates a window on _NET_ACTIVE_WINDOW (mapping it, raising it and giving it
// the input focus). Without one, requests that only a window manager carries out (minimise,
// maximise, activate) do nothing at all. It runs on a thread of its own with its own connection.
// Include it after the X headers (xvfb_test.h).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tide::testing {

class MiniWindowManager {
 public:
  // Connects to the display DISPLAY names; `error` says why when it could not take the role.
  bool start(std::string& error) {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) {
      error = "cannot connect to the X server";
      return false;
    }
    root_ = DefaultRootWindow(dpy_);
    width_ = DisplayWidth(dpy_, DefaultScreen(dpy_));
    height_ = DisplayHeight(dpy_, DefaultScreen(dpy_));
    // atom() looks names up with at(), so any atom used elsewhere must be listed here or the
    // lookup throws.
    for (const char* name :
         {"WM_STATE", "WM_CHANGE_STATE", "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK",
          "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
          "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_ABOVE",
          "_NET_WM_STATE_FOCUSED", "_NET_ACTIVE_WINDOW"})
      atoms_[name] = XInternAtom(dpy_, name, False);
    // Only one client may redirect the root's structure requests: that client is the manager.
    static bool refused;
    refused = false;
    auto* old = XSetErrorHandler([](Display*, XErrorEvent* e) {
      if (e->error_code == BadAccess) refused = true;
      return 0;
    });
    XSelectInput(dpy_, root_, SubstructureRedirectMask | SubstructureNotifyMask);
    // The round trip makes any BadAccess arrive while the counting handler is still installed.
    XSync(dpy_, False);
    XSetErrorHandler(old);
    if (refused) {
      error = "another window manager runs";
      return false;
    }
    // From here on, requests for windows that vanished meanwhile are no failure.
    old_handler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // An off-screen 1x1 window whose _NET_SUPPORTING_WM_CHECK points to itself, as on the root,
    // tells clients a compliant manager runs. 12 is the byte length of the name.
    check_ = XCreateSimpleWindow(dpy_, root_, -10, -10, 1, 1, 0, 0, 0);
    for (Window w : {root_, check_})
      XChangeProperty(dpy_, w, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&check_), 1);
    XChangeProperty(dpy_, check_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("tide-test-wm"), 12);
    std::vector<Atom> supported;
    for (const char* name :
         {"_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_MAXIMIZED_VERT",
          "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FOCUSED",
          "_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK"})
      supported.push_back(atom(name));
    XChangeProperty(dpy_, root_, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported.data()),
                    static_cast<int>(supported.size()));
    XSync(dpy_, False);
    // The destructor writes one byte here to wake the thread's poll.
    if (::pipe(stop_) != 0) {
      error = "cannot make a pipe";
      return false;
    }
    // The thread starts only once all setup requests are sent, since Xlib calls on dpy_ then come
    // from that thread alone.
    thread_ = std::thread([this] { loop(); });
    return true;
  }

  // After a failed start the thread is not joinable and unopened fds are still -1, so each step is
  // skipped.
  ~MiniWindowManager() {
    if (thread_.joinable()) {
      const char c = 0;
      [[maybe_unused]] const auto n = ::write(stop_[1], &c, 1);
      thread_.join();
    }
    for (int fd : stop_)
      if (fd >= 0) ::close(fd);
    if (dpy_) XCloseDisplay(dpy_);
    // Put back the handler that start replaced; it is null if start failed earlier.
    if (old_handler_) XSetErrorHandler(old_handler_);
  }

 private:
  Atom atom(const char* name) const { return atoms_.at(name); }

  std::vector<Atom> states(Window w) {
    std::vector<Atom> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most 64 atoms. A missing property or a non-32-bit format gives an empty list.
    if (XGetWindowProperty(dpy_, w, atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
      const auto* a = reinterpret_cast<const Atom*>(data);
      out.assign(a, a + count);
    }
    if (data) XFree(data);
    return out;
  }
  void set_states(Window w, const std::vector<Atom>& list) {
    XChangeProperty(dpy_, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()),
                    static_cast<int>(list.size()));
  }
  bool has(const std::vector<Atom>& list, Atom a) {
    return std::find(list.begin(), list.end(), a) != list.end();
  }
  // WM_STATE holds two longs: the state and an icon window, here none.
  void set_wm_state(Window w, long state) {
    const long value[2] = {state, 0};
    XChangeProperty(dpy_, w, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value), 2);
  }

  void map(Window w) {
    auto list = states(w);
    std::erase(list, atom("_NET_WM_STATE_HIDDEN"));
    set_states(w, list);
    set_wm_state(w, NormalState);
    XMapWindow(dpy_, w);
  }
  void iconify(Window w) {
    auto list = states(w);
    if (!has(list, atom("_NET_WM_STATE_HIDDEN"))) list.push_back(atom("_NET_WM_STATE_HIDDEN"));
    set_states(w, list);
    set_wm_state(w, IconicState);
    XUnmapWindow(dpy_, w);
  }
  // Focus can only go to a viewable window, so an unmapped one is mapped first.
  void activate(Window w) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy_, w, &a) && a.map_state != IsViewable) {
      map(w);
      XSync(dpy_, False);
    }
    XRaiseWindow(dpy_, w);
    XSetInputFocus(dpy_, w, RevertToPointerRoot, CurrentTime);
    XChangeProperty(dpy_, root_, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&w), 1);
  }

  // Action 0 removes, 1 adds and 2 toggles each asked atom; slots holding None are skipped. Take
  // action 2 on HIDDEN when it is absent: on is false and want is true, so HIDDEN is added. Adding
  // HIDDEN here does not unmap; only WM_CHANGE_STATE iconifies.
  void change_states(Window w, long action, std::vector<Atom> asked) {
    auto list = states(w);
    const bool was_maximized = has(list, atom("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                               has(list, atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
    for (Atom a : asked) {
      if (a == None) continue;
      const bool on = has(list, a);
      const bool want = action == 1 || (action == 2 && !on);
      if (want && !on) list.push_back(a);
      if (!want) std::erase(list, a);
    }
    set_states(w, list);
    const bool maximized = has(list, atom("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                           has(list, atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
    // A window counts as maximised only with both VERT and HORZ. Entering saves its geometry and
    // fills the screen from 0,0. Leaving puts back the saved geometry and drops it. Changing just
    // one of the pair moves nothing.
    if (maximized && !was_maximized) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy_, w, &a)) restore_[w] = {a.x, a.y, a.width, a.height};
      XMoveResizeWindow(dpy_, w, 0, 0, static_cast<unsigned>(width_),
                        static_cast<unsigned>(height_));
    } else if (!maximized && was_maximized) {
      if (auto it = restore_.find(w); it != restore_.end()) {
        const auto [x, y, cw, ch] = it->second;
        XMoveResizeWindow(dpy_, w, x, y, static_cast<unsigned>(cw), static_cast<unsigned>(ch));
        restore_.erase(it);
      }
    }
    // Clearing HIDDEN shows a window again.
    if (!has(list, atom("_NET_WM_STATE_HIDDEN"))) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy_, w, &a) && a.map_state != IsViewable) map(w);
    }
  }

  void handle(XEvent& e) {
    switch (e.type) {
      case MapRequest:
        map(e.xmaprequest.window);
        break;
      case ConfigureRequest: {
        const auto& r = e.xconfigurerequest;
        XWindowChanges c{};
        c.x = r.x;
        c.y = r.y;
        c.width = r.width;
        c.height = r.height;
        c.border_width = r.border_width;
        c.sibling = r.above;
        c.stack_mode = r.detail;
        // value_mask chooses which fields of c apply, so the zeroed rest are ignored and requests
        // are granted exactly as asked.
        XConfigureWindow(dpy_, r.window, static_cast<unsigned>(r.value_mask), &c);
        break;
      }
      case ClientMessage: {
        const auto& m = e.xclient;
        // Only the iconic request is handled; other WM_CHANGE_STATE values are ignored.
        if (m.message_type == atom("WM_CHANGE_STATE") && m.data.l[0] == IconicState) {
          iconify(m.window);
        } else if (m.message_type == atom("_NET_WM_STATE")) {
          change_states(m.window, m.data.l[0],
                        {static_cast<Atom>(m.data.l[1]), static_cast<Atom>(m.data.l[2])});
        } else if (m.message_type == atom("_NET_ACTIVE_WINDOW")) {
          activate(m.window);
        }
        break;
      }
      default:
        break;
    }
  }

  void loop() {
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      // Xlib may already hold events it read from the socket, which poll would not report. So the
      // queue is drained first, and queued requests are flushed before blocking.
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        handle(e);
      }
      XFlush(dpy_);
      // A failed poll, such as one interrupted by a signal, is simply retried.
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
    }
  }

  struct Rect {
    int x, y, width, height;
  };
  Display* dpy_ = nullptr;
  Window root_ = 0;
  Window check_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::map<std::string, Atom> atoms_;
  // Geometry from before a maximise, restored and erased when the window leaves the maximised
  // state.
  std::map<Window, Rect> restore_;
  int stop_[2] = {-1, -1};
  XErrorHandler old_handler_ = nullptr;
  std::thread thread_;
};

}  // namespace tide::testing
