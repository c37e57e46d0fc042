#pragma once
#include <string>

#include "gateway/protocol.h"

namespace tide::svc::gateway {

// One gateway connection as the hub sees it; the WebSocket session implements it.
class Conn {
 public:
  virtual ~Conn() = default;
  // Queues one text frame; safe from any thread.
  virtual void send(Frame frame) = 0;
  // Queues an error frame {op: 40, d: {code, message}} and then closes with the same code.
  virtual void fail(int code, std::string message) = 0;
};

}  // namespace tide::svc::gateway
