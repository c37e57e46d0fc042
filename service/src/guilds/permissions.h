#pragma once
// The permission rules of a server, shared by every route and the gateway so that the service
// decides exactly as the clients do from the access snapshot.
#include <cstdint>
#include <string>

#include "store/store.h"

namespace tide::svc::perm {

enum : std::uint64_t {
  VIEW_CHANNEL = 1,
  SEND_MESSAGES = 2,
  MANAGE_MESSAGES = 4,
  CONNECT = 8,
  SPEAK = 16,
  VIDEO = 32,
  SCREEN_SHARE = 64,
  MANAGE_CHANNELS = 128,
  MANAGE_ROLES = 256,
  MANAGE_TASKS = 512,
  MANAGE_WEBHOOKS = 1024,
  KICK_MEMBERS = 2048,
  BAN_MEMBERS = 4096,
  ADMINISTRATOR = 8192,
  MODERATE_MEMBERS = 16384,
  VIEW_AUDIT_LOG = 32768,
  MANAGE_THREADS = 65536,
  MANAGE_EMOJI = 131072,
  PIN_MESSAGES = 262144,
  MANAGE_AUTOMOD = 524288,
  MOVE_MEMBERS = 1048576,
};
constexpr std::uint64_t ALL = (1u << 21) - 1;
constexpr std::uint64_t TIMEOUT_REMOVED = SEND_MESSAGES | CONNECT | SPEAK | VIDEO | SCREEN_SHARE;
// What a new server's default role carries.
constexpr std::uint64_t DEFAULT_EVERYONE =
    VIEW_CHANNEL | SEND_MESSAGES | CONNECT | SPEAK | VIDEO | SCREEN_SHARE;

const Member* find_member(const GuildAccess& a, const std::string& user_id);
std::uint64_t base(const GuildAccess& a, const std::string& user_id);
// The same for a member already at hand (fan-out over many members).
std::uint64_t base_of(const GuildAccess& a, const Member& m);
std::uint64_t channel_of(const GuildAccess& a, const Member& m, const std::string& channel_id,
                         std::int64_t now_ms);
// With an empty channel id only the base (and the time-out) applies.
std::uint64_t channel(const GuildAccess& a, const std::string& user_id,
                      const std::string& channel_id, std::int64_t now_ms);
bool has(const GuildAccess& a, const std::string& user_id, std::uint64_t bits,
         const std::string& channel_id, std::int64_t now_ms);
int rank(const GuildAccess& a, const std::string& user_id);
bool can_act_on(const GuildAccess& a, const std::string& actor, const std::string& target);

}  // namespace tide::svc::perm
