#include <windows.h>

#include <filesystem>

#include "platform/environment.h"
#include "platform/process_launcher.h"
#include "tide/text.h"

namespace tide::platform {
namespace {

// Quoting by the rules the C runtime uses to split a command line.
std::u16string quote_arg(const std::u16string& a) {
  if (!a.empty() && a.find_first_of(u" \t\n\v\"") == std::u16string::npos) return a;
  std::u16string out = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : a) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"')
      out.append(backslashes * 2 + 1, u'\\');
    else
      out.append(backslashes, u'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, u'\\');
  out.push_back(u'"');
  return out;
}

class Win32Process final : public LaunchedProcess {
 public:
  Win32Process(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
  ~Win32Process() override {
    if (process_) CloseHandle(process_);
  }
  int pid() const override { return static_cast<int>(pid_); }
  ControlPipe* pipe() override { return nullptr; }
  void wait_exit() override {
    if (process_) WaitForSingleObject(process_, INFINITE);
  }
  void terminate() override {
    if (!process_) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 0);
    WaitForSingleObject(process_, 2000);
  }

 private:
  HANDLE process_;
  DWORD pid_;
};

class Win32Launcher final : public ProcessLauncher {
 public:
  std::unique_ptr<LaunchedProcess> launch(const LaunchRequest& req, std::string& error) override {
    // The control pipe of the browser needs inherited handles passed by number; the Windows front
    // end drives its windows without it.
    std::u16string cmd = quote_arg(text::utf8_to_utf16(req.program));
    for (const auto& a : req.args) cmd += u" " + quote_arg(text::utf8_to_utf16(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(cmd.data()), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
      error = "CreateProcess failed: " + std::to_string(GetLastError());
      return nullptr;
    }
    CloseHandle(pi.hThread);
    return std::make_unique<Win32Process>(pi.hProcess, pi.dwProcessId);
  }
};

bool file_exists(const std::filesystem::path& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::unique_ptr<ProcessLauncher> make_process_launcher() {
  return std::make_unique<Win32Launcher>();
}

std::optional<std::string> find_browser() {
  if (auto b = get_env("TIDE_BROWSER"); b && !b->empty()) return *b;
  const char* roots[] = {"ProgramFiles(x86)", "ProgramFiles", "ProgramW6432", "LOCALAPPDATA"};
  const char* rels[] = {"Microsoft\\Edge\\Application\\msedge.exe",
                        "Google\\Chrome\\Application\\chrome.exe",
                        "Chromium\\Application\\chrome.exe"};
  for (const char* rel : rels) {
    for (const char* root : roots) {
      auto base = get_env(root);
      if (!base || base->empty()) continue;
      const std::string candidate = *base + "\\" + rel;
      const auto w = text::utf8_to_utf16(candidate);
      if (file_exists(std::filesystem::path(std::wstring(w.begin(), w.end())))) return candidate;
    }
  }
  return std::nullopt;
}

bool running_as_root() {
  return false;
}

}  // namespace tide::platform
