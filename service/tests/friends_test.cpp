// Friends, requests and blocks: the pair rules as a table, then the routes, the gateway events,
// presence between friends, and the block closing conversations, mail and calls.
#include "friends/rules.h"
#include "support.h"

namespace tide::svc::test {
namespace {

using friends::Action;
using K = RelationKind;

TEST(FriendRules, EveryActionOnEveryPairAsTheTableSays) {
  struct Case {
    const char* name;
    PairState before;
    Action action;
    RelationCounts counts;
    PairState after;  // when status is 0
    int status;
  };
  // Both limits are small so rows can reach them. By the rows, a first count of 2 gives 429 and a
  // second count of 5 gives 403 on a fresh request. Answering a pending request passes even at {2,
  // 5}.
  const friends::Limits limits{2, 5};
  // Each pair is written as {the actor's side, the other side}, so a request from nothing becomes
  // {outgoing, incoming}. A block with a full list is refused, but blocking again leaves the pair
  // unchanged and passes. Unblocking leaves the other side's block in place.
  const Case cases[] = {
      {"request from nothing",
       {K::none, K::none},
       Action::request,
       {},
       {K::outgoing, K::incoming},
       0},
      {"request answering theirs",
       {K::incoming, K::outgoing},
       Action::request,
       {},
       {K::friends, K::friends},
       0},
      {"duplicate request", {K::outgoing, K::incoming}, Action::request, {}, {}, 409},
      {"request to a friend", {K::friends, K::friends}, Action::request, {}, {}, 409},
      {"request while blocking", {K::blocked, K::none}, Action::request, {}, {}, 409},
      {"request to who blocked me", {K::none, K::blocked}, Action::request, {}, {}, 403},
      {"too many waiting", {K::none, K::none}, Action::request, {2, 2}, {}, 429},
      {"list full", {K::none, K::none}, Action::request, {0, 5}, {}, 403},
      {"answering needs no room",
       {K::incoming, K::outgoing},
       Action::request,
       {2, 5},
       {K::friends, K::friends},
       0},
      {"accept", {K::incoming, K::outgoing}, Action::accept, {}, {K::friends, K::friends}, 0},
      {"accept my own request", {K::outgoing, K::incoming}, Action::accept, {}, {}, 404},
      {"accept nothing", {K::none, K::none}, Action::accept, {}, {}, 404},
      {"decline", {K::incoming, K::outgoing}, Action::decline, {}, {K::none, K::none}, 0},
      {"cancel my request", {K::outgoing, K::incoming}, Action::decline, {}, {K::none, K::none}, 0},
      {"decline a friend", {K::friends, K::friends}, Action::decline, {}, {}, 404},
      {"remove a friend", {K::friends, K::friends}, Action::remove, {}, {K::none, K::none}, 0},
      {"remove a stranger", {K::none, K::none}, Action::remove, {}, {}, 404},
      {"block a friend", {K::friends, K::friends}, Action::block, {}, {K::blocked, K::none}, 0},
      {"block a requester",
       {K::incoming, K::outgoing},
       Action::block,
       {},
       {K::blocked, K::none},
       0},
      {"block back", {K::none, K::blocked}, Action::block, {}, {K::blocked, K::blocked}, 0},
      {"block twice", {K::blocked, K::none}, Action::block, {0, 5}, {K::blocked, K::none}, 0},
      {"block with a full list", {K::none, K::none}, Action::block, {0, 5}, {}, 403},
      {"unblock", {K::blocked, K::none}, Action::unblock, {}, {K::none, K::none}, 0},
      {"unblock keeps their block",
       {K::blocked, K::blocked},
       Action::unblock,
       {},
       {K::none, K::blocked},
       0},
      {"unblock nobody", {K::none, K::blocked}, Action::unblock, {}, {}, 404},
  };
  // On failure each row reports its name. The ASSERT on the variant's kind stops the test before
  // std::get could be called on the wrong alternative.
  for (const auto& c : cases) {
    // next returns either the new PairState or a Problem carrying a status. Every row uses the
    // same limits.
    const auto out = friends::next(c.before, c.action, c.counts, limits);
    // A non-zero status means the row expects a refusal, and then its after field is never
    // compared.
    if (c.status) {
      ASSERT_TRUE(std::holds_alternative<friends::Problem>(out)) << c.name;
      EXPECT_EQ(std::get<friends::Problem>(out).status, c.status) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<PairState>(out)) << c.name;
      EXPECT_EQ(std::get<PairState>(out), c.after) << c.name;
    }
  }
}

// clean_username trims surrounding spaces and tabs. Its result tests false for blank input, for 65
// bytes, and for an embedded newline, so the length limit lies at or below 64.
TEST(FriendRules, TypedNamesAreTrimmedAndBounded) {
  EXPECT_EQ(friends::clean_username("  boris \t"), "boris");
  EXPECT_FALSE(friends::clean_username("   "));
  EXPECT_FALSE(friends::clean_username(std::string(65, 'x')));
  EXPECT_FALSE(friends::clean_username("bo\nris"));
}

// Three users are registered for each test, all with empty lists. Each test builds only the
// relations it checks.
class FriendsTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    a = register_user("anna");
    b = register_user("boris");
    c = register_user("clara");
  }
  // EXPECT is used instead of ASSERT because the helper returns a value. A failed connect or
  // identify is recorded while the test goes on with the socket.
  std::unique_ptr<WsClient> online(const Account& who) {
    auto ws = std::make_unique<WsClient>(port);
    EXPECT_TRUE(ws->connected());
    EXPECT_TRUE(ws->identify(who.access).has_value());
    return ws;
  }
  // The username is sent exactly as given. Any trimming or case folding is left to the service.
  Reply request(const Account& from, const std::string& username) {
    return call_json(port, "POST", "/api/v1/friends/requests", object{{"username", username}},
                     from.access);
  }
  // The path is appended to /api/v1/friends, so callers pass it with its leading slash, or only
  // "/" plus an id. The body is always an empty object.
  Reply act(const Account& who, const std::string& method, const std::string& path) {
    return call_json(port, method, "/api/v1/friends" + path, object{}, who.access);
  }
  // user id -> type in the user's list.
  std::map<std::string, std::string> list(const Account& who) {
    std::map<std::string, std::string> out;
    auto r = get(port, "/api/v1/friends", who.access);
    EXPECT_EQ(r.status, 200) << r.body;
    const auto body = r.json();
    // If a user appeared twice, the last type would win. Callers compare whole maps, so any extra
    // entry fails them.
    for (const auto& v : body.as_array())
      out[std::string(v.at("user_id").as_string())] = std::string(v.at("type").as_string());
    return out;
  }
  // The next FRIEND_UPDATE about the user with this type; the echoes of one's own actions and
  // updates about others are skipped.
  static std::optional<object> update_about(WsClient& ws, const std::string& user_id,
                                            std::string_view type) {
    // Frames are consumed in order until one matches both user and type. Skipped frames are lost
    // to later waits. The empty result is returned as soon as until yields nothing.
    for (;;) {
      auto f = ws.until("FRIEND_UPDATE");
      if (!f) return f;
      const auto& d = (*f)["d"];
      if (d.at("user_id").as_string() == user_id && d.at("type").as_string() == type) return f;
    }
  }
  Account a, b, c;
};

