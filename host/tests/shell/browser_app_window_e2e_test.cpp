// The loopback front end with the system's real browser on a private X server: the windows the
// shell opens and closes over the browser's DevTools pipe come and go as top-level windows.
#include <gtest/gtest.h>

#include <string>

#include "shell/loopback/front_end.h"
// Last: Xlib's macros must not reach the headers above.
#include "../support/browser_front_end.h"

namespace tide::shell::loopback {
namespace {

using testing::wait_until;

constexpr std::string_view kPage = "<!doctype html><title>t</title><body>page</body>";

const EmbeddedFile kIndex{"index.html", "text/html",
                          std::as_bytes(std::span(kPage.data(), kPage.size()))};

class BrowserAppWindowTest : public testing::BrowserFrontEndTest {
 protected:
  std::span<const EmbeddedFile> pages() const override { return std::span(&kIndex, 1); }
};

TEST_F(BrowserAppWindowTest, SecondaryWindowsOpenAndCloseOnTheXServer) {
  ASSERT_TRUE(wait_until([&] { return has_window("main"); }, kStartUp));
  ASSERT_TRUE(wait_until([&] { return x_shows_size(900, 700); }, kStartUp))
      << "the main window is not on the X server";

  NewWindow overlay;
  overlay.label = "overlay";
  overlay.page = "index.html#overlay";
  overlay.width = 520;
  overlay.height = 360;
  ASSERT_EQ(on_main([&] { return fe_->windows().create(overlay); }), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return has_window("overlay") && x_shows_size(520, 360); }, kStartUp))
      << "the secondary window did not open: " << has_window("overlay") << " "
      << describe_top_levels();

  on_main([&] {
    fe_->windows().close("overlay");
    return 0;
  });
  ASSERT_TRUE(
      wait_until([&] { return !has_window("overlay") && !x_shows_size(520, 360); }, kStartUp))
      << "the secondary window did not close";
  EXPECT_TRUE(has_window("main"));
}

}  // namespace
}  // namespace tide::shell::loopback
