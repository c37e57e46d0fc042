/*
 * Hands a URL or path to its registered handler through ShellExecuteW; a result of 32 or less
 * counts as failure and is reported with its number.
 */
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/opener.h"
#include "tide/text.h"

namespace tide::platform {

std::optional<std::string> open_with_system(std::string_view url) {
  const auto w = text::utf8_to_utf16(url);
  const auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(w.c_str()), nullptr, nullptr,
                    SW_SHOWNORMAL));
  if (rc <= 32) return "ShellExecute failed: " + std::to_string(rc);
  return std::nullopt;
}

}  // namespace tide::platform
