#pragma once
// The system's message for a Windows or Winsock error code, as the facades report failures.
// Free of <windows.h> so that socket code can include it after <winsock2.h>.
#include <string>

namespace tide::platform::win32 {

// "<message> (os error <code>)", the message in UTF-8 without its trailing line break.
std::string error_text(unsigned long code);

}  // namespace tide::platform::win32
