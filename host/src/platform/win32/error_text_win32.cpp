/*
 * Builds readable text for a system error code: the system message in UTF-8, trimmed of trailing
 * breaks and spaces, followed by the code.
 */
#include "platform/win32/error_text_win32.h"

#include <windows.h>

#include <string_view>

#include "tide/text.h"

namespace tide::platform::win32 {

std::string error_text(unsigned long code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast of &buf; it is freed with LocalFree.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text =
        tide::text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
    LocalFree(buf);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  // An unknown code still yields text, with an empty message before " (os error N)".
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace tide::platform::win32
