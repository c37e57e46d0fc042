// The tray icon on Windows: Shell_NotifyIcon on a hidden window of its own thread. The window is a
// top-level one (never shown) rather than message-only, as the "TaskbarCreated" broadcast that
// follows an Explorer restart reaches top-level windows only.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "platform/tray_icon.h"
#include "platform/win32/error_text_win32.h"
#include "platform/win32/handles_win32.h"
#include "platform/win32/tray_icon_win32.h"
#include "tide/text.h"

namespace tide::platform {
namespace {

using win32::GdiObject;

constexpr UINT kSetTooltip = WM_APP + 2;
constexpr UINT kShowBalloon = WM_APP + 3;
// What the notification area reports of a balloon (in the callback's lParam, before
// NOTIFYICON_VERSION_4 as after).
constexpr UINT kBalloonHidden = WM_USER + 3;    // NIN_BALLOONHIDE
constexpr UINT kBalloonTimedOut = WM_USER + 4;  // NIN_BALLOONTIMEOUT
constexpr UINT kBalloonClicked = WM_USER + 5;   // NIN_BALLOONUSERCLICK
// The balloon's fields hold 63 and 255 UTF-16 units and the terminator.
constexpr std::size_t kBalloonTitleUnits = 63;
constexpr std::size_t kBalloonTextUnits = 255;

struct BalloonRequest {
  const Notice* notice;
  Notifications::Handler handler;
  std::uint32_t id = 0;
  DWORD error = 0;
};

class IconHandle {
 public:
  explicit IconHandle(HICON icon) : icon_(icon) {}
  ~IconHandle() {
    if (icon_) ::DestroyIcon(icon_);
  }
  IconHandle(const IconHandle&) = delete;
  IconHandle& operator=(const IconHandle&) = delete;
  HICON get() const { return icon_; }

 private:
  HICON icon_;
};

class MenuHandle {
 public:
  MenuHandle() : menu_(::CreatePopupMenu()) {}
  ~MenuHandle() {
    if (menu_) ::DestroyMenu(menu_);
  }
  MenuHandle(const MenuHandle&) = delete;
  MenuHandle& operator=(const MenuHandle&) = delete;
  HMENU get() const { return menu_; }

 private:
  HMENU menu_;
};

// The application icon from its pixels: a 32-bit colour bitmap with alpha and an all-zero mask.
HICON make_icon() {
  // The executable's own icon when it carries one (resource 1); the drawn picture otherwise.
  if (auto own = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                                 IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR)))
    return own;
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = kTrayImageSize;
  h.bV5Height = -kTrayImageSize;  // top-down rows, as the picture is stored
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  win32::WindowDc screen(nullptr);
  GdiObject<HBITMAP> color(::CreateDIBSection(screen.get(), reinterpret_cast<BITMAPINFO*>(&h),
                                              DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!color.get() || !bits) return nullptr;
  const auto& px = tray_image();
  std::copy(px.begin(), px.end(), static_cast<std::uint32_t*>(bits));
  GdiObject<HBITMAP> mask(::CreateBitmap(kTrayImageSize, kTrayImageSize, 1, 1, nullptr));
  if (!mask.get()) return nullptr;
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask.get();
  info.hbmColor = color.get();
  // The icon keeps copies of both bitmaps; ours go when this returns.
  return ::CreateIconIndirect(&info);
}

// A text as a fixed field of the notification area holds it: cut to fit, then the terminator.
template <std::size_t N>
void copy_units(WCHAR (&out)[N], std::string_view utf8) {
  const std::u16string units = tray_tip_units(utf8, N - 1);
  std::copy(units.begin(), units.end(), out);
  out[units.size()] = L'\0';
}

class Win32TrayIcon;

// The icon's balloons as the program's notices: one at a time, a newer one replacing the one on
// screen (which then counts as closed). A click on the balloon opens the notice.
class Balloons final : public Notifications {
 public:
  explicit Balloons(Win32TrayIcon& icon) : icon_(icon) {}
  std::optional<std::string> unavailable() override { return std::nullopt; }
  std::variant<std::uint32_t, std::string> show(const Notice& notice, Handler handler) override;

 private:
  Win32TrayIcon& icon_;
};

class Win32TrayIcon final : public TrayIcon {
 public:
  explicit Win32TrayIcon(TrayIconSetup setup) : setup_(std::move(setup)), balloons_(*this) {}

  ~Win32TrayIcon() override {
    if (!thread_.joinable()) return;
    if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }

  std::optional<std::string> start() {
    std::promise<std::optional<std::string>> ready;
    auto started = ready.get_future();
    try {
      thread_ = std::thread([this, &ready] { run(ready); });
    } catch (const std::system_error&) {
      return std::string("cannot start the tray icon's thread");
    }
    auto error = started.get();
    if (error) {
      thread_.join();
      return error;
    }
    return std::nullopt;
  }

  bool set_tooltip(std::string_view text) override {
    const std::string copy(text);
    return ::SendMessageW(window_, kSetTooltip, 0, reinterpret_cast<LPARAM>(&copy)) != 0;
  }

  Notifications* balloons() override { return &balloons_; }

  // On the icon's thread, through its window: the balloon and its handler change together there.
  std::variant<std::uint32_t, std::string> show_balloon(const Notice& notice,
                                                        Notifications::Handler handler) {
    BalloonRequest request{&notice, std::move(handler)};
    if (::SendMessageW(window_, kShowBalloon, 0, reinterpret_cast<LPARAM>(&request)) == 0) {
      return std::string(kNotificationsUnavailable) +
             ": the notification area refused the balloon" +
             (request.error ? ": " + win32::error_text(request.error) : "");
    }
    return request.id;
  }

