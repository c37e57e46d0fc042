// Changing the password and deleting the account over real HTTP and the gateway, and the
// auto-moderation reports of moderators' clients: each refusal leaves everything as it was.
#include <memory>
#include <string>

#include "context.h"
#include "guilds/permissions.h"
#include "support.h"

namespace tide::svc::test {
namespace {

using boost::json::array;

// Fixture with two fresh accounts and helpers that call the routes with a given account's access
// token. The tests rely on register_user having set the password "password1".
class AccountChangesTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    anna = register_user("anna");
    boris = register_user("boris");
  }
  Reply login(const std::string& name, const std::string& password) {
    return call_json(port, "POST", "/api/v1/auth/login",
                     object{{"email_or_username", name}, {"password", password}});
  }
  Reply change(const Account& who, const std::string& current, const std::string& next) {
    return call_json(port, "POST", "/api/v1/auth/change-password",
                     object{{"current_password", current}, {"new_password", next}}, who.access);
  }
  Reply remove(const Account& who, const std::string& confirm) {
    return call_json(port, "POST", "/api/v1/users/me/delete", object{{"confirm", confirm}},
                     who.access);
  }
  // Returns only the status: 200 while the token's session lives, and 401 once the session has
  // been ended.
  int me(const Account& who) { return get(port, "/api/v1/users/me", who.access).status; }
  Account anna, boris;
};

TEST_F(AccountChangesTest, ChangingThePasswordEndsTheOtherSessionsOnly) {
  // A second session of anna, opened by a login and held by a gateway connection. The password
  // change made through anna's first session must end this one.
  auto other = login("anna", "password1");
  ASSERT_EQ(other.status, 200);
  const Account second{anna.id, "anna", other.str("access_token"), other.str("refresh_token")};
  WsClient ws(port);
  ASSERT_TRUE(ws.identify(second.access));

  struct Case {
    const char* name;
    std::string current, next;
    int status;
  };
  // Each case must be refused with 400 and a readable detail, and must leave the password and both
  // sessions untouched, as checked after the loop.
  const std::vector<Case> refused = {
      {"wrong current password", "wrong-password", "new-password-1", 400},
      {"new password too short", "password1", "short", 400},
  };
  for (const auto& c : refused) {
    auto r = change(anna, c.current, c.next);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_FALSE(r.str("detail").empty()) << c.name;
  }
  // The wrong current password is reported with this exact message.
  EXPECT_EQ(change(anna, "wrong-password", "new-password-1").str("detail"), "Неверный пароль");
  // A truncated JSON body is refused with 400 as well.
  auto malformed = call(port, "POST", "/api/v1/auth/change-password", std::string("{"),
                        {{"Authorization", "Bearer " + anna.access}});
  EXPECT_EQ(malformed.status, 400);
  // Nothing changed: the old password works, both sessions live.
  EXPECT_EQ(login("anna", "password1").status, 200);
  EXPECT_EQ(me(second), 200);

  // After the change, the old password fails and the new one works. The session that made the
  // change stays valid, while the other session's token, its gateway connection and its refresh
  // token are all cut off.
  ASSERT_EQ(change(anna, "password1", "new-password-1").status, 204);
  EXPECT_EQ(login("anna", "password1").status, 401);
  EXPECT_EQ(login("anna", "new-password-1").status, 200);
  EXPECT_EQ(me(anna), 200);
  EXPECT_EQ(me(second), 401);
  // The gateway of the ended session is closed with code 4005, the same code the deletion test
  // expects.
  EXPECT_EQ(ws.wait_closed(), 4005);
  EXPECT_EQ(
      call_json(port, "POST", "/api/v1/auth/refresh", object{{"refresh_token", second.refresh}})
          .status,
      401);
}

