// The share picker lists nothing here: monitors and windows need a window system the host does not
// talk to on this platform.
#include <unistd.h>

#include <memory>

#include "platform/desktop.h"
#include "platform/posix/backends_posix.h"

namespace tide::platform::posix {
namespace {
class PosixDesktop final : public Desktop {
 public:
  std::vector<NativeHandle> monitors() override { return {}; }
  std::optional<MonitorInfo> monitor_info(NativeHandle) override { return std::nullopt; }
  NativeHandle monitor_from_window(NativeHandle) override { return 0; }
  std::vector<NativeHandle> top_level_windows() override { return {}; }
  bool is_visible(NativeHandle) override { return false; }
  bool has_owner(NativeHandle) override { return false; }
  std::uint32_t style(NativeHandle) override { return 0; }
  std::uint32_t ex_style(NativeHandle) override { return 0; }
  std::optional<bool> is_cloaked(NativeHandle) override { return std::nullopt; }
  std::u16string window_text(NativeHandle) override { return {}; }
  std::uint32_t window_process_id(NativeHandle) override { return 0; }
  std::uint32_t own_process_id() override { return static_cast<std::uint32_t>(::getpid()); }
  std::optional<std::u16string> process_image_path(std::uint32_t) override { return std::nullopt; }
  std::optional<Rect> window_rect(NativeHandle) override { return std::nullopt; }
  bool is_iconic(NativeHandle) override { return false; }
  bool capture_screen_area(const Rect&, int, int, std::span<std::uint8_t>) override {
    return false;
  }
  bool capture_window(NativeHandle, int, int, int, int, std::span<std::uint8_t>) override {
    return false;
  }
  std::uint64_t window_icon(NativeHandle, IconQuery) override { return 0; }
  bool render_icon(std::uint64_t, std::span<std::uint8_t>) override { return false; }
};
}  // namespace

std::unique_ptr<Desktop> make_desktop() {
  return std::make_unique<PosixDesktop>();
}

}  // namespace tide::platform::posix