// One pair goes through request, accept and remove with both sockets open. The HTTP reply gives
// the actor's new type, and the gateway tells the other side.
TEST_F(FriendsTest, RequestAcceptAndRemoveReachBothSidesLive) {
  auto wa = online(a), wb = online(b);
  // The 201 for a padded, differently cased name shows the service trims the name and matches it
  // regardless of case.
  auto sent = request(a, "  BORIS ");  // as typed: spaces and another case
  ASSERT_EQ(sent.status, 201) << sent.body;
  EXPECT_EQ(sent.str("type"), "outgoing");
  auto incoming = update_about(*wb, a.id, "incoming");
  ASSERT_TRUE(incoming);
  EXPECT_EQ((*incoming)["d"].at("type").as_string(), "incoming");
  EXPECT_EQ((*incoming)["d"].at("user").at("username").as_string(), "anna");
  // A request carries no presence; friendship does.
  EXPECT_FALSE((*incoming)["d"].as_object().contains("status"));

  auto accepted = act(b, "POST", "/requests/" + a.id + "/accept");
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(accepted.str("type"), "friend");
  // The status here is a's presence: wa is open, and a friendship carries presence.
  EXPECT_EQ(accepted.str("status"), "online");
  auto now_friends = update_about(*wa, b.id, "friend");
  ASSERT_TRUE(now_friends);
  EXPECT_EQ((*now_friends)["d"].at("status").as_string(), "online");
  EXPECT_EQ(list(a), (std::map<std::string, std::string>{{b.id, "friend"}}));
  EXPECT_EQ(list(b), (std::map<std::string, std::string>{{a.id, "friend"}}));

  // Removing a friend answers 200 with no body checked. The other side learns of it through a
  // FRIEND_UPDATE of type none.
  ASSERT_EQ(act(a, "DELETE", "/" + b.id).status, 200);
  ASSERT_TRUE(update_about(*wb, a.id, "none"));
  EXPECT_TRUE(list(a).empty());
  EXPECT_TRUE(list(b).empty());
}

