// Game activity: who hears it and when, what READY carries, when it lapses or is cleared, the
// visibility preference, and input that must be refused without changing anything.
#include "gateway/activity.h"

#include <thread>

#include "gateway/hub.h"
#include "http/activity.h"
#include "support.h"
#include "util/clock.h"

namespace tide::svc::test {
namespace {

constexpr const char* kPath = "/api/v1/users/me/activity";

class ActivityTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    a = register_user("anna");
    b = register_user("boris");
    stranger = register_user("stranger");
    guild = create_guild(a);
    join(guild, a, b);
    // The stranger shares a server with boris only.
    other_guild = create_guild(stranger, "Other");
    join(other_guild, stranger, b);
  }
  std::unique_ptr<WsClient> online(const Account& who, object* ready_out = nullptr) {
    auto ws = std::make_unique<WsClient>(port);
    EXPECT_TRUE(ws->connected());
    auto ready = ws->identify(who.access);
    EXPECT_TRUE(ready.has_value());
    if (ready && ready_out) *ready_out = *ready;
    return ws;
  }
  Reply post(const Account& who, const value& body) {
    return call_json(port, "POST", kPath, body, who.access);
  }
  void post_ok(const Account& who, const value& game, const value& since = nullptr) {
    auto r = post(who, object{{"game", game}, {"since", since}});
    ASSERT_EQ(r.status, 204) << r.body;
  }
  // The next ACTIVITY_UPDATE a connection hears, as {user_id, game, since}.
  static object next_activity(WsClient& ws) {
    auto f = ws.until("ACTIVITY_UPDATE");
    EXPECT_TRUE(f.has_value());
    return f ? (*f)["d"].as_object() : object{};
  }
  static std::string game_of(const object& d) {
    return d.at("game").is_string() ? std::string(d.at("game").as_string()) : "<null>";
  }
  // The activity the server's member list shows for `who`, as seen by `viewer`.
  value listed_activity(const Account& viewer, const Account& who) {
    auto r = get(port, "/api/v1/guilds/" + guild + "/members", viewer.access);
    EXPECT_EQ(r.status, 200) << r.body;
    const auto list = r.json();
    for (const auto& m : list.as_array())
      if (m.at("user_id").as_string() == who.id) return m.at("activity");
    ADD_FAILURE() << "member not listed";
    return nullptr;
  }
  static value activity_in_ready(const object& ready, const Account& who) {
    for (const auto& x : ready.at("activities").as_array())
      if (x.at("user_id").as_string() == who.id) return x;
    return nullptr;
  }
  Account a, b, stranger;
  std::string guild, other_guild;
};

TEST_F(ActivityTest, ChangesReachCoMembersAndOwnSessionsButNotStrangers) {
  auto wa1 = online(a), wa2 = online(a), wb = online(b), ws = online(stranger);
  const std::int64_t since = now_ms() - 60000;
  post_ok(a, "Dota 2", since);
  for (WsClient* w : {wb.get(), wa1.get(), wa2.get()}) {
    const auto d = next_activity(*w);
    EXPECT_EQ(d.at("user_id").as_string(), a.id);
    EXPECT_EQ(game_of(d), "Dota 2");
    EXPECT_EQ(d.at("since").as_int64(), since);
  }
  EXPECT_EQ(listed_activity(b, a).at("game").as_string(), "Dota 2");

  // An unchanged game (also with spaces around it, or another start time) only keeps it alive.
  post_ok(a, "Dota 2", since);
  post_ok(a, "  Dota 2\t", now_ms());
  // Without a start time the server's clock stands in.
  const auto before = now_ms();
  post_ok(a, "Counter-Strike 2");
  const auto cs = next_activity(*wb);
  EXPECT_EQ(game_of(cs), "Counter-Strike 2");
  EXPECT_GE(cs.at("since").as_int64(), before);
  post_ok(a, nullptr);
  const auto cleared = next_activity(*wb);
  EXPECT_EQ(game_of(cleared), "<null>");
  EXPECT_TRUE(cleared.at("since").is_null());
  EXPECT_TRUE(listed_activity(b, a).is_null());
  // Clearing twice says nothing the second time.
  post_ok(a, nullptr);

  // The stranger shares a server with boris: the first activity it hears is his.
  post_ok(b, "Minecraft");
  const auto heard = next_activity(*ws);
  EXPECT_EQ(heard.at("user_id").as_string(), b.id);
  EXPECT_EQ(game_of(heard), "Minecraft");
  // anna's own session heard the next thing after her clearing: boris's game.
  const auto seen_by_a = next_activity(*wa1);
  EXPECT_EQ(game_of(seen_by_a), "Counter-Strike 2");
  EXPECT_EQ(game_of(next_activity(*wa1)), "<null>");
  EXPECT_EQ(game_of(next_activity(*wa1)), "Minecraft");
}

