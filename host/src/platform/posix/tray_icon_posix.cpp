// The tray icon on X11: a small window docked into the system tray by the XEmbed tray protocol,
// on a connection of our own that one thread serves (its menu is X11TrayMenu). Without a tray
// manager nothing is shown and the caller keeps its tray in memory.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/posix/x11_display.h"
#include "platform/posix/x11_event_thread.h"
#include "platform/posix/x11_tray_menu.h"
#include "platform/tray_icon.h"

namespace tide::platform {
namespace {

using posix::DisplayPtr;

constexpr long kRequestDock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kXembedMapped = 1;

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
    if (events_.running())
      events_.stop([this] { close_windows(); });
    else
      close_windows();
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
    menu_ = std::make_unique<posix::X11TrayMenu>(dpy, screen_, setup_.menu, lost_);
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
    // Each call and event under a trap: the tray owns the windows around the icon and may destroy
    // them (and the icon with them) at any time; a request that then fails must not end the
    // program, as Xlib's default handler would.
    if (auto e = events_.start(
            display_.get(), lost_, [this](XEvent& ev) { handle(ev); }, true))
      return "no system tray: " + *e;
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
  template <typename F>
  auto run(F fn) -> decltype(fn()) {
    return events_.run(std::move(fn));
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
    if (menu_) menu_->close();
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

  // ---- events ----

  void handle(XEvent& ev) {
    Display* dpy = display_.get();
    if (menu_) {
      std::optional<std::string> chosen;
      if (menu_->handle(ev, chosen)) {
        if (chosen && setup_.on_menu) setup_.on_menu(*chosen);
        return;
      }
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
          if (menu_) menu_->open(ev.xbutton.x_root, ev.xbutton.y_root);
        }
        break;
      default:
        break;
    }
  }

  TrayIconSetup setup_;
  std::atomic<bool> lost_{false};
  DisplayPtr display_;
  posix::X11EventThread events_;
  // The rest belongs to the connection's thread once it runs.
  int screen_ = 0;
  Window root_ = None;
  Atom selection_ = None, opcode_ = None, manager_ = None, wm_name_ = None, utf8_ = None;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Colormap colormap_ = None;
  Window icon_ = None;
  GC gc_ = nullptr;
  std::unique_ptr<posix::X11TrayMenu> menu_;
};

}  // namespace

TrayIconResult make_tray_icon(TrayIconSetup setup) {
  auto icon = std::make_unique<X11TrayIcon>(std::move(setup));
  if (auto e = icon->start()) return *e;
  return std::unique_ptr<TrayIcon>(std::move(icon));
}

}  // namespace tide::platform
