/*
 * Draws and runs the tray's popup menu. `open` lays out one row per entry, with separators for
 * entries whose id is empty, and sizes and places the window on screen. It then allocates the
 * font, colours and GC, grabs the pointer and keyboard, and maps the window. `handle` takes every
 * event while the menu is open: it moves the highlight, repaints on expose, and reports the id of
 * the item under a button release. `close` frees everything that `open` created and releases the
 * grabs.
 */
#include "platform/posix/x11_tray_menu.h"

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>

namespace tide::platform::posix {
namespace {

constexpr int kPad = 3;
constexpr int kSeparatorHeight = 7;

// Input that the grabs bring from elsewhere while the menu is open.
bool grabbed_input(const XEvent& ev) {
  // Only these four event types count as brought in by the grabs; other events for foreign windows
  // are left to the caller.
  return ev.type == ButtonPress || ev.type == ButtonRelease || ev.type == MotionNotify ||
         ev.type == KeyPress;
}

}  // namespace

// The two colours are allocated together or not at all, and without them no text is drawn.
struct X11TrayMenu::Colors {
  XftColor text{};
  XftColor hot_text{};
};

X11TrayMenu::X11TrayMenu(_XDisplay* display, int screen, const std::vector<TrayMenuEntry>& entries,
                         const std::atomic<bool>& lost)
    : display_(display),
      screen_(screen),
      root_(RootWindow(display, screen)),
      entries_(entries),
      lost_(lost) {}

X11TrayMenu::~X11TrayMenu() = default;

void X11TrayMenu::open(int root_x, int root_y) {
  close();
  Display* dpy = display_;
  Visual* visual = DefaultVisual(dpy, screen_);
  const Colormap cmap = DefaultColormap(dpy, screen_);
  font_ = XftFontOpenName(dpy, screen_, "sans-10");
  // When the font cannot be opened, a 13-pixel text height still sizes the rows, but no text is
  // drawn.
  const int text_h = font_ ? font_->ascent + font_->descent : 13;
  const int item_h = text_h + 10;
  int width = 120, y = kPad;
  rows_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    const int h = e.id.empty() ? kSeparatorHeight : item_h;
    rows_.push_back({y, h, i});
    y += h;
    if (font_ && !e.text.empty()) {
      XGlyphInfo g;
      XftTextExtentsUtf8(dpy, font_, reinterpret_cast<const FcChar8*>(e.text.data()),
                         static_cast<int>(e.text.size()), &g);
      // The 32 pixels cover the 14-pixel left text inset plus a right margin, and the menu is
      // never narrower than 120.
      width = std::max(width, g.xOff + 32);
    }
  }
  width_ = width;
  height_ = y + kPad;
  const int sw = DisplayWidth(dpy, screen_), sh = DisplayHeight(dpy, screen_);
  int x = std::clamp(root_x, 0, std::max(0, sw - width_));
  // The menu opens below the point when it fits, otherwise above it. With a screen 1080 high,
  // root_y 1070 and a menu 100 high, top becomes 970, and the clamp keeps it on screen.
  int top = root_y + height_ <= sh ? root_y : root_y - height_;
  top = std::clamp(top, 0, std::max(0, sh - height_));
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = WhitePixel(dpy, screen_);
  a.border_pixel = BlackPixel(dpy, screen_);
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                 KeyPressMask | StructureNotifyMask | LeaveWindowMask;
  window_ =
      XCreateWindow(dpy, root_, x, top, static_cast<unsigned>(width_),
                    static_cast<unsigned>(height_), 1, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &a);
  if (font_) draw_ = XftDrawCreate(dpy, window_, visual, cmap);
  XRenderColor black{0, 0, 0, 0xFFFF}, white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  auto colors = std::make_unique<Colors>();
  // If white cannot be allocated after black, black is freed again so that `colors_` never holds
  // half a pair.
  if (draw_ && XftColorAllocValue(dpy, visual, cmap, &black, &colors->text)) {
    if (XftColorAllocValue(dpy, visual, cmap, &white, &colors->hot_text))
      colors_ = std::move(colors);
    else
      XftColorFree(dpy, visual, cmap, &colors->text);
  }
  gc_ = XCreateGC(dpy, window_, 0, nullptr);
  hot_ = -1;
  // Clicks anywhere and Escape come to this connection while the menu is open, so that both can
  // close it. The grabs are on the root window, which is always viewable, and are in place before
  // the menu is mapped: whoever sees the menu can already close it. Events on the menu itself
  // still arrive as the menu's own.
  XGrabPointer(dpy, root_, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
               GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  // With owner_events False, every key goes to the root grab, and `handle` looks for Escape there.
  XGrabKeyboard(dpy, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  // The window is mapped only after both grabs are in place.
  XMapRaised(dpy, window_);
  XFlush(dpy);
}

void X11TrayMenu::close() {
  // While `lost` is set, nothing is sent over the connection and the resources are left as they
  // are.
  if (window_ == None || lost_) return;
  Display* dpy = display_;
  XUngrabPointer(dpy, CurrentTime);
  XUngrabKeyboard(dpy, CurrentTime);
  Visual* visual = DefaultVisual(dpy, screen_);
  const Colormap cmap = DefaultColormap(dpy, screen_);
  if (colors_) {
    XftColorFree(dpy, visual, cmap, &colors_->text);
    XftColorFree(dpy, visual, cmap, &colors_->hot_text);
  }
  colors_.reset();
  if (draw_) XftDrawDestroy(draw_);
  draw_ = nullptr;
  if (font_) XftFontClose(dpy, font_);
  font_ = nullptr;
  if (gc_) XFreeGC(dpy, gc_);
  gc_ = nullptr;
  XDestroyWindow(dpy, window_);
  window_ = None;
  rows_.clear();
  XFlush(dpy);
}

int X11TrayMenu::row_at(int x, int y) const {
  if (x < 0 || x >= width_) return -1;
  // The result indexes `rows_`, not the entries. Separators never match, so only selectable items
  // can be highlighted or chosen.
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (y >= rows_[i].y && y < rows_[i].y + rows_[i].height && !entries_[rows_[i].item].id.empty())
      return static_cast<int>(i);
  return -1;
}

void X11TrayMenu::draw() {
  Display* dpy = display_;
  // Every call repaints the whole menu: first the white background, then each row.
  XSetForeground(dpy, gc_, WhitePixel(dpy, screen_));
  XFillRectangle(dpy, window_, gc_, 0, 0, static_cast<unsigned>(width_),
                 static_cast<unsigned>(height_));
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const auto& r = rows_[i];
    const auto& e = entries_[r.item];
    XSetForeground(dpy, gc_, BlackPixel(dpy, screen_));
    if (e.id.empty()) {
      const int ly = r.y + r.height / 2;
      XDrawLine(dpy, window_, gc_, 6, ly, width_ - 7, ly);
      continue;
    }
    const bool hot = static_cast<int>(i) == hot_;
    // The highlighted row is filled black, and its text is then drawn with the white colour.
    if (hot)
      XFillRectangle(dpy, window_, gc_, 1, r.y, static_cast<unsigned>(width_ - 2),
                     static_cast<unsigned>(r.height));
    if (colors_) {
      // The text is centred vertically in its row. For an item row of height text_h + 10, the
      // baseline is r.y + 5 + ascent.
      const int baseline = r.y + (r.height - (font_->ascent + font_->descent)) / 2 + font_->ascent;
      XftDrawStringUtf8(draw_, hot ? &colors_->hot_text : &colors_->text, font_, 14, baseline,
                        reinterpret_cast<const FcChar8*>(e.text.data()),
                        static_cast<int>(e.text.size()));
    }
  }
  XFlush(dpy);
}

void X11TrayMenu::set_hot(int row) {
  // A repaint happens only when the highlighted row changes, so motion within one row costs
  // nothing.
  if (row == hot_) return;
  hot_ = row;
  draw();
}

bool X11TrayMenu::handle(XEvent& ev, std::optional<std::string>& chosen) {
  if (window_ == None) return false;
  // With owner_events True on the pointer grab, pointer events over the menu arrive as the menu's
  // own. Everything else the grabs bring is reported against other windows.
  if (ev.xany.window != window_) {
    if (!grabbed_input(ev)) return false;
    // Outside the menu: a press closes it, and is no click on the icon either.
    if (ev.type == ButtonPress) close();
    if (ev.type == KeyPress && XLookupKeysym(&ev.xkey, 0) == XK_Escape) close();
    if (ev.type == MotionNotify) set_hot(-1);
    // The event is consumed even when nothing closes, so a grabbed press never reaches the tray
    // icon's own handling.
    return true;
  }
  switch (ev.type) {
    case Expose:
      // Exposes arrive in series, and only the last one, with count 0, triggers the full repaint.
      if (ev.xexpose.count == 0) draw();
      break;
    case MotionNotify:
      set_hot(row_at(ev.xmotion.x, ev.xmotion.y));
      break;
    case LeaveNotify:
      set_hot(-1);
      break;
    case ButtonPress:
      // A press on a separator or the padding leaves the menu open. Only coordinates outside the
      // window's bounds close it.
      if (row_at(ev.xbutton.x, ev.xbutton.y) < 0 &&
          (ev.xbutton.x < 0 || ev.xbutton.y < 0 || ev.xbutton.x >= width_ ||
           ev.xbutton.y >= height_))
        close();
      break;
    case ButtonRelease: {
      const int row = row_at(ev.xbutton.x, ev.xbutton.y);
      if (row < 0) break;
      // The id is copied before `close`, because `close` clears `rows_`. Choosing on release lets
      // a press-drag-release over an item pick it.
      chosen = entries_[rows_[static_cast<std::size_t>(row)].item].id;
      close();
      break;
    }
    case KeyPress:
      if (XLookupKeysym(&ev.xkey, 0) == XK_Escape) close();
      break;
    default:
      break;
  }
  return true;
}

}  // namespace tide::platform::posix
