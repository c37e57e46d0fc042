/*
 * Lists running processes from a toolhelp process snapshot, pairing each process id with its
 * executable name converted from UTF-16 to UTF-8. Each snapshot call takes a fresh system
 * snapshot, and an empty list comes back when the snapshot cannot be taken.
 */
#include <memory>

#include "platform/process_table.h"
#include "platform/win32/backends_win32.h"
#include "platform/win32/handles_win32.h"
#include "tide/text.h"

// Needs the types of <windows.h>, which handles_win32.h brings in.
#include <tlhelp32.h>

namespace tide::platform::win32 {
namespace {

class Win32ProcessTable final : public ProcessTable {
 public:
  std::vector<ProcessEntry> snapshot() override {
    std::vector<ProcessEntry> out;
    UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
      // szExeFile is a null-terminated wide array; wchar_t is 16 bits on Windows, so it reads
      // directly as char16_t.
      const std::u16string name(reinterpret_cast<const char16_t*>(e.szExeFile));
      out.push_back({e.th32ProcessID, text::utf16_to_utf8(name)});
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<ProcessTable> make_process_table() {
  return std::make_unique<Win32ProcessTable>();
}

}  // namespace tide::platform::win32
