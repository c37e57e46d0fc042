/*
 * Implements the Win32 side of the window system: one registered window class whose procedure
 * routes every message to the owning Win32Windows through an Entry pointer kept in the window's
 * user data, and a label-keyed map that owns each Entry and its content. open builds the styles
 * and scales the logical size by the target monitor's DPI before creating the window. Apart from a
 * failed open, WM_DESTROY is the only place an entry leaves the map, so close, close_all and a
 * user's close all end there. run_main_loop pumps these windows' messages on the main thread and
 * gives the runtime a message-only window to wake it.
 */
#include "shell/webview2/windows_win32.h"

#include <windows.h>

#include <algorithm>

#include "tide/text.h"

namespace tide::shell::webview2 {
namespace {

constexpr wchar_t kWindowClass[] = L"CorvinTideWindow";
constexpr wchar_t kWakeClass[] = L"CorvinTideWake";
// The WM_APP range is private to the program, so this cannot clash with system messages; only
// wake_proc receives it.
constexpr UINT kWakeMessage = WM_APP + 1;
// Transparent windows show what lies below wherever this colour is painted.
constexpr COLORREF kTransparentKey = RGB(1, 0, 1);
constexpr int kApplicationIconId = 1;

// Converts UTF-8 to the UTF-16 text the W functions take, such as window titles, copying the
// converted units into a wstring.
std::wstring wide(std::string_view utf8) {
  const auto u16 = text::utf8_to_utf16(utf8);
  return {u16.begin(), u16.end()};
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

void register_class_once() {
  // A static local, so the class is registered at most once per process even with several
  // Win32Windows; a class already registered counts as success.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = static_cast<HICON>(application_icon(32));
    wc.hIconSm = static_cast<HICON>(application_icon(16));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The client's own dark background, so a window never flashes white before its page paints.
    wc.hbrBackground = nullptr;
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  (void)registered;
}

// GetDpiForWindow returns 0 for an invalid handle; 96, the unscaled DPI, is used then, so scaling
// falls back to 1.
UINT dpi_of(HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  return dpi == 0 ? 96 : dpi;
}

// Logical to physical pixels; MulDiv rounds, e.g. 800 at 144 DPI gives 1200, and 801 at 120 DPI
// gives 1001 (from 1001.25).
int scaled(int logical, UINT dpi) {
  return MulDiv(logical, static_cast<int>(dpi), 96);
}

}  // namespace

// Its address goes to CreateWindowExW and into the window's user data, so it must stay put while
// the window lives; the unique_ptr in windows_ keeps it fixed.
struct Win32Windows::Entry {
  Win32Windows* owner = nullptr;
  std::string label;
  HWND hwnd = nullptr;
  int min_width = 0;  // logical pixels
  int min_height = 0;
  bool focusable = true;
  bool transparent = false;
  // Destroyed in WM_DESTROY before the entry itself.
  std::unique_ptr<WindowContent> content;
};

namespace {

// Messages before WM_NCCREATE, and those after WM_DESTROY clears the user data, find no entry and
// get default handling.
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* entry = reinterpret_cast<Win32Windows::Entry*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!entry) return DefWindowProcW(hwnd, message, wparam, lparam);
  // CreateWindowExW has not returned during the first messages, so the handle is recorded here for
  // handle_message; open sets it again afterwards.
  if (!entry->hwnd) entry->hwnd = hwnd;
  return entry->owner->handle_message(*entry, message, wparam, lparam);
}

}  // namespace

void* application_icon(int size) {
  return LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kApplicationIconId), IMAGE_ICON,
                    size, size, LR_DEFAULTCOLOR | LR_SHARED);
}

Win32Windows::Win32Windows(EventHandler on_event) : on_event_(std::move(on_event)) {
  register_class_once();
}

Win32Windows::~Win32Windows() {
  // Whoever listened may be gone already; windows ending with this object are no news to anyone.
  on_event_ = nullptr;
  close_all();
}

