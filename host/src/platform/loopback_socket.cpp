// Ownership of the socket handle, the same on every system; only close() and the calls that make or
// use a socket live in the backends.
#include "platform/loopback_socket.h"

namespace tide::platform {

LoopbackSocket::~LoopbackSocket() {
  close();
}

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

}  // namespace tide::platform
