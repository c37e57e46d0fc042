/*
 * Answers foreground questions for the platform layer: which window is in front, which process
 * owns a window, and whether this process or another one runs with an elevated token. Each query
 * is a direct system call, with no state kept between calls.
 */
#include <memory>

#include "platform/foreground.h"
#include "platform/win32/backends_win32.h"
#include "platform/win32/handles_win32.h"

namespace tide::platform::win32 {
namespace {

// Opens the process token for querying and reads its elevation flag; nullopt means the token or
// its information could not be read.
std::optional<bool> token_elevated(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  // Wrapped at once so that the token is closed on every return path.
  UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
    return std::nullopt;
  return elevation.TokenIsElevated != 0;
}

class Win32Foreground final : public Foreground {
 public:
  NativeHandle foreground_window() override { return from_handle(::GetForegroundWindow()); }
  std::uint32_t window_process_id(NativeHandle window) override {
    DWORD pid = 0;
    // 0 when the window is invalid.
    if (!::GetWindowThreadProcessId(to_hwnd(window), &pid)) return 0;
    return pid;
  }
  std::uint32_t own_process_id() override { return ::GetCurrentProcessId(); }
  std::optional<bool> own_token_elevated() override {
    // GetCurrentProcess returns a pseudo-handle that needs no closing, so it is not wrapped.
    return token_elevated(::GetCurrentProcess());
  }
  std::optional<bool> process_token_elevated(std::uint32_t pid) override {
    // Limited query rights are enough to open the token; nullopt when the process cannot be
    // opened, for example when it has exited or access is denied.
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    return token_elevated(process.get());
  }
};

}  // namespace

std::unique_ptr<Foreground> make_foreground() {
  return std::make_unique<Win32Foreground>();
}

}  // namespace tide::platform::win32
