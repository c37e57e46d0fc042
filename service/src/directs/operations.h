#pragma once
// Direct conversations (one-to-one and groups) and the device keys of the message mesh: each
// operation checks, stores and announces. Refusals are thrown as Refusal.
#include <boost/json.hpp>
#include <string>
#include <vector>

#include "context.h"
#include "store/store.h"

namespace tide::svc::directs {

std::vector<DirectChannel> conversations_of(Context& ctx, const std::string& user_id);
// 404 unless the user is a member (a conversation of others is not revealed).
DirectChannel conversation(Context& ctx, const std::string& user_id, const std::string& id);

struct Opened {
  DirectChannel conversation;
  bool created = false;
};
// The one-to-one conversation of the pair, made when missing (then announced to both).
Opened open_one_to_one(Context& ctx, const std::string& user_id, const std::string& other);
// A new group of the caller and `others` with an optional name (announced to every member).
DirectChannel create_group(Context& ctx, const std::string& user_id,
                           std::vector<std::string> others, const std::string& name);

// The JSON of a conversation with its members' public profiles.
boost::json::object view(Context& ctx, const DirectChannel& d);

// Device ids: 1..64 letters, digits, "-" or "_". Keys: 32 bytes in base64url.
void put_device_key(Context& ctx, const std::string& user_id, const std::string& device_id,
                    const std::string& public_key);
std::vector<DeviceKey> device_keys(Context& ctx, const std::string& user_id);

}  // namespace tide::svc::directs
