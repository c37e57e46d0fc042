// LAN rooms: the address and key rules as tables, then the routes (allocation, rights, leave and
// delete) and the LAN_UPDATE events the room's members and the channel's voice hear.
#include "lan/rules.h"
#include "support.h"
#include "tide/base64.h"

namespace tide::svc::test {
namespace {

// A distinct, well-formed 32-byte key per seed.
std::string key_of(char seed) {
  // The 32 copies of the seed byte encode to 44 characters ending in a single '='. Different seeds
  // give different keys, and the 409 cases below depend on that.
  return base64::encode(std::string(32, seed));
}

// Each slot selects its own /24 and its own UDP listen port. For example, slot 256 moves to the
// second octet (64 + 256/256 = 65) with third octet 256 % 256 = 0, and its port is 40000 + 256 =
// 40256.
TEST(LanRules, SlotsMapToApartSubnetsAndPorts) {
  struct Case {
    int slot;
    const char* subnet;
    const char* fifth;
    int port;
  };
  // The last row, traced: 10.127.255 is (127 - 64) * 256 + 255 = 16383, and 40000 + 16383 = 56383.
  // The rows therefore pin kSlots to 16384.
  const Case cases[] = {
      {0, "10.64.0.0/24", "10.64.0.5", 40000},
      {255, "10.64.255.0/24", "10.64.255.5", 40255},
      {256, "10.65.0.0/24", "10.65.0.5", 40256},
      {lan::kSlots - 1, "10.127.255.0/24", "10.127.255.5", 56383},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lan::subnet_of(c.slot), c.subnet);
    EXPECT_EQ(lan::address_of(c.slot, 5), c.fifth);
    EXPECT_EQ(lan::listen_port_of(c.slot), c.port);
  }
}

// lowest_free is asked for the smallest number in 1..4 that is not in `taken`. The order of
// `taken` and any repeats in it do not matter, and the result is nullopt when 1..4 are all used.
TEST(LanRules, LowestFreeNumberFillsGapsFirst) {
  struct Case {
    std::vector<int> taken;
    std::optional<int> want;
  };
  // {0, 7} lies wholly outside 1..4, so nothing in range is taken and the answer is 1. {1, 1, 2}
  // counts 1 once, so the answer is 3.
  const Case cases[] = {
      {{}, 1},
      {{1, 2, 3}, 4},
      {{3, 1}, 2},
      {{2, 3}, 1},
      {{1, 1, 2}, 3},
      {{0, 7}, 1},
      {{1, 2, 3, 4}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lan::lowest_free(c.taken, 1, 4), c.want);
}

// A key is accepted only as exactly 32 bytes written as 44 standard base64 characters with one '='
// pad. Every other spelling of the same bytes is refused.
TEST(LanRules, PublicKeysAreThirtyTwoBytesInOneSpelling) {
  EXPECT_TRUE(lan::valid_public_key(key_of('a')));
  const std::string good = key_of('a');
  struct Case {
    std::string key;
    const char* why;
  };
  // "unused bits set" changes character 42 to 'B' (value 1). Its two low bits are the ones left
  // over after 256 bits, so the value decodes to the same length but is not the one canonical
  // form. The 31-byte row fails on length even with extra padding.
  const Case bad[] = {
      {good.substr(0, 43), "43 characters"},
      {good.substr(0, 43) + "A", "no padding"},
      {base64::encode(std::string(31, 'a')) + "=", "31 bytes"},
      {good.substr(0, 42) + "B=", "unused bits set"},
      {good.substr(0, 20) + "\n" + good.substr(21), "line feed"},
      {good.substr(0, 20) + "-" + good.substr(21), "URL alphabet"},
      {"", "empty"},
  };
  for (const auto& c : bad) EXPECT_FALSE(lan::valid_public_key(c.key)) << c.why;
}

// clean_endpoint trims surrounding spaces and returns the host:port it accepts. A blank value
// becomes an empty string, and anything else it cannot accept becomes nullopt.
TEST(LanRules, EndpointsAreHostAndPortOnly) {
  // The cases cover the refusals. A port must be present and lie in 1..65535. An IPv6 host needs
  // brackets. A host may not contain spaces. Any line break refuses the whole value, even when a
  // valid host:port comes before it.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", ""},
      {"   ", ""},
      {" 203.0.113.7:51820 ", "203.0.113.7:51820"},
      {"game.example.net:40000", "game.example.net:40000"},
      {"[2001:db8::1]:51820", "[2001:db8::1]:51820"},
      {"203.0.113.7", std::nullopt},
      {"203.0.113.7:0", std::nullopt},
      {"203.0.113.7:65536", std::nullopt},
      {"2001:db8::1:51820", std::nullopt},
      {"[2001:db8::1:51820", std::nullopt},
      {"host name:51820", std::nullopt},
      {"1.2.3.4:51820\nPostUp = calc", std::nullopt},
      {"1.2.3.4:5\r\nAllowedIPs = 0.0.0.0/0", std::nullopt},
  };
  for (const auto& [typed, want] : cases) EXPECT_EQ(lan::clean_endpoint(typed), want) << typed;
  // The two checks fix the host limit at 253 characters: 253 'a' plus ":1" passes, and 254 does
  // not.
  EXPECT_FALSE(lan::clean_endpoint(std::string(254, 'a') + ":1"));
  EXPECT_TRUE(lan::clean_endpoint(std::string(253, 'a') + ":1"));
}

// The fixture room has u1 on 1 and u3 on 3, so the gap at 2 is the lowest free number.
TEST(LanRules, PlacingKeepsOwnAddressRefusesTakenKeysAndFullRooms) {
  LanRoom room;
  room.members = {{"u1", 1, key_of('1'), "", 0}, {"u3", 3, key_of('3'), "", 0}};
  EXPECT_EQ(std::get<int>(lan::place(room, "u2", key_of('2'))), 2);
  // u3 joining again with a new key keeps number 3. A returning member is matched by user id, not
  // by key.
  EXPECT_EQ(std::get<int>(lan::place(room, "u3", key_of('9'))), 3);
  // u2 tries to take u1's key, which another member holds, so the call is refused with 409.
  EXPECT_EQ(std::get<lan::Problem>(lan::place(room, "u2", key_of('1'))).status, 409);
  // A member may keep its own key when it joins again.
  EXPECT_EQ(std::get<int>(lan::place(room, "u1", key_of('1'))), 1);
  // The room is filled to kMaxMembers, giving member i the number i + 1 and a key seeded by i.
  room.members.clear();
  for (int i = 0; i < static_cast<int>(lan::kMaxMembers); ++i)
    room.members.push_back({"m" + std::to_string(i), i + 1, key_of(static_cast<char>(i)), "", 0});
  // A newcomer gets 409 once the room is full.
  EXPECT_EQ(std::get<lan::Problem>(lan::place(room, "new", key_of('x'))).status, 409);
  // m4 is already in the room (number 4 + 1 = 5), so it can still re-join with a new key even
  // though the room is full.
  EXPECT_EQ(std::get<int>(lan::place(room, "m4", key_of('x'))), 5);
}

// This fixture holds an owner, two members (b and c) of one guild, and an outsider who never joins
// it. `voice` is that guild's voice channel, which the LAN routes below are attached to.
class LanTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    owner = register_user("anna");
    b = register_user("boris");
    c = register_user("clara");
    outsider = register_user("oleg");
    guild = create_guild(owner);
    join(guild, owner, b);
    join(guild, owner, c);
    voice = channel_of(guild, owner, "voice");
    // All the tests use this channel, so a missing channel stops SetUp here.
    ASSERT_FALSE(voice.empty());
  }
  Reply create(const Account& who, const std::string& channel, const std::string& name = "Сеть") {
    return call_json(port, "POST", "/api/v1/voice/" + channel + "/lan", object{{"name", name}},
                     who.access);
  }
  // When `endpoint` is left out it is sent as JSON null rather than omitted, so the room then
  // shows the member with a null endpoint.
  Reply join_room(const Account& who, const std::string& room, const std::string& key,
                  const value& endpoint = nullptr) {
    return call_json(port, "POST", "/api/v1/lan/" + room + "/join",
                     object{{"public_key", key}, {"endpoint", endpoint}}, who.access);
  }
  Reply leave(const Account& who, const std::string& room) {
    return call_json(port, "DELETE", "/api/v1/lan/" + room + "/leave", object{}, who.access);
  }
  // DELETE is sent with no body through `call` and an explicit Bearer header, unlike the JSON
  // helpers above.
  Reply remove(const Account& who, const std::string& room) {
    return call(port, "DELETE", "/api/v1/lan/" + room, std::nullopt,
                {{"Authorization", "Bearer " + who.access}});
  }
  static std::string room_id(const Reply& r) {
    return std::string(r.json().at("room").at("id").as_string());
  }
  // user id -> ip of the members in a room object.
  static std::map<std::string, std::string> ips(const value& room) {
    std::map<std::string, std::string> out;
    for (const auto& m : room.at("members").as_array())
      out[std::string(m.at("user_id").as_string())] = std::string(m.at("ip").as_string());
    return out;
  }
  // The socket is identified before it is returned, so the LAN_UPDATE waits below only start after
  // the account is online.
  std::unique_ptr<WsClient> online(const Account& who) {
    auto ws = std::make_unique<WsClient>(port);
    EXPECT_TRUE(ws->connected());
    EXPECT_TRUE(ws->identify(who.access).has_value());
    return ws;
  }

  Account owner, b, c, outsider;
  std::string guild, voice;
};

