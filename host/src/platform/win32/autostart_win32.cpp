/*
 * Turns start-at-login on and off through a value named after the entry in the current user's Run
 * key, holding a quoted command line. It can also restart the program with new arguments. The
 * entry counts as enabled when the value exists, whatever it holds.
 */
#include <windows.h>

#include "platform/autostart.h"
#include "platform/deep_link_registration.h"
#include "tide/text.h"

namespace tide::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring wide(std::string_view s) {
  const auto u = text::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

// Program and each argument are wrapped in double quotes: C:\a b\t.exe with --tray gives "C:\a
// b\t.exe" "--tray".
std::wstring command_line(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::wstring cmd = L"\"" + exe.wstring() + L"\"";
  for (const auto& a : args) cmd += L" \"" + wide(a) + L"\"";
  return cmd;
}

}  // namespace

bool autostart_enabled(const AutostartEntry& e) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  const LONG rc = RegQueryValueExW(key, wide(e.name).c_str(), nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

std::optional<std::string> enable_autostart(const AutostartEntry& e) {
  HKEY key = nullptr;
  // Creating instead of opening makes the Run key when it is missing.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return "cannot open the Run key";
  const std::wstring cmd = command_line(e.executable, e.args);
  const LONG rc = RegSetValueExW(key, wide(e.name).c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(cmd.c_str()),
                                 static_cast<DWORD>((cmd.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return "cannot write the Run entry: " + std::to_string(rc);
  return std::nullopt;
}

std::optional<std::string> disable_autostart(const AutostartEntry& e) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  const LONG rc = RegDeleteValueW(key, wide(e.name).c_str());
  RegCloseKey(key);
  // A value that is already gone also counts as success, so disabling twice is harmless.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    return "cannot remove the Run entry: " + std::to_string(rc);
  return std::nullopt;
}

std::string restart_self(const std::vector<std::string>& args) {
  const auto exe = current_executable();
  if (exe.empty()) return "own executable path unknown";
  // CreateProcessW may write into the command line, hence the mutable copy.
  std::wstring cmd = command_line(exe, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return "CreateProcess failed: " + std::to_string(GetLastError());
  // The child's handles are not needed, and closing them leaves it running; this process then
  // exits with code 0 and never returns.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ExitProcess(0);
}

}  // namespace tide::platform
