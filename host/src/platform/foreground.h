#pragma once
// The foreground window and the elevation of process tokens, for the hotkey thread's check whether
// an elevated program in front hides the keyboard from us, and for the full-screen test.
#include <cstdint>
#include <optional>

namespace tide::platform {

// A window or monitor handle's value (HWND, HMONITOR), 0 for none.
using NativeHandle = std::int64_t;

class Foreground {
 public:
  virtual ~Foreground() = default;
  virtual NativeHandle foreground_window() = 0;
  // 0 when the window has gone.
  virtual std::uint32_t window_process_id(NativeHandle window) = 0;
  virtual std::uint32_t own_process_id() = 0;
  // The elevation flag of this process's token; nullopt when it cannot be read.
  virtual std::optional<bool> own_token_elevated() = 0;
  // The elevation flag of another process's token (opened with limited query rights); nullopt when
  // the process or its token cannot be opened or read.
  virtual std::optional<bool> process_token_elevated(std::uint32_t pid) = 0;
};

}  // namespace tide::platform
