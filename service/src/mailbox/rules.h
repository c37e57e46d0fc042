#pragma once
// The mailbox rules that need no storage: what a box key, a box signature, a sealed item and the
// lists in a request may hold, what a box key's signature covers, and who may leave mail for whom
// in which channel.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/refusal.h"

namespace tide::svc::mailbox {

// Signed by every client together with the user id, device id and box key.
inline constexpr std::string_view kBoxKeyLabel = "corvin-tide/box-key/v1";

inline constexpr std::size_t kMaxItemsPerPost = 60;
// A sealed box of 40,000 characters of JSON payload: at most 3 bytes of UTF-8 per character plus
// 94 bytes of header and tag, in base64url.
inline constexpr std::size_t kMaxBlobChars = 160 * 1024;
inline constexpr std::size_t kMaxUsersPerLookup = 100;
inline constexpr std::size_t kMaxFetch = 200;
inline constexpr std::size_t kMaxAckIds = 1000;
// Channel id of mail a user leaves for the user's own other devices.
inline constexpr std::string_view kSelfChannel = "self";

// Unpadded base64url text (the alphabet only, and a length no encoding produces refused).
bool is_base64url(std::string_view text);

// The text a device signs to vouch for its box key.
std::string box_key_statement(std::string_view user_id, std::string_view device_id,
                              std::string_view box_key);

struct BoxKeyCheck {
  std::string box_key, box_sig, device_public_key;  // all base64url as published
};
// The text to show when the box key cannot be published; nullopt when it is sound: an
// uncompressed P-256 point, a 64-byte signature that verifies with the device key over the
// statement above.
std::optional<Said> box_key_problem(std::string_view user_id, std::string_view device_id,
                                    const BoxKeyCheck& k);

// The user ids of a "users" query: comma-separated, each once (first occurrence kept), empty
// parts skipped. nullopt for an id that is not an id or more than kMaxUsersPerLookup ids.
std::optional<std::vector<std::string>> user_list(std::string_view query);

// A sealed item's blob: non-empty base64url of at most kMaxBlobChars; the problem or nullopt.
std::optional<Said> blob_problem(std::string_view blob);

// The page size of a fetch: 1..kMaxFetch, kMaxFetch when not given; nullopt when out of range.
std::optional<std::size_t> fetch_limit(const std::optional<std::string>& raw);

// Where mail is left and who is in it: the sender's own devices ("self"), a direct conversation
// or a server (by its members).
struct Audience {
  enum class Kind { self, direct, server } kind = Kind::self;
  std::vector<std::string> members;  // of the conversation or the server
};
// Whether `from` may leave mail in the channel for `to`: in "self" only for itself, elsewhere when
// both are members.
bool may_mail(const Audience& a, std::string_view from, std::string_view to);

}  // namespace tide::svc::mailbox
