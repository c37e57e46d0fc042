// Child processes started without a console window, standard output read through a pipe. The
// program is resolved through the search path first and started by its full path, so the command
// line never decides which program runs.
#include <memory>
#include <variant>
#include <vector>

#include "platform/process_runner.h"
#include "platform/win32/backends_win32.h"
#include "platform/win32/error_text_win32.h"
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
    auto out = run_or_explain(program, args);
    if (auto* o = std::get_if<ProcessOutput>(&out)) return std::move(*o);
    return std::nullopt;
  }

  std::variant<ProcessOutput, std::string> run_or_explain(
      std::string_view program, std::span<const std::string> args) override {
    // The system's words for the call that just failed.
    const auto failed = [] { return error_text(::GetLastError()); };
    const std::wstring name = wide(program);
    const std::wstring path = find_program(name);
    if (path.empty()) return failed();

    std::wstring cmd;
    append_quoted(cmd, name);
    for (const auto& a : args) {
      cmd += L' ';
      append_quoted(cmd, wide(a));
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_raw = nullptr;
    HANDLE write_raw = nullptr;
    if (!::CreatePipe(&read_raw, &write_raw, &inherit, 0)) return failed();
    UniqueHandle read_end(read_raw);
    UniqueHandle write_end(write_raw);
    if (!::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return failed();
    UniqueHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr));
    UniqueHandle null_err(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, 0, nullptr));
    if (!null_in || !null_err) return failed();

    // Only these three handles go to the child: a pipe of a run on another thread must not leak
    // into this child, or that run would wait for our child to end before it sees the end of its
    // output.
    HANDLE inherited[3] = {null_in.get(), write_end.get(), null_err.get()};
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_buf(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
    if (list_size == 0 || !::InitializeProcThreadAttributeList(list, 1, 0, &list_size))
      return failed();
    struct ListGuard {
      LPPROC_THREAD_ATTRIBUTE_LIST l;
      ~ListGuard() { ::DeleteProcThreadAttributeList(l); }
    } list_guard{list};
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof inherited, nullptr, nullptr))
      return failed();

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.get();
    si.StartupInfo.hStdOutput = write_end.get();
    si.StartupInfo.hStdError = null_err.get();
    si.lpAttributeList = list;
    PROCESS_INFORMATION pi{};
    std::vector<wchar_t> cmdline(cmd.begin(), cmd.end());
    cmdline.push_back(L'\0');
    if (!::CreateProcessW(path.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                          &si.StartupInfo, &pi))
      return failed();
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
        auto why = failed();
        ::WaitForSingleObject(process.get(), INFINITE);
        return why;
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
