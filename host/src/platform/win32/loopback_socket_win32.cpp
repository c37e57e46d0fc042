// clang-format off
#include <winsock2.h>  // before windows.h, which would otherwise pull in the old winsock.h
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <mutex>

#include "platform/loopback_socket.h"
#include "platform/win32/error_text_win32.h"

namespace tide::platform {
namespace {

using win32::error_text;

// Starts Winsock once per process. The result is not checked, so a failed start shows up later as
// WSASocketW returning INVALID_SOCKET.
void ensure_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Reads this thread's last Winsock error, so it must be called right after the failing call.
std::string last_error() {
  return error_text(static_cast<unsigned long>(WSAGetLastError()));
}

// The class keeps the socket as an integer, with -1 meaning none.
SOCKET as_socket(std::intptr_t h) {
  return static_cast<SOCKET>(h);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Disables Nagle's delay so short messages leave at once; a failure here is ignored.
void no_delay(SOCKET s) {
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

SOCKET new_socket() {
  ensure_winsock();
  // Not inheritable: the bridge and other children must not keep our sockets open. Overlapped, as
  // plain socket() makes them: receive and send time-outs take effect only on such sockets.
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

void LoopbackSocket::close() {
  if (handle_ >= 0) closesocket(as_socket(handle_));
  handle_ = -1;
}

// On any failure error is set and an empty socket is returned; connected sockets get no-delay.
LoopbackSocket LoopbackSocket::connect(std::uint16_t port, std::string& error) {
  SOCKET s = new_socket();
  if (s == INVALID_SOCKET) {
    error = last_error();
    return {};
  }
  LoopbackSocket sock(static_cast<std::intptr_t>(s));
  auto addr = loopback(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    error = last_error();
    return {};
  }
  no_delay(s);
  return sock;
}

LoopbackSocket LoopbackSocket::listen(std::uint16_t port, std::string& error) {
  SOCKET s = new_socket();
  if (s == INVALID_SOCKET) {
    error = last_error();
    return {};
  }
  LoopbackSocket sock(static_cast<std::intptr_t>(s));
  // Without this another program could bind the same port over ours.
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  auto addr = loopback(port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, 16) != 0) {
    error = last_error();
    return {};
  }
  return sock;
}

// 0 when there is no socket or getsockname fails; otherwise the bound port converted to host
// order.
std::uint16_t LoopbackSocket::local_port() const {
  sockaddr_in a{};
  int len = sizeof a;
  if (handle_ < 0 || getsockname(as_socket(handle_), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return 0;
  return ntohs(a.sin_port);
}

// Winsock reads 0 ms as no time-out. If the receive option fails, the send option is not tried.
std::optional<std::string> LoopbackSocket::set_timeouts(std::uint32_t recv_ms,
                                                        std::uint32_t send_ms) {
  DWORD r = recv_ms;
  DWORD s = send_ms;
  if (setsockopt(as_socket(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&r),
                 sizeof r) != 0 ||
      setsockopt(as_socket(handle_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&s),
                 sizeof s) != 0)
    return last_error();
  return std::nullopt;
}

std::optional<std::string> LoopbackSocket::set_nonblocking(bool on) {
  u_long mode = on ? 1 : 0;
  if (ioctlsocket(as_socket(handle_), FIONBIO, &mode) != 0) return last_error();
  return std::nullopt;
}

// Sends at most 1 MiB (1,048,576 bytes) per call so the length fits an int, and loops over partial
// sends; 3 MiB takes at least three sends. On error, earlier chunks may already be gone.
std::optional<std::string> LoopbackSocket::send_all(std::string_view data) {
  while (!data.empty()) {
    const int chunk = static_cast<int>(data.size() > 1u << 20 ? 1u << 20 : data.size());
    int n = ::send(as_socket(handle_), data.data(), chunk, 0);
    if (n == SOCKET_ERROR) return last_error();
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// More than 1 MiB is read as 1 MiB. A positive count is data, 0 is the peer's orderly close, and
// any error, including would-block on a non-blocking socket, is failed with its text.
LoopbackSocket::Received LoopbackSocket::receive(std::span<char> buffer) {
  const int want = static_cast<int>(buffer.size() > 1u << 20 ? 1u << 20 : buffer.size());
  int n = ::recv(as_socket(handle_), buffer.data(), want, 0);
  if (n > 0) return {Status::ok, static_cast<std::size_t>(n), {}};
  if (n == 0) return {Status::closed, 0, {}};
  return {Status::failed, 0, last_error()};
}

// Returns an accepted socket with no-delay set, or an empty one with outcome telling would-block
// (non-blocking listener, nothing waiting) from a real failure.
LoopbackSocket LoopbackSocket::accept(Received& outcome) {
  SOCKET s = ::accept(as_socket(handle_), nullptr, nullptr);
  if (s != INVALID_SOCKET) {
    no_delay(s);
    outcome = {Status::ok, 0, {}};
    return LoopbackSocket(static_cast<std::intptr_t>(s));
  }
  const int code = WSAGetLastError();
  if (code == WSAEWOULDBLOCK) {
    outcome = {Status::would_block, 0, {}};
  } else {
    outcome = {Status::failed, 0, error_text(static_cast<unsigned long>(code))};
  }
  return {};
}

}  // namespace tide::platform
