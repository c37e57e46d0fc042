// The share's capture session against scripted sources: limits, crop and scale, JPEG settings, the
// frame loop's pacing and re-sends on a hand-driven clock, and the commands' answers and messages.
#include "capture/video/video_capture.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <boost/json.hpp>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <variant>

#include "../support/byte_channel.h"
#include "../support/wait.h"
#include "capture/audio/native_audio.h"
#include "capture/video/frame_loop.h"
#include "capture/video/frame_scale.h"
#include "capture/video/jpeg_encoder.h"
#include "platform/sim/loopback_audio_sim.h"
#include "platform/sim/process_tree_sim.h"
#include "platform/sim/screen_capture_sim.h"
#include "tide/json.h"

namespace tide::capture::video {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimCaptureSource;
using platform::sim::SimCaptureStep;
using platform::sim::SimFrame;
using platform::sim::SimScreenCapture;

// A channel that keeps what it was sent, JSON and bytes in one ordered list.
class RecordingChannel final : public shell::Channel {
 public:
  using Message = std::variant<boost::json::value, std::vector<std::byte>>;

  // Each send is stored as it arrives, so the list keeps the order of JSON and bytes across both
  // kinds.
  bool send(const boost::json::value& m) override { return add(m); }
  bool send_bytes(std::span<const std::byte> b) override {
    return add(std::vector<std::byte>(b.begin(), b.end()));
  }
  // Counts the shared-buffer path, then stores a copy of its bytes like any other picture.
  bool send_shared_bytes(const shell::SharedBytes& b) override {
    ++shared_sends;
    return send_bytes(b.view());
  }
  void close() override {}
  std::uint64_t id() const override { return 1; }

  // Returns a copy under the lock, so a test can read while the loop's thread still sends.
  std::vector<Message> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  std::vector<std::string> json_texts() {
    std::vector<std::string> out;
    for (const auto& m : messages())
      if (auto* v = std::get_if<boost::json::value>(&m)) out.push_back(json::to_string(*v));
    return out;
  }
  std::vector<std::vector<std::byte>> pictures() {
    std::vector<std::vector<std::byte>> out;
    for (const auto& m : messages())
      if (auto* b = std::get_if<std::vector<std::byte>>(&m)) out.push_back(*b);
    return out;
  }
  std::atomic<int> shared_sends{0};

 private:
  bool add(Message m) {
    std::lock_guard lock(mu_);
    messages_.push_back(std::move(m));
    return true;
  }
  std::mutex mu_;
  std::vector<Message> messages_;
};

// Time that passes only when the loop sleeps or a test moves it.
class ManualClock final : public LoopClock {
 public:
  time_point now() override { return now_; }
  // Records each deadline relative to start even when it has already passed, and moves time
  // forward only to a later deadline, so a late frame costs no time.
  void sleep_until(time_point when) override {
    sleeps.push_back(when - start);
    if (when > now_) now_ = when;
  }
  void advance(std::chrono::microseconds d) { now_ += d; }
  std::chrono::microseconds since_start() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(now_ - start);
  }

  const time_point start = std::chrono::steady_clock::time_point{} + 1000h;
  std::vector<std::chrono::steady_clock::duration> sleeps;

 private:
  time_point now_ = start;
};

struct Decoded {
  int width = 0, height = 0, subsamp = -1;
  std::vector<std::uint8_t> bgrx;
};

// Reads the size and subsampling from the header, then decompresses into 4 bytes per pixel; a
// pitch of 0 means rows of width * 4.
Decoded decode(std::span<const std::byte> jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  int colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(h, data, jpeg.size(), &d.width, &d.height, &d.subsamp, &colorspace),
            0);
  d.bgrx.resize(static_cast<std::size_t>(d.width) * d.height * 4);
  EXPECT_EQ(tjDecompress2(h, data, jpeg.size(), d.bgrx.data(), d.width, 0, d.height, TJPF_BGRX, 0),
            0);
  tjDestroy(h);
  return d;
}

