// No system-wide key state without a window system's help: every key reads as up, so the hotkey
// thread runs but never fires.
#include <memory>

#include "platform/keyboard.h"
#include "platform/posix/backends_posix.h"

namespace tide::platform::posix {
namespace {
class PosixKeyboard final : public KeyboardState {
 public:
  bool async_down(std::uint32_t) override { return false; }
  bool num_lock_on() override { return true; }
};
}  // namespace

std::unique_ptr<KeyboardState> make_keyboard() {
  return std::make_unique<PosixKeyboard>();
}

}  // namespace tide::platform::posix
