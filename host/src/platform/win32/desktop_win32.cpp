// Monitors, windows and their pictures through Win32, GDI and DWM. Each picture call owns its
// device contexts and bitmaps through scope guards, so every failure path releases them too.
#include <dwmapi.h>

#include <memory>
#include <vector>

#include "platform/desktop.h"
#include "platform/win32/backends_win32.h"
#include "platform/win32/handles_win32.h"

namespace tide::platform::win32 {
namespace {

// How long ask_icon waits for a window to answer; a slow or hung window yields no icon instead of
// stalling the caller.
constexpr UINT kIconTimeoutMs = 50;
// render_icon's output must therefore hold 32 × 32 × 4 = 4096 bytes.
constexpr int kIconSide = 32;
constexpr UINT kPrintRenderFullContent = 2;

// Keeps the four edges as they are, not a width and height.
Rect to_rect(const RECT& r) {
  return {r.left, r.top, r.right, r.bottom};
}

// Enumeration callbacks: LPARAM carries the caller's vector, and returning TRUE lets the
// enumeration continue to the end.
BOOL CALLBACK collect_monitor(HMONITOR m, HDC, LPRECT, LPARAM out) {
  reinterpret_cast<std::vector<NativeHandle>*>(out)->push_back(from_handle(m));
  return TRUE;
}

BOOL CALLBACK collect_window(HWND w, LPARAM out) {
  reinterpret_cast<std::vector<NativeHandle>*>(out)->push_back(from_handle(w));
  return TRUE;
}

// Reads a selected-out bitmap as 32-bit top-down BGRX; true when exactly `height` lines came back.
bool read_bitmap(HDC dc, HBITMAP bitmap, int width, int height, std::span<std::uint8_t> out) {
  // The output must hold 4 bytes per pixel, for example 100 × 50 needs 20000 bytes; smaller spans
  // are rejected before GDI writes into them.
  if (out.size() < static_cast<std::size_t>(width) * height * 4) return false;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  // GetDIBits converts to the 32-bit format described in bi and returns the number of lines
  // copied; callers restore the selection before this call.
  const int lines =
      ::GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &bi, DIB_RGB_COLORS);
  return lines == height;
}

// With SMTO_ABORTIFHUNG and the timeout, a hung window gives null, as does a window without that
// icon.
HICON ask_icon(HWND w, WPARAM which) {
  DWORD_PTR result = 0;
  if (!::SendMessageTimeoutW(w, WM_GETICON, which, 0, SMTO_ABORTIFHUNG, kIconTimeoutMs, &result))
    return nullptr;
  return reinterpret_cast<HICON>(result);
}

class Win32Desktop final : public Desktop {
 public:
  std::vector<NativeHandle> monitors() override {
    std::vector<NativeHandle> out;
    ::EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&out));
    return out;
  }

  std::optional<MonitorInfo> monitor_info(NativeHandle monitor) override {
    MONITORINFOEXW mi{};
    mi.cbSize = sizeof mi;  // the extended record, 104 bytes
    // The handle travels as an integer and is cast back through INT_PTR.
    if (!::GetMonitorInfoW(reinterpret_cast<HMONITOR>(static_cast<INT_PTR>(monitor)), &mi))
      return std::nullopt;
    return MonitorInfo{to_rect(mi.rcMonitor), to_rect(mi.rcWork),
                       (mi.dwFlags & MONITORINFOF_PRIMARY) != 0};
  }

  NativeHandle monitor_from_window(NativeHandle window) override {
    return from_handle(::MonitorFromWindow(to_hwnd(window), MONITOR_DEFAULTTONEAREST));
  }

  std::vector<NativeHandle> top_level_windows() override {
    std::vector<NativeHandle> out;
    ::EnumWindows(collect_window,
                  reinterpret_cast<LPARAM>(&out));  // a failure keeps what came before it
    return out;
  }

  bool is_visible(NativeHandle w) override { return ::IsWindowVisible(to_hwnd(w)) != FALSE; }
  bool has_owner(NativeHandle w) override { return ::GetWindow(to_hwnd(w), GW_OWNER) != nullptr; }
  // Style bits are cut to 32 bits.
  std::uint32_t style(NativeHandle w) override {
    return static_cast<std::uint32_t>(::GetWindowLongPtrW(to_hwnd(w), GWL_STYLE));
  }
  std::uint32_t ex_style(NativeHandle w) override {
    return static_cast<std::uint32_t>(::GetWindowLongPtrW(to_hwnd(w), GWL_EXSTYLE));
  }

  // nullopt when DWM cannot report the attribute; any nonzero cloak reason counts as cloaked.
  std::optional<bool> is_cloaked(NativeHandle w) override {
    DWORD cloaked = 0;
    if (FAILED(::DwmGetWindowAttribute(to_hwnd(w), DWMWA_CLOAKED, &cloaked, sizeof cloaked)))
      return std::nullopt;
    return cloaked != 0;
  }

  std::u16string window_text(NativeHandle w) override {
    // The buffer holds the reported length plus a terminator, and only the characters actually
    // copied are kept.
    const int len = ::GetWindowTextLengthW(to_hwnd(w));
    if (len <= 0) return {};
    std::vector<wchar_t> buf(static_cast<std::size_t>(len) + 1);
    const int got = ::GetWindowTextW(to_hwnd(w), buf.data(), static_cast<int>(buf.size()));
    if (got <= 0) return {};
    return std::u16string(buf.begin(), buf.begin() + got);
  }

  std::uint32_t window_process_id(NativeHandle w) override {
    DWORD pid = 0;
    if (!::GetWindowThreadProcessId(to_hwnd(w), &pid)) return 0;
    return pid;
  }
  std::uint32_t own_process_id() override { return ::GetCurrentProcessId(); }

  std::optional<std::u16string> process_image_path(std::uint32_t pid) override {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    wchar_t buf[1024];
    // In: the buffer's capacity in characters; out: the characters written, without the
    // terminator. Longer paths fail and give nullopt.
    DWORD size = 1024;
    if (!::QueryFullProcessImageNameW(process.get(), 0, buf, &size)) return std::nullopt;
    return std::u16string(buf, buf + size);
  }

  std::optional<Rect> window_rect(NativeHandle w) override {
    RECT r{};
    if (!::GetWindowRect(to_hwnd(w), &r)) return std::nullopt;
    return to_rect(r);
  }
  bool is_iconic(NativeHandle w) override { return ::IsIconic(to_hwnd(w)) != FALSE; }
  bool is_window(NativeHandle w) override { return ::IsWindow(to_hwnd(w)) != FALSE; }
  // nullopt when DWM cannot report the bounds.
  std::optional<Rect> frame_bounds(NativeHandle w) override {
    RECT r{};
    if (FAILED(::DwmGetWindowAttribute(to_hwnd(w), DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r)))
      return std::nullopt;
    return to_rect(r);
  }

  // Copies the source area of the screen, scaled to tw × th, into out as BGRX; out needs tw × th ×
  // 4 bytes.
  bool capture_screen_area(const Rect& source, int tw, int th,
                           std::span<std::uint8_t> out) override {
    if (tw <= 0 || th <= 0) return false;
    WindowDc screen(nullptr);
    if (!screen.get()) return false;
    MemoryDc mem(screen.get());
    if (!mem.get()) return false;
    GdiObject<HBITMAP> bitmap(::CreateCompatibleBitmap(screen.get(), tw, th));
    if (!bitmap.get()) return false;
    Selection selected(mem.get(), bitmap.get());
    if (!selected.ok()) return false;
    ::SetStretchBltMode(mem.get(), HALFTONE);
    ::SetBrushOrgEx(mem.get(), 0, 0, nullptr);
    if (!::StretchBlt(mem.get(), 0, 0, tw, th, screen.get(), source.left, source.top,
                      source.width(), source.height(), SRCCOPY | CAPTUREBLT))
      return false;
    // The bitmap is taken out of the device context before it is read back.
    selected.restore();
    return read_bitmap(mem.get(), bitmap.get(), tw, th, out);
  }

  // Two stages: the window paints itself at full size, width × height, into one bitmap, which is
  // then scaled down to tw × th in a second one.
  bool capture_window(NativeHandle window, int width, int height, int tw, int th,
                      std::span<std::uint8_t> out) override {
    if (width <= 0 || height <= 0 || tw <= 0 || th <= 0) return false;
    WindowDc screen(nullptr);
    if (!screen.get()) return false;
    MemoryDc full_dc(screen.get());
    GdiObject<HBITMAP> full(::CreateCompatibleBitmap(screen.get(), width, height));
    if (!full_dc.get() || !full.get()) return false;
    Selection full_selected(full_dc.get(), full.get());
    if (!full_selected.ok()) return false;
    // Asks the window to paint itself, which also covers windows drawn by the graphics card.
    const bool printed =
        ::PrintWindow(to_hwnd(window), full_dc.get(), kPrintRenderFullContent) != FALSE;

    MemoryDc small_dc(screen.get());
    GdiObject<HBITMAP> small(::CreateCompatibleBitmap(screen.get(), tw, th));
    if (!small_dc.get() || !small.get()) return false;
    Selection small_selected(small_dc.get(), small.get());
    // A failed print is only reported here, after the second bitmap is set up, and makes the call
    // return false.
    if (!small_selected.ok() || !printed) return false;
    ::SetStretchBltMode(small_dc.get(), HALFTONE);
    ::SetBrushOrgEx(small_dc.get(), 0, 0, nullptr);
    if (!::StretchBlt(small_dc.get(), 0, 0, tw, th, full_dc.get(), 0, 0, width, height, SRCCOPY))
      return false;
    // Deselected before reading, as with the screen capture.
    small_selected.restore();
    return read_bitmap(small_dc.get(), small.get(), tw, th, out);
  }

  // Each query reads one source of icon; the result is the handle as an integer, 0 when that
  // source gave nothing.
  std::uint64_t window_icon(NativeHandle window, IconQuery query) override {
    const HWND w = to_hwnd(window);
    HICON icon = nullptr;
    switch (query) {
      case IconQuery::big_message:
        icon = ask_icon(w, ICON_BIG);
        break;
      case IconQuery::class_icon:
        // Read from the window class directly, so no message is sent and a hung window cannot
        // delay it.
        icon = reinterpret_cast<HICON>(::GetClassLongPtrW(w, GCLP_HICON));
        break;
      case IconQuery::small2_message:
        icon = ask_icon(w, ICON_SMALL2);
        break;
    }
    return static_cast<std::uint64_t>(reinterpret_cast<UINT_PTR>(icon));
  }

  // Draws the icon over a filled 32 × 32 background and reads it back as BGRX; 0 is rejected as no
  // icon.
  bool render_icon(std::uint64_t icon, std::span<std::uint8_t> out) override {
    if (icon == 0) return false;
    WindowDc screen(nullptr);
    if (!screen.get()) return false;
    MemoryDc mem(screen.get());
    GdiObject<HBITMAP> bitmap(::CreateCompatibleBitmap(screen.get(), kIconSide, kIconSide));
    if (!mem.get() || !bitmap.get()) return false;
    Selection selected(mem.get(), bitmap.get());
    if (!selected.ok()) return false;
    // The client's dark background, so that transparent parts of the icon do not come out black.
    GdiObject<HBRUSH> brush(::CreateSolidBrush(RGB(16, 26, 43)));
    if (!brush.get()) return false;
    const RECT all{0, 0, kIconSide, kIconSide};
    ::FillRect(mem.get(), &all, brush.get());
    // DrawIconEx scales the icon to the square, whatever its own size.
    if (!::DrawIconEx(mem.get(), 0, 0, reinterpret_cast<HICON>(static_cast<UINT_PTR>(icon)),
                      kIconSide, kIconSide, 0, nullptr, DI_NORMAL))
      return false;
    selected.restore();
    return read_bitmap(mem.get(), bitmap.get(), kIconSide, kIconSide, out);
  }
};

}  // namespace

// Each call builds a new, stateless desktop backend.
std::unique_ptr<Desktop> make_desktop() {
  return std::make_unique<Win32Desktop>();
}

}  // namespace tide::platform::win32