// Every pixel gets the same colour.
SimFrame frame_of(std::uint32_t w, std::uint32_t h, std::uint32_t colour = 0x336699) {
  SimFrame f;
  f.width = w;
  f.height = h;
  f.pixels = [colour](int, int) { return colour; };
  return f;
}

// --- limits, sizes and scaling ------------------------------------------------------------------

TEST(CaptureLimits, ClampEachSideToWhatAShareCarries) {
  // Each value is clamped on its own: width 160 to 3840, height 90 to 2160, rate 5 to 60.
  struct Case {
    std::uint32_t w, h, fps;
    CaptureLimits want;
  } cases[] = {
      {100, 50, 2, {160, 90, 5}},       {8000, 5000, 144, {3840, 2160, 60}},
      {1280, 720, 30, {1280, 720, 30}}, {0, 0, 0, {160, 90, 5}},
      {160, 90, 5, {160, 90, 5}},       {3840, 2160, 60, {3840, 2160, 60}},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_limits(c.w, c.h, c.fps), c.want) << c.w;
}

// One factor fits both sides in the limit and is never above 1; sides are rounded down to even and
// never fall under 2. 3440 x 1440 into 1920 wide gives 1440 * 1920 / 3440 = 803, made even 802.
TEST(CaptureSizes, OutputKeepsAspectNeverGrowsAndIsEven) {
  struct Case {
    PictureSize crop;
    std::uint32_t mw, mh;
    PictureSize want;
  } cases[] = {
      {{2560, 1440}, 1280, 720, {1280, 720}},
      {{1000, 700}, 1280, 720, {1000, 700}},
      {{1919, 1079}, 3840, 2160, {1918, 1078}},
      {{3440, 1440}, 1920, 1080, {1920, 802}},
      {{1000, 3000}, 1920, 1080, {360, 1080}},  // taller than wide: the height limits
      {{5000, 2}, 160, 90, {160, 2}},           // a sliver never reaches 0
      {{3, 3}, 160, 90, {2, 2}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(output_size(c.crop, c.mw, c.mh), c.want) << c.crop.width << "x" << c.crop.height;
}

// The content is clipped to the buffer, and each side is raised to at least 2 even from zero or a
// negative value.
TEST(CaptureSizes, CropIsTheContentInsideTheBufferAtLeastTwo) {
  EXPECT_EQ(crop_size(800, 600, 1024, 768), (PictureSize{800, 600}));
  EXPECT_EQ(crop_size(1200, 900, 1024, 768), (PictureSize{1024, 768}));
  EXPECT_EQ(crop_size(0, -5, 1024, 768), (PictureSize{2, 2}));
}

// The filter as written in words: up to three sample columns and rows per output pixel, the plain
// average of the samples, truncated.
std::vector<std::uint8_t> reference_scale(const std::vector<std::uint8_t>& src, std::size_t pitch,
                                          PictureSize crop, PictureSize out) {
  // Output index i covers source span [i * from / to, (i + 1) * from / to), at least one wide and
  // capped at from. For 100 to 30 at i = 1 that is 3 to 6, so three taps 3, 4 and 5; a span of one
  // or two uses all of its samples, a longer one its first, middle and last.
  const auto taps = [](std::uint32_t i, std::uint32_t from, std::uint32_t to) {
    const std::uint32_t a = static_cast<std::uint32_t>(std::uint64_t{i} * from / to);
    const std::uint32_t b = std::min<std::uint32_t>(
        std::max<std::uint32_t>(a + 1,
                                static_cast<std::uint32_t>((std::uint64_t{i} + 1) * from / to)),
        from);
    if (b - a == 1) return std::vector<std::uint32_t>{a};
    if (b - a == 2) return std::vector<std::uint32_t>{a, b - 1};
    return std::vector<std::uint32_t>{a, a + (b - a) / 2, b - 1};
  };
  // Alpha is always written as 255, whatever the source held.
  std::vector<std::uint8_t> dst(std::size_t{out.width} * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        unsigned sum = 0, n = 0;
        for (auto sy : taps(y, crop.height, out.height))
          for (auto sx : taps(x, crop.width, out.width)) {
            sum += src[sy * pitch + sx * 4 + static_cast<unsigned>(ch)];
            ++n;
          }
        // The sum divided by the tap count truncates rather than rounds.
        dst[(std::size_t{y} * out.width + x) * 4 + static_cast<unsigned>(ch)] =
            static_cast<std::uint8_t>(sum / n);
        dst[(std::size_t{y} * out.width + x) * 4 + 3] = 255;
      }
  return dst;
}

// Random bytes fill the padding after each row too, so reading past a row's width would change the
// result.
TEST(BoxScaler, MatchesTheFilterForEveryRatio) {
  std::mt19937 rng(7);
  struct Case {
    PictureSize crop, out;
  } cases[] = {
      {{1919, 7}, {1918, 6}},  // nearly 1:1, single and double taps
      {{64, 48}, {32, 24}},    // exactly 2:1
      {{100, 75}, {30, 22}},   // over 3:1, sampled
      {{37, 41}, {12, 18}},    // odd ratios, different per axis
      {{50, 9}, {7, 5}},       // an odd output width: the last pixel of a row stands alone
      {{2, 2}, {2, 2}},
  };
  BoxScaler scaler;
  for (const auto& c : cases) {
    // 12 bytes of padding per row, so the scaler must follow the pitch, not the width.
    const std::size_t pitch = std::size_t{c.crop.width} * 4 + 12;
    std::vector<std::uint8_t> src(pitch * c.crop.height);
    for (auto& b : src) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> got(std::size_t{c.out.width} * c.out.height * 4);
    scaler.scale(src.data(), pitch, c.crop, c.out, got);
    EXPECT_EQ(got, reference_scale(src, pitch, c.crop, c.out))
        << c.crop.width << "x" << c.crop.height << " -> " << c.out.width << "x" << c.out.height;
  }
}

// --- JPEG ---------------------------------------------------------------------------------------

TEST(JpegSettings, QualityAndSubsamplingFallAsTheRateRises) {
  // Under 25 fps quality 90 with 4:4:4; from 25 quality 84 with 4:2:0; from 50 quality 78.
  struct Case {
    std::uint32_t fps;
    JpegSettings want;
    int tj_subsamp;
  } cases[] = {{5, {90, false}, TJSAMP_444}, {24, {90, false}, TJSAMP_444},
               {25, {84, true}, TJSAMP_420}, {49, {84, true}, TJSAMP_420},
               {50, {78, true}, TJSAMP_420}, {60, {78, true}, TJSAMP_420}};
  std::vector<std::uint8_t> px(64 * 32 * 4, 0x80);
  JpegEncoder enc;
  for (const auto& c : cases) {
    EXPECT_EQ(jpeg_settings_for(c.fps), c.want) << c.fps;
    // Pixels, width, row pitch in bytes, height, then the settings.
    const auto jpeg = enc.encode(px.data(), 64, 64 * 4, 32, jpeg_settings_for(c.fps));
    const auto d = decode(jpeg.view());
    EXPECT_EQ(d.subsamp, c.tj_subsamp) << c.fps;
    // A complete file: start-of-image to end-of-image, nothing around it.
    ASSERT_GE(jpeg.size, 4u);
    // A JPEG begins with the FF D8 marker and ends with FF D9.
    EXPECT_EQ(std::to_integer<int>(jpeg.view()[0]), 0xFF);
    EXPECT_EQ(std::to_integer<int>(jpeg.view()[1]), 0xD8);
    EXPECT_EQ(std::to_integer<int>(jpeg.view()[jpeg.size - 2]), 0xFF);
    EXPECT_EQ(std::to_integer<int>(jpeg.view()[jpeg.size - 1]), 0xD9);
  }
}

// --- the frame loop -----------------------------------------------------------------------------

struct LoopRig {
  // One 640 x 480 window source with id 10, limits of 1920 x 1080 at 10 fps, so a 100 ms frame
  // interval.
  SimScreenCapture screens;
  SimCaptureSource& source = screens.add_source(10, true, 640, 480);
  CaptureParams params{clamp_limits(1920, 1080, 10)};
  std::atomic<bool> stop{false};
  RecordingChannel video, events;
  ManualClock clock;

  // Runs the loop until poll `last` has been taken (then asks it to stop).
  EndReason run(int last) {
    // Keeps any hook the test set and chains it before the stop check, so the test's own per-poll
    // action still runs.
    auto hook = source.on_poll;
    source.on_poll = [this, hook, last](int poll) {
      if (hook) hook(poll);
      if (poll >= last) stop = true;
    };
    auto opened = screens.open({10, true});
    EXPECT_TRUE(opened.session) << opened.error;
    FrameLoop loop(*opened.session, params, stop, &video, &events, clock);
    return loop.run();
  }
};

// Poll 3 moves the clock on by 2 s during the frame.
TEST(FrameLoop, PacesAtTheRateAndRestartsTheScheduleAfterAStall) {
  LoopRig rig;
  rig.source.every_poll = frame_of(64, 48);
  // Poll 3 takes 2 s (a stalled machine): far more than four intervals late.
  rig.source.on_poll = [&](int poll) {
    if (poll == 3) rig.clock.advance(2s);
  };
  EXPECT_EQ(rig.run(5), EndReason::stopped);
  // 100 ms apart; after the stall no sleeps are skipped to catch up: the next deadline is one
  // interval after the moment the stall was noticed.
  using std::chrono::milliseconds;
  ASSERT_EQ(rig.clock.sleeps.size(), 5u);
  EXPECT_EQ(rig.clock.sleeps[0], milliseconds(100));
  EXPECT_EQ(rig.clock.sleeps[1], milliseconds(200));
  EXPECT_EQ(rig.clock.sleeps[2], milliseconds(300));
  // ManualClock records the 400 ms deadline even though time already stands past it, and does not
  // wait for it.
  EXPECT_EQ(rig.clock.sleeps[3], milliseconds(400));
  EXPECT_EQ(rig.clock.sleeps[4], milliseconds(2400 + 100));
  // Six polls and six pictures, every one sent through the shared-buffer path and every held frame
  // released.
  EXPECT_EQ(rig.video.pictures().size(), 6u);
  EXPECT_EQ(rig.video.shared_sends.load(), 6);
  EXPECT_EQ(rig.source.frames_held, 0);
}

TEST(FrameLoop, AStillSourceIsSentAgainAboutTwiceASecond) {
  LoopRig rig;
  // One frame at the start and no new frame after it.
  rig.source.script.push_back({frame_of(64, 48), {}, false});
  EXPECT_EQ(rig.run(29), EndReason::stopped);  // 3 s at 10 fps, one real frame at the start
  const auto pictures = rig.video.pictures();
  // At 0.1 s, then each time more than 500 ms have passed: 0.7, 1.3, 1.9, 2.5 s.
  ASSERT_EQ(pictures.size(), 5u);
  // Each re-send carries the same bytes as the first picture.
  for (const auto& p : pictures) EXPECT_EQ(p, pictures.front());
}

// 1280 x 720 under 3840 x 2160 at 10 fps is sent full size with 4:4:4; the new 640 x 640 at 30 fps
// gives 640 x 360 with 4:2:0, from the frame after the change only.
TEST(FrameLoop, LimitsChangedDuringAFrameApplyFromTheNextOne) {
  LoopRig rig;
  rig.source.every_poll = frame_of(1280, 720);
  rig.params.set(clamp_limits(3840, 2160, 10));
  rig.source.on_poll = [&](int poll) {
    if (poll == 1) rig.params.set(clamp_limits(640, 640, 30));
  };
  rig.run(3);
  const auto pictures = rig.video.pictures();
  ASSERT_EQ(pictures.size(), 4u);
  std::vector<std::pair<int, int>> sizes;
  std::vector<int> subsamp;
  for (const auto& p : pictures) {
    const auto d = decode(p);
    sizes.emplace_back(d.width, d.height);
    subsamp.push_back(d.subsamp);
  }
  EXPECT_EQ(sizes,
            (std::vector<std::pair<int, int>>{{1280, 720}, {1280, 720}, {640, 360}, {640, 360}}));
  EXPECT_EQ(subsamp, (std::vector<int>{TJSAMP_444, TJSAMP_444, TJSAMP_420, TJSAMP_420}));
}

TEST(FrameLoop, OnlyTheContentPartOfTheBufferIsSent) {
  LoopRig rig;
  SimFrame f = frame_of(200, 100);
  // The content is only the top-left 120 x 60 of the 200 x 100 buffer.
  f.content_width = 120;
  f.content_height = 60;
  // Content red, the unused rest of the buffer green.
  f.pixels = [](int x, int y) { return x < 120 && y < 60 ? 0xFF0000u : 0x00FF00u; };
  rig.source.script.push_back({f, {}, false});
  rig.run(0);
  const auto pictures = rig.video.pictures();
  ASSERT_EQ(pictures.size(), 1u);
  const auto d = decode(pictures[0]);
  EXPECT_EQ(d.width, 120);
  EXPECT_EQ(d.height, 60);
  // Top-left, top-right and bottom-right pixels of the 120 x 60 picture; byte 2 is red and byte 1
  // green in BGRX.
  for (int i : {0, 119 * 4, (59 * 120 + 119) * 4}) {
    EXPECT_GT(d.bgrx[static_cast<std::size_t>(i) + 2], 230) << i;  // red
    EXPECT_LT(d.bgrx[static_cast<std::size_t>(i) + 1], 25) << i;   // no green
  }
}

// A closed source ends as closed with no event, a frame error ends as error with one error event,
// and a stop set before the loop ends it without a single poll.
TEST(FrameLoop, EndsOnTheSourceClosingOrAFailedFrame) {
  {
    LoopRig rig;
    rig.source.script.push_back({frame_of(64, 48), {}, false});
    // A step with no frame, no error and the closed flag set.
    rig.source.script.push_back({std::nullopt, {}, true});
    EXPECT_EQ(rig.run(100), EndReason::closed);
    EXPECT_EQ(rig.video.pictures().size(), 1u);
    EXPECT_TRUE(rig.events.messages().empty());
  }
  {
    LoopRig rig;
    rig.source.script.push_back({frame_of(64, 48), {}, false});
    rig.source.script.push_back({std::nullopt, "map: device removed", false});
    EXPECT_EQ(rig.run(100), EndReason::error);
    EXPECT_EQ(rig.events.json_texts(),
              std::vector<std::string>{R"({"type":"error","message":"map: device removed"})"});
    EXPECT_EQ(rig.source.frames_held, 0);
  }
  {
    LoopRig rig;
    rig.stop = true;
    rig.source.every_poll = frame_of(64, 48);
    EXPECT_EQ(rig.run(100), EndReason::stopped);
    EXPECT_EQ(rig.source.polls, 0);
  }
}

// --- the commands -------------------------------------------------------------------------------

TEST(SourceIds, DecimalHandlesWithSpaceAndSign) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"65537", 65537},
      {"  65537 \t", 65537},
      {"+42", 42},
      {"-42", -42},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"12a4", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_source_id(c.text), c.want) << c.text;
}