TEST_F(FriendsTest, CrossedRequestsMakeFriendsAndDeclineEndsARequest) {
  // b's request answers a's pending one. It returns 200 with type friend instead of 201, as the
  // table's "request answering theirs" row says.
  ASSERT_EQ(request(a, "boris").status, 201);
  auto crossed = request(b, "anna");
  ASSERT_EQ(crossed.status, 200) << crossed.body;
  EXPECT_EQ(crossed.str("type"), "friend");

  ASSERT_EQ(request(a, "clara").status, 201);
  // The receiver declines by the requester's id. Both sides then lose the request, while a's
  // friendship with b stays.
  ASSERT_EQ(act(c, "POST", "/requests/" + a.id + "/decline").status, 200);
  EXPECT_EQ(list(a), (std::map<std::string, std::string>{{b.id, "friend"}}));
  EXPECT_TRUE(list(c).empty());
}

// Every reply is made while the array is built, in declaration order, before any check runs. The
// lists at the end show that a's single request to b survived them all.
TEST_F(FriendsTest, BadRequestsAreRefusedAndChangeNothing) {
  ASSERT_EQ(request(a, "boris").status, 201);
  struct Case {
    const char* name;
    Reply reply;
    int status;
  };
  // Self is refused both by name and by id. A non-string username gets 400, like a missing one.
  const Case cases[] = {
      {"self", request(a, "anna"), 400},
      {"self by id",
       call_json(port, "POST", "/api/v1/friends/requests", object{{"user_id", a.id}}, a.access),
       400},
      {"unknown name", request(a, "nobody"), 404},
      {"blank name", request(a, "   "), 400},
      {"no name at all", call_json(port, "POST", "/api/v1/friends/requests", object{}, a.access),
       400},
      {"name of the wrong kind",
       call_json(port, "POST", "/api/v1/friends/requests", object{{"username", 5}}, a.access), 400},
      {"duplicate", request(a, "boris"), 409},
      {"accept own request", act(a, "POST", "/requests/" + b.id + "/accept"), 404},
      {"accept a stranger", act(a, "POST", "/requests/" + c.id + "/accept"), 404},
      {"unknown user id", act(a, "PUT", "/blocks/nosuchuser"), 404},
      {"remove a non-friend", act(a, "DELETE", "/" + c.id), 404},
      {"unblock a stranger", act(a, "DELETE", "/blocks/" + c.id), 404},
      {"without a session",
       call_json(port, "POST", "/api/v1/friends/requests", object{{"username", "clara"}}), 401},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.reply.status, k.status) << k.name << ": " << k.reply.body;
    // Every refusal must carry a non-empty detail, except the 401, whose body is not checked.
    if (k.status != 401) {
      EXPECT_FALSE(k.reply.str("detail").empty()) << k.name;
    }
  }
  EXPECT_EQ(list(a), (std::map<std::string, std::string>{{b.id, "outgoing"}}));
  EXPECT_EQ(list(b), (std::map<std::string, std::string>{{a.id, "incoming"}}));
  EXPECT_TRUE(list(c).empty());
}

