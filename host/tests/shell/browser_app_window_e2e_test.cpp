// The loopback front end with the system's real browser on a private X server: the windows the
// shell opens and closes over the browser's DevTools pipe come and go as top-level windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_launcher.h"
#include "shell/bridge/command_table.h"
#include "shell/bridge/runtime.h"
#include "shell/loopback/front_end.h"
// Last: Xlib's macros must not reach the headers above.
#include "../support/xvfb_test.h"

namespace tide::shell::loopback {
namespace {

using testing::wait_until;

constexpr std::string_view kPage = "<!doctype html><title>t</title><body>page</body>";

const EmbeddedFile kIndex{"index.html", "text/html",
                          std::as_bytes(std::span(kPage.data(), kPage.size()))};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

class BrowserAppWindowTest : public platform::xtest::XvfbTest {
 protected:
  BrowserAppWindowTest() { screen_ = "1280x1024x24"; }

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
    profile_ =
        std::filesystem::temp_directory_path() / ("tide-appwindow-" + std::to_string(::getpid()));
    std::filesystem::create_directories(profile_);
    FrontEndConfig c;
    c.product_name = "Corvin Tide";
    c.main_page = "index.html";
    c.width = 900;
    c.height = 700;
    c.browser_program = *browser;
    c.profile_dir = profile_.string();
    c.browser_extra_args = {"--disable-gpu", "--disable-dev-shm-usage"};
    c.no_sandbox = ::geteuid() == 0;
    fe_ = std::make_unique<LoopbackFrontEnd>(runtime_, table_, std::span(&kIndex, 1), std::move(c),
                                             *launcher_);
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
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
    XvfbTest::TearDown();
  }

  bool has_window(const std::string& label) {
    return on_main([&] { return fe_->windows().exists(label); });
  }

  // The sizes of the viewable top-level windows the X server holds.
  std::vector<Size> top_level_sizes() {
    std::vector<Size> out;
    Window root = DefaultRootWindow(input_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(input_, root, &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(input_, children[i], &a) && a.map_state == IsViewable &&
          a.width > 50 && a.height > 50)
        out.push_back({a.width, a.height});
    }
    if (children) XFree(children);
    return out;
  }
  std::string describe() {
    std::string out;
    for (const auto& z : top_level_sizes())
      out += std::to_string(z.width) + "x" + std::to_string(z.height) + " ";
    return out;
  }
  bool x_shows(Size size) {
    const auto sizes = top_level_sizes();
    return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
  }

  Runtime runtime_;
  CommandTable table_;
  std::unique_ptr<platform::ProcessLauncher> launcher_ = platform::make_process_launcher();
  std::unique_ptr<LoopbackFrontEnd> fe_;
  std::thread main_thread_;
  std::filesystem::path profile_;
};

constexpr auto kStartUp = std::chrono::seconds(90);

TEST_F(BrowserAppWindowTest, SecondaryWindowsOpenAndCloseOnTheXServer) {
  ASSERT_TRUE(wait_until([&] { return has_window("main"); }, kStartUp));
  ASSERT_TRUE(wait_until(
      [&] {
        return x_shows({900, 700});
      },
      kStartUp))
      << "the main window is not on the X server";

  NewWindow overlay;
  overlay.label = "overlay";
  overlay.page = "index.html#overlay";
  // The browser makes no window narrower than 500 pixels.
  overlay.width = 520;
  overlay.height = 360;
  ASSERT_EQ(on_main([&] { return fe_->windows().create(overlay); }), std::nullopt);
  ASSERT_TRUE(wait_until(
      [&] {
        return has_window("overlay") && x_shows({520, 360});
      },
      kStartUp))
      << "the secondary window did not open: " << has_window("overlay") << " " << describe();

  on_main([&] {
    fe_->windows().close("overlay");
    return 0;
  });
  ASSERT_TRUE(wait_until(
      [&] {
        return !has_window("overlay") && !x_shows({520, 360});
      },
      kStartUp))
      << "the secondary window did not close";
  EXPECT_TRUE(has_window("main"));
}

}  // namespace
}  // namespace tide::shell::loopback
