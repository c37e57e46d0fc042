/*
 * Decides which update channel a request gets, and makes and checks the signed grant tokens that
 * carry it. make_grant_token joins prefix, channel, expiry and user id with dots and appends a
 * base64url HMAC-SHA256 of that body. read_grant_token splits the same five parts, recomputes the
 * mac over everything before the last dot, then parses the expiry. channel_of_request tries the
 * update token, then the bearer token. release_file and manifest_path map a channel to files under
 * the release directory.
 */
#include "updates/channel.h"

#include <charconv>

#include "tide/text.h"
#include "util/crypto.h"

namespace tide::svc::updates {
namespace {

constexpr std::string_view kPrefix = "ucg1";

std::string mac(std::string_view secret, std::string_view body) {
  return crypto::base64url(
      crypto::hmac_sha256_raw(secret, "update-channel-grant|" + std::string(body)));
}

// Always answers at least one piece and keeps empty ones: "a..b" gives a, empty, b, and an empty
// string gives one empty piece.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    const auto d = s.find('.');
    out.push_back(s.substr(0, d));
    if (d == std::string_view::npos) break;
    s.remove_prefix(d + 1);
  }
  return out;
}

}  // namespace

bool is_channel(std::string_view c) {
  return c == kStable || c == kInsider;
}

std::string channel_for(std::string_view user_id, std::string_view username,
                        const std::vector<std::string>& insiders) {
  // An empty username never matches by name, so an empty list entry cannot match every nameless
  // user; ids compare exactly.
  const std::string name = text::to_lower_ascii(username);
  for (const auto& i : insiders)
    if (i == user_id || (!name.empty() && text::to_lower_ascii(i) == name))
      return std::string(kInsider);
  return std::string(kStable);
}

std::string make_grant_token(std::string_view secret, const Grant& g) {
  const std::string body =
      std::string(kPrefix) + "." + g.channel + "." + std::to_string(g.exp_s) + "." + g.user_id;
  return body + "." + mac(secret, body);
}

std::optional<Grant> read_grant_token(std::string_view secret, std::string_view token,
                                      std::int64_t now_s) {
  // Overlong tokens are refused before any splitting or hashing.
  if (token.size() > 512) return std::nullopt;
  const auto parts = split_dots(token);
  // Exactly five parts are required, so a token whose user id contains a dot splits into six and
  // is refused.
  if (parts.size() != 5 || parts[0] != kPrefix || !is_channel(parts[1])) return std::nullopt;
  // The body is everything before the dot that precedes the mac, e.g. "ucg1.insider.100.u" in
  // "ucg1.insider.100.u.M".
  const auto body_len = token.size() - parts[4].size() - 1;
  if (!crypto::equal_const_time(mac(secret, token.substr(0, body_len)), parts[4]))
    return std::nullopt;
  Grant g;
  // The expiry must be a whole int64 with nothing after it; "12x" or an empty field fails.
  auto [end, ec] = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), g.exp_s);
  if (ec != std::errc() || end != parts[2].data() + parts[2].size()) return std::nullopt;
  // A grant expiring exactly now is already invalid.
  if (g.exp_s <= now_s) return std::nullopt;
  g.channel = std::string(parts[1]);
  g.user_id = std::string(parts[3]);
  return g;
}

std::string channel_of_request(std::string_view secret, std::string_view update_token,
                               std::string_view bearer, std::string_view asked,
                               std::int64_t now_s) {
  std::optional<Grant> g;
  if (!update_token.empty()) g = read_grant_token(secret, update_token, now_s);
  // An invalid update token does not end the search; the bearer token is still tried.
  if (!g && !bearer.empty()) g = read_grant_token(secret, bearer, now_s);
  // Only "stable" overrides the grant; any other asked value, including "insider" or empty, takes
  // the grant's channel.
  if (!g || asked == kStable) return std::string(kStable);
  return g->channel;
}

std::filesystem::path manifest_path(const std::filesystem::path& dir, std::string_view channel) {
  return dir / std::string(channel) / "latest.json";
}

std::optional<std::filesystem::path> release_file(const std::filesystem::path& dir,
                                                  std::string_view channel, std::string_view name) {
  // Letters, digits and . _ - + only, at most 128 characters, not starting with a dot, so no path
  // separator or ".." can leave the channel folder.
  if (!is_channel(channel) || name.empty() || name.size() > 128 || name.front() == '.')
    return std::nullopt;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-' || c == '+';
    if (!ok) return std::nullopt;
  }
  // The manifest's own name is reserved so a release cannot overwrite it.
  if (name == "latest.json") return std::nullopt;
  return dir / std::string(channel) / std::string(name);
}

}  // namespace tide::svc::updates