void Win32Windows::close_all() {
  // Destroying a window removes its entry; take the handles first.
  std::vector<HWND> handles;
  for (const auto& [label, e] : windows_) handles.push_back(e->hwnd);
  for (HWND h : handles) DestroyWindow(h);
}

std::intptr_t Win32Windows::handle_message(Entry& entry, unsigned message, std::uintptr_t wparam,
                                           std::intptr_t lparam) {
  HWND hwnd = entry.hwnd;
  switch (message) {
    case WM_CLOSE: {
      // Copied because the handler may close the window itself, which frees this entry in
      // WM_DESTROY before the handler returns.
      const std::string label = entry.label;
      if (on_event_ && on_event_(label, WindowEventKind::close_requested) == CloseDecision::prevent)
        return 0;  // the handler hid it, or keeps it as it is
      // With no handler, or a proceed answer, the window goes now; the entry is freed by this call
      // and is not touched again.
      DestroyWindow(hwnd);
      return 0;
    }
    case WM_DESTROY: {
      const std::string label = entry.label;
      // Cleared first, so WM_NCDESTROY and any later message find no entry and fall to
      // DefWindowProcW.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      // The content goes before the window it lives in; the entry last.
      auto node = windows_.extract(label);
      // The node is empty when the label has no entry; otherwise its Entry is freed at the end of
      // this case, after the event below.
      if (node) node.mapped()->content.reset();
      if (on_event_) on_event_(label, WindowEventKind::destroyed);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* mmi = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = dpi_of(hwnd);
      // The limit is on the client area, as the page sees it; the frame comes on top.
      RECT frame{0, 0, scaled(entry.min_width, dpi), scaled(entry.min_height, dpi)};
      AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                               FALSE, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)),
                               dpi);
      // A minimum of 0 leaves the system's own track size; e.g. min_width 400 at 120 DPI asks for
      // a 500-pixel client plus the frame.
      if (entry.min_width > 0) mmi->ptMinTrackSize.x = frame.right - frame.left;
      if (entry.min_height > 0) mmi->ptMinTrackSize.y = frame.bottom - frame.top;
      return 0;
    }
    case WM_SIZE:
      // lparam carries the new client width and height in physical pixels.
      if (entry.content) entry.content->resize(LOWORD(lparam), HIWORD(lparam));
      return 0;
    case WM_DPICHANGED: {
      // The system suggests a rectangle scaled for the new DPI; applying it keeps the window's
      // apparent size as it moves between monitors.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_MOUSEACTIVATE:
      // A click then reaches the window without activating it, matching the WS_EX_NOACTIVATE set
      // in open.
      if (!entry.focusable) return MA_NOACTIVATE;
      break;
    // Returning 1 tells the system the background is erased; a transparent window is filled with
    // the colour key, so it shows what lies below until the page paints.
    case WM_ERASEBKGND: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      HBRUSH brush = CreateSolidBrush(entry.transparent ? kTransparentKey : RGB(0x07, 0x0b, 0x14));
      FillRect(reinterpret_cast<HDC>(wparam), &rc, brush);
      DeleteObject(brush);
      return 1;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The label is checked for form and uniqueness first; the entry goes into the map before
// CreateWindowExW and is erased again if creation fails.
std::optional<std::string> Win32Windows::open(const WindowSpec& spec) {
  if (!is_valid_label(spec.label)) return "invalid window label";
  if (find(spec.label)) return "a window with label `" + spec.label + "` already exists";
  auto entry = std::make_unique<Entry>();
  entry->owner = this;
  entry->label = spec.label;
  entry->min_width = spec.min_width;
  entry->min_height = spec.min_height;
  entry->focusable = spec.focusable;
  entry->transparent = spec.transparent;

  // Without decorations the window is a bare popup; a fixed size drops the sizing border and
  // maximize box, so a decorated fixed window keeps caption, system menu and minimize box.
  DWORD style = spec.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
  if (!spec.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  DWORD ex = 0;
  if (spec.skip_taskbar) ex |= WS_EX_TOOLWINDOW;
  if (!spec.focusable) ex |= WS_EX_NOACTIVATE;
  if (spec.always_on_top) ex |= WS_EX_TOPMOST;
  // Layered is needed for the colour key set after creation.
  if (spec.transparent) ex |= WS_EX_LAYERED;

  // Sizes are logical: scale them by the DPI of the monitor the window will open on.
  const POINT at{spec.x.value_or(0), spec.y.value_or(0)};
  UINT dpi = 96;
  // A missing x or y counts as 0, so the monitor at the origin, the primary one, decides.
  // GetDpiForMonitor is loaded from shcore.dll at run time and asked for type 0, the effective
  // DPI; any failure leaves 96.
  if (HMONITOR mon = MonitorFromPoint(at, MONITOR_DEFAULTTOPRIMARY)) {
    UINT dx = 96, dy = 96;
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
      auto fn = reinterpret_cast<GetDpiForMonitorFn>(
          reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
      if (fn && SUCCEEDED(fn(mon, 0, &dx, &dy))) dpi = dx;
      FreeLibrary(shcore);
    }
  }
  // The requested size is the client area; AdjustWindowRectExForDpi grows it by the frame, and
  // that outer size goes to CreateWindowExW.
  RECT rc{0, 0, scaled(spec.width, dpi), scaled(spec.height, dpi)};
  AdjustWindowRectExForDpi(&rc, style, FALSE, ex, dpi);
  // Positions are scaled too; CW_USEDEFAULT lets the system place the window.
  const int x = spec.x ? scaled(*spec.x, dpi) : CW_USEDEFAULT;
  const int y = spec.y ? scaled(*spec.y, dpi) : CW_USEDEFAULT;

  Entry* raw = entry.get();
  windows_.emplace(spec.label, std::move(entry));
  HWND hwnd =
      CreateWindowExW(ex, kWindowClass, wide(spec.title).c_str(), style, x, y, rc.right - rc.left,
                      rc.bottom - rc.top, nullptr, nullptr, GetModuleHandleW(nullptr), raw);
  if (!hwnd) {
    windows_.erase(spec.label);
    return "cannot create the window (error " + std::to_string(GetLastError()) + ")";
  }
  raw->hwnd = hwnd;
  // Pixels in the colour key, the background WM_ERASEBKGND paints, become see-through.
  if (spec.transparent) SetLayeredWindowAttributes(hwnd, kTransparentKey, 255, LWA_COLORKEY);
  if (factory_) {
    raw->content = factory_(spec, reinterpret_cast<platform::NativeWindow>(hwnd));
    // The content gets the client size now, since the WM_SIZE messages during creation arrived
    // before it existed.
    if (raw->content) {
      RECT client;
      GetClientRect(hwnd, &client);
      raw->content->resize(client.right, client.bottom);
    }
  }
  // Focus is taken only when both asked for and allowed; an invisible window is created but not
  // shown.
  if (spec.visible)
    ShowWindow(hwnd, spec.focus && spec.focusable ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
  return std::nullopt;
}

// std::less<> allows lookup by string_view without building a std::string.
Win32Windows::Entry* Win32Windows::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool Win32Windows::exists(std::string_view label) const {
  return find(label) != nullptr;
}

std::vector<std::string> Win32Windows::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, e] : windows_) out.push_back(label);
  return out;
}

