// Shares on the X server. A monitor is read from the root window through shared memory; a window
// is redirected off-screen with the Composite extension and read from its own pixmap, so its
// picture stays whole while other windows cover it. Pictures are taken only after the DAMAGE
// extension reported a change, so a still source costs nothing between the loop's re-sends.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix/backends_posix.h"
#include "platform/posix/x11_display.h"
#include "platform/screen_capture.h"

namespace tide::platform::posix {
namespace {

constexpr const char* kScreenFailed = "Не удалось захватить экран: ";
constexpr const char* kWindowFailed = "Не удалось захватить окно: ";
constexpr const char* kWindowGone = "Окно уже закрыто";

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// A picture buffer in memory shared with the server, or (for a server that cannot share memory
// with us) one that each grab allocates anew.
class GrabBuffer {
 public:
  GrabBuffer(Display* d, Visual* visual, int depth) : d_(d), visual_(visual), depth_(depth) {}
  ~GrabBuffer() { reset(); }
  GrabBuffer(const GrabBuffer&) = delete;
  GrabBuffer& operator=(const GrabBuffer&) = delete;

  // Reads `w` x `h` pixels at (x, y) of `drawable`; false when the server refused.
  bool grab(Drawable drawable, int x, int y, unsigned w, unsigned h, bool use_shm) {
    if (use_shm && (!image_ || w_ != w || h_ != h)) {
      reset();
      if (!make_shared(w, h)) use_shm = false;
    }
    XErrorTrap trap;
    bool ok = false;
    if (use_shm && attached_) {
      ok = XShmGetImage(d_, drawable, image_.get(), x, y, AllPlanes) != 0;
    } else {
      reset();
      image_.reset(XGetImage(d_, drawable, x, y, w, h, AllPlanes, ZPixmap));
      ok = image_ != nullptr;
      w_ = w;
      h_ = h;
    }
    XSync(d_, False);
    return ok && trap.error() == 0;
  }

  XImage* image() const { return image_.get(); }
  const Visual* visual() const { return visual_; }

  void reset() {
    if (attached_) {
      XShmDetach(d_, &shm_);
      XSync(d_, False);
      attached_ = false;
    }
    if (image_ && shm_.shmaddr) image_->data = nullptr;  // the segment is not Xlib's to free
    image_.reset();
    if (shm_.shmaddr) {
      shmdt(shm_.shmaddr);
      shm_.shmaddr = nullptr;
    }
    w_ = h_ = 0;
  }

 private:
  bool make_shared(unsigned w, unsigned h) {
    image_.reset(
        XShmCreateImage(d_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &shm_, w, h));
    if (!image_) return false;
    const int id =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * h, IPC_CREAT | 0600);
    if (id < 0) {
      image_.reset();
      return false;
    }
    shm_.shmid = id;
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(id, nullptr, 0));
    // Marked for removal at once: it goes away with the last of us and the server, whatever
    // happens to either.
    shmctl(id, IPC_RMID, nullptr);
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
      shm_.shmaddr = nullptr;
      image_->data = nullptr;
      image_.reset();
      return false;
    }
    shm_.readOnly = False;
    XErrorTrap trap;
    const bool ok = XShmAttach(d_, &shm_) != 0;
    XSync(d_, False);
    attached_ = ok && trap.error() == 0;
    if (!attached_) reset();
    w_ = w;
    h_ = h;
    return attached_;
  }

  Display* d_;
  Visual* visual_;
  int depth_;
  ImagePtr image_;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
  unsigned w_ = 0, h_ = 0;
};

// The channel layout is the visual's: an image made for shared memory carries no masks of its own.
bool is_bgrx(const XImage* image, const Visual* visual) {
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
         visual->red_mask == 0xff0000 && visual->green_mask == 0x00ff00 &&
         visual->blue_mask == 0x0000ff;
}

