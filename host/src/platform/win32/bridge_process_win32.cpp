/*
 * Starts detached bridge processes with no window, no standard handles and a merged environment,
 * and ends them by pid through taskkill. start() builds a quoted command line and a sorted
 * environment block. It then wraps the process handle in a child object that owns it and closes it
 * on destruction. has_exited polls that handle without waiting.
 */
#include <windows.h>

#include <map>

#include "platform/bridge_process.h"
#include "platform/win32/error_text_win32.h"
#include "tide/text.h"

namespace tide::platform {
namespace {

using win32::error_text;

std::wstring wide(std::string_view s) {
  auto u16 = tide::text::utf8_to_utf16(s);
  return std::wstring(u16.begin(), u16.end());
}

// Quoting by the rules the C runtime uses to split a command line.
void append_quoted(std::wstring& out, const std::wstring& arg) {
  // An argument without whitespace or quotes passes bare; an empty one still needs quotes to count
  // as an argument.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++slashes;
    }
    if (i == arg.size()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    out += arg[i];
  }
  out += L'"';
}

class Win32Child final : public DetachedChild {
 public:
  Win32Child(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
  ~Win32Child() override { CloseHandle(process_); }
  Win32Child(const Win32Child&) = delete;
  Win32Child& operator=(const Win32Child&) = delete;
  bool has_exited() override { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }
  std::uint32_t pid() const override { return pid_; }

 private:
  HANDLE process_;
  DWORD pid_;
};

class Win32BridgeProcesses final : public BridgeProcesses {
 public:
  std::unique_ptr<DetachedChild> start(const DetachedSpawn& spawn, std::string& error) override {
    std::wstring cmd;
    append_quoted(cmd, wide(spawn.program));
    for (const auto& a : spawn.args) {
      cmd += L' ';
      append_quoted(cmd, wide(a));
    }
    // The environment block: the host's own, with the given variables replaced (names compare
    // case-insensitively on Windows), sorted as the system expects.
    std::map<std::wstring, std::wstring, bool (*)(const std::wstring&, const std::wstring&)> env(
        [](const std::wstring& a, const std::wstring& b) {
          return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                      static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
        });
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring kv(p);
        // The search starts at 1 because the hidden per-drive variables have names beginning with
        // '='; an entry with no later '=' is skipped.
        auto eq = kv.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        env[kv.substr(0, eq)] = kv.substr(eq + 1);
      }
      FreeEnvironmentStringsW(block);
    }
    // The given variables override the host's, matched regardless of case by the map's comparison.
    for (const auto& [k, v] : spawn.env) env[wide(k)] = wide(v);
    std::wstring block;
    for (const auto& [k, v] : env) {
      block += k + L"=" + v;
      block.push_back(L'\0');
    }
    // The block ends with one more null after the last entry's own.
    block.push_back(L'\0');

    STARTUPINFOW si{};
    si.cb = sizeof si;
    // With STARTF_USESTDHANDLES and null handles, the child gets no standard input, output or
    // error.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = nullptr;
    si.hStdError = nullptr;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si,
                        &pi)) {
      error = error_text(GetLastError());
      return nullptr;
    }
    // Only the process handle is kept; Win32Child closes it when destroyed.
    CloseHandle(pi.hThread);
    return std::make_unique<Win32Child>(pi.hProcess, pi.dwProcessId);
  }

  void kill_bridge(std::uint32_t pid) override {
    // Pid 0, pid 4 and the host's own pid are never passed to taskkill.
    if (pid == 0 || pid == 4 || pid == GetCurrentProcessId()) return;
    std::wstring cmd = L"taskkill /F /PID " + std::to_wstring(pid);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
      return;
    // Waits at most ten seconds for taskkill; its result is not checked.
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
};

}  // namespace

std::unique_ptr<BridgeProcesses> make_system_bridge_processes() {
  return std::make_unique<Win32BridgeProcesses>();
}

}  // namespace tide::platform
