#pragma once
// The offline mailbox of the message mesh: box keys published per device, sealed items left for
// other devices and fetched and acknowledged by their own. Each operation checks the whole request
// before it stores anything and announces new mail to its recipients. The service only ever holds
// sealed boxes; refusals are thrown as Refusal.
#include <cstddef>
#include <string>
#include <vector>

#include "context.h"
#include "store/store.h"

namespace tide::svc::mailbox {

// 404 unless the device is one of the user's published devices; 400 for a key or signature that
// is malformed or does not verify with the device key.
void put_box_key(Context& ctx, const std::string& user_id, const std::string& device_id,
                 const std::string& box_key, const std::string& box_sig);

// The box keys of the listed users the caller shares a server or a conversation with (or the
// caller's own); anyone else is left out as if without devices.
std::vector<BoxKey> box_keys(Context& ctx, const std::string& user_id, std::string_view users);

struct Outgoing {
  std::string to_user, to_dev, blob;
};
// Leaves every item or none; then tells each recipient's sessions "MAIL_NEW".
void send(Context& ctx, const std::string& user_id, const std::string& channel_id,
          const std::vector<Outgoing>& items);

// The oldest waiting items of one of the caller's devices (404 for another's device).
MailPage fetch(Context& ctx, const std::string& user_id, const std::string& device_id,
               const std::optional<std::string>& limit);

// Deletes those of `ids` that were addressed to the caller; the number deleted.
std::size_t acknowledge(Context& ctx, const std::string& user_id,
                        const std::vector<std::string>& ids);

}  // namespace tide::svc::mailbox
