#include <windows.h>

#include "platform/thread_name.h"
#include "tide/text.h"

namespace tide::platform {

void name_current_thread(std::string_view name) {
  // Looked up at run time: systems before Windows 10 1607 lack the call.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  if (!set) return;
  const std::u16string wide = text::utf8_to_utf16(name);
  set(::GetCurrentThread(), reinterpret_cast<PCWSTR>(wide.c_str()));
}

}  // namespace tide::platform
