// Processes with their parents from a toolhelp snapshot; command lines, where asked for, through
// the process information class that returns them as a counted UTF-16 string.
#include <cstring>
#include <memory>
#include <vector>

#include "platform/process_tree.h"
#include "platform/win32/handles_win32.h"
#include "tide/text.h"

// Need the types of <windows.h>, which handles_win32.h brings in.
#include <tlhelp32.h>
#include <winternl.h>

namespace tide::platform {
namespace {

// Missing from MinGW's headers; values from the public documentation.
constexpr PROCESSINFOCLASS kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023L);
constexpr ULONG kFirstBuffer = 32768;
constexpr ULONG kLargestBuffer = 1048575;

std::string last_component(std::u16string_view path) {
  const auto cut = path.find_last_of(u"\\/");
  return text::utf16_to_utf8(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

std::string read_command_line(DWORD pid) {
  win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  // Zero-filled, so that a short answer never exposes stale bytes.
  std::vector<unsigned char> buffer(kFirstBuffer, 0);
  ULONG needed = 0;
  NTSTATUS status =
      ::NtQueryInformationProcess(process.get(), kProcessCommandLineInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &needed);
  if (status == kInfoLengthMismatch || status == kBufferTooSmall) {
    if (needed == 0 || needed > kLargestBuffer) return {};
    buffer.assign(needed, 0);
    status = ::NtQueryInformationProcess(process.get(), kProcessCommandLineInformation,
                                         buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
  }
  if (status < 0 || buffer.size() < sizeof(UNICODE_STRING)) return {};
  UNICODE_STRING counted{};
  std::memcpy(&counted, buffer.data(), sizeof counted);
  if (counted.Length <= 1 || !counted.Buffer) return {};
  // The text lies in our own buffer after the header; anything else is not trusted.
  const auto* begin = reinterpret_cast<const unsigned char*>(counted.Buffer);
  const auto* first = buffer.data() + sizeof(UNICODE_STRING);
  const auto* end = buffer.data() + buffer.size();
  if (begin < first || begin > end || static_cast<std::size_t>(end - begin) < counted.Length)
    return {};
  std::u16string line(counted.Length / 2, u'\0');
  std::memcpy(line.data(), begin, line.size() * 2);
  return text::utf16_to_utf8(line);
}

class Win32ProcessTree final : public ProcessTree {
 public:
  std::optional<std::vector<ProcessRecord>> snapshot(
      const std::function<bool(std::string_view exe)>& wants_command_line) override {
    win32::UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return std::nullopt;
    std::vector<ProcessRecord> out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
      ProcessRecord r;
      r.exe = text::utf16_to_utf8(reinterpret_cast<const char16_t*>(e.szExeFile));
      r.pid = e.th32ProcessID;
      r.parent = e.th32ParentProcessID;
      if (wants_command_line(r.exe)) r.command_line = read_command_line(e.th32ProcessID);
      out.push_back(std::move(r));
    }
    return out;
  }
  std::uint32_t own_pid() const override { return ::GetCurrentProcessId(); }
  std::string own_exe_name() const override {
    std::u16string path(32768, u'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path.data()),
                                         static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    return last_component(path);
  }
};

}  // namespace

std::unique_ptr<ProcessTree> make_process_tree() {
  return std::make_unique<Win32ProcessTree>();
}

}  // namespace tide::platform
