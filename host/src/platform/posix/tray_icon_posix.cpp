// The tray icon on X11: a small window docked into the system tray by the XEmbed tray protocol,
// on a connection of our own that one thread serves. The menu is an override-redirect window of
// our own, as the tray only embeds the icon. Without a tray manager nothing is shown and the
// caller keeps its tray in memory.
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/posix/x11_display.h"
#include "platform/thread_tasks.h"
#include "platform/tray_icon.h"

namespace tide::platform {
namespace {

using posix::DisplayPtr;

constexpr long kRequestDock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kXembedMapped = 1;
constexpr int kPad = 3;
constexpr int kSeparatorHeight = 7;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int shift_of(unsigned long mask) {
  int s = 0;
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

unsigned long scale_to_mask(std::uint32_t v8, unsigned long mask) {
  const int s = shift_of(mask);
  const unsigned long max = mask >> s;
  return ((v8 * max + 127) / 255) << s;
}

class X11TrayIcon final : public TrayIcon {
 public:
  explicit X11TrayIcon(TrayIconSetup setup) : setup_(std::move(setup)) {}

  ~X11TrayIcon() override {
    if (!thread_.joinable()) {
      close_windows();
      if (lost_) posix::abandon_lost(display_);
      return;
    }
    run([this] {
      close_windows();
      stopping_ = true;
    });
    thread_.join();
    if (lost_) posix::abandon_lost(display_);
  }

  // kNoSystemTray, or why the icon could not be made; nothing is left behind on failure.
  std::optional<std::string> start() {
    auto d = posix::open_display("no system tray", &lost_);
    if (std::holds_alternative<std::string>(d)) return std::string(kNoSystemTray);
    display_ = std::move(std::get<DisplayPtr>(d));
    Display* dpy = display_.get();
    screen_ = DefaultScreen(dpy);
    root_ = RootWindow(dpy, screen_);
    selection_ = XInternAtom(dpy, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen_)).c_str(), False);
    opcode_ = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    manager_ = XInternAtom(dpy, "MANAGER", False);
    wm_name_ = XInternAtom(dpy, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(dpy, "UTF8_STRING", False);
    const Window owner = XGetSelectionOwner(dpy, selection_);
    if (owner == None) return std::string(kNoSystemTray);
    {
      // The tray may go away meanwhile; its window then no longer exists.
      posix::XErrorTrap trap;
      const bool made = create_icon_window(owner);
      XSync(dpy, False);
      if (!made || trap.error() != 0) {
        if (icon_ != None) XDestroyWindow(dpy, icon_);
        icon_ = None;
        XSync(dpy, False);
        return std::string(kNoSystemTray);
      }
      // The tray's MANAGER announcement arrives on the root window when a new tray takes over.
      XSelectInput(dpy, root_, StructureNotifyMask);
      dock(owner);
      XSync(dpy, False);
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("no system tray: no pipe");
    wake_read_ = std::make_unique<Fd>(fds[0]);
    wake_write_ = std::make_unique<Fd>(fds[1]);
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
      return std::string("no system tray: cannot start a thread");
    }
    return std::nullopt;
  }

  bool set_tooltip(std::string_view text) override {
    return run([&] {
      if (lost_) return false;
      setup_.tooltip = std::string(text);
      set_name();
      XFlush(display_.get());
      return !lost_;
    });
  }

 private:
  struct Row {
    int y;
    int height;
    std::size_t item;  // index into the menu
  };

  template <typename F>
  auto run(F fn) -> decltype(fn()) {
    return tasks_.call(thread_.get_id(), std::move(fn), [this] {
      const char byte = 1;
      [[maybe_unused]] auto n = ::write(wake_write_->get(), &byte, 1);
    });
  }

  bool create_icon_window(Window owner) {
    Display* dpy = display_.get();
    visual_ = DefaultVisual(dpy, screen_);
    depth_ = DefaultDepth(dpy, screen_);
    {
      // The tray may ask for a visual of its own (one with alpha, typically) through this property.
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      const Atom prop = XInternAtom(dpy, "_NET_SYSTEM_TRAY_VISUAL", False);
      if (XGetWindowProperty(dpy, owner, prop, 0, 1, False, XA_VISUALID, &type, &format, &count,
                             &after, &data) == Success &&
          data && type == XA_VISUALID && format == 32 && count == 1) {
        XVisualInfo want{};
        want.visualid = static_cast<VisualID>(*reinterpret_cast<unsigned long*>(data));
        want.screen = screen_;
        int n = 0;
        if (XVisualInfo* found = XGetVisualInfo(dpy, VisualIDMask | VisualScreenMask, &want, &n)) {
          if (n > 0) {
            visual_ = found[0].visual;
            depth_ = found[0].depth;
          }
          XFree(found);
        }
      }
      if (data) XFree(data);
    }
    XSetWindowAttributes a{};
    unsigned long mask = CWEventMask | CWBorderPixel;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    a.border_pixel = 0;
    if (colormap_ != None) XFreeColormap(dpy, colormap_);
    colormap_ = None;
    if (visual_ != DefaultVisual(dpy, screen_)) {
      colormap_ = XCreateColormap(dpy, root_, visual_, AllocNone);
      a.colormap = colormap_;
      a.background_pixel = 0;
      mask |= CWColormap | CWBackPixel;
    } else {
      // Without a visual of the tray's own the tray's background shows through.
      a.background_pixmap = ParentRelative;
      mask |= CWBackPixmap;
    }
    icon_ = XCreateWindow(dpy, root_, 0, 0, kTrayImageSize, kTrayImageSize, 0, depth_, InputOutput,
                          visual_, mask, &a);
    if (icon_ == None) return false;
    const long info[2] = {0, kXembedMapped};
    XChangeProperty(dpy, icon_, XInternAtom(dpy, "_XEMBED_INFO", False),
                    XInternAtom(dpy, "_XEMBED_INFO", False), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    XClassHint hint{const_cast<char*>("corvin-tide"), const_cast<char*>("Corvin-tide")};
    XSetClassHint(dpy, icon_, &hint);
    set_name();
    if (gc_) XFreeGC(dpy, gc_);
    gc_ = XCreateGC(dpy, icon_, 0, nullptr);
    return true;
  }

  void set_name() {
    if (icon_ == None) return;
    Display* dpy = display_.get();
    const auto& t = setup_.tooltip;
    XChangeProperty(dpy, icon_, wm_name_, utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
  }

  void dock(Window owner) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = owner;
    ev.xclient.message_type = opcode_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = kRequestDock;
    ev.xclient.data.l[2] = static_cast<long>(icon_);
    XSendEvent(display_.get(), owner, False, NoEventMask, &ev);
  }

  void close_windows() {
    if (!display_ || lost_) return;
    Display* dpy = display_.get();
    close_menu();
    if (gc_) XFreeGC(dpy, gc_);
    gc_ = nullptr;
    if (icon_ != None) XDestroyWindow(dpy, icon_);
    icon_ = None;
    if (colormap_ != None) XFreeColormap(dpy, colormap_);
    colormap_ = None;
    XSync(dpy, False);
  }

  // The picture, scaled to the square the tray gave the window and centred in it.
  void draw_icon() {
    Display* dpy = display_.get();
    XWindowAttributes wa;
    if (!XGetWindowAttributes(dpy, icon_, &wa)) return;
    const int side = std::max(1, std::min(wa.width, wa.height));
    const int ox = (wa.width - side) / 2, oy = (wa.height - side) / 2;
    XImage* img = XCreateImage(dpy, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(side), static_cast<unsigned>(side), 32, 0);
    if (!img) return;
    img->data = static_cast<char*>(
        std::calloc(static_cast<std::size_t>(img->bytes_per_line), static_cast<std::size_t>(side)));
    if (!img->data) {
      XDestroyImage(img);
      return;
    }
    const bool alpha = depth_ == 32;
    const int stride = (side + 7) / 8;
    std::vector<char> bits(static_cast<std::size_t>(stride * side), 0);
    const auto& src = tray_image();
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const std::uint32_t p = src[static_cast<std::size_t>(
            (y * kTrayImageSize / side) * kTrayImageSize + x * kTrayImageSize / side)];
        std::uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (alpha) {
          r = r * a / 255;
          g = g * a / 255;
          b = b * a / 255;
        } else if (a >= 128) {
          bits[static_cast<std::size_t>(y * stride + x / 8)] |= static_cast<char>(1 << (x % 8));
        }
        unsigned long pixel = scale_to_mask(r, visual_->red_mask) |
                              scale_to_mask(g, visual_->green_mask) |
                              scale_to_mask(b, visual_->blue_mask);
        if (alpha) pixel |= static_cast<unsigned long>(a) << 24;
        XPutPixel(img, x, y, pixel);
      }
    }
    Pixmap clip = None;
    if (!alpha) {
      // Only the opaque part is painted; the tray's background stays around it.
      clip = XCreateBitmapFromData(dpy, icon_, bits.data(), static_cast<unsigned>(side),
                                   static_cast<unsigned>(side));
      XSetClipMask(dpy, gc_, clip);
      XSetClipOrigin(dpy, gc_, ox, oy);
    }
    XPutImage(dpy, icon_, gc_, img, 0, 0, ox, oy, static_cast<unsigned>(side),
              static_cast<unsigned>(side));
    if (clip != None) {
      XSetClipMask(dpy, gc_, None);
      XFreePixmap(dpy, clip);
    }
    XDestroyImage(img);
  }

