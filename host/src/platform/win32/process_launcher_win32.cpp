/*
 * Starts child processes from a quoted UTF-16 command line and, on request, gives them a two-way
 * control pipe passed through the C runtime's descriptor table. make_pipe_pair builds each
 * direction as a single-instance named pipe plus an inheritable client end, InheritOnly limits
 * inheritance to those two ends, and launch hands our ends to a Win32ControlPipe owned by the
 * returned Win32Process. Reads and writes on that pipe are overlapped waits that close() breaks by
 * signalling a stop event, and close() releases the handles only after every transfer has left.
 * The file also finds a browser executable and reports that the process never counts as root.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/process_launcher.h"
#include "platform/win32/crt_descriptors_win32.h"
#include "platform/win32/handles_win32.h"
#include "tide/text.h"

namespace tide::platform {
namespace {

// Quoting by the rules the C runtime uses to split a command line.
std::u16string quote_arg(const std::u16string& a) {
  // Arguments that are non-empty and free of blanks and quotes pass unchanged; an empty one
  // becomes "".
  if (!a.empty() && a.find_first_of(u" \t\n\v\"") == std::u16string::npos) return a;
  std::u16string out = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : a) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
    // "a\\\"b".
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

using win32::UniqueHandle;

// Our ends of the control pipe are overlapped, so that close() can end a read or write that waits
// for the child; the child's ends are plain pipe handles, as its C runtime expects.
class Win32ControlPipe final : public ControlPipe {
 public:
  // stop_ is manual-reset and starts unsignalled; once close sets it, it stays set, so every later
  // wait ends at once.
  Win32ControlPipe(UniqueHandle to_child, UniqueHandle from_child)
      : to_child_(std::move(to_child)),
        from_child_(std::move(from_child)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Win32ControlPipe() override { close(); }

  // Loops over partial writes of at most 1 MiB each; false once the pipe is closed or a transfer
  // fails. The const_cast only fits transfer's shared signature; a write does not change the
  // bytes.
  bool write(std::string_view bytes) override {
    Use use(*this);
    if (!use) return false;
    while (!bytes.empty()) {
      DWORD done = 0;
      if (!transfer(to_child_.get(), true, const_cast<char*>(bytes.data()),
                    static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20)), done))
        return false;
      bytes.remove_prefix(done);
    }
    return true;
  }

  // Reads up to 64 KiB; never returns an empty string, since transfer fails on a zero-byte read,
  // so std::nullopt covers close, error and the child's end of output alike.
  std::optional<std::string> read_some() override {
    Use use(*this);
    if (!use) return std::nullopt;
    std::string buf(64 * 1024, '\0');
    DWORD done = 0;
    if (!transfer(from_child_.get(), false, buf.data(), static_cast<DWORD>(buf.size()), done))
      return std::nullopt;
    buf.resize(done);
    return buf;
  }

  // Only the first call does anything, so the destructor and Win32Process may both call it. The
  // event is set outside the lock so waiting transfers wake, cancel and leave their Use, which
  // lets busy_ fall to 0.
  void close() override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
    }
    if (stop_) SetEvent(stop_.get());
    // The handles go only once no read or write is using them; the child then sees the end.
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return busy_ == 0; });
    to_child_.reset();
    from_child_.reset();
  }

 private:
  // Holds the handles open for the length of one read or write.
  class Use {
   public:
    // Refuses once closed or when the stop event could not be made; counting busy_ under mu_ means
    // close cannot miss a transfer that has started.
    explicit Use(Win32ControlPipe& p) : p_(p) {
      std::lock_guard lock(p_.mu_);
      ok_ = !p_.closed_ && p_.stop_;
      if (ok_) ++p_.busy_;
    }
    ~Use() {
      if (!ok_) return;
      std::lock_guard lock(p_.mu_);
      if (--p_.busy_ == 0) p_.idle_.notify_all();
    }
    explicit operator bool() const { return ok_; }

   private:
    Win32ControlPipe& p_;
    bool ok_ = false;
  };

  // One overlapped transfer, ended early by close(); false when the pipe broke, was closed or
  // (reading) reached its end.
  bool transfer(HANDLE h, bool writing, char* data, DWORD len, DWORD& done) {
    // A fresh event per transfer, so a read and a write running at once do not share one.
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return false;
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    const BOOL started =
        writing ? WriteFile(h, data, len, nullptr, &ov) : ReadFile(h, data, len, nullptr, &ov);
    // A transfer that completes at once also signals its event, so both paths go through the wait.
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE waits[2] = {event.get(), stop_.get()};
    // Stop or a failed wait: cancel and then block until the cancel completes, because ov and the
    // caller's buffer must not be written after return.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(h, &ov);
      GetOverlappedResult(h, &ov, &done, TRUE);
      return false;
    }
    // A zero-byte result counts as failure, which is how a read sees the pipe's end.
    return GetOverlappedResult(h, &ov, &done, FALSE) && done > 0;
  }

  UniqueHandle to_child_;
  UniqueHandle from_child_;
  UniqueHandle stop_;
  std::mutex mu_;
  std::condition_variable idle_;
  int busy_ = 0;
  bool closed_ = false;
};

// One direction of a control pipe: our overlapped end and the child's inheritable end. The name is
// only for making the pair; the single instance and the immediate connection keep any other
// process out.
struct PipePair {
  UniqueHandle ours;
  UniqueHandle childs;
};

// The name is unique per process id and counter, FIRST_PIPE_INSTANCE fails if it already exists,
// and a single instance means our immediate open of the client end takes the only connection.
std::optional<PipePair> make_pipe_pair(bool child_reads, std::string& error) {
  static std::atomic<unsigned> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\corvin-tide-control-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++serial);
  // The direction is from our side: outbound when the child reads.
  const DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
  PipePair p;
  p.ours.reset(CreateNamedPipeW(name.c_str(),
                                direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                64 * 1024, 64 * 1024, 0, nullptr));
  if (!p.ours) {
    error = "CreateNamedPipe failed: " + std::to_string(GetLastError());
    return std::nullopt;
  }
  // Only the child's end is inheritable; our overlapped end is not.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  p.childs.reset(CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &inherit,
                             OPEN_EXISTING, 0, nullptr));
  if (!p.childs) {
    error = "cannot open the control pipe: " + std::to_string(GetLastError());
    return std::nullopt;
  }
  return p;
}

// The attribute list that limits what the child inherits to the given handles.
class InheritOnly {
 public:
  // Asks for the size first, then builds the list. On any failure get() returns null and launch
  // goes on without the list. The span is kept because the list refers to the caller's handle
  // array, which must outlive it.
  explicit InheritOnly(std::span<HANDLE> handles) : handles_(handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size_bytes(), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritOnly() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::span<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

class Win32Process final : public LaunchedProcess {
 public:
  Win32Process(HANDLE process, DWORD pid, std::unique_ptr<Win32ControlPipe> pipe)
      : process_(process), pid_(pid), pipe_(std::move(pipe)) {}
  // The pipe closes first so the child sees the end of its input.
  ~Win32Process() override {
    if (pipe_) pipe_->close();
    if (process_) CloseHandle(process_);
  }
  int pid() const override { return static_cast<int>(pid_); }
  ControlPipe* pipe() override { return pipe_.get(); }
  void wait_exit() override {
    if (process_) WaitForSingleObject(process_, INFINITE);
  }
  // Closes the pipe, kills the child with exit code 0 only if it is still running, then waits up
  // to 2000 ms for it to go.
  void terminate() override {
    if (!process_) return;
    if (pipe_) pipe_->close();
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 0);
    WaitForSingleObject(process_, 2000);
  }

 private:
  HANDLE process_;
  DWORD pid_;
  std::unique_ptr<Win32ControlPipe> pipe_;
};

class Win32Launcher final : public ProcessLauncher {
 public:
  // Windowless; handles are inherited only when a control pipe is asked for. Any pipe or process
  // failure sets error and returns null.
  std::unique_ptr<LaunchedProcess> launch(const LaunchRequest& req, std::string& error) override {
    std::u16string cmd = quote_arg(text::utf8_to_utf16(req.program));
    for (const auto& a : req.args) cmd += u" " + quote_arg(text::utf8_to_utf16(a));
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si.StartupInfo;
    DWORD flags = CREATE_NO_WINDOW;
    // The browser's control pipe: it reads commands on descriptor 3 and answers on descriptor 4,
    // which its C runtime opens from the table the parent hands over.
    std::optional<PipePair> commands, answers;
    std::vector<std::uint8_t> descriptors;
    HANDLE inherited[2] = {};
    std::optional<InheritOnly> only;
    if (req.control_pipe) {
      commands = make_pipe_pair(true, error);
      if (!commands) return nullptr;
      answers = make_pipe_pair(false, error);
      if (!answers) return nullptr;
      inherited[0] = commands->childs.get();
      inherited[1] = answers->childs.get();
      descriptors = win32::crt_descriptor_table(3, inherited);
      // cbReserved2 and lpReserved2 carry the descriptor table that the child's C runtime reads at
      // start-up.
      si.StartupInfo.cbReserved2 = static_cast<WORD>(descriptors.size());
      si.StartupInfo.lpReserved2 = descriptors.data();
      only.emplace(inherited);
      // Without the attribute list, every inheritable handle of this process reaches the child.
      if (only->get()) {
        si.lpAttributeList = only->get();
        si.StartupInfo.cb = sizeof si;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      }
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(cmd.data()), nullptr, nullptr,
                        req.control_pipe ? TRUE : FALSE, flags, nullptr, nullptr, &si.StartupInfo,
                        &pi)) {
      error = "CreateProcess failed: " + std::to_string(GetLastError());
      return nullptr;
    }
    // Only the process handle is kept.
    CloseHandle(pi.hThread);
    std::unique_ptr<Win32ControlPipe> pipe;
    // Our copies of the child's ends close here, so that the child's end is the pipe's end.
    if (req.control_pipe)
      pipe =
          std::make_unique<Win32ControlPipe>(std::move(commands->ours), std::move(answers->ours));
    return std::make_unique<Win32Process>(pi.hProcess, pi.dwProcessId, std::move(pipe));
  }
};

// True for any existing path that is not a directory.
bool file_exists(const std::filesystem::path& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::unique_ptr<ProcessLauncher> make_process_launcher() {
  return std::make_unique<Win32Launcher>();
}

// TIDE_BROWSER wins even unchecked. Otherwise the outer loop is over programs, so Edge under any
// root is found before Chrome under any root; the result is the UTF-8 path.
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

// Always false on Windows.
bool running_as_root() {
  return false;
}

}  // namespace tide::platform