// The share with its sound, as the host wires them, on the simulated system: our process 4242 with
// one web view that can play sound.
struct CaptureRig {
  SimScreenCapture screens;
  platform::sim::SimProcessTree processes;
  platform::sim::SimLoopbackAudio loopback;
  // Declared before capture, so it is built before and destroyed after the capture whose audio
  // starter calls into it.
  audio::NativeAudio sound{processes, loopback, quick_drains()};
  VideoCapture capture;
  // Each share's sound is started through NativeAudio with the request's wanted flag, stop flag
  // and sound channel.
  explicit CaptureRig(VideoCapture::Options options = {})
      : capture(
            screens,
            [this](const AppAudioRequest& r) { return sound.start(r.wanted, r.stop, r.channel); },
            std::move(options)) {
    // Our process is 4242, and its web view child is 5000, which the audio log reports as the
    // excluded tree.
    processes.pid = 4242;
    processes.processes = {
        {"corvin-tide.exe", 4242, 1, ""},
        {"msedgewebview2.exe", 5000, 4242, "msedgewebview2.exe --embedded-browser-webview=1"}};
  }

  static audio::NativeAudioOptions quick_drains() {
    audio::NativeAudioOptions o;
    // The drain cycle follows the test's feeding, not the clock.
    o.pause = [](std::chrono::milliseconds) { std::this_thread::yield(); };
    return o;
  }

