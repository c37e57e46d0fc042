/*
 * Registers a URL scheme under the current user's classes so that Windows starts this executable
 * with the URL as its argument, and finds the running executable's path for that purpose.
 */
#include <windows.h>

#include "platform/deep_link_registration.h"
#include "tide/text.h"

namespace tide::platform {
namespace {

std::wstring wide(std::string_view s) {
  const auto u = text::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

// Creates the key, or opens it if it already exists, and writes one string value; a null name
// writes the key's default value.
bool set_value(HKEY root, const std::wstring& sub, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // The byte count includes the terminator, so "abc" is written as 4 wide characters, 8 bytes.
  const LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

}  // namespace

std::filesystem::path current_executable() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A return equal to the buffer size means the path was cut short, so it is treated as unknown.
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return std::filesystem::path(buf);
}

std::optional<std::string> register_url_scheme(std::string_view scheme,
                                               std::string_view product_name,
                                               const std::filesystem::path& executable) {
  // Returns a message on failure and nullopt on success.
  if (executable.empty()) return "own executable path unknown";
  const std::wstring base = L"Software\\Classes\\" + wide(scheme);
  // Both the executable and %1 are quoted, so a path with spaces and the whole URL each arrive as
  // one argument.
  const std::wstring command = L"\"" + executable.wstring() + L"\" \"%1\"";
  // Writes stop at the first failure; values already written stay in the registry.
  if (!set_value(HKEY_CURRENT_USER, base, nullptr, L"URL:" + wide(product_name)) ||
      !set_value(HKEY_CURRENT_USER, base, L"URL Protocol", L"") ||
      !set_value(HKEY_CURRENT_USER, base + L"\\shell\\open\\command", nullptr, command))
    return "registry write failed";
  return std::nullopt;
}

}  // namespace tide::platform
