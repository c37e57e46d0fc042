#pragma once
// Update channels: which releases a user is offered ("stable" for everyone, "insider" for users
// flagged so), the grant that carries the channel to the update endpoint, and where each channel's
// signed releases live.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tide::svc::updates {

inline constexpr std::string_view kStable = "stable";
inline constexpr std::string_view kInsider = "insider";

// Insider when the user's id or name is on the list (names compared without regard to case).
std::string channel_for(std::string_view user_id, std::string_view username,
                        const std::vector<std::string>& insiders);

struct Grant {
  std::string user_id;
  std::string channel;
  std::int64_t exp_s = 0;  // Unix seconds
};

// "ucg1.<channel>.<exp>.<user id>.<mac>", the mac keyed by the service's token secret in its own
// domain so no other token of the service can pass for a grant.
std::string make_grant_token(std::string_view secret, const Grant& g);
// The grant when the token is well formed, carries a valid mac and has not expired.
std::optional<Grant> read_grant_token(std::string_view secret, std::string_view token,
                                      std::int64_t now_s);

// The channel the update endpoint answers for: the grant's, taken from "X-Update-Token" or the
// bearer token; "stable" without a valid grant. A client may ask for stable ("X-CT-Channel") even
// with an insider grant, never the other way round.
std::string channel_of_request(std::string_view secret, std::string_view update_token,
                               std::string_view bearer, std::string_view asked, std::int64_t now_s);

// The manifest of a channel's newest release: "<dir>/<channel>/latest.json".
std::filesystem::path manifest_path(const std::filesystem::path& dir, std::string_view channel);
// A file of a channel's releases by its plain name; nullopt for anything that is not one.
std::optional<std::filesystem::path> release_file(const std::filesystem::path& dir,
                                                  std::string_view channel, std::string_view name);
bool is_channel(std::string_view c);

}  // namespace tide::svc::updates
