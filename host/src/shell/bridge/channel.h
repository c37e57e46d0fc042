#pragma once
// A one-way pipe that the page creates for one call; the host sends JSON values or raw bytes into
// it, from any thread, and the page receives them strictly in sending order.
#include <boost/json/value.hpp>
#include <cstddef>
#include <memory>
#include <span>

namespace tide::shell {

// Bytes that several holders share without copying: a producer may keep them (to send the same
// picture again) while a transport writes straight from them.
struct SharedBytes {
  std::shared_ptr<const std::byte[]> data;
  std::size_t size = 0;
  std::span<const std::byte> view() const { return {data.get(), size}; }
};

class Channel {
 public:
  virtual ~Channel() = default;
  // Each returns false once the page has gone; senders ignore that unless their feature says
  // otherwise.
  virtual bool send(const boost::json::value& message) = 0;
  virtual bool send_bytes(std::span<const std::byte> bytes) = 0;
  // Like send_bytes, but a transport that can keeps a reference to the bytes instead of copying
  // them (large pictures at a high rate).
  virtual bool send_shared_bytes(const SharedBytes& bytes) { return send_bytes(bytes.view()); }
  // Sends the end mark: the page releases the channel after the messages sent before it.
  virtual void close() = 0;
  virtual std::uint64_t id() const = 0;
};

// Channels are shared by the command that received them and the threads it starts (capture, audio).
using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace tide::shell