TEST_F(ActivityTest, ReadyOfALaterConnectionCarriesCurrentActivities) {
  auto wa = online(a), wb = online(b);
  post_ok(a, "Valorant", 1700000000000);
  post_ok(b, "Rust", nullptr);
  object ready;
  auto wa2 = online(a, &ready);
  // Own activity and the co-member's.
  EXPECT_EQ(activity_in_ready(ready, a).at("game").as_string(), "Valorant");
  EXPECT_EQ(activity_in_ready(ready, a).at("since").as_int64(), 1700000000000);
  EXPECT_EQ(activity_in_ready(ready, b).at("game").as_string(), "Rust");
  // The stranger sees boris's (shared server) but not anna's.
  auto ws = online(stranger, &ready);
  EXPECT_TRUE(activity_in_ready(ready, a).is_null());
  EXPECT_EQ(activity_in_ready(ready, b).at("game").as_string(), "Rust");
}

TEST_F(ActivityTest, ClearedWhenTheLastGatewaySessionCloses) {
  // Without a gateway session an activity is accepted and not kept.
  post_ok(a, "Dota 2");
  object ready;
  auto wb = online(b, &ready);
  EXPECT_TRUE(activity_in_ready(ready, a).is_null());

  auto wa1 = online(a), wa2 = online(a);
  post_ok(a, "Dota 2");
  EXPECT_EQ(game_of(next_activity(*wb)), "Dota 2");
  wa1.reset();
  // One session left: still playing. Wait for the server to notice the close, then check.
  for (int i = 0; i < 400 && service->context().hub.connection_count() > 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(service->context().hub.connection_count(), 2u);
  EXPECT_EQ(listed_activity(b, a).at("game").as_string(), "Dota 2");
  wa2.reset();
  const auto cleared = next_activity(*wb);
  EXPECT_EQ(cleared.at("user_id").as_string(), a.id);
  EXPECT_EQ(game_of(cleared), "<null>");
  auto wb2 = online(b, &ready);
  EXPECT_TRUE(activity_in_ready(ready, a).is_null());
}

TEST_F(ActivityTest, VisibilityNoneKeepsTheActivityToOneself) {
  auto me = get(port, "/api/v1/users/me", a.access);
  EXPECT_EQ(me.str("activity_visibility"), "all");
  auto wa = online(a), wb = online(b);
  post_ok(a, "Dota 2");
  EXPECT_EQ(game_of(next_activity(*wb)), "Dota 2");

  auto r = call_json(port, "PATCH", "/api/v1/users/me", object{{"activity_visibility", "none"}},
                     a.access);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.str("activity_visibility"), "none");
  // Taken away from everyone at once; the user's sessions learn the new setting.
  EXPECT_EQ(game_of(next_activity(*wb)), "<null>");
  auto upd = wa->until("USER_UPDATE");
  ASSERT_TRUE(upd);
  EXPECT_EQ((*upd)["d"].at("activity_visibility").as_string(), "none");
  EXPECT_EQ(get(port, "/api/v1/users/me", a.access).str("activity_visibility"), "none");

  // Posts are accepted and shared with nobody.
  post_ok(a, "Hidden Game");
  EXPECT_TRUE(listed_activity(b, a).is_null());
  object ready;
  auto wb2 = online(b, &ready);
  EXPECT_TRUE(activity_in_ready(ready, a).is_null());

  // Bad values change nothing, not even the other fields of the same request.
  for (const value& bad : {value("friends"), value(""), value(1), value(nullptr), value(true)}) {
    auto rb =
        call_json(port, "PATCH", "/api/v1/users/me",
                  object{{"display_name", "Renamed"}, {"activity_visibility", bad}}, a.access);
    EXPECT_EQ(rb.status, 400) << boost::json::serialize(bad);
    EXPECT_FALSE(rb.str("detail").empty());
  }
  me = get(port, "/api/v1/users/me", a.access);
  EXPECT_EQ(me.str("activity_visibility"), "none");
  EXPECT_EQ(me.str("display_name"), "anna");

  r = call_json(port, "PATCH", "/api/v1/users/me", object{{"activity_visibility", "all"}},
                a.access);
  ASSERT_EQ(r.status, 200) << r.body;
  post_ok(a, "Visible Game");
  // boris never heard the hidden one: the next thing he hears is the visible one.
  EXPECT_EQ(game_of(next_activity(*wb)), "Visible Game");
  EXPECT_EQ(game_of(next_activity(*wb2)), "Visible Game");
}