 private:
  void run(std::promise<std::optional<std::string>>& ready) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32TrayIcon::window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = win32::kTrayWindowClass;
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      ready.set_value("cannot register the tray window class: " +
                      win32::error_text(::GetLastError()));
      return;
    }
    icon_ = std::make_unique<IconHandle>(make_icon());
    if (!icon_->get()) {
      ready.set_value("cannot make the tray icon's image: " + win32::error_text(::GetLastError()));
      return;
    }
    taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, win32::kTrayWindowClass, L"Corvin Tide tray",
                                WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this);
    if (!window_) {
      ready.set_value("cannot create the tray window: " + win32::error_text(::GetLastError()));
      return;
    }
    if (!add()) {
      const DWORD code = ::GetLastError();
      ::DestroyWindow(window_);
      window_ = nullptr;
      ready.set_value(std::string(kNoSystemTray) + (code ? ": " + win32::error_text(code) : ""));
      return;
    }
    ready.set_value(std::nullopt);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  NOTIFYICONDATAW data(UINT flags) const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window_;
    nid.uID = win32::kTrayIconId;
    nid.uFlags = flags;
    return nid;
  }

  bool add() {
    auto nid = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    nid.uCallbackMessage = win32::kTrayCallbackMessage;
    nid.hIcon = icon_->get();
    copy_units(nid.szTip, setup_.tooltip);
    return ::Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
  }

  bool modify_tip(const std::string& text) {
    setup_.tooltip = text;
    auto nid = data(NIF_TIP);
    copy_units(nid.szTip, text);
    return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
  }

  LRESULT put_balloon(BalloonRequest& request) {
    auto nid = data(NIF_INFO);
    copy_units(nid.szInfoTitle, request.notice->title);
    // An empty text takes the balloon away instead of showing one.
    copy_units(nid.szInfo, request.notice->body.empty() ? std::string_view(" ")
                                                        : std::string_view(request.notice->body));
    nid.dwInfoFlags = NIIF_INFO;
    nid.uTimeout = 10000;
    if (::Shell_NotifyIconW(NIM_MODIFY, &nid) == FALSE) {
      request.error = ::GetLastError();
      return 0;
    }
    // The balloon on screen is replaced: its notice is gone for the user.
    settle_balloon(NoticeOutcome::closed);
    request.id = ++last_balloon_;
    balloon_handler_ = std::move(request.handler);
    return 1;
  }

  void settle_balloon(NoticeOutcome outcome) {
    auto handler = std::exchange(balloon_handler_, nullptr);
    if (handler) handler(outcome);
  }

  void remove() {
    auto nid = data(0);
    ::Shell_NotifyIconW(NIM_DELETE, &nid);
  }

  void show_menu() {
    MenuHandle menu;
    if (!menu.get()) return;
    for (std::size_t i = 0; i < setup_.menu.size(); ++i) {
      const auto& e = setup_.menu[i];
      if (e.id.empty()) {
        ::AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
        continue;
      }
      const std::u16string units = text::utf8_to_utf16(e.text);
      std::wstring wide(units.begin(), units.end());
      ::AppendMenuW(menu.get(), MF_STRING, i + 1, wide.c_str());
    }
    POINT at{};
    ::GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(window_);
    const UINT chosen = static_cast<UINT>(
        ::TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0,
                         window_, nullptr));
    ::PostMessageW(window_, WM_NULL, 0, 0);
    if (chosen == 0 || chosen > setup_.menu.size()) return;
    const std::string id = setup_.menu[chosen - 1].id;
    if (setup_.on_menu) setup_.on_menu(id);
  }

  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == win32::kTrayCallbackMessage) {
      switch (LOWORD(lp)) {
        case WM_LBUTTONUP:
          if (setup_.on_left_click) setup_.on_left_click();
          break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          show_menu();
          break;
        case kBalloonClicked:
          settle_balloon(NoticeOutcome::opened);
          break;
        case kBalloonHidden:
        case kBalloonTimedOut:
          settle_balloon(NoticeOutcome::closed);
          break;
        default:
          break;  // presses, double clicks, other buttons and hovering do nothing
      }
      return 0;
    }
    if (taskbar_created_ != 0 && msg == taskbar_created_) {
      // A restarted Explorer knows nothing of the icon.
      add();
      return 0;
    }
    switch (msg) {
      case kSetTooltip:
        return modify_tip(*reinterpret_cast<const std::string*>(lp)) ? 1 : 0;
      case kShowBalloon:
        return put_balloon(*reinterpret_cast<BalloonRequest*>(lp));
      case WM_CLOSE:
        ::DestroyWindow(window_);
        return 0;
      case WM_DESTROY:
        settle_balloon(NoticeOutcome::closed);
        remove();
        ::PostQuitMessage(0);
        return 0;
      default:
        return ::DefWindowProcW(window_, msg, wp, lp);
    }
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32TrayIcon*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || !self->window_) return ::DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(msg, wp, lp);
  }

  TrayIconSetup setup_;
  std::thread thread_;
  // Written by the icon's thread before `start` returns, read-only afterwards.
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  std::unique_ptr<IconHandle> icon_;
  Balloons balloons_;
  // The icon's thread only.
  std::uint32_t last_balloon_ = 0;
  Notifications::Handler balloon_handler_;
};

std::variant<std::uint32_t, std::string> Balloons::show(const Notice& notice, Handler handler) {
  return icon_.show_balloon(notice, std::move(handler));
}

}  // namespace

TrayIconResult make_tray_icon(TrayIconSetup setup) {
  auto icon = std::make_unique<Win32TrayIcon>(std::move(setup));
  if (auto e = icon->start()) return *e;
  return std::unique_ptr<TrayIcon>(std::move(icon));
}

}  // namespace tide::platform
