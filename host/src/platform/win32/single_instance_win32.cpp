/*
 * Lets one instance per user and session own an identifier: the first caller holds a named mutex
 * and runs a pipe server thread, and each later caller sends its launch over a named pipe. A
 * message is a four-byte little-endian length followed by the encoded launch, and the server
 * replies "ok" after on_launch returns on the server thread. The server owns the mutex handle
 * until it is destroyed, when it stops its thread by connecting to its own pipe.
 */
#include <windows.h>

#include <atomic>
#include <thread>

#include "platform/single_instance.h"
#include "tide/text.h"

namespace tide::platform {
namespace {

std::wstring wide(std::string_view s) {
  const auto u = text::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(const std::wstring& w) {
  return text::utf16_to_utf8(std::u16string(w.begin(), w.end()));
}

// Named kernel objects are per session ("Local\"); the user's name keeps two users of one session
// apart.
std::wstring user_key(std::string_view identifier) {
  wchar_t name[256];
  DWORD len = 256;
  // Slashes become underscores so the user name cannot add path separators to the mutex or pipe
  // name; "user" is the fallback when the name cannot be read.
  std::wstring user = GetUserNameW(name, &len) ? std::wstring(name) : L"user";
  for (auto& c : user)
    if (c == L'\\' || c == L'/') c = L'_';
  return wide(identifier) + L"-" + user;
}

bool write_all(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    // A zero-byte write counts as failure, so the loop cannot spin forever.
    if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
        written == 0)
      return false;
    data.remove_prefix(written);
  }
  return true;
}

bool read_exact(HANDLE h, char* buf, std::size_t len) {
  while (len > 0) {
    DWORD got = 0;
    // Zero bytes read means the peer closed before the full length arrived.
    if (!ReadFile(h, buf, static_cast<DWORD>(len), &got, nullptr) || got == 0) return false;
    buf += got;
    len -= got;
  }
  return true;
}

class Win32InstanceServer final : public InstanceServer {
 public:
  Win32InstanceServer(HANDLE mutex, std::wstring pipe_name,
                      std::function<void(ForwardedLaunch)> on_launch)
      : mutex_(mutex), pipe_name_(std::move(pipe_name)), on_launch_(std::move(on_launch)) {
    // thread_ is declared last, so every member run() touches is initialised before the thread
    // starts.
    thread_ = std::thread([this] { run(); });
  }
  ~Win32InstanceServer() override {
    // Set before the wake-up connection, so the woken loop skips serve and exits.
    stopping_ = true;
    // Wake the blocked ConnectNamedPipe by connecting to ourselves.
    HANDLE h = CreateFileW(pipe_name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    thread_.join();
    CloseHandle(mutex_);
  }

 private:
  void run() {
    while (!stopping_) {
      // A fresh pipe instance for each client; clients are served one at a time.
      HANDLE pipe = CreateNamedPipeW(
          pipe_name_.c_str(), PIPE_ACCESS_DUPLEX,
          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 2000, nullptr);
      if (pipe == INVALID_HANDLE_VALUE) {
        Sleep(50);
        continue;
      }
      const bool connected =
          ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
      if (connected && !stopping_) serve(pipe);
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
    }
  }

  void serve(HANDLE pipe) {
    unsigned char len_bytes[4];
    if (!read_exact(pipe, reinterpret_cast<char*>(len_bytes), 4)) return;
    // Example: bytes 10 00 00 00 give a length of 16; the top byte is cast first so shifting it
    // into bit 31 stays unsigned.
    const std::uint32_t len = len_bytes[0] | (len_bytes[1] << 8) | (len_bytes[2] << 16) |
                              (static_cast<std::uint32_t>(len_bytes[3]) << 24);
    // The length is capped before anything is allocated for it.
    if (len > kMaxLaunchMessage) return;
    std::string body(len, '\0');
    if (!read_exact(pipe, body.data(), len)) return;
    auto launch = decode_launch(body);
    if (!launch) return;
    on_launch_(std::move(*launch));
    // No reply is sent for a malformed message, so the sender's read fails and it reports no
    // answer.
    write_all(pipe, "ok");
    FlushFileBuffers(pipe);
  }

  HANDLE mutex_;
  std::wstring pipe_name_;
  std::function<void(ForwardedLaunch)> on_launch_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

bool try_forward(const std::wstring& pipe_name, const ForwardedLaunch& me) {
  // The running instance may still be creating its pipe: try for up to two seconds.
  for (int attempt = 0; attempt < 40; ++attempt) {
    HANDLE h = CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_PIPE_BUSY)
        WaitNamedPipeW(pipe_name.c_str(), 50);
      else
        Sleep(50);
      continue;
    }
    char ok[2] = {};
    const bool done =
        write_all(h, encode_launch(me)) && read_exact(h, ok, 2) && ok[0] == 'o' && ok[1] == 'k';
    CloseHandle(h);
    // Only the first successful connection is used; its exchange decides the result.
    return done;
  }
  return false;
}

}  // namespace

InstanceClaim claim_single_instance(std::string_view identifier, const ForwardedLaunch& me,
                                    std::function<void(ForwardedLaunch)> on_launch) {
  InstanceClaim claim;
  const std::wstring key = user_key(identifier);
  const std::wstring mutex_name = L"Local\\" + key + L".instance";
  const std::wstring pipe_name = L"\\\\.\\pipe\\" + key + L".instance";
  // Created already owned; ERROR_ALREADY_EXISTS below tells whether another instance made it
  // first.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
  if (!mutex) {
    claim.error = "CreateMutex failed: " + std::to_string(GetLastError());
    return claim;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    claim.forwarded = try_forward(pipe_name, me);
    if (!claim.forwarded)
      claim.error = "the running instance did not answer on " + narrow(pipe_name);
    return claim;
  }
  // The server keeps the mutex handle, so the name stays claimed for as long as the server lives.
  claim.server = std::make_unique<Win32InstanceServer>(mutex, pipe_name, std::move(on_launch));
  return claim;
}

}  // namespace tide::platform
