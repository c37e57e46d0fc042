// A share through the real program on a private X server: a window showing a known picture is
// captured while another window covers it, the JPEG pictures decode back to it, limits apply from
// the next picture, and the commands' refusals and endings arrive as the page expects them.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstring>
#include <functional>

#include "../support/host_process.h"
#include "tide/json.h"
// Last: Xlib's macros must not reach the other headers.
#include "../support/xvfb_test.h"
// clang-format off
#include <X11/Xutil.h>
// clang-format on

namespace tide {
namespace {

using namespace std::chrono_literals;

constexpr int kW = 200, kH = 150;

// A smooth picture with some edges, as 0xRRGGBB.
std::uint32_t test_picture(int x, int y) {
  const auto r = static_cast<std::uint32_t>(x * 255 / kW);
  const auto g = static_cast<std::uint32_t>(y * 255 / kH);
  const std::uint32_t b = (x / 50 + y / 50) % 2 ? 200u : 40u;
  return (r << 16) | (g << 8) | b;
}
std::uint32_t second_picture(int x, int y) {
  return test_picture(kW - 1 - x, y);
}

struct Frame {
  std::uint32_t channel;
  std::string bytes;  // binary: the JPEG; text: the JSON message
  bool binary;
};

// The page's side of the bridge: calls, and the channel messages that arrive meanwhile.
class Page {
 public:
  explicit Page(testing::PageSocket& socket) : socket_(socket) {}

  // Sends a call and returns its answer object; channel messages read on the way are kept.
  boost::json::object call(const std::string& cmd, const std::string& args) {
    const int id = next_id_++;
    socket_.send(R"({"t":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd +
                 R"(","args":)" + args + "}");
    for (;;) {
      auto m = read();
      if (m.binary || m.channel) {
        kept_.push_back(std::move(m));
        continue;
      }
      auto o = json::parse(m.bytes)->as_object();
      if (o["t"] == "result" && o["id"] == id) return o;
    }
  }
  // The next channel message that `pred` accepts; the others on the way are dropped.
  Frame next(const std::function<bool(const Frame&)>& pred) {
    while (!kept_.empty()) {
      Frame f = std::move(kept_.front());
      kept_.erase(kept_.begin());
      if (pred(f)) return f;
    }
    for (;;) {
      Frame f = read();
      if (pred(f)) return f;
    }
  }
  Frame picture_on(std::uint32_t ch) {
    return next([ch](const Frame& f) { return f.binary && f.channel == ch; });
  }
  std::string event_on(std::uint32_t ch) {
    auto f = next([ch](const Frame& m) {
      return !m.binary && m.channel == ch && m.bytes.find(R"("t":"chan")") != std::string::npos;
    });
    return json::to_string(json::parse(f.bytes)->as_object()["data"]);
  }

 private:
  Frame read() {
    auto f = socket_.read();
    if (f.binary) {
      std::uint32_t ch = 0;
      std::memcpy(&ch, f.data.data() + 1, 4);
      return {ch, f.data.substr(9), true};
    }
    auto o = json::parse(f.data)->as_object();
    std::uint32_t ch = 0;
    if (o["t"] == "chan" || o["t"] == "end")
      ch = static_cast<std::uint32_t>(o["ch"].to_number<int>());
    return {ch, f.data, false};
  }

  testing::PageSocket& socket_;
  int next_id_ = 1;
  std::vector<Frame> kept_;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgrx;
};

Picture decode(const std::string& jpeg) {
  Picture p;
  tjhandle h = tjInitDecompress();
  auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  int subsamp = 0, colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(h, data, jpeg.size(), &p.width, &p.height, &subsamp, &colorspace),
            0);
  p.bgrx.resize(static_cast<std::size_t>(p.width) * p.height * 4);
  EXPECT_EQ(tjDecompress2(h, data, jpeg.size(), p.bgrx.data(), p.width, 0, p.height, TJPF_BGRX, 0),
            0);
  tjDestroy(h);
  return p;
}

double psnr(const Picture& p, std::uint32_t (*expected)(int, int)) {
  double se = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint32_t c = expected(x, y);
      const std::uint8_t* px = &p.bgrx[(static_cast<std::size_t>(y) * p.width + x) * 4];
      const int want[3] = {static_cast<int>(c & 0xff), static_cast<int>((c >> 8) & 0xff),
                           static_cast<int>(c >> 16)};
      for (int k = 0; k < 3; ++k) se += (px[k] - want[k]) * (px[k] - want[k]);
    }
  const double mse = se / (3.0 * p.width * p.height);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class X11ShareTest : public platform::xtest::XvfbTest {
 protected:
  // A window whose background is `picture`: the server paints it by itself whenever needed.
  Window picture_window(int x, int y, std::uint32_t (*picture)(int, int)) {
    Display* d = input_;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, kW, kH, 0, 0, 0);
    set_picture(w, picture);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
  }
  void set_picture(Window w, std::uint32_t (*picture)(int, int)) {
    Display* d = input_;
    const int screen = DefaultScreen(d);
    const Pixmap pm = XCreatePixmap(d, w, kW, kH, static_cast<unsigned>(DefaultDepth(d, screen)));
    XImage* image =
        XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                     ZPixmap, 0, nullptr, kW, kH, 32, 0);
    image->data =
        static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * kH));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) XPutPixel(image, x, y, picture(x, y));
    const GC gc = XCreateGC(d, pm, 0, nullptr);
    XPutImage(d, pm, gc, image, 0, 0, 0, 0, kW, kH);
    XFreeGC(d, gc);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(d, w, pm);
    XFreePixmap(d, pm);
    XClearWindow(d, w);
    XSync(d, False);
  }
};

