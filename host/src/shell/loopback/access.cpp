/*
 * Decides which loopback requests are served, and picks apart request targets for that decision.
 * check_access tests the Host header against our port, then any Origin against that host, then a
 * `k` query key against the secret or consume_once. The query helpers read only the text between
 * '?' and '#', split it on '&', and compare keys before any '='.
 */
#include "shell/loopback/access.h"

#include <array>
#include <random>

#include "tide/text.h"

namespace tide::shell::loopback {
namespace {

// Empty when there is no '?', so callers then find no keys.
std::string_view query_of(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  auto query = target.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  return query;
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are OR-ed over every byte instead of returning at the first mismatch.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string make_secret() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Eight 32-bit draws, each written as eight hex digits low nibble first, give 64 characters (256
  // bits).
  for (int i = 0; i < 8; ++i) {
    std::uint32_t v = rd();
    for (int j = 0; j < 8; ++j, v >>= 4) out += kHex[v & 0xf];
  }
  return out;
}

std::string bridge_path(std::string_view secret) {
  return std::string(kBridgePath) + std::string(secret);
}

bool is_bridge_path(std::string_view path, std::string_view secret) {
  // An empty secret is refused, so the bare "/__bridge/" never matches.
  if (!path.starts_with(kBridgePath) || secret.empty()) return false;
  return constant_time_equal(path.substr(kBridgePath.size()), secret);
}

std::optional<std::string> query_value(std::string_view target, std::string_view key) {
  auto query = query_of(target);
  while (!query.empty()) {
    const auto amp = query.find('&');
    auto part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = part.find('=');
    const auto k = part.substr(0, eq);
    // Only the first matching key counts; a key written without '=' yields an empty value.
    if (k != key) continue;
    return text::percent_decode(
        eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
  }
  return std::nullopt;
}

std::string without_query_key(std::string_view target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q));
  auto query = target.substr(q + 1);
  std::string fragment;
  if (auto hash = query.find('#'); hash != std::string_view::npos) {
    fragment = std::string(query.substr(hash));
    query = query.substr(0, hash);
  }
  std::string kept;
  while (!query.empty()) {
    const auto amp = query.find('&');
    auto part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Drops every part with the key and every empty part from "&&". For example, key k on
    // "/a?k=1&&x=2#f" gives "/a?x=2#f", and "/a?k=1" gives "/a" with no '?'.
    if (part.substr(0, part.find('=')) == key || part.empty()) continue;
    if (!kept.empty()) kept += '&';
    kept += part;
  }
  if (!kept.empty()) out += "?" + kept;
  return out + fragment;
}

std::optional<std::string> target_path(std::string_view target) {
  auto path = target.substr(0, target.find_first_of("?#"));
  return text::percent_decode(path, false);
}

Access check_access(const RequestFacts& r, std::uint16_t port, std::string_view secret,
                    const std::function<bool(std::string_view key)>& consume_once) {
  const std::string p = std::to_string(port);
  const bool host_ok = r.host == "127.0.0.1:" + p || r.host == "localhost:" + p;
  if (!host_ok) return Access::forbidden;
  // A page's Origin must be the very address it talks to; "null" and other sites are refused.
  if (r.origin && *r.origin != "http://" + std::string(r.host)) return Access::forbidden;
  if (auto k = query_value(r.target, "k")) {
    if (constant_time_equal(*k, secret)) return Access::allowed_by_key;
    // A one-time key is tried only after the secret fails. A key that fails both still ends in
    // plain allowed, not forbidden.
    if (consume_once && consume_once(*k)) return Access::allowed_by_key;
  }
  return Access::allowed;
}

}  // namespace tide::shell::loopback