  struct Share {
    std::shared_ptr<RecordingChannel> video = std::make_shared<RecordingChannel>();
    std::shared_ptr<testing::ByteChannel> sound = std::make_shared<testing::ByteChannel>();
    std::shared_ptr<RecordingChannel> events = std::make_shared<RecordingChannel>();
  };
  // Every start asks for 1280 x 720 at 30 fps.
  shell::CommandResult start(Share& s, std::string kind, std::string id, bool audio = false) {
    return capture.start(
        {std::move(kind), std::move(id), 1280, 720, 30, audio, s.video, s.sound, s.events});
  }
  // True once no capture stream of the share's sound is open any more.
  bool sound_ended() {
    // Needs at least one opened stream, so a sound that never started does not count as ended.
    return loopback.wait([](auto& l) { return l.opens_ > 0 && l.open_streams_ == 0; });
  }
};

// Waits until the share's last event is "ended" with the given reason.
bool ended_with(CaptureRig::Share& s, const std::string& reason) {
  return testing::wait_until([&] {
    const auto texts = s.events->json_texts();
    return !texts.empty() && texts.back() == R"({"type":"ended","reason":")" + reason + R"("})";
  });
}

TEST(VideoCaptureCommands, StartAnswersTheCaptureAndANewStartStopsTheOld) {
  CaptureRig rig;
  rig.screens.add_source(65537, false, 1920, 1080).every_poll = frame_of(320, 180);
  rig.screens.add_source(777, true, 800, 600).every_poll = frame_of(80, 60);
  CaptureRig::Share first, second;
  auto r = rig.start(first, "screen", " 65537 ");
  ASSERT_TRUE(r.is_ok()) << r.error();
  // The answer reports the source's own 1920 x 1080, not the 320 x 180 frame size, and sound is
  // off.
  EXPECT_EQ(json::to_string(r.value()),
            R"({"id":1,"source_width":1920,"source_height":1080,"audio":false,)"
            R"("audio_status":"off","audio_log":"ct-share-audio: path=off reason=disabled )"
            R"(mode= exclude_pid= covered= webview= self=4242"})");
  ASSERT_TRUE(testing::wait_until([&] { return !first.video->pictures().empty(); }));
  EXPECT_EQ(decode(first.video->pictures()[0]).width, 320);

  // Refused requests change nothing: the running capture goes on, no id is used up.
  EXPECT_EQ(rig.start(second, "window", "77x7").error(), "bad source id");
  EXPECT_EQ(rig.start(second, "Window", "777").error(), "bad source kind");
  EXPECT_TRUE(first.events->messages().empty());

  r = rig.start(second, "window", "777");
  ASSERT_TRUE(r.is_ok()) << r.error();
  // The refused starts used up no id, so this one is 2.
  EXPECT_EQ(r.value().at("id"), 2);
  EXPECT_TRUE(ended_with(first, "stopped"));
  // The replaced share gets exactly one event, its end.
  EXPECT_EQ(first.events->messages().size(), 1u);
  ASSERT_TRUE(testing::wait_until([&] { return !second.video->pictures().empty(); }));

  // Limits change for the running capture only.
  EXPECT_FALSE(rig.capture.set_params(1, 640, 360, 30));
  EXPECT_TRUE(rig.capture.set_params(2, 640, 360, 30));
  rig.capture.stop(99);  // unknown: nothing happens
  EXPECT_TRUE(second.events->messages().empty());
  rig.capture.stop(2);
  EXPECT_TRUE(ended_with(second, "stopped"));
  // After its stop, id 2 no longer takes limits either.
  EXPECT_FALSE(rig.capture.set_params(2, 640, 360, 30));
}

