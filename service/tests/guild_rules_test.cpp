// The server rules without HTTP: permission evaluation, ranks, and who may create, edit, delete,
// hand out and overwrite what, as tables over one small server.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "guilds/permissions.h"
#include "guilds/rules.h"

namespace tide::svc {
namespace {

// ---- permission evaluation

GuildAccess sample() {
  // Builds the guild used by the permission tests: "g", owned by "owner", with four roles and five
  // members.
  GuildAccess a;
  a.guild.id = "g";
  a.guild.owner_id = "owner";
  // The sixth role value is the rank position: @everyone 0, muted 1, mod 5, admin 9. Only
  // @everyone carries the true flag, and the tests treat it as the default role whose bits every
  // member gets.
  a.roles = {Role{"everyone", "g", "@everyone",
                  perm::VIEW_CHANNEL | perm::SEND_MESSAGES | perm::CONNECT, 0, 0, true},
             Role{"mod", "g", "mod", perm::KICK_MEMBERS | perm::MODERATE_MEMBERS, 0, 5, false},
             Role{"admin", "g", "admin", perm::ADMINISTRATOR, 0, 9, false},
             Role{"muted", "g", "muted", 0, 0, 1, false}};
  // The order matters: the time-out test reaches "mod" and "admin" as members[2] and members[3].
  // The owner holds no role, so the owner's rights come from guild.owner_id alone.
  a.members = {Member{"g", "owner", {}, 0, 0}, Member{"g", "plain", {}, 0, 0},
               Member{"g", "mod", {"mod"}, 0, 0}, Member{"g", "admin", {"admin"}, 0, 0},
               Member{"g", "muted", {"muted"}, 0, 0}};
  // c1 is a text channel and v1 a voice channel; the overwrite test scopes overwrites to one or
  // the other.
  a.channels = {Channel{"c1", "g", "text", "text", 0, 0, false},
                Channel{"v1", "g", "voice", "voice", 1, 0, false}};
  return a;
}

TEST(Permissions, BaseRanksAndActing) {
  auto a = sample();
  // Owning the guild and holding an ADMINISTRATOR role both give every bit. A non-member gets
  // nothing, not even the @everyone bits.
  EXPECT_EQ(perm::base(a, "owner"), perm::ALL);
  EXPECT_EQ(perm::base(a, "admin"), perm::ALL);
  EXPECT_EQ(perm::base(a, "stranger"), 0u);
  // A plain role's bits are ORed onto the @everyone bits: view, send and connect from the default
  // role, plus kick and moderate from "mod".
  EXPECT_EQ(perm::base(a, "mod"), perm::VIEW_CHANNEL | perm::SEND_MESSAGES | perm::CONNECT |
                                      perm::KICK_MEMBERS | perm::MODERATE_MEMBERS);
  // A non-member ranks -1, so any member outranks it. A member with only the default role ranks 0,
  // the default role's position.
  EXPECT_EQ(perm::rank(a, "stranger"), -1);
  EXPECT_EQ(perm::rank(a, "plain"), 0);
  // Acting needs a strictly higher rank. The owner outranks everyone but itself, and holding every
  // bit through "admin" still does not reach the owner.
  EXPECT_TRUE(perm::can_act_on(a, "mod", "plain"));
  EXPECT_FALSE(perm::can_act_on(a, "plain", "mod"));
  EXPECT_FALSE(perm::can_act_on(a, "admin", "owner"));
  EXPECT_FALSE(perm::can_act_on(a, "owner", "owner"));
  EXPECT_TRUE(perm::can_act_on(a, "owner", "admin"));
}

TEST(Permissions, OverwritesApplyInOrderAndTimeoutsStripVoice) {
  auto a = sample();
  // Default role loses VIEW in c1, the "muted" role loses SEND, one member gets VIEW back.
  a.overwrites = {Overwrite{"c1", "everyone", {}, 0, perm::VIEW_CHANNEL},
                  Overwrite{"c1", "muted", {}, perm::VIEW_CHANNEL, perm::SEND_MESSAGES},
                  Overwrite{"c1", {}, "plain", perm::VIEW_CHANNEL, 0}};
  // For "plain", the @everyone deny removes VIEW and the member overwrite gives it back. SEND was
  // never touched, so both bits hold.
  EXPECT_TRUE(perm::has(a, "plain", perm::VIEW_CHANNEL | perm::SEND_MESSAGES, "c1", 0));
  // The "muted" role overwrite allows VIEW over the @everyone deny but denies SEND, which only the
  // @everyone base granted.
  EXPECT_TRUE(perm::has(a, "muted", perm::VIEW_CHANNEL, "c1", 0));
  EXPECT_FALSE(perm::has(a, "muted", perm::SEND_MESSAGES, "c1", 0));
  // No overwrite targets "mod" or its role in c1, so the @everyone deny stands.
  EXPECT_FALSE(perm::has(a, "mod", perm::VIEW_CHANNEL, "c1", 0));
  // ADMINISTRATOR ignores channel overwrites, so the deny does not reach "admin".
  EXPECT_TRUE(perm::has(a, "admin", perm::VIEW_CHANNEL, "c1", 0));
  // Role allows win over role denies of the same level.
  a.overwrites.push_back(Overwrite{"v1", "mod", {}, perm::CONNECT, 0});
  a.overwrites.push_back(Overwrite{"v1", "everyone", {}, 0, perm::CONNECT});
  EXPECT_TRUE(perm::has(a, "mod", perm::CONNECT, "v1", 0));
  // "plain" has no role allow for CONNECT on v1, so the @everyone deny removes it.
  EXPECT_FALSE(perm::has(a, "plain", perm::CONNECT, "v1", 0));
  // A time-out removes the voice and send bits, but not from administrators.
  a.members[2].timeout_until = 5000;
  a.members[3].timeout_until = 5000;
  // The time-out holds while now < timeout_until. At 4999 CONNECT is gone; at exactly 5000 it is
  // back.
  EXPECT_FALSE(perm::has(a, "mod", perm::CONNECT, "v1", 4999));
  EXPECT_TRUE(perm::has(a, "mod", perm::CONNECT, "v1", 5000));
  EXPECT_TRUE(perm::has(a, "admin", perm::CONNECT, "v1", 4999));
}

// ---- who may do what

// The owner; a moderator ("manager", position 2, may manage roles and kick); a senior member
// above him (position 3); a member holding a low administrator role (position 1); a plain member.
GuildAccess hierarchy() {
  // Positions: helper and admin_low share 1, manager is 2, senior is 3. Rank ties at 1 and
  // ADMINISTRATOR below the actor are the edge cases tested.
  GuildAccess a;
  a.guild.id = "g";
  a.guild.owner_id = "owner";
  a.roles = {
      Role{"everyone", "g", "@everyone", perm::VIEW_CHANNEL | perm::SEND_MESSAGES, 0, 0, true},
      Role{"helper", "g", "helper", 0, 0, 1, false},
      Role{"admin_low", "g", "admin", perm::ADMINISTRATOR, 0, 1, false},
      Role{"manager", "g", "manager", perm::MANAGE_ROLES | perm::KICK_MEMBERS, 0, 2, false},
      Role{"senior", "g", "senior", 0, 0, 3, false}};
  a.members = {Member{"g", "owner", {}, 0, 0}, Member{"g", "mod", {"manager"}, 0, 0},
               Member{"g", "senior", {"senior"}, 0, 0},
               Member{"g", "lowadmin", {"admin_low"}, 0, 0}, Member{"g", "plain", {}, 0, 0}};
  a.channels = {Channel{"c1", "g", "text", "text", 0, 0, false}};
  return a;
}

// 0 when the rule lets it pass, else the refusal's status.
int status_of(const std::function<void()>& f) {
  try {
    f();
    return 0;
  } catch (const Refusal& r) {
    return r.status;
  }
}

TEST(GuildRules, RoleAssignmentHandsOutNothingTheActorLacks) {
  const auto a = hierarchy();
  // next is the target's full role set after the change, not a delta, so removing a role means
  // leaving it out.
  const struct {
    const char* actor;
    const char* target;
    std::vector<std::string> next;
    int status;
  } cases[] = {
      {"mod", "mod", {"manager", "admin_low"}, 403},  // a lower role with rights he lacks
      {"mod", "plain", {"admin_low"}, 403},
      {"mod", "plain", {"helper"}, 0},
      {"mod", "plain", {"helper", "helper"}, 0},
      {"mod", "plain", {"manager"}, 403},  // his own rank
      {"mod", "plain", {"senior"}, 403},   // above him
      {"mod", "senior", {}, 403},          // removing a role above him
      {"mod", "lowadmin", {}, 0},          // taking a lower role away hands out nothing
      {"mod", "owner", {"helper"}, 403},   // the owner's roles
      {"mod", "plain", {"nope"}, 404},
      {"mod", "plain", {"everyone"}, 404},
      {"mod", "stranger", {"helper"}, 404},
      {"owner", "mod", {"manager", "admin_low"}, 0},
      {"owner", "owner", {"senior"}, 0},
  };
  // On failure the message names actor and target, since several cases share an actor.
  for (const auto& c : cases)
    EXPECT_EQ(status_of([&] { guilds::check_role_assignment(a, c.actor, c.target, c.next); }),
              c.status)
        << c.actor << " -> " << c.target;
  // Besides checking, the call returns the role set without duplicates: two "helper" entries
  // become one.
  EXPECT_EQ(guilds::check_role_assignment(a, "mod", "plain", {"helper", "helper"}),
            std::vector<std::string>{"helper"});
}

TEST(GuildRules, OverwritesFollowTheRankOfTheirTarget) {
  const auto a = hierarchy();
  // Each helper builds a c1 overwrite aimed either at a role id or at a user id, leaving the other
  // empty.
  const auto role = [](const char* id, std::uint64_t allow, std::uint64_t deny) {
    return Overwrite{"c1", id, {}, allow, deny};
  };
  const auto member = [](const char* id, std::uint64_t allow, std::uint64_t deny) {
    return Overwrite{"c1", {}, id, allow, deny};
  };
  // The deny mask stands for a typical restriction. Its bits are held by the default role, so
  // "mod" may set them.
  const auto deny = perm::VIEW_CHANNEL | perm::SEND_MESSAGES;
  const struct {
    const char* actor;
    Overwrite o;
    int status;
  } cases[] = {
      {"mod", member("senior", 0, deny), 403},
      {"mod", member("owner", 0, deny), 403},
      {"mod", member("lowadmin", 0, deny), 0},  // ranked below, whatever its rights
      {"mod", member("plain", 0, deny), 0},
      {"mod", member("mod", perm::KICK_MEMBERS, 0), 0},  // his own, within his rights
      {"mod", member("plain", perm::ADMINISTRATOR, 0), 403},
      {"mod", member("stranger", 0, deny), 404},
      {"mod", role("senior", 0, deny), 403},
      {"mod", role("manager", 0, deny), 403},
      {"mod", role("helper", 0, deny), 0},
      {"mod", role("everyone", 0, deny), 0},
      {"mod", role("nope", 0, deny), 404},
      {"owner", member("senior", 0, deny), 0},
      {"owner", role("senior", perm::ADMINISTRATOR, 0), 0},
  };
  // Only one of role_id and user_id is set, so concatenating them prints the single target.
  for (const auto& c : cases)
    EXPECT_EQ(status_of([&] { guilds::check_overwrite(a, c.actor, c.o); }), c.status)
        << c.actor << " on " << c.o.role_id << c.o.user_id;
}

TEST(GuildRules, CreatingEditingAndDeletingRoles) {
  const auto a = hierarchy();
  // The result of find_role is dereferenced unchecked; every id passed here exists in hierarchy().
  const auto role = [&](const char* id) { return *guilds::find_role(a, id); };
  // Takes the role by value, so the fixture's role stays untouched and only the copy gets the new
  // bits and position.
  const auto with = [](Role r, std::uint64_t bits, int position) {
    r.permissions = bits;
    r.position = position;
    return r;
  };
  // A role with no bits at position 1, below the moderator's rank 2, so "mod" may create it as is.
  const Role fresh{"new", "g", "new", 0, 0, 1, false};
  const struct {
    const char* what;
    std::function<void()> run;
    int status;
  } cases[] = {
      {"create low", [&] { guilds::check_role_create(a, "mod", fresh); }, 0},
      {"create with admin",
       [&] { guilds::check_role_create(a, "mod", with(fresh, perm::ADMINISTRATOR, 1)); }, 403},
      {"create at own rank", [&] { guilds::check_role_create(a, "mod", with(fresh, 0, 2)); }, 403},
      {"create at 0", [&] { guilds::check_role_create(a, "mod", with(fresh, 0, 0)); }, 403},
      {"owner creates admin",
       [&] { guilds::check_role_create(a, "owner", with(fresh, perm::ADMINISTRATOR, 7)); }, 0},
      {"grant held bit",
       [&] {
         // KICK_MEMBERS is a bit "manager" holds, so granting it to a lower role passes.
         guilds::check_role_edit(a, "mod", role("helper"),
                                 with(role("helper"), perm::KICK_MEMBERS, 1));
       },
       0},
      {"grant admin",
       [&] {
         // ADMINISTRATOR is refused because "mod" lacks it, even on a role he ranks above.
         guilds::check_role_edit(a, "mod", role("helper"),
                                 with(role("helper"), perm::ADMINISTRATOR, 1));
       },
       403},
      {"strip admin he lacks",
       [&] { guilds::check_role_edit(a, "mod", role("admin_low"), with(role("admin_low"), 0, 1)); },
       403},
      {"edit above", [&] { guilds::check_role_edit(a, "mod", role("senior"), role("senior")); },
       403},
      {"raise to own rank",
       [&] { guilds::check_role_edit(a, "mod", role("helper"), with(role("helper"), 0, 2)); }, 403},
      {"default role",
       [&] {
         // Editing the default role at position 0 is allowed when the bits it gains are ones "mod"
         // holds.
         guilds::check_role_edit(
             a, "mod", role("everyone"),
             with(role("everyone"), perm::VIEW_CHANNEL | perm::KICK_MEMBERS, 0));
       },
       0},
      {"delete default", [&] { guilds::check_role_delete(a, "owner", role("everyone")); }, 400},
      {"delete above", [&] { guilds::check_role_delete(a, "mod", role("senior")); }, 403},
      {"delete below", [&] { guilds::check_role_delete(a, "mod", role("helper")); }, 0},
  };
  // Each case prints its label on failure, since the lambdas alone would not identify it.
  for (const auto& c : cases) EXPECT_EQ(status_of(c.run), c.status) << c.what;
  // New roles default one below the actor's rank for "mod" (2 − 1 = 1). For the owner they default
  // one above the highest position (3 + 1 = 4).
  EXPECT_EQ(guilds::default_position(a, "mod"), 1);
  EXPECT_EQ(guilds::default_position(a, "owner"), 4);
}

TEST(GuildRules, KicksBansAndTimeOutsNeedAHigherRank) {
  const auto a = hierarchy();
  const struct {
    // A strictly higher rank is needed. "lowadmin" (position 1) falls below "mod" (2) despite
    // ADMINISTRATOR, and acting on oneself or an equal is refused.
    const char *actor, *target;
    int status;
  } cases[] = {{"mod", "plain", 0},    {"mod", "lowadmin", 0}, {"mod", "senior", 403},
               {"mod", "owner", 403},  {"mod", "mod", 403},    {"owner", "senior", 0},
               {"plain", "plain", 403}};
  for (const auto& c : cases)
    EXPECT_EQ(status_of([&] { guilds::check_act_on(a, c.actor, c.target); }), c.status)
        << c.actor << " -> " << c.target;
}

TEST(GuildRules, NamesOthersSee) {
  // 100 bytes of 'x' is exactly the limit passed to clean_name; one more is refused.
  const std::string longest(100, 'x');
  const struct {
    std::optional<std::string> raw;
    const char* cleaned;  // nullptr: refused with 400
  } cases[] = {
      {"  Общий  ", "Общий"},
      {longest, longest.c_str()},
      {"семья \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
       "семья 👨‍👩"},  // a joiner is fine
      {std::nullopt, nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {longest + "x", nullptr},
      {"tab\there", nullptr},
      {"\xE2\x80\xAE"
       "cod.exe",
       nullptr},                    // U+202E
      {"a\xE2\x81\xA9z", nullptr},  // U+2069
      {"a\xE2\x80\x8Ez", nullptr},  // U+200E
      {"\xC0\xAF", nullptr},        // not UTF-8
  };
  for (const auto& c : cases) {
    if (c.cleaned) {
      // Accepted names come back with surrounding spaces trimmed. The third argument names the
      // field for the refusal.
      EXPECT_EQ(guilds::clean_name(c.raw, 100, "название"), c.cleaned);
    } else {
      // Missing, blank, over-long, control-character, bidirectional-control and invalid UTF-8
      // names all end in 400.
      EXPECT_EQ(status_of([&] { guilds::clean_name(c.raw, 100, "название"); }), 400)
          << c.raw.value_or("<none>");
    }
  }
  // Unlike clean_name, the optional form turns blank input into an empty string instead of
  // refusing. An escape sequence is still refused.
  EXPECT_EQ(guilds::clean_optional_name("  ", 100), "");
  EXPECT_EQ(status_of([] { guilds::clean_optional_name("a\x1b[31m", 100); }), 400);
}

TEST(GuildRules, ServerIconsAreHttpsOrInlinePictures) {
  // The body alone is kMaxIconBytes characters, so with the prefix the value is over the limit.
  const std::string big = "data:image/png;base64," + std::string(guilds::kMaxIconBytes, 'A');
  struct Case {
    std::string raw;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"https://cdn.example.test/icons/1.png?v=2", true},
      {"data:image/png;base64,iVBORw0KGgo=", true},
      {"data:image/webp;base64,UklGRg==", true},
      {"javascript:alert(1)", false},
      {"http://plain.example.test/a.png", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"https:///local", false},
      {"https://x.test/a b.png", false},
      {"https://x.test/\"onerror=\"x", false},
      {"data:image/svg+xml;base64,PHN2Zz4=", false},
      {"data:text/html;base64,PGI+", false},
      {"data:image/png;base64,<b>", false},
      {"data:image/png;base64,abc", false},
      {big, false},
  };
  for (const auto& c : cases) {
    // Accepted icons are returned unchanged, empty included.
    if (c.ok)
      EXPECT_EQ(guilds::checked_icon(c.raw), c.raw);
    else
      EXPECT_EQ(status_of([&] { guilds::checked_icon(c.raw); }), 400) << c.raw.substr(0, 60);
  }
}

}  // namespace
}  // namespace tide::svc
