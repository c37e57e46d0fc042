/*
 * Implements the server rules as checks over the access snapshot that throw Refusal and otherwise
 * return. Name cleaning and icon checking validate text. The role, assignment and overwrite checks
 * combine two ideas from permissions.cpp: a role may only be touched when it ranks strictly below
 * the actor's rank, and any permission bit granted or changed must lie within the actor's base
 * rights.
 */
#include "guilds/rules.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "guilds/permissions.h"
#include "tide/text.h"

namespace tide::svc::guilds {

namespace {}  // namespace

std::string clean_optional_name(std::string_view raw, std::size_t max_chars) {
  std::string t(tide::text::trim(raw));
  // Length is counted in UTF-16 units, so a character outside the BMP counts as two toward
  // max_chars; invalid UTF-8 is refused with the same reason as a long name.
  if (!tide::text::is_valid_utf8(t) || tide::text::utf8_to_utf16(t).size() > max_chars)
    throw Refusal(400, reason::name_too_long);
  if (tide::text::has_control_chars(t)) throw Refusal(400, reason::name_control_chars);
  return t;
}

std::string clean_name(const std::optional<std::string>& raw, std::size_t max_chars,
                       std::string_view what) {
  // A missing value and one that is only whitespace are both refused as missing, before the length
  // check.
  if (!raw || tide::text::trim(*raw).empty()) throw Refusal(400, with(reason::name_missing, what));
  return clean_optional_name(*raw, max_chars);
}

const Role* find_role(const GuildAccess& a, const std::string& id) {
  for (const auto& r : a.roles)
    if (r.id == id) return &r;
  return nullptr;
}

void check_grantable(const GuildAccess& a, const std::string& actor, std::uint64_t bits,
                     Reason refusal) {
  // Any bit outside the actor's base refuses; bits == 0 always passes, and an administrator or
  // owner has every bit.
  if (bits & ~perm::base(a, actor)) throw Refusal(403, refusal);
}

void check_position(const GuildAccess& a, const std::string& actor, std::int64_t position) {
  // Valid positions are 1 up to rank - 1; position 0 is never accepted, and an actor of rank 0 or
  // 1 can place no role.
  if (position < 1 || position >= perm::rank(a, actor)) throw Refusal(403, reason::role_below_you);
}

int default_position(const GuildAccess& a, const std::string& actor) {
  int top = 0;
  for (const auto& r : a.roles) top = std::max(top, r.position);
  // Example: role positions 0, 3, 5 and actor rank 4 give min(6, 3) = 3. The widening to int64
  // keeps the owner's INT_MAX rank from overflowing; an actor of rank 0 gets -1, which
  // check_position refuses.
  return static_cast<int>(
      std::min<std::int64_t>(top + 1, static_cast<std::int64_t>(perm::rank(a, actor)) - 1));
}

void check_role_create(const GuildAccess& a, const std::string& actor, const Role& role) {
  check_position(a, actor, role.position);
  check_grantable(a, actor, role.permissions, reason::grant_not_yours);
}

void check_role_edit(const GuildAccess& a, const std::string& actor, const Role& before,
                     const Role& after) {
  // The default role skips the rank check, so any actor who passes the rights check may edit it.
  if (!before.is_default && before.position >= perm::rank(a, actor))
    throw Refusal(403, reason::role_below_you);
  // The XOR holds every bit turned on or off: before 0b0110 and after 0b0011 give 0b0101, so
  // removing a right also needs it.
  check_grantable(a, actor, before.permissions ^ after.permissions, reason::change_not_yours);
  if (!before.is_default && after.position != before.position)
    check_position(a, actor, after.position);
}

void check_role_delete(const GuildAccess& a, const std::string& actor, const Role& role) {
  // 400, not 403: deleting the default role is refused for everyone, owner included.
  if (role.is_default) throw Refusal(400, reason::default_role_undeletable);
  if (role.position >= perm::rank(a, actor)) throw Refusal(403, reason::role_below_you);
}

std::vector<std::string> check_role_assignment(const GuildAccess& a, const std::string& actor,
                                               const std::string& target,
                                               std::vector<std::string> next) {
  const Member* m = perm::find_member(a, target);
  if (!m) throw Refusal(404, reason::member_not_found);
  // Only the owner may change the owner's own roles.
  if (target != actor && target == a.guild.owner_id) throw Refusal(403, reason::owner_roles_locked);
  // Sorting both sets is required by set_difference, and it also drops repeated ids from the
  // returned set.
  std::sort(next.begin(), next.end());
  next.erase(std::unique(next.begin(), next.end()), next.end());
  std::vector<std::string> now = m->role_ids;
  std::sort(now.begin(), now.end());
  std::vector<std::string> added, removed;
  std::set_difference(next.begin(), next.end(), now.begin(), now.end(), std::back_inserter(added));
  std::set_difference(now.begin(), now.end(), next.begin(), next.end(),
                      std::back_inserter(removed));
  const int my_rank = perm::rank(a, actor);
  std::uint64_t handed_out = 0;
  // Removed roles pass the same existence, default and rank checks as added ones, but only added
  // roles' permissions count toward handed_out.
  for (const auto* ids : {&added, &removed})
    for (const auto& id : *ids) {
      const Role* role = find_role(a, id);
      // The default role is never assigned explicitly; listing it, or an unknown id, is a 404.
      if (!role || role->is_default) throw Refusal(404, reason::role_not_found);
      if (role->position >= my_rank) throw Refusal(403, reason::role_below_you);
      if (ids == &added) handed_out |= role->permissions;
    }
  check_grantable(a, actor, handed_out, reason::grant_not_yours);
  return next;
}

void check_act_on(const GuildAccess& a, const std::string& actor, const std::string& target) {
  if (!perm::can_act_on(a, actor, target)) throw Refusal(403, reason::cannot_act_on_member);
}

void check_overwrite(const GuildAccess& a, const std::string& actor, const Overwrite& o) {
  if (!o.role_id.empty()) {
    const Role* role = find_role(a, o.role_id);
    if (!role) throw Refusal(404, reason::role_not_found);
    // The default role is exempt from the rank check, so overwrites on it are limited only by the
    // rights check below.
    if (!role->is_default && role->position >= perm::rank(a, actor))
      throw Refusal(403, reason::role_below_you);
  } else {
    if (!perm::find_member(a, o.user_id)) throw Refusal(404, reason::member_not_found);
    // An actor may set an overwrite on themselves without outranking anyone.
    if (o.user_id != actor) check_act_on(a, actor, o.user_id);
  }
  // Allow and deny bits together must be within the actor's base rights.
  check_grantable(a, actor, o.allow | o.deny, reason::change_not_yours);
}

bool is_automod_rule(std::string_view rule) {
  for (std::string_view known : {"illegal", "words", "links", "mentions", "spam"})
    if (rule == known) return true;
  return false;
}

std::string checked_icon(std::string_view raw) {
  // Empty clears the icon; the size cap applies to both forms below.
  if (raw.empty()) return {};
  if (raw.size() > kMaxIconBytes) throw Refusal(400, reason::icon_too_large);
  const auto allowed = [](std::string_view s, auto ok) {
    return !s.empty() && std::all_of(s.begin(), s.end(), ok);
  };
  if (raw.starts_with("https://")) {
    const auto rest = raw.substr(8);
    // The part after the scheme must be nonempty printable ASCII without space, quotes, backslash,
    // angle brackets or backtick.
    const bool ok =
        raw.size() <= 2000 && allowed(rest, [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return u > 0x20 && u < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '`';
        });
    // A leading slash after the scheme is refused.
    if (!ok || rest.front() == '/') throw Refusal(400, reason::icon_invalid);
    return std::string(raw);
  }
  for (const std::string_view type : {"png", "jpeg", "webp", "gif"}) {
    // Only these four image types are matched, each with the exact base64 data URL prefix.
    const std::string head = "data:image/" + std::string(type) + ";base64,";
    if (!raw.starts_with(head)) continue;
    const auto data = raw.substr(head.size());
    const bool ok = allowed(data, [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
    });
    // The data must be nonempty, use only the base64 alphabet, and have a length that is a
    // multiple of 4; the bytes are not decoded.
    if (!ok || data.size() % 4 != 0) throw Refusal(400, reason::icon_invalid);
    return std::string(raw);
  }
  // Any other scheme or image type ends here.
  throw Refusal(400, reason::icon_invalid);
}

}  // namespace tide::svc::guilds
