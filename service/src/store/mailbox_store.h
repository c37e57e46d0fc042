#pragma once
// The store-and-forward mailbox of the message mesh: each device's box key (signed with its device
// key) and the sealed items waiting for a device; and the relay blobs, encrypted attachments kept
// for a while for whoever holds their key. The service never sees what either contains. Every
// method is one transaction; times are passed in, so retention is decided by the caller's clock.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tide::svc {

// A published box key, with the device key it was signed with.
struct BoxKey {
  std::string user_id, device_id, box_key, box_sig, public_key;
};

struct MailItem {
  std::string id, to_user, to_dev, from_user, channel_id, blob;
  std::int64_t created_at = 0;
};

// What one device may hold at once.
struct MailQuota {
  std::size_t items = 0;
  std::size_t bytes = 0;
};

enum class MailStored { stored, unknown_device, full };
struct MailOutcome {
  MailStored result = MailStored::stored;
  std::string to_user, to_dev;  // the device that stopped the request, when one did
};

struct MailPage {
  std::vector<MailItem> items;
  bool more = false;
};

enum class BlobStored { stored, over_quota };

class MailboxStore {
 public:
  virtual ~MailboxStore() = default;

  // Sets the box key of one of the user's devices, signed with the device key `public_key`. False
  // (nothing stored) unless the user's device has exactly that key now.
  virtual bool put_box_key(const BoxKey& k) = 0;
  // The box keys of those of `user_ids` who are `viewer` or share a server or a conversation with
  // `viewer`. A box key counts only while its device still has the key that signed it.
  virtual std::vector<BoxKey> box_keys(const std::string& viewer,
                                       const std::vector<std::string>& user_ids) = 0;

  // Stores all items or none: each must go to a device with a box key, and no device may go
  // beyond the quota counting its items created at or after `live_since` (older ones are dropped
  // first).
  virtual MailOutcome add_mail(const std::vector<MailItem>& items, const MailQuota& quota,
                               std::int64_t live_since) = 0;
  // The device's oldest items created at or after `live_since`, at most `limit`.
  virtual MailPage mail_for(const std::string& user_id, const std::string& device_id,
                            std::size_t limit, std::int64_t live_since) = 0;
  // Deletes those of `ids` addressed to the user (any device); the count deleted.
  virtual std::size_t delete_mail(const std::string& user_id,
                                  const std::vector<std::string>& ids) = 0;

  // Relay blobs. A user holds at most `max_user_bytes` in blobs created at or after `live_since`.
  virtual BlobStored add_blob(const std::string& id, const std::string& user_id,
                              std::string_view bytes, std::int64_t created_at,
                              std::size_t max_user_bytes, std::int64_t live_since) = 0;
  virtual std::optional<std::string> blob(const std::string& id, std::int64_t live_since) = 0;

  // Drops mail created before `mail_before` and blobs created before `blobs_before`.
  virtual void purge(std::int64_t mail_before, std::int64_t blobs_before) = 0;
};

}  // namespace tide::svc
