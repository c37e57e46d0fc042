#pragma once
// TCP sockets on 127.0.0.1 with plain blocking reads and per-socket time-outs, as the local
// assistant's bridge client and the browser sign-in listener need them. Nothing here ever binds or
// connects to another address.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tide::platform {

class LoopbackSocket {
 public:
  // Outcome of one receive or accept on a socket.
  enum class Status { ok, closed, would_block, failed };
  struct Received {
    Status status;
    std::size_t size = 0;
    std::string error;  // the system's text when failed
  };

  LoopbackSocket() = default;
  ~LoopbackSocket();
  LoopbackSocket(LoopbackSocket&& other) noexcept;
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  // Connects to 127.0.0.1:port; on failure returns an invalid socket and sets `error`.
  static LoopbackSocket connect(std::uint16_t port, std::string& error);
  // Binds and listens on 127.0.0.1:port (0: the system picks one). The port is held exclusively: a
  // port another socket listens on fails.
  static LoopbackSocket listen(std::uint16_t port, std::string& error);

  bool valid() const { return handle_ >= 0; }
  std::uint16_t local_port() const;

  // Time-outs of blocking receives and sends, in milliseconds (0: none).
  std::optional<std::string> set_timeouts(std::uint32_t recv_ms, std::uint32_t send_ms);
  std::optional<std::string> set_nonblocking(bool on);
  std::optional<std::string> send_all(std::string_view data);
  Received receive(std::span<char> buffer);
  // On a listening socket: the next connection, or an invalid socket with the status.
  LoopbackSocket accept(Received& outcome);
  void close();

 private:
  explicit LoopbackSocket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace tide::platform