void Win32Windows::show(std::string_view label) {
  if (auto* e = find(label)) ShowWindow(e->hwnd, e->focusable ? SW_SHOW : SW_SHOWNOACTIVATE);
}

void Win32Windows::hide(std::string_view label) {
  // Hidden, not closed: the page, and any call it holds, keeps running.
  if (auto* e = find(label)) ShowWindow(e->hwnd, SW_HIDE);
}

void Win32Windows::unminimize(std::string_view label) {
  // Only a minimized window is restored, so a maximized one stays maximized.
  if (auto* e = find(label); e && IsIconic(e->hwnd)) ShowWindow(e->hwnd, SW_RESTORE);
}

void Win32Windows::set_focus(std::string_view label) {
  auto* e = find(label);
  if (!e || !e->focusable) return;
  // Windows lets a program take the foreground only in some moments; bringing the window to the
  // top and activating it covers the others.
  BringWindowToTop(e->hwnd);
  SetForegroundWindow(e->hwnd);
  SetActiveWindow(e->hwnd);
}

bool Win32Windows::is_focused(std::string_view label) const {
  auto* e = find(label);
  // Compared with the foreground window, so no window here counts as focused while another program
  // is in front.
  return e && GetForegroundWindow() == e->hwnd;
}

std::optional<platform::NativeWindow> Win32Windows::native_handle(std::string_view label,
                                                                  std::string& error) const {
  auto* e = find(label);
  if (!e) {
    error = "window `" + std::string(label) + "` not found";
    return std::nullopt;
  }
  return reinterpret_cast<platform::NativeWindow>(e->hwnd);
}

