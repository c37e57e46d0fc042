#include <windows.h>

#include "platform/screen_capture.h"
#include "tide/text.h"

namespace tide::platform {

void name_current_thread(const std::string& name) {
  // Looked up at run time: older systems do not have it, and naming is only a help for debugging.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (!set) return;
  const std::u16string wide = text::utf8_to_utf16(name);
  set(GetCurrentThread(), reinterpret_cast<PCWSTR>(wide.c_str()));
}

}  // namespace tide::platform