TEST_F(LanTest, MembersGetDistinctAddressesInTheRoomSubnetReusedOnlyAfterLeaving) {
  // Before any room exists, the channel's GET answers with `room` set to null rather than an
  // error.
  EXPECT_EQ(get(port, "/api/v1/voice/" + voice + "/lan", owner.access).json().at("room"), nullptr);
  const auto made = create(owner, voice);
  ASSERT_EQ(made.status, 201) << made.body;
  const auto room = room_id(made);
  const auto shape = made.json().at("room");
  EXPECT_EQ(shape.at("name"), "Сеть");
  EXPECT_EQ(shape.at("subnet"), "10.64.0.0/24");
  EXPECT_EQ(shape.at("listen_port"), 40000);
  EXPECT_EQ(shape.at("creator_id"), value(owner.id));
  // Creating again answers the same room.
  const auto again = create(b, voice, "другая");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(room_id(again), room);

  const auto ja = join_room(owner, room, key_of('a'), "203.0.113.7:40000");
  ASSERT_EQ(ja.status, 200) << ja.body;
  // Addresses are handed out as the lowest free host number in join order: owner .1, b .2, c .3.
  EXPECT_EQ(ja.str("ip"), "10.64.0.1");
  EXPECT_EQ(join_room(b, room, key_of('b')).str("ip"), "10.64.0.2");
  const auto jc = join_room(c, room, key_of('c'));
  EXPECT_EQ(jc.str("ip"), "10.64.0.3");
  const auto all = jc.json().at("room");
  ASSERT_EQ(all.at("members").as_array().size(), 3u);
  for (const auto& m : all.at("members").as_array()) {
    if (m.at("user_id") == value(owner.id)) {
      EXPECT_EQ(m.at("endpoint"), "203.0.113.7:40000");
      EXPECT_EQ(m.at("public_key"), value(key_of('a')));
      EXPECT_EQ(m.at("name"), "anna");
    } else {
      // b and c joined without an endpoint, so theirs is null.
      EXPECT_EQ(m.at("endpoint"), nullptr);
    }
  }

  // Joining again renews the key and endpoint and keeps the address.
  const auto renew = join_room(b, room, key_of('B'), "[2001:db8::2]:40000");
  // The renewed join returns the same .2, and the room still has three members, so no second entry
  // was made for b.
  EXPECT_EQ(renew.str("ip"), "10.64.0.2");
  EXPECT_EQ(ips(renew.json().at("room")).size(), 3u);

  // A key another member holds is refused; so is a malformed key or endpoint, changing nothing.
  EXPECT_EQ(join_room(b, room, key_of('a')).status, 409);
  EXPECT_EQ(join_room(b, room, key_of('a').substr(0, 43)).status, 400);
  EXPECT_EQ(join_room(b, room, key_of('b'), "1.2.3.4:5\nPostUp = x").status, 400);

  // Leaving frees the address for the next one; the others keep theirs.
  const auto left = leave(b, room);
  ASSERT_EQ(left.status, 200) << left.body;
  const auto after = ips(left.json().at("room"));
  // b is gone from the room list, and c keeps .3 rather than being moved down.
  EXPECT_EQ(after.count(b.id), 0u);
  EXPECT_EQ(after.at(c.id), "10.64.0.3");
  // The second leave still answers 200, because leaving a room one is not in is not an error.
  EXPECT_EQ(leave(b, room).status, 200);  // leaving twice changes nothing
  const auto d = register_user("dima");
  join(guild, owner, d);
  // d, new to the room, is given the freed .2 before the next unused .4.
  EXPECT_EQ(join_room(d, room, key_of('d')).str("ip"), "10.64.0.2");

  // Another channel's room gets the next subnet and port.
  auto ch = call_json(port, "POST", "/api/v1/guilds/" + guild + "/channels",
                      object{{"name", "Вторая"}, {"type", "voice"}}, owner.access);
  ASSERT_EQ(ch.status, 201) << ch.body;
  const auto second = create(owner, ch.str("id")).json().at("room");
  EXPECT_EQ(second.at("subnet"), "10.64.1.0/24");
  EXPECT_EQ(second.at("listen_port"), 40001);
}

