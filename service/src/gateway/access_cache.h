#pragma once
// The access data of servers (members, roles, channels, overwrites), cached between changes for
// the gateway's checks. Routes invalidate an entry on every change that touches it; entries also
// age out. Thread-safe.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "store/store.h"

namespace tide::svc {
struct Context;
}

namespace tide::svc::gateway {

class AccessCache {
 public:
  explicit AccessCache(Context& ctx) : ctx_(ctx) {}
  std::shared_ptr<const GuildAccess> get(const std::string& guild_id);
  void invalidate(const std::string& guild_id);

 private:
  struct Entry {
    std::shared_ptr<const GuildAccess> access;
    std::int64_t loaded_at = 0;
  };
  Context& ctx_;
  std::mutex m_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, std::uint64_t> generation_;
};

}  // namespace tide::svc::gateway