TEST_F(FriendsTest, ABlockedUserCannotRequestMessageOrCall) {
  // Before the block, b opens a conversation with a and sends a request. This gives the block a
  // conversation and a pending request to close.
  auto dm = call_json(port, "POST", "/api/v1/dms", object{{"user_id", a.id}}, b.access);
  ASSERT_EQ(dm.status, 201) << dm.body;
  const auto direct = dm.str("id");
  ASSERT_EQ(request(b, "anna").status, 201);
  auto wb = online(b);

  // a blocks b. The reply gives a's side of the pair, which is blocked.
  auto blocked = act(a, "PUT", "/blocks/" + b.id);
  ASSERT_EQ(blocked.status, 200) << blocked.body;
  EXPECT_EQ(blocked.str("type"), "blocked");
  // Boris learns his request is gone, not that he was blocked.
  ASSERT_TRUE(update_about(*wb, a.id, "none"));
  EXPECT_EQ(list(a), (std::map<std::string, std::string>{{b.id, "blocked"}}));
  EXPECT_TRUE(list(b).empty());

  EXPECT_EQ(request(b, "anna").status, 403);
  // a's own request gives 409, matching the table row "request while blocking".
  EXPECT_EQ(request(a, "boris").status, 409);  // the blocker unblocks first
  // No new conversation either way, no group with the blocker.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/dms", object{{"user_id", a.id}}, b.access).status,
            403);
  EXPECT_EQ(call_json(port, "POST", "/api/v1/dms", object{{"user_id", b.id}}, a.access).status,
            403);
  EXPECT_EQ(call_json(port, "POST", "/api/v1/dms/groups",
                      object{{"user_ids", boost::json::array{a.id, c.id}}}, b.access)
                .status,
            403);
  // No mail into the existing conversation.
  const auto mail = [&](const Account& from, const Account& to) {
    // The device name and 40-byte blob are filler. The same body is sent before and after
    // unblocking, so only the block changes the answer.
    return call_json(port, "POST", "/api/v1/mailbox",
                     object{{"channel_id", direct},
                            {"items", boost::json::array{object{{"to_user", to.id},
                                                                {"to_dev", "d1"},
                                                                {"blob", std::string(40, 'A')}}}}},
                     from.access);
  };
  EXPECT_EQ(mail(b, a).status, 403);
  EXPECT_EQ(mail(a, b).status, 403);
  // No call and no message room.
  for (const std::string& room : {"call:" + direct, direct}) {
    wb->dispatch("RTC_JOIN", object{{"channel_id", room}});
    auto denied = wb->until("RTC_JOIN_DENIED");
    ASSERT_TRUE(denied) << room;
    EXPECT_EQ((*denied)["d"].at("reason").as_string(), "blocked");
  }

  // Unblocking opens the way again (mail now fails only for the unknown device).
  ASSERT_EQ(act(a, "DELETE", "/blocks/" + b.id).status, 200);
  EXPECT_EQ(mail(b, a).status, 404);
  // b's request goes through again with 201, since the block had removed the old one from both
  // lists.
  EXPECT_EQ(request(b, "anna").status, 201);
  wb->dispatch("RTC_JOIN", object{{"channel_id", "call:" + direct}});
  // RTC_PEERS is the answer to a successful join, so the call room is open to b again.
  EXPECT_TRUE(wb->until("RTC_PEERS"));
}

// Both join their conversation's call room. When b blocks a, a receives RTC_PEER_LEFT naming b, so
// the block ends a call in progress.
TEST_F(FriendsTest, ABlockPutsBothOutOfTheirCall) {
  auto dm = call_json(port, "POST", "/api/v1/dms", object{{"user_id", b.id}}, a.access);
  const auto room = "call:" + dm.str("id");
  auto wa = online(a), wb = online(b);
  wa->dispatch("RTC_JOIN", object{{"channel_id", room}});
  ASSERT_TRUE(wa->until("RTC_PEERS"));
  wb->dispatch("RTC_JOIN", object{{"channel_id", room}});
  ASSERT_TRUE(wb->until("RTC_PEERS"));
  ASSERT_EQ(act(b, "PUT", "/blocks/" + a.id).status, 200);
  auto left = wa->until("RTC_PEER_LEFT");
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["d"].at("user_id").as_string(), b.id);
}