TEST_F(AccountChangesTest, DeletingTheAccountNeedsTheExactWordAndRemovesWhatIsItsOwn) {
  // anna owns one server and is a member of boris's. boris joins anna's server only after both
  // gateway connections are identified, so his connection is open while he is a member.
  const auto owned = create_guild(anna, "Anna's");
  const auto other = create_guild(boris, "Boris's");
  join(other, boris, anna);
  WsClient mine(port);
  ASSERT_TRUE(mine.identify(anna.access));
  WsClient member(port);
  ASSERT_TRUE(member.identify(boris.access));
  join(owned, anna, boris);

  // The lower-case form, another word and an empty string are each refused with 400. Afterwards
  // the account and its server must still answer 200.
  for (const char* wrong : {"удалить", "DELETE", ""}) {
    auto r = remove(anna, wrong);
    EXPECT_EQ(r.status, 400) << wrong;
    EXPECT_FALSE(r.str("detail").empty());
  }
  EXPECT_EQ(me(anna), 200);
  EXPECT_EQ(get(port, "/api/v1/guilds/" + owned, anna.access).status, 200);

  // Only this exact word deletes the account. The deletion ends anna's own gateway connection with
  // 4005 and invalidates her token and password.
  ASSERT_EQ(remove(anna, "УДАЛИТЬ").status, 204);
  EXPECT_EQ(mine.wait_closed(), 4005);
  EXPECT_EQ(me(anna), 401);
  EXPECT_EQ(login("anna", "password1").status, 401);
  // Other users get 404 for the deleted user, not just a hidden profile.
  EXPECT_EQ(get(port, "/api/v1/users/" + anna.id, boris.access).status, 404);
  // The server Anna owned is gone for its members; in Boris's server she is no member any more.
  ASSERT_TRUE(member.until("GUILD_DELETE"));
  EXPECT_EQ(get(port, "/api/v1/guilds/" + owned, boris.access).status, 404);
  auto members = get(port, "/api/v1/guilds/" + other + "/members", boris.access).json();
  ASSERT_TRUE(members.is_array());
  for (const auto& m : members.as_array()) EXPECT_NE(m.at("user_id").as_string(), anna.id);
  // The name is free again.
  EXPECT_FALSE(register_user("anna").id.empty());
}

// Adds carl, who is given a role with MODERATE_MEMBERS, and dora, who stays outside the server.
// anna owns the server and boris is a plain member. channel is one of its text channels.
class AutomodTest : public AccountChangesTest {
 protected:
  void SetUp() override {
    AccountChangesTest::SetUp();
    carl = register_user("carl");
    dora = register_user("dora");
    guild = create_guild(anna);
    join(guild, anna, boris);
    join(guild, anna, carl);
    channel = channel_of(guild, anna, "text");
    // Carl moderates members.
    auto role =
        call_json(port, "POST", "/api/v1/guilds/" + guild + "/roles",
                  object{{"name", "mod"}, {"permissions", perm::MODERATE_MEMBERS}}, anna.access);
    ASSERT_EQ(role.status, 201) << role.body;
    ASSERT_EQ(
        call_json(port, "PUT",
                  "/api/v1/guilds/" + guild + "/members/" + carl.id + "/roles/" + role.str("id"),
                  object{}, anna.access)
            .status,
        204);
  }
  // When g is empty the report goes to the fixture's server, so g is needed only to aim at another
  // server.
  Reply report(const Account& who, object body, const std::string& g = {}) {
    return call_json(port, "POST", "/api/v1/guilds/" + (g.empty() ? guild : g) + "/automod/trigger",
                     body, who.access);
  }
  // The log is read as the owner. A body that is not an array yields an empty array, so a broken
  // answer fails on the size check instead of throwing.
  array reports() {
    auto r = get(port, "/api/v1/guilds/" + guild + "/automod/reports", anna.access);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().is_array() ? r.json().as_array() : array{};
  }
  Account carl, dora;
  std::string guild, channel;
};

TEST_F(AutomodTest, ModeratorsReportHitsToTheServersLog) {
  const object hit{{"rule", "illegal"},
                   {"channel_id", channel},
                   {"user_id", boris.id},
                   {"text", "плохой текст"},
                   {"message_id", "m-1"}};
  // The owner may report too, even without the role. The second report omits text and message_id.
  EXPECT_EQ(report(carl, hit).status, 204);
  EXPECT_EQ(
      report(anna, object{{"rule", "spam"}, {"channel_id", channel}, {"user_id", boris.id}}).status,
      204);
  // The log lists the newest report first: the owner's later "spam" is at index 0, and its missing
  // text comes back as null.
  const auto log = reports();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].at("rule").as_string(), "spam");
  EXPECT_TRUE(log[0].at("text").is_null());
  EXPECT_EQ(log[1].at("rule").as_string(), "illegal");
  EXPECT_EQ(log[1].at("reporter_id").as_string(), carl.id);
  EXPECT_EQ(log[1].at("user_id").as_string(), boris.id);
  EXPECT_EQ(log[1].at("text").as_string(), "плохой текст");
  EXPECT_EQ(log[1].at("message_id").as_string(), "m-1");
  // A plain member may not read the log.
  EXPECT_EQ(get(port, "/api/v1/guilds/" + guild + "/automod/reports", boris.access).status, 403);
}