TEST_F(ActivityTest, BadInputIsRefusedAndChangesNothing) {
  auto wa = online(a), wb = online(b);
  post_ok(a, "Dota 2", 1700000000000);
  EXPECT_EQ(game_of(next_activity(*wb)), "Dota 2");

  const auto now = now_ms();
  std::string cyr129;
  for (int i = 0; i < 129; ++i) cyr129 += "ж";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "{\"game\":"},
      {"array body", "[\"Dota 2\"]"},
      {"game missing", "{}"},
      {"since only", "{\"since\":1}"},
      {"game number", "{\"game\":5}"},
      {"game bool", "{\"game\":true}"},
      {"game object", "{\"game\":{}}"},
      {"game array", "{\"game\":[\"x\"]}"},
      {"game empty", "{\"game\":\"\"}"},
      {"game blank", "{\"game\":\"  \\t \"}"},
      {"game 129 chars", "{\"game\":\"" + cyr129 + "\"}"},
      {"game bell", "{\"game\":\"Dota\\u0007\"}"},
      {"game newline inside", "{\"game\":\"Do\\nta\"}"},
      {"game DEL", "{\"game\":\"Dota\\u007f\"}"},
      {"game C1 control", "{\"game\":\"Dota\\u0085\"}"},
      {"game NUL", "{\"game\":\"Dota\\u0000\"}"},
      {"invalid UTF-8", "{\"game\":\"\xff\xfe\"}"},
      {"lone surrogate", "{\"game\":\"\\ud800\"}"},
      {"since string", "{\"game\":\"Quake\",\"since\":\"1700000000000\"}"},
      {"since fraction", "{\"game\":\"Quake\",\"since\":1700000000000.5}"},
      {"since negative", "{\"game\":\"Quake\",\"since\":-1}"},
      {"since bool", "{\"game\":\"Quake\",\"since\":true}"},
      {"since beyond int64", "{\"game\":\"Quake\",\"since\":18446744073709551615}"},
      {"since 10 min ahead",
       "{\"game\":\"Quake\",\"since\":" + std::to_string(now + 10 * 60 * 1000) + "}"},
  };
  const std::map<std::string, std::string> auth{{"Authorization", "Bearer " + a.access}};
  for (const auto& [name, body] : cases) {
    auto r = call(port, "POST", kPath, body, auth);
    EXPECT_EQ(r.status, 400) << name << ": " << r.body;
    EXPECT_FALSE(r.str("detail").empty()) << name;
    EXPECT_EQ(listed_activity(b, a).at("game").as_string(), "Dota 2") << name;
  }
  // Without a valid sign-in.
  EXPECT_EQ(call(port, "POST", kPath, "{\"game\":\"Quake\"}").status, 401);
  EXPECT_EQ(
      call(port, "POST", kPath, "{\"game\":\"Quake\"}", {{"Authorization", "Bearer nonsense"}})
          .status,
      401);
  // Still the same activity with its start time, and nothing was announced meanwhile.
  const auto listed = listed_activity(b, a);
  EXPECT_EQ(listed.at("game").as_string(), "Dota 2");
  EXPECT_EQ(listed.at("since").as_int64(), 1700000000000);
  // Edge values that are fine: 128 characters, a start a little ahead (clock drift).
  std::string cyr128 = cyr129.substr(0, cyr129.size() - std::string("ж").size());
  post_ok(a, value(cyr128), now + 60 * 1000);
  EXPECT_EQ(game_of(next_activity(*wb)), cyr128);
  // A null game ignores whatever came as its start time.
  EXPECT_EQ(post(a, object{{"game", nullptr}, {"since", "whatever"}}).status, 204);
  EXPECT_EQ(game_of(next_activity(*wb)), "<null>");
}