struct Area {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

// A monitor named by the share picker: a RandR output or CRTC id, or the root window (the whole
// screen) on a server without RandR.
std::optional<Area> monitor_area(Display* d, Window root, NativeHandle handle) {
  XWindowAttributes root_attr{};
  XGetWindowAttributes(d, root, &root_attr);
  if (handle == static_cast<NativeHandle>(root))
    return Area{0, 0, static_cast<unsigned>(root_attr.width),
                static_cast<unsigned>(root_attr.height)};
  int ev = 0, err = 0;
  if (!XRRQueryExtension(d, &ev, &err)) return std::nullopt;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (!res) return std::nullopt;
  std::optional<Area> found;
  const auto crtc_area = [&](RRCrtc crtc) -> std::optional<Area> {
    XRRCrtcInfo* info = XRRGetCrtcInfo(d, res, crtc);
    if (!info) return std::nullopt;
    std::optional<Area> a;
    if (info->width > 0 && info->height > 0) a = Area{info->x, info->y, info->width, info->height};
    XRRFreeCrtcInfo(info);
    return a;
  };
  for (int i = 0; i < res->noutput && !found; ++i) {
    if (static_cast<NativeHandle>(res->outputs[i]) != handle) continue;
    if (XRROutputInfo* out = XRRGetOutputInfo(d, res, res->outputs[i])) {
      if (out->crtc) found = crtc_area(out->crtc);
      XRRFreeOutputInfo(out);
    }
  }
  for (int i = 0; i < res->ncrtc && !found; ++i)
    if (static_cast<NativeHandle>(res->crtcs[i]) == handle) found = crtc_area(res->crtcs[i]);
  XRRFreeScreenResources(res);
  return found;
}

class X11Session final : public CaptureSession {
 public:
  X11Session(DisplayPtr display, std::unique_ptr<std::atomic<bool>> lost)
      : display_(std::move(display)), lost_(std::move(lost)) {}

  ~X11Session() override {
    Display* d = display_.get();
    if (lost_->load()) {
      abandon_lost(display_);
      return;
    }
    buffer_.reset();
    XErrorTrap trap;
    if (damage_) XDamageDestroy(d, damage_);
    if (pixmap_) XFreePixmap(d, pixmap_);
    if (redirected_) XCompositeUnredirectWindow(d, window_, CompositeRedirectAutomatic);
    XSync(d, False);
  }

