/*
 * Answers keyboard queries from the Win32 key-state calls, and make_keyboard hands out a fresh
 * instance.
 */
#include <memory>

#include "platform/keyboard.h"
#include "platform/win32/backends_win32.h"
#include "platform/win32/handles_win32.h"

namespace tide::platform::win32 {
namespace {

class Win32Keyboard final : public KeyboardState {
 public:
  bool async_down(std::uint32_t vk) override {
    // Codes outside 1 to 255 are not virtual keys, so they report not held.
    if (vk < 1 || vk > 255) return false;
    // Bit 15 is the held-now bit; the unsigned cast keeps the test clear of the sign.
    return (static_cast<unsigned short>(::GetAsyncKeyState(static_cast<int>(vk))) & 0x8000) != 0;
  }
  bool num_lock_on() override { return (::GetKeyState(VK_NUMLOCK) & 1) != 0; }
  // The asynchronous key state is always there to ask.
  std::optional<std::string> unavailable_reason() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<KeyboardState> make_keyboard() {
  return std::make_unique<Win32Keyboard>();
}

}  // namespace tide::platform::win32