TEST_F(AutomodTest, RefusedReportsStoreNothing) {
  const auto other_guild = create_guild(dora);
  const auto foreign_channel = channel_of(other_guild, dora, "text");
  auto base = [&](std::string rule, std::string ch, std::string user) {
    return object{{"rule", rule}, {"channel_id", ch}, {"user_id", user}};
  };
  struct Case {
    const char* name;
    const Account* who;
    object body;
    int status;
  };
  // Missing rights give 403, while an unknown rule, an author outside the server, a foreign
  // channel or a missing field give 400. Each case needs a detail, and none may be stored.
  const std::vector<Case> cases = {
      {"member without the right", &boris, base("spam", channel, carl.id), 403},
      {"not a member", &dora, base("spam", channel, boris.id), 403},
      {"unknown rule", &carl, base("block", channel, boris.id), 400},
      {"author not a member", &carl, base("spam", channel, dora.id), 400},
      {"channel of another server", &carl, base("spam", foreign_channel, boris.id), 400},
      {"missing rule", &carl, object{{"channel_id", channel}, {"user_id", boris.id}}, 400},
  };
  for (const auto& c : cases) {
    auto r = report(*c.who, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_FALSE(r.str("detail").empty()) << c.name;
  }
  // A truncated JSON body is refused as well, and the log stays empty.
  EXPECT_EQ(call(port, "POST", "/api/v1/guilds/" + guild + "/automod/trigger", std::string("{"),
                 {{"Authorization", "Bearer " + carl.access}})
                .status,
            400);
  EXPECT_TRUE(reports().empty());
}

// Deletes and pins of other people's messages happen on the members' devices; the moderator's
// client reports them, and only what the caller may do in that channel is kept.
TEST_F(AutomodTest, MessageDeletesAndPinsAreLoggedForThoseAllowedOnly) {
  // Reports the action on message "m-7" by boris in channel ch, as the given caller.
  auto mod_log = [&](const Account& who, const std::string& action, const std::string& ch) {
    return call_json(port, "POST", "/api/v1/channels/" + ch + "/mod-log",
                     object{{"action", action}, {"message_id", "m-7"}, {"author_id", boris.id}},
                     who.access);
  };
  const auto other_guild = create_guild(dora);
  const auto foreign_channel = channel_of(other_guild, dora, "text");
  struct Case {
    const char* name;
    const Account* who;
    const char* action;
    std::string channel;
    int status;
  };
  // carl's MODERATE_MEMBERS role is not enough to log a delete. A channel in a server the caller
  // has not joined gives 403, while a channel id that does not exist gives 404.
  const std::vector<Case> refused = {
      {"delete without the right", &carl, "delete", channel, 403},
      {"pin without the right", &boris, "pin", channel, 403},
      {"unknown action", &anna, "ban", channel, 400},
      {"channel of a server the caller is not in", &anna, "delete", foreign_channel, 403},
      {"unknown channel", &anna, "delete", "no-such-channel", 404},
  };
  for (const auto& c : refused) {
    auto r = mod_log(*c.who, c.action, c.channel);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_FALSE(r.str("detail").empty()) << c.name;
  }
  EXPECT_TRUE(reports().empty());

  // The owner's delete and unpin are kept under the rules "message_delete" and "message_unpin",
  // newest first, with the reporter, the author, the channel and the message id.
  EXPECT_EQ(mod_log(anna, "delete", channel).status, 204);
  EXPECT_EQ(mod_log(anna, "unpin", channel).status, 204);
  const auto log = reports();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].at("rule").as_string(), "message_unpin");
  EXPECT_EQ(log[1].at("rule").as_string(), "message_delete");
  EXPECT_EQ(log[1].at("reporter_id").as_string(), anna.id);
  EXPECT_EQ(log[1].at("user_id").as_string(), boris.id);
  EXPECT_EQ(log[1].at("channel_id").as_string(), channel);
  EXPECT_EQ(log[1].at("message_id").as_string(), "m-7");
}

}  // namespace
}  // namespace tide::svc::test