  // The whole set-up; the error text when it fails.
  std::string open_screen(NativeHandle handle) {
    Display* d = display_.get();
    const Window root = DefaultRootWindow(d);
    const auto area = monitor_area(d, root, handle);
    if (!area) return std::string(kScreenFailed) + "no monitor " + std::to_string(handle);
    area_ = *area;
    drawable_ = root;
    use_shm_ = XShmQueryExtension(d);
    buffer_.emplace(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)));
    watch_damage(root);
    start_w_ = area_.width;
    start_h_ = area_.height;
    return {};
  }

  std::string open_window(NativeHandle handle) {
    Display* d = display_.get();
    window_ = static_cast<Window>(handle);
    int ev = 0, err = 0;
    if (!XCompositeQueryExtension(d, &ev, &err))
      return std::string(kWindowFailed) + "the X server has no Composite extension";
    XWindowAttributes attr{};
    {
      XErrorTrap trap;
      const Status ok = XGetWindowAttributes(d, window_, &attr);
      XSync(d, False);
      if (!ok || trap.error() != 0) return kWindowGone;
    }
    {
      XErrorTrap trap;
      XSelectInput(d, window_, StructureNotifyMask);
      XCompositeRedirectWindow(d, window_, CompositeRedirectAutomatic);
      XSync(d, False);
      if (trap.error() != 0) return std::string(kWindowFailed) + x_error_text(trap.error());
    }
    redirected_ = true;
    use_shm_ = XShmQueryExtension(d);
    buffer_.emplace(d, attr.visual, attr.depth);
    mapped_ = attr.map_state != IsUnmapped;
    area_ = {0, 0, static_cast<unsigned>(attr.width), static_cast<unsigned>(attr.height)};
    watch_damage(window_);
    start_w_ = area_.width;
    start_h_ = area_.height;
    return {};
  }

  std::uint32_t start_width() const override { return start_w_; }
  std::uint32_t start_height() const override { return start_h_; }

  bool closed() override {
    drain_events();
    return gone_ || lost_->load();
  }

  std::optional<CapturedFrame> newest_frame() override {
    drain_events();
    if (gone_ || lost_->load() || !mapped_ || !changed_) return std::nullopt;
    Display* d = display_.get();
    changed_ = false;
    // Cleared before the read, so a change during the read is seen at the next poll.
    if (damage_) XDamageSubtract(d, damage_, None, None);
    Drawable source = drawable_;
    if (window_) {
      if (!pixmap_) {
        XErrorTrap trap;
        pixmap_ = XCompositeNameWindowPixmap(d, window_);
        XSync(d, False);
        if (trap.error() != 0) {
          // Unmapped between the event and the request: its next map brings a new picture.
          pixmap_ = 0;
          return std::nullopt;
        }
      }
      source = pixmap_;
    }
    if (!buffer_->grab(source, area_.x, area_.y, area_.width, area_.height, use_shm_)) {
      changed_ = true;  // try again at the next poll
      return std::nullopt;
    }
    XImage* image = buffer_->image();
    if (!is_bgrx(image, buffer_->visual()))
      throw CaptureError("unsupported pixel format (" + std::to_string(image->bits_per_pixel) +
                         " bits per pixel)");
    return CapturedFrame{reinterpret_cast<const std::uint8_t*>(image->data),
                         static_cast<std::size_t>(image->bytes_per_line),
                         static_cast<std::uint32_t>(image->width),
                         static_cast<std::uint32_t>(image->height),
                         static_cast<std::int32_t>(area_.width),
                         static_cast<std::int32_t>(area_.height)};
  }

  // The pixels stay in the grab buffer, which the next grab overwrites: nothing to give back.
  void release_frame() override {}

 private:
  static std::string x_error_text(int code) { return "X error " + std::to_string(code); }

  void watch_damage(Drawable drawable) {
    Display* d = display_.get();
    int err = 0;
    if (!XDamageQueryExtension(d, &damage_event_, &err)) return;  // then every poll reads
    XErrorTrap trap;
    damage_ = XDamageCreate(d, drawable, XDamageReportNonEmpty);
    XSync(d, False);
    if (trap.error() != 0) damage_ = 0;
  }

  void drain_events() {
    Display* d = display_.get();
    if (lost_->load()) return;
    if (!damage_) changed_ = true;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (damage_ && e.type == damage_event_ + XDamageNotify) {
        changed_ = true;
      } else if (e.type == DestroyNotify && e.xdestroywindow.window == window_) {
        gone_ = true;
      } else if (e.type == ConfigureNotify && e.xconfigure.window == window_) {
        const auto w = static_cast<unsigned>(e.xconfigure.width);
        const auto h = static_cast<unsigned>(e.xconfigure.height);
        if (w != area_.width || h != area_.height) {
          // A resized window has a new pixmap of the new size.
          area_.width = w;
          area_.height = h;
          drop_pixmap();
          changed_ = true;
        }
      } else if (e.type == UnmapNotify && e.xunmap.window == window_) {
        mapped_ = false;
        drop_pixmap();
      } else if (e.type == MapNotify && e.xmap.window == window_) {
        mapped_ = true;
        changed_ = true;
      }
    }
  }

  void drop_pixmap() {
    if (!pixmap_) return;
    XErrorTrap trap;
    XFreePixmap(display_.get(), pixmap_);
    XSync(display_.get(), False);
    pixmap_ = 0;
  }

  DisplayPtr display_;
  std::unique_ptr<std::atomic<bool>> lost_;
  std::optional<GrabBuffer> buffer_;
  Drawable drawable_ = 0;
  Window window_ = 0;
  Pixmap pixmap_ = 0;
  bool redirected_ = false;
  bool mapped_ = true;
  bool gone_ = false;
  bool changed_ = true;  // the first poll always reads
  bool use_shm_ = false;
  Damage damage_ = 0;
  int damage_event_ = 0;
  Area area_;
  std::uint32_t start_w_ = 0, start_h_ = 0;
};

class X11ScreenCapture final : public ScreenCapture {
 public:
  bool supported() override {
    std::atomic<bool> lost{false};
    auto d = open_display("screen capture is unavailable", &lost);
    return std::holds_alternative<DisplayPtr>(d);
  }

  CaptureOpen open(const CaptureSource& source) override {
    auto lost = std::make_unique<std::atomic<bool>>(false);
    auto d = open_display(
        source.window ? "Не удалось захватить окно" : "Не удалось захватить экран", lost.get());
    if (auto* error = std::get_if<std::string>(&d)) return {nullptr, *error};
    auto session =
        std::make_unique<X11Session>(std::move(std::get<DisplayPtr>(d)), std::move(lost));
    std::string error =
        source.window ? session->open_window(source.handle) : session->open_screen(source.handle);
    if (!error.empty()) return {nullptr, std::move(error)};
    return {std::move(session), {}};
  }
};

}  // namespace

std::unique_ptr<ScreenCapture> make_screen_capture() {
  return std::make_unique<X11ScreenCapture>();
}

}  // namespace tide::platform::posix