TEST(VideoCaptureCommands, ASourceThatGoesAwayEndsTheShareAsClosed) {
  CaptureRig rig;
  auto& window = rig.screens.add_source(555, true, 800, 600);
  window.every_poll = frame_of(80, 60);
  CaptureRig::Share share;
  ASSERT_TRUE(rig.start(share, "window", "555").is_ok());
  ASSERT_TRUE(testing::wait_until([&] { return !share.video->pictures().empty(); }));
  window.closed = true;
  EXPECT_TRUE(ended_with(share, "closed"));
}

TEST(VideoCaptureCommands, ASetUpFailureIsTheAnswerAndSendsNoEvent) {
  CaptureRig rig;
  // The open error text becomes the start's answer.
  rig.screens.add_source(31, true, 800, 600).open_error = "D3D11: no device";
  CaptureRig::Share share;
  EXPECT_EQ(rig.start(share, "window", "31").error(), "D3D11: no device");
  // An id with no source gives the closed-window answer.
  EXPECT_EQ(rig.start(share, "window", "32").error(), "Окно уже закрыто");
  rig.capture.shutdown();
  EXPECT_TRUE(share.events->messages().empty());
  EXPECT_TRUE(share.video->messages().empty());
}

TEST(VideoCaptureCommands, AStartThatTimesOutNeverSendsAPicture) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // A 50 ms start timeout, with a clock factory that gives real time.
  CaptureRig rig({50ms, [] { return std::make_unique<SteadyLoopClock>(); }});
  // Opening blocks until release, so the start times out first.
  rig.screens.before_open = [released] { released.wait(); };
  rig.screens.add_source(8, false, 640, 480).every_poll = frame_of(64, 48);
  CaptureRig::Share share;
  EXPECT_EQ(rig.start(share, "screen", "8").error(), "Захват не запустился (таймаут)");
  release.set_value();
  // Once released, the late session ends as stopped and never sends a picture.
  EXPECT_TRUE(ended_with(share, "stopped"));
  EXPECT_TRUE(share.video->pictures().empty());
}

