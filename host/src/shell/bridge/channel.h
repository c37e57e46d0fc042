#pragma once
// A one-way pipe that the page creates for one call; the host sends JSON values or raw bytes into it,
// from any thread, and the page receives them strictly in sending order.
#include <boost/json/value.hpp>
#include <cstddef>
#include <memory>
#include <span>

namespace tide::shell {

class Channel {
 public:
  virtual ~Channel() = default;
  // Each returns false once the page has gone; senders ignore that unless their feature says otherwise.
  virtual bool send(const boost::json::value& message) = 0;
  virtual bool send_bytes(std::span<const std::byte> bytes) = 0;
  // Sends the end mark: the page releases the channel after the messages sent before it.
  virtual void close() = 0;
  virtual std::uint64_t id() const = 0;
};

// Channels are shared by the command that received them and the threads it starts (capture, audio).
using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace tide::shell
