#pragma once
// The LAN-room rules as pure functions: where a room's subnet and listen port lie, which address a
// new member gets, and which keys and endpoints a member may hand in. The configurations the
// clients build from a room run with administrator rights on every member's machine, so what goes
// into one is held to the narrow form the desktop program's tunnel checker takes.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "store/lan_store.h"
#include "util/refusal.h"

namespace tide::svc::lan {

// Rooms live in 10.64.0.0/10, one /24 each; slot n is 10.(64 + n / 256).(n % 256).0/24 and
// listens on 40000 + n, so one machine in several rooms gets apart subnets and ports.
inline constexpr int kSlots = 16384;
// Members are numbered 1..254 inside their /24.
inline constexpr int kFirstHost = 1;
inline constexpr int kLastHost = 254;
// Each member's configuration names every other member, and the desktop program takes at most
// 32 of those.
inline constexpr std::size_t kMaxMembers = 33;

std::string subnet_of(int slot);
std::string address_of(int slot, int host);
int listen_port_of(int slot);

// The lowest number in [first, last] that `taken` (any order) does not hold.
std::optional<int> lowest_free(std::span<const int> taken, int first, int last);

// A Curve25519 public key as standard base64: 44 characters encoding exactly 32 bytes, in the
// one spelling a decoder would write back.
bool valid_public_key(std::string_view key);

// "host:port" as typed: trimmed; empty means none (answers ""); a name, an IPv4 address or a
// bracketed IPv6 address of at most 253 characters and a port 1..65535; nullopt otherwise.
std::optional<std::string> clean_endpoint(std::string_view typed);

struct Problem {
  int status = 400;
  Said said;
};

// The address number the user holds in `room` after joining with `key`: its own when it is in
// already, else the lowest free one; or why it may not join.
std::variant<int, Problem> place(const LanRoom& room, const std::string& user_id,
                                 std::string_view key);

}  // namespace tide::svc::lan
