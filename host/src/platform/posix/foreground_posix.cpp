// No foreground window is known here; the process's own token is never "elevated" in the Windows
// sense, so every elevation check answers false.
#include <unistd.h>

#include <memory>

#include "platform/foreground.h"
#include "platform/posix/backends_posix.h"

namespace tide::platform::posix {
namespace {
class PosixForeground final : public Foreground {
 public:
  NativeHandle foreground_window() override { return 0; }
  std::uint32_t window_process_id(NativeHandle) override { return 0; }
  std::uint32_t own_process_id() override { return static_cast<std::uint32_t>(::getpid()); }
  std::optional<bool> own_token_elevated() override { return std::nullopt; }
  std::optional<bool> process_token_elevated(std::uint32_t) override { return std::nullopt; }
};
}  // namespace

std::unique_ptr<Foreground> make_foreground() {
  return std::make_unique<PosixForeground>();
}

}  // namespace tide::platform::posix
