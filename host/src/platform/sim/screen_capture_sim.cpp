/*
 * Plays scripted capture sources back through the capture interface. open() checks that the source
 * exists with the same window/monitor kind, has no open error and is not closed, then hands out a
 * session. Each newest_frame() takes the next script step, or every_poll once the script is empty,
 * and writes the frame as padded rows. The frame counts in frames_held until release_frame(), the
 * next poll or the session's end.
 */
#include "platform/sim/screen_capture_sim.h"

#include <vector>

namespace tide::platform::sim {
namespace {

class SimSession final : public CaptureSession {
 public:
  explicit SimSession(SimCaptureSource& source) : source_(source) {}
  ~SimSession() override { release_frame(); }

  std::uint32_t start_width() const override { return source_.width; }
  std::uint32_t start_height() const override { return source_.height; }
  bool closed() override { return source_.closed.load(); }

  std::optional<CapturedFrame> newest_frame() override {
    // A new poll releases the previous frame first, so pixels_ may be rewritten and frames_held
    // never counts one session twice.
    release_frame();
    SimCaptureStep step;
    {
      std::unique_lock lock(source_.mu);
      const int poll = source_.polls++;
      if (source_.on_poll) {
        auto hook = source_.on_poll;
        // The hook runs unlocked, so it can change the source (for example push script steps)
        // without deadlocking on mu.
        lock.unlock();
        hook(poll);
        lock.lock();
      }
      if (!source_.script.empty()) {
        step = std::move(source_.script.front());
        source_.script.pop_front();
      } else {
        step.frame = source_.every_poll;
      }
    }
    // Closing is applied before the error or frame is looked at, so one step can close the source
    // and still deliver its frame.
    if (step.close) source_.closed = true;
    if (!step.error.empty()) throw CaptureError(step.error);
    if (!step.frame) return std::nullopt;
    const SimFrame& f = *step.frame;
    // Rows padded past the picture, as mapped textures are.
    const std::size_t pitch = std::size_t{f.width} * 4 + 16;
    // For a 10-pixel-wide frame the pitch is 56 bytes: 40 of pixels, then 16 padding bytes left at
    // 0xEE.
    pixels_.assign(pitch * f.height, 0xEE);
    for (std::uint32_t y = 0; y < f.height; ++y) {
      for (std::uint32_t x = 0; x < f.width; ++x) {
        const std::uint32_t c = f.pixels(static_cast<int>(x), static_cast<int>(y));
        std::uint8_t* p = pixels_.data() + y * pitch + x * 4;
        // From 0xRRGGBB the bytes go out blue, green, red, then a zero fourth byte.
        p[0] = static_cast<std::uint8_t>(c);
        p[1] = static_cast<std::uint8_t>(c >> 8);
        p[2] = static_cast<std::uint8_t>(c >> 16);
        p[3] = 0;
      }
    }
    held_ = true;
    std::lock_guard lock(source_.mu);
    ++source_.frames_held;
    return CapturedFrame{pixels_.data(),
                         pitch,
                         f.width,
                         f.height,
                         f.content_width ? f.content_width : static_cast<std::int32_t>(f.width),
                         f.content_height ? f.content_height : static_cast<std::int32_t>(f.height)};
  }

  void release_frame() override {
    if (!held_) return;
    held_ = false;
    std::lock_guard lock(source_.mu);
    --source_.frames_held;
  }

 private:
  SimCaptureSource& source_;
  std::vector<std::uint8_t> pixels_;
  bool held_ = false;
};

}  // namespace

SimCaptureSource& SimScreenCapture::add_source(NativeHandle handle, bool window,
                                               std::uint32_t width, std::uint32_t height) {
  std::lock_guard lock(mu_);
  auto& s = sources_[handle];
  s = std::make_unique<SimCaptureSource>();
  s->window = window;
  s->width = width;
  s->height = height;
  return *s;
}

SimCaptureSource* SimScreenCapture::find(NativeHandle handle) {
  std::lock_guard lock(mu_);
  auto it = sources_.find(handle);
  return it == sources_.end() ? nullptr : it->second.get();
}

CaptureOpen SimScreenCapture::open(const CaptureSource& source) {
  if (before_open) before_open();
  SimCaptureSource* s = find(source.handle);
  if (!s || s->window != source.window)
    return {nullptr,
            source.window ? "Окно уже закрыто" : "Не удалось захватить экран: no such monitor"};
  if (!s->open_error.empty()) return {nullptr, s->open_error};
  if (s->closed) return {nullptr, "Окно уже закрыто"};
  return {std::make_unique<SimSession>(*s), {}};
}

}  // namespace tide::platform::sim