// Rights are checked in this order: signed in (401), then in the guild (403), then able to see the
// channel. A hidden channel gives 404, as if it did not exist.
TEST_F(LanTest, OnlyMembersOfTheServerWhoMaySeeTheChannelTakePart) {
  const auto room = room_id(create(owner, voice));
  // Not in the server.
  EXPECT_EQ(get(port, "/api/v1/voice/" + voice + "/lan", outsider.access).status, 403);
  EXPECT_EQ(create(outsider, voice).status, 403);
  EXPECT_EQ(join_room(outsider, room, key_of('o')).status, 403);
  // With no token the request is refused with 401 before anything about the channel is looked at.
  EXPECT_EQ(get(port, "/api/v1/voice/" + voice + "/lan").status, 401);
  // A text channel has no LAN room; unknown rooms and channels are not found.
  EXPECT_EQ(create(owner, channel_of(guild, owner, "text")).status, 400);
  EXPECT_EQ(join_room(b, "nosuchroom", key_of('b')).status, 404);
  EXPECT_EQ(create(owner, "nosuchchannel").status, 404);

  // A private voice channel is invisible to members without an overwrite.
  auto priv =
      call_json(port, "POST", "/api/v1/guilds/" + guild + "/channels",
                object{{"name", "штаб"}, {"type", "voice"}, {"private", true}}, owner.access);
  ASSERT_EQ(priv.status, 201) << priv.body;
  const auto hidden = room_id(create(owner, priv.str("id")));
  // To b the private channel and its room look absent (404), not forbidden, so their existence is
  // not revealed.
  EXPECT_EQ(get(port, "/api/v1/voice/" + priv.str("id") + "/lan", b.access).status, 404);
  EXPECT_EQ(join_room(b, hidden, key_of('b')).status, 404);

  // Only the creator, or who manages the channel, removes a room.
  ASSERT_EQ(join_room(b, room, key_of('b')).status, 200);
  // Being a room member does not give the right to delete it. b joined and is still refused with
  // 403.
  EXPECT_EQ(remove(b, room).status, 403);
  EXPECT_EQ(remove(outsider, room).status, 403);
  EXPECT_EQ(remove(owner, room).status, 204);
  EXPECT_EQ(get(port, "/api/v1/voice/" + voice + "/lan", b.access).json().at("room"), nullptr);
  // A deleted room is gone, so a second delete finds nothing and answers 404.
  EXPECT_EQ(remove(owner, room).status, 404);
  // A member's own room is the member's to remove; the owner manages every channel.
  const auto mine = room_id(create(b, voice));
  // c is a guild member but neither the creator nor a channel manager, so c is refused with 403.
  EXPECT_EQ(remove(c, mine).status, 403);
  EXPECT_EQ(remove(b, mine).status, 204);
  const auto theirs = room_id(create(b, voice));
  EXPECT_EQ(remove(owner, theirs).status, 204);
}

