#pragma once
// Shapes of the public codes that travel in links: server invite codes and QR sign-in ids.
// Links are typed, scanned and upper- or lower-cased along the way, so lookups go through the
// canonical form below instead of the raw text.
#include <optional>
#include <string>
#include <string_view>

namespace tide::svc::codes {

// A new invite code: 8 upper-case letters and digits.
std::string new_invite_code();
// The stored form of an invite code as typed (4-16 ASCII letters and digits, upper-cased);
// nothing for any other text.
std::optional<std::string> invite_key(std::string_view text);

// A new QR sign-in id: a random version 4 UUID in lower case.
std::string new_qr_id();
// The stored form of a QR sign-in id (a UUID in either case, lower-cased); nothing otherwise.
std::optional<std::string> qr_key(std::string_view text);

// Ids of users, devices and channels as the service hands them out and clients choose them:
// 1..64 letters, digits, "-" or "_".
bool is_plain_id(std::string_view id);

}  // namespace tide::svc::codes