TEST_F(FriendsTest, FriendsHearEachOthersPresenceWithoutSharingAnything) {
  auto wa = online(a);
  {
    // Friends made while both are online.
    auto wb = online(b);
    // The inner scope destroys wb at its end, so b's only socket closes and a should see b go
    // offline.
    ASSERT_EQ(request(a, "boris").status, 201);
    ASSERT_EQ(act(b, "POST", "/requests/" + a.id + "/accept").status, 200);
    ASSERT_TRUE(update_about(*wa, b.id, "friend"));
  }
  // Uses the same read-and-skip loop as update_about, for PRESENCE_UPDATE. It returns false only
  // when until yields nothing.
  const auto presence_of = [&](const std::string& user, const std::string& status) {
    for (;;) {
      auto p = wa->until("PRESENCE_UPDATE");
      if (!p) return false;
      if ((*p)["d"].at("user_id").as_string() == user &&
          (*p)["d"].at("status").as_string() == status)
        return true;
    }
  };
  EXPECT_TRUE(presence_of(b.id, "offline"));
  // And when the friend comes back, from the friendship stored.
  auto again = online(b);
  EXPECT_TRUE(presence_of(b.id, "online"));
  // The list gives the friend's current status, which is online again after b reconnects.
  auto listed = get(port, "/api/v1/friends", a.access).json().as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("status").as_string(), "online");
}

TEST_F(FriendsTest, AChosenStatusReachesFriendsAndTheirLists) {
  ASSERT_EQ(request(a, "boris").status, 201);
  ASSERT_EQ(act(b, "POST", "/requests/" + a.id + "/accept").status, 200);
  auto wa = online(a), wb = online(b);
  // Takes a JSON value instead of a string so that a number can be sent as the status.
  const auto set = [&](const Account& who, const value& status) {
    return call_json(port, "PUT", "/api/v1/users/me/status", object{{"status", status}},
                     who.access);
  };
  const auto heard = [&](const std::string& status) {
    for (;;) {
      auto p = wa->until("PRESENCE_UPDATE");
      if (!p) return false;
      if ((*p)["d"].at("user_id").as_string() == b.id &&
          (*p)["d"].at("status").as_string() == status)
        return true;
    }
  };
  ASSERT_EQ(set(b, "dnd").status, 200);
  EXPECT_TRUE(heard("dnd"));
  EXPECT_EQ(get(port, "/api/v1/friends", a.access).json().as_array()[0].at("status"), "dnd");
  // b's dnd must still hold after the two refusals; the later "offline" wait is what ends it.
  EXPECT_EQ(set(b, "offline").status, 400);  // invisible is not a status one can announce
  EXPECT_EQ(set(b, 3).status, 400);
  // c has no gateway socket, so its status change is refused with 409.
  EXPECT_EQ(set(c, "idle").status, 409);  // no gateway session to hold it
  // The status ends with the last session.
  wb.reset();
  ASSERT_TRUE(heard("offline"));
  auto again = online(b);
  EXPECT_EQ(get(port, "/api/v1/friends", a.access).json().as_array()[0].at("status"), "online");
}

TEST_F(FriendsTest, ADeletedAccountLeavesNoRelationshipsBehind) {
  ASSERT_EQ(request(a, "boris").status, 201);
  // a leaves behind one outgoing request to b and one block of c.
  ASSERT_EQ(act(a, "PUT", "/blocks/" + c.id).status, 200);
  auto del = call_json(port, "POST", "/api/v1/users/me/delete",
                       object{{"confirm", "УДАЛИТЬ"}, {"password", "password1"}}, a.access);
  // The password is the one register_user gives every account. The login in the gateway tests uses
  // the same one.
  ASSERT_EQ(del.status, 204) << del.body;
  EXPECT_TRUE(list(b).empty());
  // c, whom a had blocked, can still send b a new request afterwards.
  EXPECT_EQ(request(c, "boris").status, 201);
}

}  // namespace
}  // namespace tide::svc::test