// LAN_UPDATE goes to two groups: the room's members, and anyone in the voice channel even if not
// yet in the room. Every wait below reads one event per socket, so each socket is drained after
// every step to keep the later checks lined up with their own change.
TEST_F(LanTest, UpdatesReachMembersAndTheVoiceChannelUntilTheyLeave) {
  auto wa = online(owner);
  auto wb = online(b);
  auto wc = online(c);
  // Boris sits in the voice channel: he hears the room appear before he is in it.
  wb->dispatch("VOICE_STATE_UPDATE", object{{"channel_id", voice}});
  // This waits for the voice state echo so that b is seen in the channel before the room is
  // created.
  ASSERT_TRUE(wb->until("VOICE_STATE"));
  const auto room = room_id(create(owner, voice));
  // b is not a room member yet, and still gets the creation event because of being in the voice
  // channel.
  auto made = wb->until("LAN_UPDATE");
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)["d"].at("channel_id"), value(voice));
  EXPECT_EQ((*made)["d"].at("room").at("id"), value(room));

  ASSERT_EQ(join_room(owner, room, key_of('a')).status, 200);
  // The owner's join reaches the owner and b, but not c, who is neither a member nor in voice.
  for (auto* ws : {wa.get(), wb.get()}) ASSERT_TRUE(ws->until("LAN_UPDATE"));
  ASSERT_EQ(join_room(c, room, key_of('c')).status, 200);
  for (auto* ws : {wa.get(), wb.get(), wc.get()}) {
    auto ev = ws->until("LAN_UPDATE");
    ASSERT_TRUE(ev);
    // Only the owner (.1) is in the room when c joins, because b never joined. c therefore gets
    // .2.
    EXPECT_EQ(ips((*ev)["d"].at("room")).at(c.id), "10.64.0.2");
  }

  // Clara leaves: she, the members and the voice channel hear the room without her.
  ASSERT_EQ(leave(c, room).status, 200);
  // c also hears the leave, even though c is no longer a member after it.
  for (auto* ws : {wa.get(), wb.get(), wc.get()}) {
    auto ev = ws->until("LAN_UPDATE");
    ASSERT_TRUE(ev);
    EXPECT_EQ(ips((*ev)["d"].at("room")).count(c.id), 0u);
  }

  // Removing the room: null to everyone who had it.
  ASSERT_EQ(join_room(c, room, key_of('c')).status, 200);
  // c rejoins here so that all three sockets are expecting an update when the room is deleted.
  for (auto* ws : {wa.get(), wb.get(), wc.get()}) ASSERT_TRUE(ws->until("LAN_UPDATE"));
  ASSERT_EQ(remove(owner, room).status, 204);
  for (auto* ws : {wa.get(), wb.get(), wc.get()}) {
    auto ev = ws->until("LAN_UPDATE");
    ASSERT_TRUE(ev);
    // Deletion is reported as `room` set to null, with channel_id naming the channel it came from.
    EXPECT_EQ((*ev)["d"].at("room"), nullptr);
    EXPECT_EQ((*ev)["d"].at("channel_id"), value(voice));
  }
}