  // ---- the menu ----

  void open_menu(int root_x, int root_y) {
    close_menu();
    Display* dpy = display_.get();
    Visual* visual = DefaultVisual(dpy, screen_);
    const Colormap cmap = DefaultColormap(dpy, screen_);
    font_ = XftFontOpenName(dpy, screen_, "sans-10");
    const int text_h = font_ ? font_->ascent + font_->descent : 13;
    const int item_h = text_h + 10;
    int width = 120, y = kPad;
    rows_.clear();
    for (std::size_t i = 0; i < setup_.menu.size(); ++i) {
      const auto& e = setup_.menu[i];
      const int h = e.id.empty() ? kSeparatorHeight : item_h;
      rows_.push_back({y, h, i});
      y += h;
      if (font_ && !e.text.empty()) {
        XGlyphInfo g;
        XftTextExtentsUtf8(dpy, font_, reinterpret_cast<const FcChar8*>(e.text.data()),
                           static_cast<int>(e.text.size()), &g);
        width = std::max(width, g.xOff + 32);
      }
    }
    menu_w_ = width;
    menu_h_ = y + kPad;
    const int sw = DisplayWidth(dpy, screen_), sh = DisplayHeight(dpy, screen_);
    int x = std::clamp(root_x, 0, std::max(0, sw - menu_w_));
    int top = root_y + menu_h_ <= sh ? root_y : root_y - menu_h_;
    top = std::clamp(top, 0, std::max(0, sh - menu_h_));
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = WhitePixel(dpy, screen_);
    a.border_pixel = BlackPixel(dpy, screen_);
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   KeyPressMask | StructureNotifyMask | LeaveWindowMask;
    menu_ = XCreateWindow(dpy, root_, x, top, static_cast<unsigned>(menu_w_),
                          static_cast<unsigned>(menu_h_), 1, CopyFromParent, InputOutput,
                          CopyFromParent,
                          CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &a);
    if (font_) draw_ = XftDrawCreate(dpy, menu_, visual, cmap);
    XRenderColor black{0, 0, 0, 0xFFFF}, white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    colors_ok_ = draw_ && XftColorAllocValue(dpy, visual, cmap, &black, &text_color_) &&
                 XftColorAllocValue(dpy, visual, cmap, &white, &text_hot_color_);
    menu_gc_ = XCreateGC(dpy, menu_, 0, nullptr);
    hot_ = -1;
    XMapRaised(dpy, menu_);
    XFlush(dpy);
  }

