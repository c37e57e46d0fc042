/*
 * Sets and reads the process's own environment variables, converting names and values between
 * UTF-8 and UTF-16.
 */
#include <windows.h>

#include <string>

#include "platform/environment.h"
#include "tide/text.h"

namespace tide::platform {

bool set_env(std::string_view name, std::string_view value) {
  const auto n = text::utf8_to_utf16(name);
  const auto v = text::utf8_to_utf16(value);
  return SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(n.c_str()),
                                 reinterpret_cast<const wchar_t*>(v.c_str())) != 0;
}

std::optional<std::string> get_env(std::string_view name) {
  const auto n = text::utf8_to_utf16(name);
  const auto* wn = reinterpret_cast<const wchar_t*>(n.c_str());
  // Cleared first so that a zero result can be told apart: not-found means the variable is absent,
  // while any other zero gives an empty string.
  SetLastError(ERROR_SUCCESS);
  // With no buffer the call returns the size including the terminator, for example 3 for "ab".
  const DWORD needed = GetEnvironmentVariableW(wn, nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::u16string buf(needed, u'\0');
  const DWORD got = GetEnvironmentVariableW(wn, reinterpret_cast<wchar_t*>(buf.data()), needed);
  if (got >= needed) return std::nullopt;  // changed in between by another thread
  // The second call returns the characters copied without the terminator, 2 for "ab", which drops
  // the trailing zero.
  buf.resize(got);
  return text::utf16_to_utf8(buf);
}

}  // namespace tide::platform
