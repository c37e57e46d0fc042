// The X11 tray icon against a real X server, with the test playing the system tray: it owns the
// tray selection, receives the dock request, embeds the icon and clicks it through XTest.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/x11_display.h"
#include "platform/tray_icon.h"

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xatom.h>

#include "../support/xvfb_test.h"

namespace tide::platform {
namespace {

using xtest::wait_until;

struct Reports {
  std::atomic<int> left{0};
  std::mutex mu;
  std::vector<std::string> chosen;
  std::vector<std::string> items() {
    std::lock_guard lock(mu);
    return chosen;
  }
};

TrayIconSetup program_menu(Reports& r) {
  TrayIconSetup s;
  s.tooltip = "Corvin Tide";
  s.menu = {
      {"open", "Открыть Corvin Tide"}, {"mute", "Микрофон: вкл/выкл"}, {"", ""}, {"quit", "Выход"}};
  s.on_left_click = [&r] { ++r.left; };
  s.on_menu = [&r](const std::string& id) {
    std::lock_guard lock(r.mu);
    r.chosen.push_back(id);
  };
  return s;
}

class X11Tray : public xtest::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    selection_ = XInternAtom(input_, "_NET_SYSTEM_TRAY_S0", False);
    opcode_ = XInternAtom(input_, "_NET_SYSTEM_TRAY_OPCODE", False);
  }

  // A tray window that owns the selection; dock requests come to this connection.
  Window become_tray() {
    const Window w = XCreateSimpleWindow(input_, DefaultRootWindow(input_), 0, 0, 64, 64, 0, 0, 0);
    XSetSelectionOwner(input_, selection_, w, CurrentTime);
    XMapWindow(input_, w);
    XSync(input_, False);
    EXPECT_EQ(XGetSelectionOwner(input_, selection_), w);
    return w;
  }

  // The icon window named by the next dock request sent to `tray`, or None.
  Window await_dock(Window tray) {
    Window icon = None;
    wait_until([&] {
      XEvent ev;
      while (XCheckTypedWindowEvent(input_, tray, ClientMessage, &ev)) {
        if (ev.xclient.message_type == opcode_ && ev.xclient.data.l[1] == 0)
          icon = static_cast<Window>(ev.xclient.data.l[2]);
      }
      return icon != None;
    });
    return icon;
  }

  std::string window_name(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(input_, w, XInternAtom(input_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(input_, "UTF8_STRING", False), &type, &format, &n, &after,
                           &data) == Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), n);
    }
    if (data) XFree(data);
    return out;
  }

  // The open menu: a mapped override-redirect window on the root.
  std::optional<XWindowAttributes> menu() {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    std::optional<XWindowAttributes> found;
    // The menu may go away between the listing and the look at it.
    posix::XErrorTrap trap;
    XSync(input_, False);
    if (!XQueryTree(input_, DefaultRootWindow(input_), &root, &parent, &kids, &n)) return found;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(input_, kids[i], &a) && a.override_redirect &&
          a.map_state == IsViewable)
        found = a;
    }
    if (kids) XFree(kids);
    return found;
  }

  void click_at(int x, int y, unsigned b) {
    XTestFakeMotionEvent(input_, 0, x, y, CurrentTime);
    button(b, true);
    button(b, false);
  }

  // What a new tray tells every client once it owns the selection.
  void announce(Window tray) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = DefaultRootWindow(input_);
    ev.xclient.message_type = XInternAtom(input_, "MANAGER", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = static_cast<long>(selection_);
    ev.xclient.data.l[2] = static_cast<long>(tray);
    XSendEvent(input_, DefaultRootWindow(input_), False, StructureNotifyMask, &ev);
    XSync(input_, False);
  }

  unsigned children(Window w) {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(input_, w, &root, &parent, &kids, &n);
    if (kids) XFree(kids);
    return n;
  }

  Atom selection_ = None;
  Atom opcode_ = None;
};