  void close_menu() {
    if (menu_ == None || !display_ || lost_) return;
    Display* dpy = display_.get();
    XUngrabPointer(dpy, CurrentTime);
    XUngrabKeyboard(dpy, CurrentTime);
    Visual* visual = DefaultVisual(dpy, screen_);
    const Colormap cmap = DefaultColormap(dpy, screen_);
    if (colors_ok_) {
      XftColorFree(dpy, visual, cmap, &text_color_);
      XftColorFree(dpy, visual, cmap, &text_hot_color_);
    }
    colors_ok_ = false;
    if (draw_) XftDrawDestroy(draw_);
    draw_ = nullptr;
    if (font_) XftFontClose(dpy, font_);
    font_ = nullptr;
    if (menu_gc_) XFreeGC(dpy, menu_gc_);
    menu_gc_ = nullptr;
    XDestroyWindow(dpy, menu_);
    menu_ = None;
    rows_.clear();
    XFlush(dpy);
  }

  int row_at(int x, int y) const {
    if (x < 0 || x >= menu_w_) return -1;
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (y >= rows_[i].y && y < rows_[i].y + rows_[i].height &&
          !setup_.menu[rows_[i].item].id.empty())
        return static_cast<int>(i);
    return -1;
  }

  void draw_menu() {
    Display* dpy = display_.get();
    XSetForeground(dpy, menu_gc_, WhitePixel(dpy, screen_));
    XFillRectangle(dpy, menu_, menu_gc_, 0, 0, static_cast<unsigned>(menu_w_),
                   static_cast<unsigned>(menu_h_));
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const auto& r = rows_[i];
      const auto& e = setup_.menu[r.item];
      XSetForeground(dpy, menu_gc_, BlackPixel(dpy, screen_));
      if (e.id.empty()) {
        const int ly = r.y + r.height / 2;
        XDrawLine(dpy, menu_, menu_gc_, 6, ly, menu_w_ - 7, ly);
        continue;
      }
      const bool hot = static_cast<int>(i) == hot_;
      if (hot)
        XFillRectangle(dpy, menu_, menu_gc_, 1, r.y, static_cast<unsigned>(menu_w_ - 2),
                       static_cast<unsigned>(r.height));
      if (colors_ok_) {
        const int baseline =
            r.y + (r.height - (font_->ascent + font_->descent)) / 2 + font_->ascent;
        XftDrawStringUtf8(draw_, hot ? &text_hot_color_ : &text_color_, font_, 14, baseline,
                          reinterpret_cast<const FcChar8*>(e.text.data()),
                          static_cast<int>(e.text.size()));
      }
    }
    XFlush(dpy);
  }

