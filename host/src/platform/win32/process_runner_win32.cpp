// Child processes started without a console window, standard output read through a pipe. The
// program is resolved through the search path first and started by its full path, so the command
// line never decides which program runs.
#include <memory>
#include <vector>

#include "platform/process_runner.h"
#include "platform/win32/backends_win32.h"
#include "platform/win32/handles_win32.h"
#include "tide/text.h"

namespace tide::platform::win32 {
namespace {

std::wstring wide(std::string_view utf8) {
  const std::u16string s = text::utf8_to_utf16(utf8);
  return std::wstring(s.begin(), s.end());
}

// Quotes one argument the way the C runtime's command-line parser reads it back.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
      cmd += L'"';
    } else {
      cmd.append(backslashes, L'\\');
      cmd += arg[i];
    }
  }
  cmd += L'"';
}

std::wstring find_program(const std::wstring& name) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = ::SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(buf.size()),
                                  buf.data(), nullptr);
    if (n == 0) return {};
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(n + 1);
  }
  return {};
}

class Win32ProcessRunner final : public ProcessRunner {
 public:
  std::optional<ProcessOutput> run(std::string_view program,
                                   std::span<const std::string> args) override {
    const std::wstring name = wide(program);
    const std::wstring path = find_program(name);
    if (path.empty()) return std::nullopt;

    std::wstring cmd;
    append_quoted(cmd, name);
    for (const auto& a : args) {
      cmd += L' ';
      append_quoted(cmd, wide(a));
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_raw = nullptr;
    HANDLE write_raw = nullptr;
    if (!::CreatePipe(&read_raw, &write_raw, &inherit, 0)) return std::nullopt;
    UniqueHandle read_end(read_raw);
    UniqueHandle write_end(write_raw);
    if (!::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return std::nullopt;
    UniqueHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr));
    UniqueHandle null_err(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in.get();
    si.hStdOutput = write_end.get();
    si.hStdError = null_err.get();
    PROCESS_INFORMATION pi{};
    std::vector<wchar_t> cmdline(cmd.begin(), cmd.end());
    cmdline.push_back(L'\0');
    if (!::CreateProcessW(path.c_str(), cmdline.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &si, &pi))
      return std::nullopt;
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    write_end.reset();  // the child holds the only write end now: end of file when it exits
    null_in.reset();
    null_err.reset();

    ProcessOutput out;
    char buf[16384];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(read_end.get(), buf, sizeof buf, &n, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE) break;
        ::WaitForSingleObject(process.get(), INFINITE);
        return std::nullopt;
      }
      if (n == 0) break;
      out.stdout_bytes.append(buf, n);
    }
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    out.exit_code = ::GetExitCodeProcess(process.get(), &code) ? static_cast<int>(code) : -1;
    return out;
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_process_runner() {
  return std::make_unique<Win32ProcessRunner>();
}

}  // namespace tide::platform::win32
