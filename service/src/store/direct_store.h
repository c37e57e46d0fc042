#pragma once
// Direct conversations (one-to-one and groups) and the device keys of the message mesh. Every
// method is one transaction.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tide::svc {

struct DirectChannel {
  std::string id, type, name, owner_id;  // type "dm" or "group"
  std::vector<std::string> member_ids;
  std::int64_t created_at = 0;
};

// A device id names one device of its user; two users may use the same id.
struct DeviceKey {
  std::string user_id, device_id, public_key;
};

enum class DirectCreated { created, exists, over_quota };
enum class KeyStored { stored, over_quota };

class DirectStore {
 public:
  virtual ~DirectStore() = default;

  // `exists`: a one-to-one conversation of the pair exists already (find it with
  // `find_one_to_one`); `over_quota`: the owner already started `max_owned` conversations.
  virtual DirectCreated create_direct(const DirectChannel& d, std::size_t max_owned) = 0;
  virtual std::optional<DirectChannel> direct(const std::string& id) = 0;
  virtual std::vector<DirectChannel> directs_of(const std::string& user_id) = 0;
  virtual std::optional<std::string> find_one_to_one(const std::string& a,
                                                     const std::string& b) = 0;

  // Adds or replaces the key of one of the user's devices; a new device beyond `max_per_user`
  // is refused (nothing stored).
  virtual KeyStored put_device_key(const DeviceKey& k, std::size_t max_per_user) = 0;
  virtual std::vector<DeviceKey> device_keys(const std::vector<std::string>& user_ids) = 0;
};

}  // namespace tide::svc