// The sound of a share has no stop of its own: whatever ends the picture ends the sound.
TEST(VideoCaptureCommands, TheSoundRunsAndEndsWithThePicture) {
  // One block of 7680 bytes for the simulated loopback to deliver.
  const std::vector<std::byte> block(7680, std::byte{0x3f});
  const auto sound_of = [&](auto& rig, auto& share) {
    const auto r = rig.start(share, "window", "555", true);
    EXPECT_TRUE(r.is_ok()) << r.error();
    if (!r.is_ok()) return;
    EXPECT_EQ(r.value().at("audio"), true);
    EXPECT_EQ(r.value().at("audio_status"), "ok");
    EXPECT_EQ(r.value().at("audio_log"),
              "ct-share-audio: path=sim-loopback reason=ok mode=EXCLUDE_TARGET_PROCESS_TREE "
              "exclude_pid=5000 covered=5000 webview=5000 self=4242");
    rig.loopback.feed(block);
    EXPECT_TRUE(share.sound->wait_for_count(1));
  };
  // Three ways a share ends: a stop by its id, a new start that replaces it, and its window
  // closing.
  const std::function<void(CaptureRig&, SimCaptureSource&)> enders[] = {
      [](CaptureRig& rig, SimCaptureSource&) { rig.capture.stop(1); },
      [](CaptureRig& rig, SimCaptureSource&) {
        CaptureRig::Share next;
        ASSERT_TRUE(rig.start(next, "window", "555").is_ok());
      },
      [](CaptureRig&, SimCaptureSource& window) { window.closed = true; },
  };
  for (const auto& end_share : enders) {
    CaptureRig rig;
    auto& window = rig.screens.add_source(555, true, 800, 600);
    window.every_poll = frame_of(80, 60);
    CaptureRig::Share share;
    sound_of(rig, share);
    end_share(rig, window);
    // After each ending the sound stream closes and the share gets an event.
    EXPECT_TRUE(rig.sound_ended());
    EXPECT_TRUE(testing::wait_until([&] { return !share.events->json_texts().empty(); }));
  }
}

}  // namespace
}  // namespace tide::capture::video
