#pragma once
// The tray icon's popup menu on X11: an override-redirect window of its own (the tray only embeds
// the icon), drawn with Xft, closed by Escape or a click anywhere else. It lives on the tray's
// connection and is used only on the thread that serves it. Xlib's own header stays in the .cpp.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray_icon.h"

struct _XDisplay;
struct _XftFont;
struct _XftDraw;
struct _XGC;
union _XEvent;

namespace tide::platform::posix {

class X11TrayMenu {
 public:
  // `entries` and `lost` belong to the owner and outlive the menu.
  X11TrayMenu(_XDisplay* display, int screen, const std::vector<TrayMenuEntry>& entries,
              const std::atomic<bool>& lost);
  // The owner closes the menu on its thread first.
  ~X11TrayMenu();
  X11TrayMenu(const X11TrayMenu&) = delete;
  X11TrayMenu& operator=(const X11TrayMenu&) = delete;

  // Opens the menu at a point of the screen (replacing one that is open). The pointer and keyboard
  // are grabbed before the menu shows, so whoever sees it can already close it.
  void open(int root_x, int root_y);
  void close();
  bool is_open() const { return window_ != 0; }

  // Takes the event when it belongs to the open menu (its own, or input the grabs bring from
  // elsewhere); `chosen` is then set to the item picked, if one was.
  bool handle(_XEvent& ev, std::optional<std::string>& chosen);

 private:
  struct Row {
    int y;
    int height;
    std::size_t item;  // index into the entries
  };
  int row_at(int x, int y) const;
  void draw();
  void set_hot(int row);

  _XDisplay* display_;
  int screen_;
  unsigned long root_;
  const std::vector<TrayMenuEntry>& entries_;
  const std::atomic<bool>& lost_;
  unsigned long window_ = 0;
  _XGC* gc_ = nullptr;
  _XftFont* font_ = nullptr;
  _XftDraw* draw_ = nullptr;
  struct Colors;
  std::unique_ptr<Colors> colors_;  // none when they could not be allocated
  int width_ = 0, height_ = 0, hot_ = -1;
  std::vector<Row> rows_;
};

}  // namespace tide::platform::posix