TEST_F(X11Tray, DocksNamesItselfAndReportsClicksAndMenuChoices) {
  const Window tray = become_tray();
  Reports r;
  auto made = make_tray_icon(program_menu(r));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TrayIcon>>(made))
      << std::get<std::string>(made);
  auto icon = std::move(std::get<std::unique_ptr<TrayIcon>>(made));
  const Window w = await_dock(tray);
  ASSERT_NE(w, static_cast<Window>(None)) << "no dock request reached the tray";

  // The tooltip is the window's name and follows set_tooltip.
  EXPECT_EQ(window_name(w), "Corvin Tide");
  const std::string unread = "Corvin Tide — 12 непрочитанных";
  EXPECT_TRUE(icon->set_tooltip(unread));
  EXPECT_TRUE(wait_until([&] { return window_name(w) == unread; })) << window_name(w);

  // Embedded as a tray does it: into the tray's window, then mapped.
  XReparentWindow(input_, w, tray, 0, 0);
  XMapWindow(input_, w);
  XSync(input_, False);
  ASSERT_TRUE(wait_until([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(input_, w, &a) && a.map_state == IsViewable;
  }));

  // Every release of the left button counts, the two of a double click too; the middle button
  // does nothing.
  click_at(16, 16, 1);
  EXPECT_TRUE(wait_until([&] { return r.left == 1; }));
  click_at(16, 16, 1);
  click_at(16, 16, 1);
  click_at(16, 16, 2);
  EXPECT_TRUE(wait_until([&] { return r.left == 3; }));
  EXPECT_FALSE(menu().has_value());

  // The right button opens the menu; Escape and a click elsewhere close it without a choice.
  click_at(16, 16, 3);
  ASSERT_TRUE(wait_until([&] { return menu().has_value(); }));
  key(XK_Escape, true);
  key(XK_Escape, false);
  EXPECT_TRUE(wait_until([&] { return !menu().has_value(); }));
  click_at(16, 16, 3);
  ASSERT_TRUE(wait_until([&] { return menu().has_value(); }));
  click_at(300, 230, 1);
  EXPECT_TRUE(wait_until([&] { return !menu().has_value(); }));
  EXPECT_TRUE(r.items().empty());
  EXPECT_EQ(r.left, 3) << "a click outside the open menu is not a click on the icon";

  // Its last row is "quit".
  click_at(16, 16, 3);
  ASSERT_TRUE(wait_until([&] { return menu().has_value(); }));
  const auto m = *menu();
  click_at(m.x + m.width / 2, m.y + m.height - 8, 1);
  EXPECT_TRUE(wait_until([&] { return !r.items().empty(); }));
  EXPECT_EQ(r.items(), std::vector<std::string>{"quit"});
  EXPECT_TRUE(wait_until([&] { return !menu().has_value(); }));

  // Gone with the object.
  ASSERT_EQ(children(tray), 1u);
  icon.reset();
  EXPECT_TRUE(wait_until([&] { return children(tray) == 0; }));
}

TEST_F(X11Tray, DocksAgainWhenANewTrayAnnouncesItself) {
  const Window first = become_tray();
  Reports r;
  auto made = make_tray_icon(program_menu(r));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TrayIcon>>(made));
  const Window w = await_dock(first);
  ASSERT_NE(w, static_cast<Window>(None));

  // The tray goes before it embedded the icon: the same window docks with the next one.
  XDestroyWindow(input_, first);
  const Window second = become_tray();
  announce(second);
  EXPECT_EQ(await_dock(second), w);

  // A tray that goes with the icon inside it (not handed back) destroys the icon's window: the
  // next tray gets a new one, named as before; the program goes on.
  XReparentWindow(input_, w, second, 0, 0);
  XSync(input_, False);
  XDestroyWindow(input_, second);
  XSync(input_, False);
  const Window third = become_tray();
  announce(third);
  const Window again = await_dock(third);
  ASSERT_NE(again, static_cast<Window>(None));
  EXPECT_NE(again, w);
  EXPECT_EQ(window_name(again), "Corvin Tide");
}

// The session's X server going away leaves an icon that refuses changes and still closes cleanly.
TEST_F(X11Tray, OutlivesTheXServer) {
  const Window tray = become_tray();
  Reports r;
  auto made = make_tray_icon(program_menu(r));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TrayIcon>>(made));
  auto icon = std::move(std::get<std::unique_ptr<TrayIcon>>(made));
  ASSERT_NE(await_dock(tray), static_cast<Window>(None));
  stop_server();
  EXPECT_TRUE(wait_until([&] { return !icon->set_tooltip("Corvin Tide — 1 непрочитанных"); }));
  icon.reset();
}

TEST_F(X11Tray, WithoutATrayOrADisplayThereIsNoSystemTrayAtOnce) {
  Reports r;
  auto made = make_tray_icon(program_menu(r));
  ASSERT_TRUE(std::holds_alternative<std::string>(made));
  EXPECT_EQ(std::get<std::string>(made), kNoSystemTray);

  ::unsetenv("DISPLAY");
  made = make_tray_icon(program_menu(r));
  ASSERT_TRUE(std::holds_alternative<std::string>(made));
  EXPECT_EQ(std::get<std::string>(made), kNoSystemTray);
}

}  // namespace
}  // namespace tide::platform
