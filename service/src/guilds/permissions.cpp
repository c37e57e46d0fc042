/*
 * Works out a member's rights in a server from the access snapshot. base_of joins the default role
 * with the member's roles, and channel_of then applies the channel's overwrites and a running
 * time-out on top. rank and can_act_on order members by their highest role position, for the rank
 * rules in rules.cpp.
 */
#include "guilds/permissions.h"

#include <algorithm>
#include <limits>

namespace tide::svc::perm {

// Linear scan; nullptr for a user who is not a member, which base, channel and rank turn into no
// rights or rank -1.
const Member* find_member(const GuildAccess& a, const std::string& user_id) {
  for (const auto& m : a.members)
    if (m.user_id == user_id) return &m;
  return nullptr;
}

namespace {
const Role* default_role(const GuildAccess& a) {
  for (const auto& r : a.roles)
    if (r.is_default) return &r;
  return nullptr;
}
bool has_role(const Member& m, const std::string& role_id) {
  return std::find(m.role_ids.begin(), m.role_ids.end(), role_id) != m.role_ids.end();
}
}  // namespace

std::uint64_t base_of(const GuildAccess& a, const Member& m) {
  // The owner gets every bit regardless of roles; ALL includes ADMINISTRATOR, so channel_of also
  // returns early for the owner.
  if (a.guild.owner_id == m.user_id) return ALL;
  std::uint64_t p = 0;
  for (const auto& r : a.roles)
    if (r.is_default || has_role(m, r.id)) p |= r.permissions;
  // ADMINISTRATOR widens to every bit, so any holder skips the overwrites and the time-out in
  // channel_of.
  if (p & ADMINISTRATOR) return ALL;
  return p;
}

std::uint64_t base(const GuildAccess& a, const std::string& user_id) {
  const Member* m = find_member(a, user_id);
  return m ? base_of(a, *m) : 0;
}

std::uint64_t channel_of(const GuildAccess& a, const Member& m, const std::string& channel_id,
                         std::int64_t now_ms) {
  std::uint64_t p = base_of(a, m);
  // Administrators and the owner keep everything here, time-out included.
  if (p & ADMINISTRATOR) return p;
  if (!channel_id.empty()) {
    const Role* def = default_role(a);
    if (def) {
      for (const auto& o : a.overwrites)
        if (o.channel_id == channel_id && o.role_id == def->id) p = (p & ~o.deny) | o.allow;
    }
    std::uint64_t allow_all = 0, deny_all = 0;
    // Role overwrites are pooled before applying, so an allow from any role beats a deny from
    // another: with base 3, one role denying 2 and another allowing 2 gives (3 & ~2) | 2 = 3.
    for (const auto& o : a.overwrites) {
      if (o.channel_id != channel_id || o.role_id.empty()) continue;
      if (def && o.role_id == def->id) continue;
      if (has_role(m, o.role_id)) {
        allow_all |= o.allow;
        deny_all |= o.deny;
      }
    }
    p = (p & ~deny_all) | allow_all;
    for (const auto& o : a.overwrites)
      if (o.channel_id == channel_id && o.user_id == m.user_id) p = (p & ~o.deny) | o.allow;
  }
  // A time-out still in the future strips sending, connecting, speaking, video and screen share,
  // even where overwrites allowed them.
  if (m.timeout_until > now_ms) p &= ~TIMEOUT_REMOVED;
  return p;
}

std::uint64_t channel(const GuildAccess& a, const std::string& user_id,
                      const std::string& channel_id, std::int64_t now_ms) {
  const Member* m = find_member(a, user_id);
  return m ? channel_of(a, *m, channel_id, now_ms) : 0;
}

bool has(const GuildAccess& a, const std::string& user_id, std::uint64_t bits,
         const std::string& channel_id, std::int64_t now_ms) {
  return (channel(a, user_id, channel_id, now_ms) & bits) == bits;
}

int rank(const GuildAccess& a, const std::string& user_id) {
  // The owner outranks everyone; a non-member ranks -1 and a member with no roles 0.
  if (a.guild.owner_id == user_id) return std::numeric_limits<int>::max();
  const Member* m = find_member(a, user_id);
  if (!m) return -1;
  int best = 0;
  for (const auto& r : a.roles)
    if (!r.is_default && has_role(*m, r.id)) best = std::max(best, r.position);
  return best;
}

bool can_act_on(const GuildAccess& a, const std::string& actor, const std::string& target) {
  // Nobody acts on themselves or the owner, and equal ranks block each other.
  if (actor == target || target == a.guild.owner_id) return false;
  return rank(a, actor) > rank(a, target);
}

}  // namespace tide::svc::perm