  void on_menu_event(XEvent& ev) {
    Display* dpy = display_.get();
    switch (ev.type) {
      case MapNotify:
        // Clicks anywhere and Escape come here while the menu is open, so that both can close it.
        XGrabPointer(dpy, menu_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        XGrabKeyboard(dpy, menu_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        break;
      case Expose:
        if (ev.xexpose.count == 0) draw_menu();
        break;
      case MotionNotify: {
        const int hot = row_at(ev.xmotion.x, ev.xmotion.y);
        if (hot != hot_) {
          hot_ = hot;
          draw_menu();
        }
        break;
      }
      case LeaveNotify:
        if (hot_ != -1) {
          hot_ = -1;
          draw_menu();
        }
        break;
      case ButtonPress:
        if (row_at(ev.xbutton.x, ev.xbutton.y) < 0 &&
            (ev.xbutton.x < 0 || ev.xbutton.y < 0 || ev.xbutton.x >= menu_w_ ||
             ev.xbutton.y >= menu_h_))
          close_menu();
        break;
      case ButtonRelease: {
        const int row = row_at(ev.xbutton.x, ev.xbutton.y);
        if (row < 0) break;
        const std::string id = setup_.menu[rows_[static_cast<std::size_t>(row)].item].id;
        close_menu();
        if (setup_.on_menu) setup_.on_menu(id);
        break;
      }
      case KeyPress:
        if (XLookupKeysym(&ev.xkey, 0) == XK_Escape) close_menu();
        break;
      default:
        break;
    }
  }

  // ---- the loop ----

  // The tray owns the windows around the icon and may destroy them (and the icon with them) at any
  // time; a request that then fails must not end the program, as Xlib's default handler would.
  // Each batch of requests is therefore waited for under a trap, so no error arrives outside one.
  template <typename F>
  void trapped(F&& f) {
    posix::XErrorTrap trap;
    f();
    if (!lost_) XSync(display_.get(), False);
  }

  void loop() {
    Display* dpy = display_.get();
    const int xfd = ConnectionNumber(dpy);
    while (!stopping_) {
      auto tasks = tasks_.take();
      char buf[64];
      while (::read(wake_read_->get(), buf, sizeof buf) > 0) {
      }
      for (auto& t : tasks) trapped(t);
      if (stopping_) break;
      while (!lost_ && XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        trapped([&] { handle(ev); });
      }
      // With the server gone only the requests are served, which all answer that it is gone.
      pollfd fds[2] = {{wake_read_->get(), POLLIN, 0}, {xfd, POLLIN, 0}};
      ::poll(fds, lost_ ? 1 : 2, -1);
    }
  }

  void handle(XEvent& ev) {
    Display* dpy = display_.get();
    if (menu_ != None && ev.xany.window == menu_) {
      on_menu_event(ev);
      return;
    }
    if (ev.xany.window == root_) {
      // A tray that starts later (or replaces the one that went away) takes the icon again.
      if (ev.type == ClientMessage && ev.xclient.message_type == manager_ &&
          static_cast<Atom>(ev.xclient.data.l[1]) == selection_) {
        const auto owner = static_cast<Window>(ev.xclient.data.l[2]);
        if (icon_ != None || create_icon_window(owner)) dock(owner);
      }
      return;
    }
    if (ev.xany.window != icon_) return;
    switch (ev.type) {
      case Expose:
        if (ev.xexpose.count == 0) draw_icon();
        break;
      case DestroyNotify:
        // Destroyed together with a tray that did not hand it back: made anew for the next tray.
        icon_ = None;
        break;
      case ReparentNotify:
        // The tray went away and handed the icon back to the root window: it must not stay there
        // as a stray window until a tray takes it again.
        if (ev.xreparent.parent == root_) XUnmapWindow(dpy, icon_);
        break;
      case ButtonRelease:
        if (ev.xbutton.button == Button1) {
          if (setup_.on_left_click) setup_.on_left_click();
        } else if (ev.xbutton.button == Button3) {
          open_menu(ev.xbutton.x_root, ev.xbutton.y_root);
        }
        break;
      default:
        break;
    }
  }

  TrayIconSetup setup_;
  std::atomic<bool> lost_{false};
  DisplayPtr display_;
  std::unique_ptr<Fd> wake_read_;
  std::unique_ptr<Fd> wake_write_;
  ThreadTasks tasks_;
  std::thread thread_;
  // The rest belongs to the connection's thread once it runs.
  bool stopping_ = false;
  int screen_ = 0;
  Window root_ = None;
  Atom selection_ = None, opcode_ = None, manager_ = None, wm_name_ = None, utf8_ = None;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Colormap colormap_ = None;
  Window icon_ = None;
  GC gc_ = nullptr;
  Window menu_ = None;
  GC menu_gc_ = nullptr;
  XftFont* font_ = nullptr;
  XftDraw* draw_ = nullptr;
  XftColor text_color_{}, text_hot_color_{};
  bool colors_ok_ = false;
  int menu_w_ = 0, menu_h_ = 0, hot_ = -1;
  std::vector<Row> rows_;
};

}  // namespace

TrayIconResult make_tray_icon(TrayIconSetup setup) {
  auto icon = std::make_unique<X11TrayIcon>(std::move(setup));
  if (auto e = icon->start()) return *e;
  return std::unique_ptr<TrayIcon>(std::move(icon));
}

}  // namespace tide::platform
