/*
 * Sets and reads the process's explicit AppUserModelID through the shell, converting between UTF-8
 * and the wide strings the system takes.
 */
#include <windows.h>

#include "platform/app_identity.h"
// shobjidl.h and shlobj.h need windows.h first.
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/win32/error_text_win32.h"
#include "tide/text.h"

namespace tide::platform {

std::optional<std::string> set_app_id(std::string_view id) {
  // The limit counts UTF-8 bytes, so an ID with non-ASCII letters reaches 128 with fewer
  // characters.
  if (id.empty() || id.size() > 128)
    return std::string("the application ID must be 1 to 128 characters");
  const auto wide = text::utf8_to_utf16(id);
  const std::wstring w(wide.begin(), wide.end());
  const HRESULT hr = ::SetCurrentProcessExplicitAppUserModelID(w.c_str());
  if (FAILED(hr))
    return "cannot set the application ID: " + win32::error_text(static_cast<unsigned long>(hr));
  return std::nullopt;
}

std::optional<std::string> app_id() {
  PWSTR id = nullptr;
  if (FAILED(::GetCurrentProcessExplicitAppUserModelID(&id)) || !id) return std::nullopt;
  const std::wstring w(id);
  ::CoTaskMemFree(id);
  return text::utf16_to_utf8(std::u16string(w.begin(), w.end()));
}

}  // namespace tide::platform