class ActivityLapseTest : public ActivityTest {
 protected:
  void SetUp() override {
    auto s = test_settings();
    s.activity_ttl_ms = 1000;
    start(s);
    a = register_user("anna");
    b = register_user("boris");
    guild = create_guild(a);
    join(guild, a, b);
  }
};

TEST_F(ActivityLapseTest, AnActivityThatIsNotRefreshedLapses) {
  auto wa = online(a), wb = online(b);
  post_ok(a, "Dota 2");
  EXPECT_EQ(game_of(next_activity(*wb)), "Dota 2");
  // Nobody refreshes it: it lapses by itself (the wait is the generous test deadline).
  const auto lapsed = next_activity(*wb);
  EXPECT_EQ(lapsed.at("user_id").as_string(), a.id);
  EXPECT_EQ(game_of(lapsed), "<null>");
  EXPECT_TRUE(listed_activity(b, a).is_null());
  // The user's own sessions hear it too, and a new post starts afresh.
  EXPECT_EQ(game_of(next_activity(*wa)), "Dota 2");
  EXPECT_EQ(game_of(next_activity(*wa)), "<null>");
  post_ok(a, "Dota 2");
  EXPECT_EQ(game_of(next_activity(*wb)), "Dota 2");
}

TEST(ActivityRegistry, RefreshesKeepTheGameAndStartAndOnlyExtendItsLife) {
  gateway::ActivityRegistry reg;
  EXPECT_TRUE(reg.set("u", "Dota 2", 100, 1000));
  // Same game: no change to tell, start time kept, life extended but never shortened.
  EXPECT_FALSE(reg.set("u", "Dota 2", 500, 2000));
  EXPECT_EQ(reg.find("u")->since, 100);
  EXPECT_EQ(reg.find("u")->expires_at, 2000);
  EXPECT_FALSE(reg.set("u", "Dota 2", 500, 1500));
  EXPECT_EQ(reg.find("u")->expires_at, 2000);
  // Another game is a change with its own start.
  EXPECT_TRUE(reg.set("u", "Quake", 700, 2500));
  EXPECT_EQ(reg.find("u")->since, 700);
  EXPECT_TRUE(reg.set("v", "Rust", 0, 1200));

  EXPECT_TRUE(reg.expire(1199).empty());
  EXPECT_EQ(reg.expire(1200), std::vector<std::string>{"v"});
  EXPECT_EQ(reg.find("v"), nullptr);
  EXPECT_NE(reg.find("u"), nullptr);
  EXPECT_TRUE(reg.clear("u"));
  EXPECT_FALSE(reg.clear("u"));
  EXPECT_EQ(reg.size(), 0u);
  EXPECT_TRUE(reg.set("u", "Quake", 700, 3000));  // after clearing, the same game is news again
}

TEST(ActivityGameName, CleaningAndRefusals) {
  const std::string c128(128, 'x');
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Dota 2", "Dota 2"},
      {"  Dota 2 \r\n", "Dota 2"},
      {"Ведьмак 3", "Ведьмак 3"},
      {"原神", "原神"},
      {c128, c128},
      {c128 + "x", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"Do\x01ta", std::nullopt},
      {"Dota\x7f", std::nullopt},
      {"Dota\xc2\x85", std::nullopt},  // U+0085, a C1 control
      {"Dota\xff", std::nullopt},
      {"\xc3\x28", std::nullopt},
      {"\xed\xa0\x80", std::nullopt},  // an encoded surrogate
      {std::string("Do\0ta", 5), std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(http::clean_game_name(in), want) << in;
}

}  // namespace
}  // namespace tide::svc::test
