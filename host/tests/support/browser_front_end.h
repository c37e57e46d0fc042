#pragma once
// The loopback front end with the system's real browser on a private X server, for the tests that
// watch its windows come and go and look into their pages: the front end's main thread runs beside
// the test, the pages are read over the browser's own control pipe, and the X server says what
// the user would see. Include it last: Xlib's macros must not reach other headers.
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "platform/process_launcher.h"
#include "shell/bridge/command_table.h"
#include "shell/bridge/runtime.h"
#include "shell/loopback/front_end.h"
#include "xvfb_test.h"
// After the X headers.
#include "mini_window_manager.h"

namespace tide::testing {

// A top-level window as the X server holds it: position on the root window and size.
struct XRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const XRect&) const = default;
};

class BrowserFrontEndTest : public platform::xtest::XvfbTest {
 protected:
  static constexpr auto kStartUp = std::chrono::seconds(90);

  BrowserFrontEndTest() { screen_ = "1280x1024x24"; }

  // What the windows show; the front end serves these as the program's pages.
  virtual std::span<const EmbeddedFile> pages() const = 0;
  // Whether the X server gets a window manager before the browser starts: minimising, maximising
  // and activating are requests to one.
  virtual bool with_window_manager() const { return false; }
  // The main window's first size.
  virtual std::pair<unsigned, unsigned> main_size() const { return {900, 700}; }

  // Runs `fn` on the front end's main thread and hands back its result.
  template <typename Fn>
  auto on_main(Fn fn) {
    std::promise<decltype(fn())> done;
    runtime_.post_main([&] { done.set_value(fn()); });
    return done.get_future().get();
  }

  void SetUp() override {
    XvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto browser = platform::find_browser();
    if (!browser) GTEST_SKIP() << "no Chromium-family browser installed";
    // The browser's windows come and go while the test looks at them: a window gone between
    // listing and reading is simply not there (Xlib's own handler would end the test program).
    old_x_handler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (with_window_manager()) {
      wm_ = std::make_unique<MiniWindowManager>();
      std::string error;
      ASSERT_TRUE(wm_->start(error)) << error;
    }
    profile_ = std::filesystem::temp_directory_path() /
               ("tide-appwindow-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(profile_);
    shell::loopback::FrontEndConfig c;
    c.product_name = "Corvin Tide";
    c.main_page = "index.html";
    std::tie(c.width, c.height) = main_size();
    c.browser_program = *browser;
    c.profile_dir = profile_.string();
    c.browser_extra_args = {"--disable-gpu", "--disable-dev-shm-usage"};
    c.browser_log = (profile_ / "browser.log").string();
    c.no_sandbox = ::geteuid() == 0;
    // The program's own window grants, so that pages are refused what they would be refused.
    c.permits = [](std::string_view label, std::string_view op) {
      return app::window_may_use(label, op);
    };
    fe_ = std::make_unique<shell::loopback::LoopbackFrontEnd>(runtime_, table_, pages(),
                                                              std::move(c), *launcher_);
    main_thread_ = std::thread([this] { runtime_.run_main(); });
    ASSERT_EQ(on_main([this] { return fe_->start(); }), std::nullopt);
  }

  void TearDown() override {
    if (fe_) {
      on_main([this] {
        fe_->shutdown();
        return 0;
      });
      runtime_.stop_main(0);
      main_thread_.join();
      fe_.reset();
    }
    wm_.reset();
    if (old_x_handler_) XSetErrorHandler(old_x_handler_);
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
    XvfbTest::TearDown();
  }

  bool has_window(const std::string& label) {
    return on_main([&] { return fe_->windows().exists(label); });
  }

  struct Evaluated {
    std::optional<boost::json::value> value;
    std::string error;
  };
  // A script's value in a window's page (promises awaited), read over the control pipe.
  Evaluated evaluate(const std::string& label, const std::string& script) {
    auto done = std::make_shared<std::promise<Evaluated>>();
    auto answer = done->get_future();
    runtime_.post_main([this, done, label, script] {
      fe_->browser().evaluate(label, script,
                              [done](std::optional<boost::json::value> v, const std::string& e) {
                                done->set_value({std::move(v), e});
                              });
    });
    // Bounds a broken run only; a page that is busy answers late, not wrongly.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return {std::nullopt, "no answer from the page"};
    return answer.get();
  }
  // The script's value when it is a boolean true.
  bool page_says(const std::string& label, const std::string& script) {
    const auto r = evaluate(label, script);
    return r.value && r.value->is_bool() && r.value->get_bool();
  }

  // The viewable top-level windows the X server holds, bottom to top (the browser's own small
  // helper windows left out).
  std::vector<std::pair<Window, XRect>> top_level_windows() {
    std::vector<std::pair<Window, XRect>> out;
    Window root = DefaultRootWindow(input_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(input_, root, &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(input_, children[i], &a) && a.map_state == IsViewable &&
          a.width > 50 && a.height > 50)
        out.push_back({children[i], {a.x, a.y, a.width, a.height}});
    }
    if (children) XFree(children);
    return out;
  }
  std::vector<XRect> top_levels() {
    std::vector<XRect> out;
    for (const auto& [w, r] : top_level_windows()) out.push_back(r);
    return out;
  }
  // The window holding the keyboard focus.
  Window x_focus() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(input_, &focus, &revert);
    return focus;
  }
  std::string describe_top_levels() {
    std::string out;
    for (const auto& r : top_levels())
      out += std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
             "+" + std::to_string(r.y) + " ";
    return out;
  }
  bool x_shows_size(int width, int height) {
    for (const auto& r : top_levels())
      if (r.width == width && r.height == height) return true;
    return false;
  }
  bool x_shows(XRect rect) {
    for (const auto& r : top_levels())
      if (r == rect) return true;
    return false;
  }

  shell::Runtime runtime_;
  shell::CommandTable table_;
  std::unique_ptr<platform::ProcessLauncher> launcher_ = platform::make_process_launcher();
  XErrorHandler old_x_handler_ = nullptr;
  std::unique_ptr<MiniWindowManager> wm_;
  std::unique_ptr<shell::loopback::LoopbackFrontEnd> fe_;
  std::thread main_thread_;
  std::filesystem::path profile_;
};

}  // namespace tide::testing