void Win32Windows::set_state(std::string_view label, WindowState state) {
  auto* e = find(label);
  if (!e) return;
  switch (state) {
    case WindowState::minimized:
      ShowWindow(e->hwnd, SW_MINIMIZE);
      break;
    case WindowState::maximized:
      ShowWindow(e->hwnd, SW_MAXIMIZE);
      break;
    case WindowState::normal:
      ShowWindow(e->hwnd, SW_RESTORE);
      break;
  }
}

void Win32Windows::set_size(std::string_view label, std::int64_t width, std::int64_t height) {
  auto* e = find(label);
  if (!e) return;
  // Width and height are used as given, outer and physical, unlike open's logical client sizes;
  // restoring first leaves the window in the normal state.
  if (IsIconic(e->hwnd) || IsZoomed(e->hwnd)) ShowWindow(e->hwnd, SW_RESTORE);
  SetWindowPos(e->hwnd, nullptr, 0, 0, static_cast<int>(width), static_cast<int>(height),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Windows::set_position(std::string_view label, std::int64_t x, std::int64_t y) {
  auto* e = find(label);
  if (!e) return;
  if (IsIconic(e->hwnd) || IsZoomed(e->hwnd)) ShowWindow(e->hwnd, SW_RESTORE);
  SetWindowPos(e->hwnd, nullptr, static_cast<int>(x), static_cast<int>(y), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Windows::read_bounds(std::string_view label,
                               std::function<void(std::optional<WindowBounds>)> done) {
  auto* e = find(label);
  // done runs inside this call in every case.
  if (!e) return done(std::nullopt);
  RECT rc;
  if (!GetWindowRect(e->hwnd, &rc)) return done(std::nullopt);
  WindowBounds b;
  b.x = rc.left;
  b.y = rc.top;
  b.width = rc.right - rc.left;
  b.height = rc.bottom - rc.top;
  // Minimized is checked first, so a window minimized from maximized reports minimized.
  b.state = IsIconic(e->hwnd)   ? WindowState::minimized
            : IsZoomed(e->hwnd) ? WindowState::maximized
                                : WindowState::normal;
  done(b);
}

double Win32Windows::scale_factor(std::string_view label) const {
  auto* e = find(label);
  // E.g. 144 DPI gives 1.5; an unknown label gives 1.0.
  return e ? dpi_of(e->hwnd) / 96.0 : 1.0;
}

void Win32Windows::close(std::string_view label) {
  // Goes straight to destruction without WM_CLOSE, so the close decision is not asked here.
  if (auto* e = find(label)) DestroyWindow(e->hwnd);
}

// Maps a shell request onto a WindowSpec, with 800 by 600 and a fixed title as defaults; the
// unsigned sizes are cast to int.
std::optional<std::string> Win32Windows::create(const NewWindow& w) {
  WindowSpec spec;
  spec.label = w.label;
  spec.title = w.title.value_or("Corvin Tide");
  spec.page = w.page;
  spec.width = static_cast<int>(w.width.value_or(800));
  spec.height = static_cast<int>(w.height.value_or(600));
  spec.x = w.x;
  spec.y = w.y;
  spec.focus = w.focus;
  spec.visible = w.visible;
  spec.decorations = w.decorations;
  spec.resizable = w.resizable;
  spec.always_on_top = w.always_on_top;
  spec.skip_taskbar = w.skip_taskbar;
  spec.focusable = w.focusable;
  spec.transparent = w.transparent;
  spec.min_width = static_cast<int>(w.min_width.value_or(0));
  spec.min_height = static_cast<int>(w.min_height.value_or(0));
  if (auto error = open(spec)) return error;
  // Needs the window to exist, hence after open; its result is not reported.
  if (w.ignore_cursor) set_ignore_cursor_events(w.label, true);
  return std::nullopt;
}

bool Win32Windows::set_min_size(std::string_view label, std::int64_t width, std::int64_t height) {
  auto* e = find(label);
  if (!e) return false;
  // Kept in logical pixels; the next WM_GETMINMAXINFO reads them.
  e->min_width = static_cast<int>(width);
  e->min_height = static_cast<int>(height);
  // Applies at once to a window that is smaller now.
  RECT rc;
  GetClientRect(e->hwnd, &rc);
  const UINT dpi = dpi_of(e->hwnd);
  // E.g. at 144 DPI a min_width of 400 means 600 physical pixels, so a 550-wide client leads to
  // the call below, which sets the current outer size again.
  if (rc.right < scaled(e->min_width, dpi) || rc.bottom < scaled(e->min_height, dpi)) {
    RECT outer;
    GetWindowRect(e->hwnd, &outer);
    SetWindowPos(e->hwnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return true;
}

bool Win32Windows::set_always_on_top(std::string_view label, bool enabled) {
  auto* e = find(label);
  if (!e) return false;
  // Only the topmost order changes; position, size and activation stay, and the result says
  // whether the system accepted it.
  return SetWindowPos(e->hwnd, enabled ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE) != 0;
}

bool Win32Windows::set_ignore_cursor_events(std::string_view label, bool enabled) {
  auto* e = find(label);
  if (!e) return false;
  // Mouse input passes through a layered, transparent window to whatever lies below.
  LONG_PTR ex = GetWindowLongPtrW(e->hwnd, GWL_EXSTYLE);
  if (enabled) {
    // Only a window not yet layered gets the style, with full opacity, so its look stays; a
    // transparent window keeps its colour key.
    if (!(ex & WS_EX_LAYERED)) {
      SetWindowLongPtrW(e->hwnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
      SetLayeredWindowAttributes(e->hwnd, 0, 255, LWA_ALPHA);
      ex |= WS_EX_LAYERED;
    }
    SetWindowLongPtrW(e->hwnd, GWL_EXSTYLE, ex | WS_EX_TRANSPARENT);
  } else {
    // Only the pass-through is removed; a layered style added above stays.
    SetWindowLongPtrW(e->hwnd, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT));
  }
  return true;
}

namespace {

LRESULT CALLBACK wake_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kWakeMessage) return 0;  // its only job is to end the wait
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// The wake window belongs to this thread, so the waker's PostMessageW from any thread queues a
// message here and ends the wait below.
int run_main_loop(Runtime& runtime) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = wake_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWakeClass;
  RegisterClassExW(&wc);
  // A message-only window: posts to it reach this thread even inside a modal loop (a window being
  // dragged, a message box), where a thread message would be lost.
  HWND wake = CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  runtime.set_main_waker([wake] { PostMessageW(wake, kWakeMessage, 0, 0); });
  // The wake window lives as long as the thread: a post from a late thread then still has a
  // window to reach.
  return runtime.run_main_pumped([] {
    // With no handles it waits only for messages; MWMO_INPUTAVAILABLE also returns for messages
    // already queued but not yet removed.
    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    // Drains the whole queue on each wake, wake messages included.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  });
}

}  // namespace tide::shell::webview2
