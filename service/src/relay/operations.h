#pragma once
// What the service relays for the message mesh besides mail: its own signing key for integration
// messages, and relay blobs, encrypted attachments any signed-in user may fetch by their random
// id (the key travels inside the message, never here). Refusals are thrown as Refusal.
#include <string>
#include <string_view>

#include "context.h"

namespace tide::svc::relay {

inline constexpr std::size_t kMaxBlobBytes = 25u * 1024 * 1024;

// base64url of the Ed25519 public key that signs integration messages (device "relay").
std::string public_key(const Context& ctx);

// Stores the bytes under a new random id (32 lower-case hexadecimal digits) and returns it. 400
// for nothing, 413 above kMaxBlobBytes, 403 beyond the user's quota.
std::string store_blob(Context& ctx, const std::string& user_id, std::string_view bytes);

// The bytes of a blob still kept; 400 for an id that cannot be one, 404 for an unknown one.
std::string read_blob(Context& ctx, const std::string& id);

// True for 32 lower-case hexadecimal digits.
bool is_blob_id(std::string_view id);

}  // namespace tide::svc::relay