TEST_F(X11ShareTest, ACoveredWindowIsSharedAndTheCommandsAnswerAsThePageExpects) {
  Display* d = input_;
  const Window shared = picture_window(20, 30, test_picture);
  // A window on top that hides the shared one completely.
  const Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, 0, 0xFF00FF);
  XMapRaised(d, cover);
  XSync(d, False);

  testing::HostProcess host;
  ASSERT_TRUE(host.running());
  auto socket = host.connect_main();
  ASSERT_TRUE(socket) << "the program did not open its window";
  Page page(*socket);
  const auto channels = [](int base) {
    return R"("onVideo":{"__ctChannel":)" + std::to_string(base) +
           R"(},"onAudio":{"__ctChannel":)" + std::to_string(base + 1) +
           R"(},"onEvent":{"__ctChannel":)" + std::to_string(base + 2) + "}";
  };

  EXPECT_EQ(json::to_string(page.call("native_capture_supported", "{}")["value"]), "true");

  // Refused before anything starts.
  auto r = page.call("native_capture_start", R"({"kind":"window","id":"12x4","width":1920,)"
                                             R"("height":1080,"fps":10,"audio":false,)" +
                                                 channels(1) + "}");
  EXPECT_EQ(json::to_string(r), R"({"t":"result","id":2,"ok":false,"error":"bad source id"})");

  r = page.call("native_capture_start", R"({"kind":"window","id":" )" + std::to_string(shared) +
                                            R"( ","width":1920,"height":1080,"fps":10,)"
                                            R"("audio":false,)" +
                                            channels(10) + "}");
  ASSERT_EQ(r["ok"], true) << json::to_string(r);
  const auto& v = r["value"].as_object();
  EXPECT_EQ(v.at("id"), 1);
  EXPECT_EQ(v.at("source_width"), kW);
  EXPECT_EQ(v.at("source_height"), kH);
  EXPECT_EQ(v.at("audio"), false);
  EXPECT_EQ(v.at("audio_status"), "off");

  // The picture under the cover, at quality 90 without chroma subsampling (10 fps).
  const Picture first = decode(page.picture_on(10).bytes);
  ASSERT_EQ(first.width, kW);
  ASSERT_EQ(first.height, kH);
  EXPECT_GE(psnr(first, test_picture), 35.0);

  // New limits apply from the next picture on: once a small one came, no large one follows. A
  // frame already being paced when the limits change still has the old ones, so the picture
  // changes with every one that arrives until a small one comes.
  EXPECT_EQ(json::to_string(page.call("native_capture_set_params",
                                      R"({"id":1,"width":160,"height":120,"fps":10})")["value"]),
            "true");
  Picture small;
  bool flip = false;
  do {
    flip = !flip;
    set_picture(shared, flip ? second_picture : test_picture);
    small = decode(page.picture_on(10).bytes);
  } while (small.width == kW);
  EXPECT_EQ(small.width, 160);
  EXPECT_EQ(small.height, 120);  // 150 * 160 / 200
  for (int i = 0; i < 3; ++i) EXPECT_EQ(decode(page.picture_on(10).bytes).width, 160);

  // Unknown ids: nothing happens.
  EXPECT_EQ(json::to_string(page.call("native_capture_stop", R"({"id":77})")["value"]), "null");
  EXPECT_EQ(json::to_string(page.call("native_capture_set_params",
                                      R"({"id":77,"width":100,"height":100,"fps":10})")["value"]),
            "false");

  // A second start (the whole screen) stops the first.
  r = page.call("native_capture_start", R"({"kind":"screen","id":")" +
                                            std::to_string(DefaultRootWindow(d)) +
                                            R"(","width":1920,"height":1080,"fps":10,)"
                                            R"("audio":false,)" +
                                            channels(20) + "}");
  ASSERT_EQ(r["ok"], true) << json::to_string(r);
  EXPECT_EQ(r["value"].as_object().at("id"), 2);
  EXPECT_EQ(page.event_on(12), R"({"type":"ended","reason":"stopped"})");
  const Picture screen = decode(page.picture_on(20).bytes);
  EXPECT_EQ(screen.width, 320);
  EXPECT_EQ(screen.height, 240);

  // Sharing the window again, then closing it, ends that share as closed.
  r = page.call("native_capture_start", R"({"kind":"window","id":")" + std::to_string(shared) +
                                            R"(","width":1920,"height":1080,"fps":10,)"
                                            R"("audio":false,)" +
                                            channels(30) + "}");
  ASSERT_EQ(r["ok"], true) << json::to_string(r);
  EXPECT_EQ(page.event_on(22), R"({"type":"ended","reason":"stopped"})");
  page.picture_on(30);
  XDestroyWindow(d, shared);
  XSync(d, False);
  EXPECT_EQ(page.event_on(32), R"({"type":"ended","reason":"closed"})");

  // A window that is gone cannot be shared.
  r = page.call("native_capture_start", R"({"kind":"window","id":")" + std::to_string(shared) +
                                            R"(","width":1920,"height":1080,"fps":10,)"
                                            R"("audio":false,)" +
                                            channels(40) + "}");
  EXPECT_EQ(r["error"], "Окно уже закрыто");
}

}  // namespace
}  // namespace tide
