#pragma once
// The rules of a server as pure functions over its access data: who may create, edit, delete or
// hand out which role, set which channel overwrite, act on which member, and what a name may hold.
// Each throws a Refusal (status and the text the caller reads) and otherwise returns normally, so
// the operations and the tests use them alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"
#include "util/refusal.h"

namespace tide::svc::guilds {

// A name others see (server, channel, role, group): trimmed, 1..max_chars UTF-16 units of valid
// UTF-8 without control characters or direction overrides. `what` names the field in the error
// ("название сервера").
std::string clean_name(const std::optional<std::string>& raw, std::size_t max_chars,
                       std::string_view what);
// The same for a name that may be left empty (a group conversation).
std::string clean_optional_name(std::string_view raw, std::size_t max_chars);

// Nobody hands out rights they do not hold: `bits` within the actor's base permissions.
void check_grantable(const GuildAccess& a, const std::string& actor, std::uint64_t bits,
                     Reason refusal);
// A role position the actor may place a role at: 1 up to just below the actor's rank.
void check_position(const GuildAccess& a, const std::string& actor, std::int64_t position);
// The position a new role takes when none is given: above every role, but below the actor.
int default_position(const GuildAccess& a, const std::string& actor);

void check_role_create(const GuildAccess& a, const std::string& actor, const Role& role);
// `before` as stored, `after` as asked. The default role ranks below everyone and keeps its place.
void check_role_edit(const GuildAccess& a, const std::string& actor, const Role& before,
                     const Role& after);
void check_role_delete(const GuildAccess& a, const std::string& actor, const Role& role);
// Checks a member's next role set and returns it sorted without repeats. Every role added or
// removed ranks below the actor; every role added carries only rights the actor holds; the
// owner's roles are the owner's own business.
std::vector<std::string> check_role_assignment(const GuildAccess& a, const std::string& actor,
                                               const std::string& target,
                                               std::vector<std::string> next);

// Kicks, bans and time-outs: the target is another member ranked below the actor, not the owner.
void check_act_on(const GuildAccess& a, const std::string& actor, const std::string& target);
// A channel overwrite: its bits within the actor's rights; a member target obeys the rank rule
// of kicks (the actor's own overwrite excepted); a role target ranks below the actor (the default
// role, which ranks below everyone, excepted).
void check_overwrite(const GuildAccess& a, const std::string& actor, const Overwrite& o);

const Role* find_role(const GuildAccess& a, const std::string& id);

// A server icon as stored: empty (no icon), an https:// address, or a small picture inline as a
// base64 data URL of PNG, JPEG, WebP or GIF. Anything else (script or file URLs, markup) is
// refused, since every member's client shows it.
std::string checked_icon(std::string_view raw);
constexpr std::size_t kMaxIconBytes = 256 * 1024;

// The auto-moderation rules a client may report a hit of.
bool is_automod_rule(std::string_view rule);

}  // namespace tide::svc::guilds
