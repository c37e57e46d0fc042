/*
 * Pure helpers for LAN rooms: mapping a slot to its subnet, member addresses and listen port,
 * picking the lowest free number, and checking keys and endpoints before they are stored. place
 * combines these to decide a joining member's address number or the reason it is refused.
 */
#include "lan/rules.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "tide/base64.h"
#include "tide/text.h"

namespace tide::svc::lan {

namespace {

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool port_in_range(std::string_view s) {
  // At most five digits, so v stays below 100000 and cannot overflow before the range check.
  if (s.empty() || s.size() > 5) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 65535;
}

}  // namespace

std::string subnet_of(int slot) {
  return "10." + std::to_string(64 + slot / 256) + "." + std::to_string(slot % 256) + ".0/24";
}

std::string address_of(int slot, int host) {
  return "10." + std::to_string(64 + slot / 256) + "." + std::to_string(slot % 256) + "." +
         std::to_string(host);
}

int listen_port_of(int slot) {
  // Slot 300 listens on 40300.
  return 40000 + slot;
}

std::optional<int> lowest_free(std::span<const int> taken, int first, int last) {
  std::vector<int> sorted(taken.begin(), taken.end());
  std::sort(sorted.begin(), sorted.end());
  int candidate = first;
  // Walks the sorted numbers, moving the candidate past each one it meets: taken {3, 1, 1, 5} with
  // first 1 sorts to 1, 1, 3, 5; the first 1 moves it to 2, the second 1 is skipped, and 3 lies
  // past 2, so 2 is the answer.
  for (int t : sorted) {
    if (t < candidate) continue;
    if (t > candidate) break;
    ++candidate;
  }
  if (candidate > last) return std::nullopt;
  return candidate;
}

bool valid_public_key(std::string_view key) {
  // 32 bytes encode to 43 characters plus one "=", so only the last character may be padding.
  if (key.size() != 44 || key.back() != '=' || key[42] == '=') return false;
  const auto raw = base64::decode(key);
  // Re-encoding must give back the same text, which rejects spellings whose spare bits are not
  // zero.
  return raw && raw->size() == 32 && base64::encode(*raw) == key;
}

std::optional<std::string> clean_endpoint(std::string_view typed) {
  const auto t = text::trim(typed);
  if (t.empty()) return std::string();
  // The port follows the last colon, so "[::1]:51820" splits into "[::1]" and "51820"; an
  // unbracketed host containing a colon then fails the character check.
  const auto colon = t.rfind(':');
  if (colon == std::string_view::npos || !port_in_range(t.substr(colon + 1))) return std::nullopt;
  auto host = t.substr(0, colon);
  if (host.empty() || host.size() > 253) return std::nullopt;
  if (host.front() == '[') {
    // Only a bracketed IPv6 address may carry colons, and its brackets must pair.
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
    for (char c : host)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
        return std::nullopt;
  } else {
    for (char c : host)
      if (!is_alnum(c) && c != '-' && c != '.') return std::nullopt;
  }
  return std::string(t);
}

std::variant<int, Problem> place(const LanRoom& room, const std::string& user_id,
                                 std::string_view key) {
  const LanMember* self = nullptr;
  std::vector<int> taken;
  for (const auto& m : room.members) {
    // The caller's own entry is skipped before the key comparison, so renewing with the same key
    // is no conflict.
    if (m.user_id == user_id) {
      self = &m;
      continue;
    }
    // Two peers under one key would make every tunnel of the room drop one of them.
    if (m.public_key == key) return Problem{409, reason::lan_key_taken};
    taken.push_back(m.host);
  }
  // A member already in keeps its address even when the room is full.
  if (self) return self->host;
  if (room.members.size() >= kMaxMembers)
    return Problem{409, with(reason::lan_room_full, kMaxMembers)};
  const auto host = lowest_free(taken, kFirstHost, kLastHost);
  if (!host) return Problem{409, reason::lan_addresses_exhausted};
  return *host;
}

}  // namespace tide::svc::lan
