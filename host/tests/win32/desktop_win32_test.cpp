// The Windows facades against the real system (run under Wine with a virtual display in CI):
// windows this test creates, a monitor picture whose pixels it painted, icons.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../common/bmp_reader.h"
#include "capture/sources/capture_lists.h"
#include "platform/sim/desktop_sim.h"
#include "platform/system.h"

namespace tide::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Handles every message already queued for this thread's windows without blocking, so that
// creation, showing and painting take effect before the facade is asked about them.
void pump_messages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// Pumps messages until `done` holds or a generous deadline passes.
bool pump_until(const std::function<bool()>& done) {
  // Polls every 20 ms for at most twenty seconds, checking done after each pump, so a condition
  // the first pump already satisfies returns at once.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    pump_messages();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A registered window class whose background is a solid brush of the given colour and whose
// procedure is DefWindowProcW, so its windows paint only that colour. It keeps the name pointer,
// so the name must outlive it.
class TestClass {
 public:
  TestClass(const wchar_t* name, COLORREF colour)
      : name_(name), brush_(::CreateSolidBrush(colour)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hbrBackground = brush_;
    // The standard application icon, which the icon test reads back as the class icon.
    wc.hIcon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    wc.lpszClassName = name;
    // Zero when registration fails: ok() then reports false and the destructor skips
    // unregistering.
    atom_ = ::RegisterClassExW(&wc);
  }
  ~TestClass() {
    if (atom_) ::UnregisterClassW(name_, ::GetModuleHandleW(nullptr));
    ::DeleteObject(brush_);
  }
  TestClass(const TestClass&) = delete;
  TestClass& operator=(const TestClass&) = delete;
  bool ok() const { return atom_ != 0; }
  const wchar_t* name() const { return name_; }

 private:
  const wchar_t* name_;
  HBRUSH brush_;
  ATOM atom_ = 0;
};

// One window of a TestClass, destroyed with this object; the RECT is left, top, right, bottom and
// is turned into the width and height CreateWindowExW takes.
class TestWindow {
 public:
  TestWindow(const TestClass& cls, const wchar_t* title, DWORD style, DWORD ex_style, RECT r,
             HWND owner = nullptr)
      : h_(::CreateWindowExW(ex_style, cls.name(), title, style, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, owner, nullptr, ::GetModuleHandleW(nullptr),
                             nullptr)) {}
  ~TestWindow() {
    if (h_) ::DestroyWindow(h_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  HWND get() const { return h_; }
  // The HWND's value as the facade's NativeHandle, which is how every Desktop call below names
  // this window.
  NativeHandle id() const { return static_cast<NativeHandle>(reinterpret_cast<INT_PTR>(h_)); }

 private:
  HWND h_;
};

bool contains(const std::vector<NativeHandle>& v, NativeHandle h) {
  return std::find(v.begin(), v.end(), h) != v.end();
}

TEST(Win32Desktop, EnumeratesWindowsWithTheirAttributes) {
  auto sys = make_system_platform();
  Desktop& d = *sys.desktop;
  TestClass cls(L"TideTestWindows", RGB(30, 60, 90));
  ASSERT_TRUE(cls.ok());
  // The doubled spaces must come back unchanged from window_text.
  TestWindow plain(cls, L"Tide test  window  with spaces", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                   {40, 50, 440, 350});
  // Made with plain as owner, for has_owner.
  TestWindow owned(cls, L"Owned dialog", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, {60, 60, 300, 200},
                   plain.get());
  TestWindow tool(cls, L"Tool palette", WS_OVERLAPPEDWINDOW | WS_VISIBLE, WS_EX_TOOLWINDOW,
                  {70, 70, 300, 200});
  // No WS_VISIBLE, so is_visible must be false.
  TestWindow hidden(cls, L"Hidden", WS_OVERLAPPEDWINDOW, 0, {80, 80, 300, 200});
  ASSERT_TRUE(plain.get() && owned.get() && tool.get() && hidden.get());
  pump_messages();

  const auto all = d.top_level_windows();
  for (const TestWindow* w : {&plain, &owned, &tool, &hidden}) EXPECT_TRUE(contains(all, w->id()));
  EXPECT_TRUE(d.is_visible(plain.id()));
  EXPECT_FALSE(d.is_visible(hidden.id()));
  EXPECT_FALSE(d.has_owner(plain.id()));
  EXPECT_TRUE(d.has_owner(owned.id()));
  EXPECT_TRUE(d.ex_style(tool.id()) & kExStyleToolWindow);
  EXPECT_FALSE(d.ex_style(plain.id()) & kExStyleToolWindow);
  EXPECT_EQ((d.style(plain.id()) & kStyleCaption), kStyleCaption);
  EXPECT_EQ(d.window_text(plain.id()), u"Tide test  window  with spaces");
  EXPECT_EQ(d.window_process_id(plain.id()), ::GetCurrentProcessId());
  // The rect equals the one given at creation, so window_rect reports edges, not sizes.
  EXPECT_EQ(d.window_rect(plain.id()), (Rect{40, 50, 440, 350}));
  EXPECT_NE(d.monitor_from_window(plain.id()), 0);

  auto path = d.process_image_path(::GetCurrentProcessId());
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->ends_with(u"corvin_host_win_tests.exe"));
  // A process id with no process behind it must give no path.
  EXPECT_FALSE(d.process_image_path(0xFFFFFFF0u));

  // Our own windows are never offered for sharing.
  for (const auto& e : capture::list_windows(d, true)) {
    const auto& o = e.as_object();
    EXPECT_NE(o.at("title").as_string(), "Tide test  window  with spaces");
  }

  ::ShowWindow(plain.get(), SW_MINIMIZE);
  // Minimising is awaited with pumped messages instead of being checked at once.
  EXPECT_TRUE(pump_until([&] { return d.is_iconic(plain.id()); }));
}

TEST(Win32Desktop, MonitorThumbnailOfPaintedPixels) {
  auto sys = make_system_platform();
  Desktop& d = *sys.desktop;
  const auto monitors = d.monitors();
  ASSERT_FALSE(monitors.empty());
  std::optional<MonitorInfo> primary;
  for (auto m : monitors)
    if (auto info = d.monitor_info(m); info && info->primary) primary = info;
  ASSERT_TRUE(primary);
  const Rect r = primary->monitor;

  // A topmost borderless window over the whole monitor, painted one colour by its class brush.
  TestClass cls(L"TideTestPaint", RGB(200, 40, 90));
  // Topmost and borderless over the whole monitor rect, so the primary screen's picture shows only
  // the class colour.
  TestWindow cover(cls, L"Cover", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST,
                   {r.left, r.top, r.right, r.bottom});
  ASSERT_TRUE(cover.get());
  ::UpdateWindow(cover.get());

  // The thumbnail size the decoded picture must have below.
  const capture::ThumbSize t = capture::thumb_size(r.width(), r.height());
  boost::json::array list;
  // Repaints, lists the screens again and checks the middle pixel of the primary's thumbnail;
  // false while that picture is missing or not yet the brush colour.
  const auto painted = [&] {
    ::InvalidateRect(cover.get(), nullptr, TRUE);
    ::UpdateWindow(cover.get());
    list = capture::list_screens(d, true);
    for (const auto& e : list) {
      const auto& o = e.as_object();
      if (!o.at("primary").as_bool() || !o.at("thumb").is_string()) continue;
      std::string_view s = o.at("thumb").as_string();
      auto bytes = base64::decode(s.substr(capture::kBmpDataUrlPrefix.size()));
      // 54 bytes of BMP headers come before the pixels; at least one 3-byte pixel must follow
      // them.
      if (!bytes || bytes->size() < 54 + 3) return false;
      // Middle pixel of the picture.
      const std::size_t stride = capture::bmp_stride(t.width);
      // Header, then t.height / 2 rows of stride bytes, then t.width / 2 pixels of 3 bytes: with
      // stride 720 and a 240 by 135 picture, at = 54 + 67 × 720 + 120 × 3 = 48654.
      const std::size_t at = 54 + static_cast<std::size_t>(t.height / 2) * stride +
                             static_cast<std::size_t>(t.width / 2) * 3;
      // BMP pixels are stored blue, green, red, so the byte at + 2 holds the red 200 of RGB(200,
      // 40, 90).
      return std::to_integer<int>((*bytes)[at + 2]) == 200 &&
             std::to_integer<int>((*bytes)[at + 1]) == 40 &&
             std::to_integer<int>((*bytes)[at]) == 90;
    }
    return false;
  };
  ASSERT_TRUE(pump_until(painted)) << json::to_string(list).substr(0, 400);

  // Relies on list_screens putting the primary first.
  const auto& entry = list[0].as_object();  // the primary comes first
  EXPECT_TRUE(entry.at("primary").as_bool());
  // The title ends with the monitor's width and height joined by ×, e.g. 1920×1080.
  EXPECT_EQ(entry.at("title").as_string(),
            "Экран 1 (основной) · " + std::to_string(r.width()) + "×" + std::to_string(r.height()));
  const testing::Bmp bmp = testing::decode_bmp(entry.at("thumb"));
  EXPECT_EQ(bmp.width, t.width);
  EXPECT_EQ(bmp.height, t.height);
  // Pixels one in from each corner, away from the picture's edges.
  for (auto [x, y] :
       {std::pair{1, 1}, {t.width - 2, 1}, {1, t.height - 2}, {t.width - 2, t.height - 2}}) {
    EXPECT_EQ(bmp.at(x, y, 0), 90) << x << "," << y;
    EXPECT_EQ(bmp.at(x, y, 1), 40) << x << "," << y;
    EXPECT_EQ(bmp.at(x, y, 2), 200) << x << "," << y;
  }
  // Row padding bytes are zero.
  const std::size_t stride = capture::bmp_stride(bmp.width);
  // Bytes of the first row between its pixels and the stride; there are none when width × 3 is
  // already a multiple of four.
  for (std::size_t pad = static_cast<std::size_t>(bmp.width) * 3; pad < stride; ++pad)
    EXPECT_EQ(std::to_integer<int>(bmp.bytes[54 + pad]), 0);
}

TEST(Win32Desktop, ClassIconRendersOverTheBackground) {
  auto sys = make_system_platform();
  Desktop& d = *sys.desktop;
  TestClass cls(L"TideTestIcon", RGB(1, 2, 3));
  TestWindow w(cls, L"Icon owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, {10, 10, 200, 200});
  pump_messages();
  // DefWindowProc answers the big-icon message with no icon, so only the class icon exists.
  EXPECT_EQ(d.window_icon(w.id(), IconQuery::big_message), 0u);  // DefWindowProc has none set
  const std::uint64_t icon = d.window_icon(w.id(), IconQuery::class_icon);
  ASSERT_NE(icon, 0u);
  std::vector<std::uint8_t> px(32 * 32 * 4, 0);
  ASSERT_TRUE(d.render_icon(icon, px));
  int background = 0;
  for (std::size_t i = 0; i < px.size(); i += 4)
    background += px[i] == 43 && px[i + 1] == 26 && px[i + 2] == 16;
  EXPECT_GT(background, 0);     // the transparent corners show the client's background
  // 1024 is every pixel of the picture, so some pixels must be the icon's own.
  EXPECT_LT(background, 1024);  // and the icon itself drew something
  // Icon 0 cannot be rendered.
  EXPECT_FALSE(d.render_icon(0, px));
}

TEST(Win32Desktop, PicturesReleaseTheirGdiObjectsCountedOnRealWindowsOnly) {
  auto sys = make_system_platform();
  TestClass cls(L"TideTestGdi", RGB(9, 9, 9));
  TestWindow w(cls, L"Gdi", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, {10, 10, 300, 300});
  pump_messages();
  const auto gdi_objects = [] { return ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS); };
  // Done once before the baseline, so objects the first use creates for good are not counted as
  // leaks.
  capture::list_screens(*sys.desktop, true);  // first use may create lasting system objects
  const DWORD before = gdi_objects();
  std::vector<std::uint8_t> px(240 * 240 * 4);
  // Twenty rounds, so a leak of one object per round exceeds the allowance of two.
  for (int i = 0; i < 20; ++i) {
    capture::list_screens(*sys.desktop, true);
    sys.desktop->capture_window(w.id(), 290, 290, 240, 240, px);
    // Window 0 makes the capture fail after it has started, and whatever it created must still be
    // released.
    sys.desktop->capture_window(0, 290, 290, 240, 240, px);  // fails half-way: still releases
    std::vector<std::uint8_t> icon(4096);
    sys.desktop->render_icon(sys.desktop->window_icon(w.id(), IconQuery::class_icon), icon);
  }
  // Wine counts no GDI objects (always 0): there the paths above are only exercised, not counted.
  if (before == 0) GTEST_SKIP() << "this system does not count GDI objects";
  // Two objects of slack over the baseline.
  EXPECT_LE(gdi_objects(), before + 2);
}

// Wine reports no DWM attributes; the cloaked filter is covered on the simulated desktop.
TEST(Win32Desktop, SimCoversCloakedFilterWineHasNoDwm) {
  sim::SimDesktop d;
  d.set_process(5, u"C:\\a.exe");
  // Same process and rect as the shown window; only being cloaked differs.
  d.add_window(u"Cloaked", 5, {0, 0, 100, 100}).cloaked = true;
  d.add_window(u"Shown", 5, {0, 0, 100, 100});
  // The cloaked window must be left out of the listing.
  const auto list = capture::list_windows(d, false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].as_object().at("title").as_string(), "Shown");
}

// Wine's PrintWindow paints no pixels; the window thumbnail and black-frame rules are covered on
// the simulated desktop.
TEST(Win32Desktop, SimCoversWindowThumbnailsWinePrintWindowHasNoPixels) {
  sim::SimDesktop d;
  d.set_process(5, u"C:\\a.exe");
  // Colour written as 0xRRGGBB: the red 0x10 is what channel 2 of the picture must hold.
  d.add_window(u"Painted", 5, {0, 0, 480, 270}).colour = 0x102030;
  d.add_window(u"Black", 5, {0, 0, 480, 270}).colour = 0x070707;
  const auto list = capture::list_windows(d, true);
  ASSERT_EQ(list.size(), 2u);
  const testing::Bmp bmp = testing::decode_bmp(list[0].as_object().at("thumb"));
  // A 480 by 270 window gives a 240 by 135 thumbnail.
  EXPECT_EQ(bmp.width, 240);
  EXPECT_EQ(bmp.height, 135);
  EXPECT_EQ(bmp.at(0, 0, 2), 0x10);
  // The near-black window stays listed but gets a null thumb.
  EXPECT_TRUE(list[1].as_object().at("thumb").is_null());
}

}  // namespace
}  // namespace tide::platform