// This test shows two ways a room changes without a LAN call: the owner removes b from the guild,
// and the channel is deleted.
TEST_F(LanTest, AMemberPutOutOfTheServerLeavesItsRoomsAndADeletedChannelTakesItsRoom) {
  auto wa = online(owner);
  const auto room = room_id(create(owner, voice));
  ASSERT_EQ(join_room(owner, room, key_of('a')).status, 200);
  ASSERT_EQ(join_room(b, room, key_of('b')).status, 200);
  // One wait for each of the two joins clears them, so the next event read is the one caused by
  // the kick.
  ASSERT_TRUE(wa->until("LAN_UPDATE"));
  ASSERT_TRUE(wa->until("LAN_UPDATE"));

  // Removing b from the guild also removes b from every room b was in, and the owner is told.
  auto kick = call_json(port, "DELETE", "/api/v1/guilds/" + guild + "/members/" + b.id, object{},
                        owner.access);
  ASSERT_EQ(kick.status, 204) << kick.body;
  auto ev = wa->until("LAN_UPDATE");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ips((*ev)["d"].at("room")).count(b.id), 0u);
  // Back in the server, a fresh join is needed.
  join(guild, owner, b);
  // Joining the guild again does not restore the room place. b has to call join again.
  EXPECT_EQ(
      ips(get(port, "/api/v1/voice/" + voice + "/lan", b.access).json().at("room")).count(b.id),
      0u);

  // Deleting the channel deletes its room. The owner gets a null room, and a later join on the old
  // id finds nothing (404).
  ASSERT_EQ(call(port, "DELETE", "/api/v1/channels/" + voice, std::nullopt,
                 {{"Authorization", "Bearer " + owner.access}})
                .status,
            204);
  auto gone = wa->until("LAN_UPDATE");
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["d"].at("room"), nullptr);
  EXPECT_EQ(join_room(owner, room, key_of('a')).status, 404);
}

}  // namespace
}  // namespace tide::svc::test
