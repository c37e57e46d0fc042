// The gateway over a real WebSocket: life of a connection, signalling rooms and their rules, and
// input that must neither crash the service nor change what it stores.
#include <thread>

#include "gateway/admission.h"
#include "gateway/dispatch_table.h"
#include "support.h"

namespace tide::svc::test {
namespace {

// a owns a guild that b and c join. The stranger never joins. voice and text are the guild's two
// channels, looked up by kind.
class GatewayTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    a = register_user("anna");
    b = register_user("boris");
    c = register_user("clara");
    stranger = register_user("stranger");
    guild = create_guild(a);
    join(guild, a, b);
    join(guild, a, c);
    voice = channel_of(guild, a, "voice");
    text = channel_of(guild, a, "text");
  }
  std::unique_ptr<WsClient> online(const Account& who) {
    auto ws = std::make_unique<WsClient>(port);
    EXPECT_TRUE(ws->connected());
    EXPECT_TRUE(ws->identify(who.access).has_value());
    return ws;
  }
  // Turns an RTC_PEERS frame into sorted ids, each followed by a comma. An empty room gives "",
  // and peers {y, x} give "x,y,", whatever the order of arrival.
  static std::string peers_of(const object& f) {
    std::vector<std::string> ids;
    for (const auto& p : f.at("d").at("peers").as_array()) ids.emplace_back(p.as_string());
    std::sort(ids.begin(), ids.end());
    std::string out;
    for (const auto& i : ids) out += i + ",";
    return out;
  }
  Account a, b, c, stranger;
  std::string guild, voice, text;
};

TEST_F(GatewayTest, HelloIdentifyReadyAndHeartbeat) {
  WsClient ws(port);
  ASSERT_TRUE(ws.connected());
  // The first frame on a new socket is the hello, op 10, which carries the heartbeat interval in
  // milliseconds.
  auto hello = ws.next();
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["op"], 10);
  EXPECT_EQ((*hello)["d"].at("heartbeat_interval"), 30000);
  // Heartbeats are answered with the server's clock, even before identify.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  ws.send(object{{"op", 1}});
  auto ack = ws.next();
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["op"], 11);
  EXPECT_GE((*ack)["d"].at("server_ms").as_int64(), before - 5000);

  // Identify is op 2 with the access token. Its answer is the READY dispatch, which until finds by
  // event name.
  ws.send(object{{"op", 2}, {"d", object{{"token", a.access}}}});
  auto ready = ws.until("READY");
  ASSERT_TRUE(ready);
  const auto& d = (*ready)["d"].as_object();
  EXPECT_EQ(d.at("user").at("id").as_string(), a.id);
  ASSERT_EQ(d.at("guilds").as_array().size(), 1u);
  // a's only guild has the fixture's two channels, voice and text. guild_permissions is keyed by
  // guild id.
  EXPECT_EQ(d.at("guilds").as_array()[0].at("channels").as_array().size(), 2u);
  EXPECT_EQ(d.at("guild_permissions").at(guild).as_int64(), 2097151);
  EXPECT_TRUE(d.at("voice_states").is_array());

  // Unknown opcodes and a second identify are reported, the connection stays.
  ws.send(object{{"op", 99}});
  // Errors arrive as op 40 frames, which until finds under the name op40. 4007 answers the unknown
  // opcode.
  auto err = ws.until("op40");
  ASSERT_TRUE(err);
  EXPECT_EQ((*err)["d"].at("code"), 4007);
  // A heartbeat after the error still gets a frame, so the socket stayed open.
  ws.send(object{{"op", 1}});
  EXPECT_TRUE(ws.next());
}

// Each refusal has its own scope, so its socket closes before the next one opens.
TEST_F(GatewayTest, RefusedIdentitiesCloseWithTheirCodes) {
  {
    WsClient ws(port);
    ws.next();
    // A dispatch before identify gets an op 40 error with 4003, then a close with the same code.
    ws.dispatch("RTC_JOIN", object{{"channel_id", guild}});  // before identify
    auto err = ws.until("op40");
    ASSERT_TRUE(err);
    EXPECT_EQ((*err)["d"].at("code"), 4003);
    EXPECT_EQ(ws.wait_closed(), 4003);
  }
  {
    WsClient ws(port);
    ws.next();
    // A token that is not a token closes the socket with 4002. No error frame is waited for here.
    ws.send(object{{"op", 2}, {"d", object{{"token", "not-a-token"}}}});
    EXPECT_EQ(ws.wait_closed(), 4002);
  }
  {
    // A session that ended: 4005 at identify, and 4005 for a connection that is online.
    auto s = call_json(port, "POST", "/api/v1/auth/login",
                       object{{"email_or_username", "boris"}, {"password", "password1"}});
    // A second login gives b a separate session. Logging it out leaves the fixture's b.access
    // untouched for other uses.
    auto live = online(Account{b.id, "boris", s.str("access_token"), s.str("refresh_token")});
    ASSERT_EQ(call_json(port, "POST", "/api/v1/auth/logout",
                        object{{"refresh_token", s.str("refresh_token")}})
                  .status,
              204);
    // After logout, the socket already identified with that session is told 4005 and closed with
    // it. A fresh identify with the same access token is closed with 4005 too.
    auto err = live->until("op40");
    ASSERT_TRUE(err);
    EXPECT_EQ((*err)["d"].at("code"), 4005);
    EXPECT_EQ(live->wait_closed(), 4005);
    WsClient ws(port);
    ws.next();
    ws.send(object{{"op", 2}, {"d", object{{"token", s.str("access_token")}}}});
    EXPECT_EQ(ws.wait_closed(), 4005);
  }
}

TEST_F(GatewayTest, ExpiredTokensGet4001) {
  // The service restarts with a one-second access lifetime. The new user is registered after the
  // restart, so its token carries that lifetime, and the 1300 ms sleep lets it lapse.
  auto s = test_settings();
  s.access_ttl_s = 1;
  service->stop();
  start(s);
  const auto x = register_user("xena");
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  WsClient ws(port);
  ws.next();
  ws.send(object{{"op", 2}, {"d", object{{"token", x.access}}}});
  auto err = ws.until("op40");
  ASSERT_TRUE(err);
  EXPECT_EQ((*err)["d"].at("code"), 4001);
  EXPECT_EQ(ws.wait_closed(), 4001);
}

TEST_F(GatewayTest, SignallingBetweenThreeClientsInOneRoomOnly) {
  auto wa = online(a), wb = online(b), wc = online(c);
  wa->dispatch("RTC_JOIN", object{{"channel_id", voice}});
  auto pa = wa->until("RTC_PEERS");
  ASSERT_TRUE(pa);
  // The first in the room sees no peers.
  EXPECT_EQ(peers_of(*pa), "");
  wb->dispatch("RTC_JOIN", object{{"channel_id", voice}});
  // b sees a, and a is told b joined.
  EXPECT_EQ(peers_of(*wb->until("RTC_PEERS")), a.id + ",");
  auto joined = wa->until("RTC_PEER_JOINED");
  ASSERT_TRUE(joined);
  EXPECT_EQ((*joined)["d"].at("user_id").as_string(), b.id);
  wc->dispatch("RTC_JOIN", object{{"channel_id", voice}});
  auto pc = wc->until("RTC_PEERS");
  ASSERT_TRUE(pc);
  {
    std::vector<std::string> ids{a.id, b.id};
    std::sort(ids.begin(), ids.end());
    // c sees both. Sorting makes the check independent of join order.
    EXPECT_EQ(peers_of(*pc), ids[0] + "," + ids[1] + ",");
  }

  // Every pair can signal; the receiver learns who sent it.
  const Account* acc[] = {&a, &b, &c};
  WsClient* ws[] = {wa.get(), wb.get(), wc.get()};
  for (int from = 0; from < 3; ++from) {
    for (int to = 0; to < 3; ++to) {
      if (from == to) continue;
      const object sdp{{"type", "offer"},
                       {"sdp", "v=0 " + std::to_string(from) + std::to_string(to)}};
      ws[from]->dispatch(
          "RTC_SIGNAL",
          object{{"channel_id", voice}, {"to", acc[to]->id}, {"kind", "offer"}, {"data", sdp}});
      auto got = ws[to]->until("RTC_SIGNAL");
      ASSERT_TRUE(got) << from << "->" << to;
      EXPECT_EQ((*got)["d"].at("from").as_string(), acc[from]->id);
      EXPECT_EQ((*got)["d"].at("channel_id").as_string(), voice);
      EXPECT_EQ((*got)["d"].at("data"), sdp);
    }
  }

  // The message-mesh room of the server is another room: c is not in it, so nothing reaches c.
  wa->dispatch("RTC_JOIN", object{{"channel_id", guild}});
  ASSERT_TRUE(wa->until("RTC_PEERS"));
  wa->dispatch("RTC_SIGNAL",
               object{{"channel_id", guild}, {"to", c.id}, {"kind", "offer"}, {"data", object{}}});
  wa->dispatch("RTC_RELAY",
               object{{"channel_id", guild}, {"to", c.id}, {"data", object{{"e", 1}}}});
  // A marker that does arrive proves the earlier frames were dropped, not late.
  wa->dispatch(
      "RTC_SIGNAL",
      object{
          {"channel_id", voice}, {"to", c.id}, {"kind", "ice"}, {"data", object{{"marker", 1}}}});
  auto next = wc->until("RTC_SIGNAL");
  ASSERT_TRUE(next);
  // The first signal c receives is the ice marker from the voice room.
  EXPECT_EQ((*next)["d"].at("kind").as_string(), "ice");

  // Relayed mesh data in a shared room.
  wb->dispatch("RTC_JOIN", object{{"channel_id", guild}});
  ASSERT_TRUE(wb->until("RTC_PEERS"));
  // b has now joined the guild room as well, so a's relay to b arrives as RTC_RELAYED naming a as
  // sender.
  wa->dispatch("RTC_RELAY",
               object{{"channel_id", guild}, {"to", b.id}, {"data", object{{"kx", 1}}}});
  auto relayed = wb->until("RTC_RELAYED");
  ASSERT_TRUE(relayed);
  EXPECT_EQ((*relayed)["d"].at("from").as_string(), a.id);

  // Leaving tells the others.
  wc->dispatch("RTC_LEAVE", object{{"channel_id", voice}});
  auto left = wa->until("RTC_PEER_LEFT");
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["d"].at("user_id").as_string(), c.id);
  // And a closed connection too.
  wb.reset();
  auto gone = wa->until("RTC_PEER_LEFT");
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["d"].at("user_id").as_string(), b.id);
}

// Frames whose length takes each of the three header forms (one byte, two, eight) arrive whole,
// in order, also when sent back to back.
TEST_F(GatewayTest, FramesOfEveryLengthFormArriveWhole) {
  auto wa = online(a), wb = online(b);
  wa->dispatch("RTC_JOIN", object{{"channel_id", voice}});
  ASSERT_TRUE(wa->until("RTC_PEERS"));
  wb->dispatch("RTC_JOIN", object{{"channel_id", voice}});
  ASSERT_TRUE(wb->until("RTC_PEERS"));
  // The sizes straddle the WebSocket length forms. 1 and 40 use the short form, 126 is the first
  // two-byte length, and 65000 is near its top. 65536 is the first to need eight bytes, and 300000
  // is well into that form.
  const std::size_t sizes[] = {1, 40, 126, 65000, 65536, 300000};
  // All six relays are sent before any is read, so they travel back to back.
  for (const auto n : sizes)
    wa->dispatch("RTC_RELAY", object{{"channel_id", voice},
                                     {"to", b.id},
                                     {"data", std::string(n, static_cast<char>('a' + n % 26))}});
  for (const auto n : sizes) {
    auto got = wb->until("RTC_RELAYED");
    ASSERT_TRUE(got) << n;
    // The fill letter is 'a' plus n mod 26, which differs for every size. For example, 1 gives
    // 'b', 40 gives 'o' and 65000 gives 'a', so frames swapped in order would fail.
    EXPECT_EQ((*got)["d"].at("data").as_string(), std::string(n, static_cast<char>('a' + n % 26)));
  }
}

TEST_F(GatewayTest, NonMembersCannotJoinOrSignal) {
  auto wa = online(a), ws = online(stranger);
  wa->dispatch("RTC_JOIN", object{{"channel_id", voice}});
  ASSERT_TRUE(wa->until("RTC_PEERS"));
  // The stranger is refused for the voice channel, the guild room, the text channel, an unknown
  // call and an unknown room.
  for (const auto& room :
       {voice, guild, text, std::string("call:nothing"), std::string("unknown")}) {
    ws->dispatch("RTC_JOIN", object{{"channel_id", room}});
    auto denied = ws->until("RTC_JOIN_DENIED");
    ASSERT_TRUE(denied) << room;
  }
  // These are sent after all five refusals. Any of them reaching a would arrive ahead of a's
  // heartbeat ack.
  ws->dispatch("RTC_SIGNAL",
               object{{"channel_id", voice}, {"to", a.id}, {"kind", "offer"}, {"data", object{}}});
  ws->dispatch("RTC_RELAY", object{{"channel_id", voice}, {"to", a.id}, {"data", object{}}});
  // a hears nothing from the stranger: the next frame a sees is its own heartbeat ack.
  wa->send(object{{"op", 1}});
  auto f = wa->next();
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["op"], 11);
}

TEST_F(GatewayTest, VoiceNeedsConnectAndNoTimeout) {
  auto wb = online(b);
  // A 600-second timeout on b makes the voice join fail. Lifting it answers 204, and the next join
  // succeeds.
  auto to = call_json(port, "PUT", "/api/v1/guilds/" + guild + "/members/" + b.id + "/timeout",
                      object{{"duration_seconds", 600}}, a.access);
  ASSERT_EQ(to.status, 200);
  wb->dispatch("RTC_JOIN", object{{"channel_id", voice}});
  ASSERT_TRUE(wb->until("RTC_JOIN_DENIED"));
  ASSERT_EQ(call_json(port, "DELETE", "/api/v1/guilds/" + guild + "/members/" + b.id + "/timeout",
                      object{}, a.access)
                .status,
            204);
  wb->dispatch("RTC_JOIN", object{{"channel_id", voice}});
  ASSERT_TRUE(wb->until("RTC_PEERS"));
  // Losing CONNECT through an overwrite puts the member out of the room.
  auto wa = online(a);
  wa->dispatch("RTC_JOIN", object{{"channel_id", voice}});
  ASSERT_TRUE(wa->until("RTC_PEERS"));
  // A member overwrite denying bit 8 is what the refusal test below reports as no_connect. Here it
  // removes b from a room it is already in.
  auto ow = call_json(port, "PUT", "/api/v1/channels/" + voice + "/permissions/" + b.id,
                      object{{"type", "member"}, {"deny", 8}}, a.access);
  ASSERT_EQ(ow.status, 200) << ow.body;
  auto left = wa->until("RTC_PEER_LEFT");
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["d"].at("user_id").as_string(), b.id);
}

TEST_F(GatewayTest, VoiceStatesPresenceAndTyping) {
  auto wa = online(a), wb = online(b);
  // A first VOICE_STATE_UPDATE with a channel is broadcast to a with the mute flag and a null
  // previous channel.
  wb->dispatch("VOICE_STATE_UPDATE",
               object{{"channel_id", voice}, {"muted", true}, {"deafened", false}});
  auto vs = wa->until("VOICE_STATE");
  ASSERT_TRUE(vs);
  EXPECT_EQ((*vs)["d"].at("user_id").as_string(), b.id);
  EXPECT_EQ((*vs)["d"].at("channel_id").as_string(), voice);
  EXPECT_EQ((*vs)["d"].at("muted"), true);
  EXPECT_TRUE((*vs)["d"].at("prev_channel_id").is_null());
  // READY of a newcomer carries it.
  auto wc = std::make_unique<WsClient>(port);
  auto ready = wc->identify(c.access);
  ASSERT_TRUE(ready);
  ASSERT_EQ(ready->at("voice_states").as_array().size(), 1u);
  // Leaving voice carries the channel left.
  wb->dispatch("VOICE_STATE_UPDATE", object{{"channel_id", nullptr}});
  auto left = wa->until("VOICE_STATE");
  ASSERT_TRUE(left);
  EXPECT_TRUE((*left)["d"].at("channel_id").is_null());
  EXPECT_EQ((*left)["d"].at("prev_channel_id").as_string(), voice);

  // Typing in the guild's text channel reaches the other member, naming the typist.
  wb->dispatch("TYPING_START", object{{"channel_id", text}});
  auto typing = wa->until("TYPING_START");
  ASSERT_TRUE(typing);
  EXPECT_EQ((*typing)["d"].at("user_id").as_string(), b.id);

  // Presence: c going away is seen by a.
  wc.reset();
  bool offline = false;
  while (!offline) {
    auto p = wa->until("PRESENCE_UPDATE");
    ASSERT_TRUE(p);
    offline = (*p)["d"].at("user_id").as_string() == c.id &&
              (*p)["d"].at("status").as_string() == "offline";
  }
}

TEST_F(GatewayTest, DirectCallsRingSyncAndDecline) {
  auto dm = call_json(port, "POST", "/api/v1/dms", object{{"user_id", b.id}}, a.access);
  const auto id = dm.str("id");
  auto wa = online(a), wb = online(b), ws = online(stranger);
  // a starts a call by joining the conversation's call room. b is online and gets CALL_RING naming
  // a, then CALL_STATE with one user.
  wa->dispatch("RTC_JOIN", object{{"channel_id", "call:" + id}, {"video", false}});
  ASSERT_TRUE(wa->until("RTC_PEERS"));
  auto ring = wb->until("CALL_RING");
  ASSERT_TRUE(ring);
  EXPECT_EQ((*ring)["d"].at("channel_id").as_string(), id);
  EXPECT_EQ((*ring)["d"].at("user_id").as_string(), a.id);
  auto state = wb->until("CALL_STATE");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["d"].at("users").as_array().size(), 1u);
  // CALL_SYNC with an empty payload asks for the call state again.
  wb->dispatch("CALL_SYNC", object{});
  ASSERT_TRUE(wb->until("CALL_STATE"));
  // b's decline reaches the caller as CALL_DECLINED naming b. With a reason of busy, the reason is
  // passed on.
  wb->dispatch("CALL_DECLINE", object{{"channel_id", id}});
  auto declined = wa->until("CALL_DECLINED");
  ASSERT_TRUE(declined);
  EXPECT_EQ((*declined)["d"].at("user_id").as_string(), b.id);
  // Outsiders cannot join the call.
  ws->dispatch("RTC_JOIN", object{{"channel_id", "call:" + id}});
  ASSERT_TRUE(ws->until("RTC_JOIN_DENIED"));
  // A busy callee's client declines for it; the caller learns why.
  wb->dispatch("CALL_DECLINE", object{{"channel_id", id}, {"reason", "busy"}});
  auto busy = wa->until("CALL_DECLINED");
  ASSERT_TRUE(busy);
  EXPECT_EQ((*busy)["d"].at("reason"), "busy");
}

TEST_F(GatewayTest, DeclinesOfCallsThatDoNotRingGoNowhere) {
  auto dm = call_json(port, "POST", "/api/v1/dms", object{{"user_id", b.id}}, a.access);
  const auto id = dm.str("id");
  auto other = call_json(port, "POST", "/api/v1/dms", object{{"user_id", c.id}}, a.access);
  auto wa = online(a), wb = online(b), ws = online(stranger);
  // Nobody calls yet; another user's conversation; an unknown one; a bad reason.
  wb->dispatch("CALL_DECLINE", object{{"channel_id", id}});
  ws->dispatch("CALL_DECLINE", object{{"channel_id", id}});
  wb->dispatch("CALL_DECLINE", object{{"channel_id", other.str("id")}});
  wb->dispatch("CALL_DECLINE", object{{"channel_id", "call:nothing"}});
  wb->dispatch("CALL_DECLINE", object{{"channel_id", id}, {"reason", "because"}});
  // A heartbeat ack after them: the service has handled them before the call below starts.
  for (auto* w : {wb.get(), ws.get()}) {
    w->send(object{{"op", 1}});
    // The loop has an empty body. Its header reads and drops frames until the op 11 ack arrives or
    // next yields nothing.
    for (auto f = w->next(); f && (*f)["op"] != 11; f = w->next()) {
    }
  }
  // Then the caller's own leave of the call it started: the ring ends with an empty call.
  wa->dispatch("RTC_JOIN", object{{"channel_id", "call:" + id}});
  ASSERT_TRUE(wb->until("CALL_RING"));
  // a leaves the call it started. The loop then reads every frame a gets until a CALL_STATE with
  // no users, failing on any CALL_DECLINED, including from the five above.
  wa->dispatch("RTC_LEAVE", object{{"channel_id", "call:" + id}});
  for (;;) {
    auto f = wa->next();
    ASSERT_TRUE(f);
    ASSERT_NE((*f)["t"], "CALL_DECLINED") << "a decline of a call that did not ring was relayed";
    if ((*f)["t"] == "CALL_STATE" && (*f)["d"].at("users").as_array().empty()) break;
  }
  // b also receives call states until one with no users, which ends the ring.
  auto ended = wb->until("CALL_STATE");
  ASSERT_TRUE(ended);
  while (!(*ended)["d"].at("users").as_array().empty()) ended = wb->until("CALL_STATE");
}

TEST_F(GatewayTest, VoiceRefusalsCarryTheirReason) {
  auto wb = online(b), ws = online(stranger);
  // Returns the refusal's d object. A missing frame is recorded with the room name.
  const auto denied = [](WsClient& w, const std::string& room) {
    w.dispatch("RTC_JOIN", object{{"channel_id", room}});
    auto f = w.until("RTC_JOIN_DENIED");
    EXPECT_TRUE(f) << room;
    return f ? (*f)["d"].as_object() : object{};
  };
  // The codes are not_member for the stranger and not_voice for the text channel. An unknown room
  // gives unknown_room.
  EXPECT_EQ(denied(*ws, voice).at("code"), "not_member");
  EXPECT_EQ(denied(*wb, text).at("code"), "not_voice");
  EXPECT_EQ(denied(*wb, "nowhere").at("code"), "unknown_room");
  ASSERT_EQ(call_json(port, "PUT", "/api/v1/channels/" + voice + "/permissions/" + b.id,
                      object{{"type", "member"}, {"deny", 8}}, a.access)
                .status,
            200);
  // Denying bit 8 to b gives no_connect. Allowing it again restores the join up to the timeout
  // check.
  EXPECT_EQ(denied(*wb, voice).at("code"), "no_connect");
  // With CONNECT back but timed out, the member learns until when.
  ASSERT_EQ(call_json(port, "PUT", "/api/v1/channels/" + voice + "/permissions/" + b.id,
                      object{{"type", "member"}, {"allow", 8}}, a.access)
                .status,
            200);
  ASSERT_EQ(call_json(port, "PUT", "/api/v1/guilds/" + guild + "/members/" + b.id + "/timeout",
                      object{{"duration_seconds", 600}}, a.access)
                .status,
            200);
  auto timed = denied(*wb, voice);
  EXPECT_EQ(timed.at("code"), "timed_out");
  // A timed-out member is refused with timed_out, plus timeout_until as a string.
  EXPECT_TRUE(timed.at("timeout_until").is_string());
}

TEST_F(GatewayTest, AFullVoiceRoomTurnsTheNextOneAway) {
  std::vector<std::unique_ptr<WsClient>> seated;
  // Thirteen joins succeed, a plus twelve new members, each checked by index. b, the fourteenth,
  // is refused with full.
  for (int i = 0; i < 13; ++i) {
    auto who = i == 0 ? a : register_user("seat" + std::to_string(i));
    if (i > 0) join(guild, a, who);
    seated.push_back(online(who));
    seated.back()->dispatch("RTC_JOIN", object{{"channel_id", voice}});
    ASSERT_TRUE(seated.back()->until("RTC_PEERS")) << i;
  }
  auto wb = online(b);
  wb->dispatch("RTC_JOIN", object{{"channel_id", voice}});
  auto f = wb->until("RTC_JOIN_DENIED");
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)["d"].at("code"), "full");
  // A seat that frees up is the newcomer's.
  seated.back()->dispatch("RTC_LEAVE", object{{"channel_id", voice}});
  // Waiting for the first seat's RTC_PEER_LEFT ensures the leave was handled before b tries again.
  ASSERT_TRUE(seated.front()->until("RTC_PEER_LEFT"));
  wb->dispatch("RTC_JOIN", object{{"channel_id", voice}});
  ASSERT_TRUE(wb->until("RTC_PEERS"));
}

TEST_F(GatewayTest, ModeratorsServerMuteAndDeafenMembersInVoice) {
  auto wa = online(a), wb = online(b);
  // b enters voice through a state update. Both sockets get the VOICE_STATE, which is consumed so
  // later waits see only the moderation's frames.
  wb->dispatch("VOICE_STATE_UPDATE", object{{"channel_id", voice}, {"muted", false}});
  ASSERT_TRUE(wa->until("VOICE_STATE"));
  ASSERT_TRUE(wb->until("VOICE_STATE"));
  const std::string path = "/api/v1/guilds/" + guild + "/members/";
  // Without MODERATE_MEMBERS, over the owner, over nobody: refused, and nothing is announced.
  EXPECT_EQ(call_json(port, "PUT", path + b.id + "/voice", object{{"mute", true}}, c.access).status,
            403);
  EXPECT_EQ(call_json(port, "PUT", path + a.id + "/voice", object{{"mute", true}}, a.access).status,
            403);
  EXPECT_EQ(call_json(port, "PUT", path + "nobody/voice", object{{"mute", true}}, a.access).status,
            404);
  // A mute given as a string instead of a boolean is refused with 400.
  EXPECT_EQ(
      call_json(port, "PUT", path + b.id + "/voice", object{{"mute", "yes"}}, a.access).status,
      400);

  // Mute and deafen are set in one call. Each socket then gets a VOICE_STATE for b with both
  // server flags set, still in the voice channel.
  ASSERT_EQ(call_json(port, "PUT", path + b.id + "/voice", object{{"mute", true}, {"deafen", true}},
                      a.access)
                .status,
            200);
  for (auto* w : {wa.get(), wb.get()}) {
    auto vs = w->until("VOICE_STATE");
    ASSERT_TRUE(vs);
    EXPECT_EQ((*vs)["d"].at("user_id").as_string(), b.id);
    EXPECT_EQ((*vs)["d"].at("server_muted"), true);
    EXPECT_EQ((*vs)["d"].at("server_deafened"), true);
    EXPECT_EQ((*vs)["d"].at("channel_id").as_string(), voice);
  }
  // The member's own update cannot lift it, and it holds across leaving and coming back.
  wb->dispatch("VOICE_STATE_UPDATE", object{{"channel_id", nullptr}});
  wb->dispatch("VOICE_STATE_UPDATE", object{{"channel_id", voice}, {"muted", false}});
  // Leaving and rejoining make two VOICE_STATE frames at a. The first is dropped, and the second,
  // after rejoining, still has server_muted.
  auto again = wa->until("VOICE_STATE");
  again = wa->until("VOICE_STATE");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["d"].at("server_muted"), true);
  // An empty body gives server_muted false in the next state.
  ASSERT_EQ(call_json(port, "PUT", path + b.id + "/voice", object{}, a.access).status, 200);
  auto lifted = wa->until("VOICE_STATE");
  ASSERT_TRUE(lifted);
  EXPECT_EQ((*lifted)["d"].at("server_muted"), false);
}

TEST_F(GatewayTest, VoiceEndsWhenTheChannelOrTheMembershipGoes) {
  auto wa = online(a), wb = online(b), wc = online(c);
  // b and c each join the room and announce their voice state in the voice channel.
  for (auto* w : {wb.get(), wc.get()}) {
    w->dispatch("RTC_JOIN", object{{"channel_id", voice}});
    ASSERT_TRUE(w->until("RTC_PEERS"));
    w->dispatch("VOICE_STATE_UPDATE", object{{"channel_id", voice}});
  }
  // Kicked: the others see the member leave the room and its voice.
  ASSERT_EQ(
      call_json(port, "DELETE", "/api/v1/guilds/" + guild + "/members/" + c.id, object{}, a.access)
          .status,
      204);
  // The kick answers 204. b, still in the room, sees c leave it.
  auto left = wb->until("RTC_PEER_LEFT");
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["d"].at("user_id").as_string(), c.id);
  // The channel goes: its last member is put out of voice.
  ASSERT_EQ(call_json(port, "DELETE", "/api/v1/channels/" + voice, object{}, a.access).status, 204);
  // After the channel is deleted, a reads voice states until one shows b with a null channel.
  bool b_left = false;
  while (!b_left) {
    auto vs = wa->until("VOICE_STATE");
    ASSERT_TRUE(vs);
    b_left = (*vs)["d"].at("user_id").as_string() == b.id && (*vs)["d"].at("channel_id").is_null();
  }
  auto fresh = std::make_unique<WsClient>(port);
  auto ready = fresh->identify(a.access);
  ASSERT_TRUE(ready);
  // A fresh READY lists no voice states, so the deleted channel left none stored.
  EXPECT_TRUE(ready->at("voice_states").as_array().empty());
}

TEST_F(GatewayTest, ServerEventsReachMembers) {
  auto wb = online(b);
  auto third = register_user("dora");
  join(guild, a, third);
  // Joining a third member gives b GUILD_MEMBER_ADD. Creating a role gives GUILD_ACCESS_UPDATE.
  auto add = wb->until("GUILD_MEMBER_ADD");
  ASSERT_TRUE(add);
  EXPECT_EQ((*add)["d"].at("user_id").as_string(), third.id);
  ASSERT_EQ(
      call_json(port, "POST", "/api/v1/guilds/" + guild + "/roles", object{{"name", "r"}}, a.access)
          .status,
      201);
  ASSERT_TRUE(wb->until("GUILD_ACCESS_UPDATE"));
  // Banning b tells b itself, through GUILD_MEMBER_REMOVE with kind ban.
  ASSERT_EQ(call_json(port, "PUT", "/api/v1/guilds/" + guild + "/bans/" + b.id, object{}, a.access)
                .status,
            204);
  auto removed = wb->until("GUILD_MEMBER_REMOVE");
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["d"].at("kind").as_string(), "ban");
}

TEST_F(GatewayTest, BadInputNeitherCrashesNorChangesData) {
  // The guild's access listing as a's raw body. It is compared byte for byte before and after all
  // the bad input.
  const auto snapshot = [&] {
    return get(port, "/api/v1/guilds/" + guild + "/access", a.access).body;
  };
  const auto before = snapshot();

  // HTTP: malformed JSON, wrong kinds, oversized bodies, unknown routes.
  const std::string path = "/api/v1/guilds/" + guild + "/channels";
  const std::map<std::string, std::string> auth{{"Authorization", "Bearer " + a.access}};
  // Refused in turn are truncated JSON, an array body and a numeric name. Then come an unknown
  // channel type, invalid UTF-8 bytes and a 2 MiB body (413). Last come an unknown role, an
  // unknown route, and a method the readiness route lacks (405).
  EXPECT_EQ(call(port, "POST", path, "{\"name\":", auth).status, 400);
  EXPECT_EQ(call(port, "POST", path, "[1,2]", auth).status, 400);
  EXPECT_EQ(call(port, "POST", path, "{\"name\":42}", auth).status, 400);
  EXPECT_EQ(call(port, "POST", path, "{\"name\":\"x\",\"type\":\"stage\"}", auth).status, 400);
  EXPECT_EQ(call(port, "POST", path, "{\"name\":\"\xff\xfe\"}", auth).status, 400);
  EXPECT_EQ(call(port, "POST", path, std::string(2 * 1024 * 1024, 'x'), auth).status, 413);
  EXPECT_EQ(call(port, "PATCH", "/api/v1/guilds/" + guild + "/roles/nope", "{}", auth).status, 404);
  EXPECT_EQ(get(port, "/api/v1/no/such/route").status, 404);
  EXPECT_EQ(call(port, "PUT", "/readyz", "{}").status, 405);

  // Gateway: garbage, wrong shapes, invalid UTF-8, huge frames.
  auto wa = online(a);
  // Non-JSON, a non-object, op as a string and t as a number each give 4006, and the socket stays
  // open.
  wa->send_text("{not json");
  EXPECT_EQ((*wa->until("op40"))["d"].at("code"), 4006);
  wa->send_text("[1]");
  EXPECT_EQ((*wa->until("op40"))["d"].at("code"), 4006);
  wa->send(object{{"op", "0"}});
  EXPECT_EQ((*wa->until("op40"))["d"].at("code"), 4006);
  wa->send(object{{"op", 0}, {"t", 5}});
  EXPECT_EQ((*wa->until("op40"))["d"].at("code"), 4006);
  // Four malformed payloads are each sent as four events, with no reply awaited. The heartbeat ack
  // after them shows the socket is still served.
  for (const auto& d : {value(nullptr), value(object{{"channel_id", 7}}),
                        value(object{{"channel_id", voice}, {"to", object{}}}),
                        value(object{{"channel_id", std::string(1000, 'x')}})}) {
    wa->dispatch("RTC_JOIN", d);
    wa->dispatch("RTC_SIGNAL", d);
    wa->dispatch("VOICE_STATE_UPDATE", d);
    wa->dispatch("NO_SUCH_EVENT", d);
  }
  wa->send(object{{"op", 1}});
  auto ack = wa->next();
  ASSERT_TRUE(ack);  // still served
  auto wbad = online(b);
  // Invalid UTF-8 in a text frame closes this socket with a positive close code.
  wbad->send_text("{\"op\":1,\"d\":\"\xc3\x28\"}");
  EXPECT_GT(wbad->wait_closed(), 0);  // closed by the protocol, not by a crash
  auto whuge = online(c);
  // A frame of about 600 KiB is closed. The 300000-byte relay in the frame test passed, so the
  // frame limit lies between these sizes.
  whuge->send_text("{\"op\":1,\"d\":\"" + std::string(600 * 1024, 'y') + "\"}");
  EXPECT_GT(whuge->wait_closed(), 0);

  // After all of it, the service is ready and the access listing is unchanged.
  EXPECT_EQ(get(port, "/readyz").status, 200);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(GatewayTest, CorsAnswersOnlyConfiguredOrigins) {
  // A preflight from a configured origin gets 204, its origin echoed, and Authorization among the
  // allowed headers.
  auto pre = call(port, "OPTIONS", "/api/v1/users/me", std::nullopt,
                  {{"Origin", "http://127.0.0.1:5173"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.headers["Access-Control-Allow-Origin"], "http://127.0.0.1:5173");
  EXPECT_NE(pre.headers["Access-Control-Allow-Headers"].find("Authorization"), std::string::npos);
  // A request from another origin is still served with 200, but gets no Allow-Origin header.
  auto other = call(port, "GET", "/readyz", std::nullopt, {{"Origin", "https://evil.example"}});
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.headers.count("Access-Control-Allow-Origin"), 0u);
}

// Sockets that have not identified yet: a deadline whatever they send, and caps per address and
// in all. Each test starts the service with its own limits.
class GatewayAdmissionTest : public ServiceFixture {
 protected:
  // ServiceFixture::SetUp is not called, so no service runs until start_with.
  void SetUp() override {}
  // Starts from the test settings and changes only the three admission limits.
  void start_with(std::int64_t identify_ms, std::size_t per_address, std::size_t total) {
    auto s = test_settings();
    s.identify_timeout_ms = identify_ms;
    s.max_unidentified_per_address = per_address;
    s.max_unidentified = total;
    start(s);
  }
  // The socket's first answer: hello when it was let in; otherwise the refusal's code, which
  // must come as an error frame and then as the close code.
  static int first_answer(WsClient& ws) {
    // Returns 10 for hello and -1 when no frame comes. Any other op gives -2. A refusal gives its
    // code only if the close code matches it; for example, 1008 followed by a 1008 close gives
    // 1008, and any other close gives -3.
    auto f = ws.next();
    if (!f) return -1;
    if ((*f)["op"] == 10) return 10;
    if ((*f)["op"] != 40) return -2;
    const auto code = static_cast<int>((*f)["d"].at("code").as_int64());
    return ws.wait_closed() == code ? code : -3;
  }
  // A socket that keeps heartbeating until it is closed; the error code it was told, or -1.
  static int heartbeat_until_closed(WsClient& ws) {
    // The socket answers every frame with a heartbeat, so it is never silent. The loop stops at
    // kWait or when next yields nothing. The last op 40 code seen is returned.
    int told = -1;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto f = ws.next();
      if (!f) break;
      if ((*f)["op"] == 40) told = static_cast<int>((*f)["d"].at("code").as_int64());
      ws.send(object{{"op", 1}});
    }
    return told;
  }
};

TEST_F(GatewayAdmissionTest, UnidentifiedSocketsCloseAtTheDeadlineWhateverTheySend) {
  // The identify deadline is 300 ms and both caps are 100, so only the deadline can close a
  // socket.
  start_with(300, 100, 100);
  const auto user = register_user("ida");
  // Opened and identified before the others: by the time their deadline passes, its own has.
  WsClient identified(port);
  ASSERT_TRUE(identified.identify(user.access));

  WsClient silent(port);
  auto err = silent.until("op40");
  ASSERT_TRUE(err) << "never told";
  EXPECT_EQ((*err)["d"].at("code"), 4003);
  EXPECT_EQ(silent.wait_closed(), 4003);

  WsClient busy(port);
  // A socket that keeps heartbeating is still told 4003 and closed at the deadline.
  EXPECT_EQ(heartbeat_until_closed(busy), 4003);
  EXPECT_EQ(busy.wait_closed(), 4003);

  identified.send(object{{"op", 1}});
  auto f = identified.next();
  ASSERT_TRUE(f) << "the identified socket was closed too";
  EXPECT_EQ((*f)["op"], 11);
}

TEST_F(GatewayAdmissionTest, UnidentifiedSocketsAreCappedPerAddressAndInAll) {
  struct Case {
    std::size_t per_address, total;
    std::vector<std::pair<std::string, int>> opens;  // source address, expected first answer
  };
  // In the first case the per-address cap is 2, so the third socket from one address gets 1008
  // while another address is still admitted. In the second case the total cap is 2, spread over
  // different addresses.
  const Case cases[] = {
      {2, 100, {{"127.0.0.1", 10}, {"127.0.0.1", 10}, {"127.0.0.1", 1008}, {"127.0.0.2", 10}}},
      {100, 2, {{"127.0.0.1", 10}, {"127.0.0.2", 10}, {"127.0.0.3", 1008}}},
  };
  for (const auto& c : cases) {
    start_with(60000, c.per_address, c.total);
    std::vector<std::unique_ptr<WsClient>> held;
    for (const auto& [from, expected] : c.opens) {
      // The second constructor argument sets the socket's source address.
      held.push_back(std::make_unique<WsClient>(port, from));
      ASSERT_TRUE(held.back()->connected());
      EXPECT_EQ(first_answer(*held.back()), expected)
          << "from " << from << ", caps " << c.per_address << "/" << c.total;
    }
    // The sockets close before the service stops, and the next case starts it again with its own
    // caps.
    held.clear();
    service->stop();
  }
}

TEST_F(GatewayAdmissionTest, ASeatFreesWhenItsSocketIdentifiesOrCloses) {
  // One unidentified seat per address. A 60-second deadline keeps the deadline out of the test.
  start_with(60000, 1, 100);
  const auto user = register_user("ida");
  WsClient first(port);
  ASSERT_EQ(first_answer(first), 10);
  {
    WsClient refused(port);
    // The refused socket's scope closes it at once.
    EXPECT_EQ(first_answer(refused), 1008);
  }
  first.send(object{{"op", 2}, {"d", object{{"token", user.access}}}});
  ASSERT_TRUE(first.until("READY"));
  auto second = std::make_unique<WsClient>(port);
  // Identifying freed first's seat, so a new socket is let in.
  ASSERT_EQ(first_answer(*second), 10);
  // The service learns of the close on its own time: knock until the seat is free again.
  second.reset();
  int answer = -1;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (answer != 10 && std::chrono::steady_clock::now() < deadline) {
    WsClient again(port);
    answer = first_answer(again);
  }
  EXPECT_EQ(answer, 10);
  // The identified socket held no seat all along, and still works.
  first.send(object{{"op", 1}});
  auto ack = first.next();
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["op"], 11);
}

TEST(GatewayAdmission, SeatsCountPerAddressAndInAllAndComeBackOnce) {
  // Two seats per address and three in all. take gives a seat that tests false when refused.
  gateway::Admission adm(2, 3);
  auto a1 = adm.take("a"), a2 = adm.take("a");
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(adm.take("a")) << "per-address cap";
  auto b1 = adm.take("b");
  ASSERT_TRUE(b1);
  EXPECT_FALSE(adm.take("c")) << "total cap";
  // Moving a seat does not give it back; releasing twice gives it back once.
  auto moved = std::move(*a1);
  a1.reset();
  EXPECT_EQ(adm.held(), 3u);
  // Two releases of the same seat lower the count once, from 3 to 2.
  moved.release();
  moved.release();
  EXPECT_EQ(adm.held(), 2u);
  EXPECT_TRUE(adm.take("c"));  // taken and dropped at once
  // Dropping the last two seats brings the count to 0, and the "a" address can take two again.
  a2.reset();
  b1.reset();
  EXPECT_EQ(adm.held(), 0u);
  EXPECT_TRUE(adm.take("a") && adm.take("a"));
}

TEST(GatewaySettings, AdmissionLimitsAreSettings) {
  Settings s;
  const char* argv[] = {"tide-service",
                        "--identify-timeout-ms",
                        "2500",
                        "--max-unidentified-per-address",
                        "4",
                        "--max-unidentified",
                        "64"};
  // Each flag takes the next argument, so the count 7 covers the program name plus three
  // flag-value pairs.
  auto r = parse_settings(7, argv, s);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(s.identify_timeout_ms, 2500);
  EXPECT_EQ(s.max_unidentified_per_address, 4u);
  EXPECT_EQ(s.max_unidentified, 64u);
  for (const auto& [flag, bad] :
       std::vector<std::pair<const char*, const char*>>{{"--identify-timeout-ms", "10"},
                                                        {"--max-unidentified-per-address", "0"},
                                                        {"--max-unidentified", "x"}}) {
    Settings t;
    const char* args[] = {"tide-service", flag, bad};
    // A 10 ms timeout, a per-address cap of 0 and a non-numeric total are each refused, each with
    // fresh settings.
    EXPECT_FALSE(parse_settings(3, args, t).ok) << flag << " " << bad;
  }
}

// The dispatch table: a body runs only when its whole payload decoded, and every refusal has the
// table's text.
TEST(GatewayDispatchTable, DecodesEverythingBeforeTheBodyRuns) {
  gateway::DispatchTable table;
  std::vector<std::string> ran;
  // The decoders run while the table reads the payload. The body they return captures decoded
  // copies and runs only when every field decoded. A limit of 4 caps to at 4 bytes, kind must be
  // one of the two words matched case-sensitively, and muted accepts true or 1.
  table.add("SIGNAL", [&](const gateway::Payload& p) -> gateway::EventBody {
    auto room = p.id("channel_id");
    auto to = p.id("to", 4);
    auto kind = p.word("kind", {"offer", "ice"});
    const auto& data = p.value("data");
    const bool muted = p.flag("muted");
    return [&ran, room, to, kind, data, muted](const gateway::Caller& c) {
      ran.push_back(c.user_id + ":" + room + ">" + to + " " + kind + " " +
                    boost::json::serialize(data) + (muted ? " muted" : ""));
    };
  });
  table.add("LEAVE", [&](const gateway::Payload& p) -> gateway::EventBody {
    // A missing or null channel_id both give no value, which the body prints as "-".
    auto room = p.id_or_null("channel_id");
    return [&ran, room](const gateway::Caller&) { ran.push_back("leave " + room.value_or("-")); };
  });
  // Adding a name twice throws std::logic_error.
  EXPECT_THROW(table.add("LEAVE", [](const gateway::Payload&) { return gateway::EventBody(); }),
               std::logic_error);

  struct Case {
    const char* t;
    const char* d;
    std::string error;  // empty: runs
  };
  const Case cases[] = {
      {"SIGNAL", R"({"channel_id":"r","to":"u2","kind":"ice","data":null,"muted":true})", ""},
      {"SIGNAL", R"({"channel_id":"r","to":"u2","kind":"ice","data":{"a":1},"muted":1})", ""},
      {"SIGNAL", R"({"to":"u2","kind":"ice","data":null})",
       "event SIGNAL missing required field channel_id"},
      {"SIGNAL", R"({"channel_id":"","to":"u2","kind":"ice","data":null})",
       "invalid field `channel_id` of event SIGNAL: empty"},
      {"SIGNAL", R"({"channel_id":7,"to":"u2","kind":"ice","data":null})",
       "invalid field `channel_id` of event SIGNAL: expected a string"},
      {"SIGNAL", R"({"channel_id":"r","to":"u2345","kind":"ice","data":null})",
       "invalid field `to` of event SIGNAL: longer than 4 bytes"},
      {"SIGNAL", R"({"channel_id":"r","to":"u2","kind":"answer","data":null})",
       "invalid field `kind` of event SIGNAL: expected one of offer, ice"},
      {"SIGNAL", R"({"channel_id":"r","to":"u2","kind":"ICE","data":null})",
       "invalid field `kind` of event SIGNAL: expected one of offer, ice"},
      {"SIGNAL", R"({"channel_id":"r","to":"u2","kind":"ice"})",
       "event SIGNAL missing required field data"},
      {"LEAVE", R"({})", ""},
      {"LEAVE", R"({"channel_id":null})", ""},
      {"LEAVE", R"({"channel_id":"r"})", ""},
      {"NOPE", R"({})", "unknown event NOPE"},
  };
  std::size_t runs = 0;
  for (const auto& c : cases) {
    const auto before = ran.size();
    auto d = tide::json::parse(c.d);
    ASSERT_TRUE(d && d->is_object()) << c.d;
    // The caller's second field is the user id that prefixes each line in ran. dispatch returns
    // error text, or nothing when the body ran.
    auto err = table.dispatch(gateway::Caller{nullptr, "u1"}, c.t, d->as_object());
    EXPECT_EQ(err.value_or(""), c.error) << c.t << " " << c.d;
    // ran grows by exactly one only when the case expects no error.
    EXPECT_EQ(ran.size(), before + (c.error.empty() ? 1 : 0)) << c.t << " " << c.d;
    if (c.error.empty()) ++runs;
  }
  ASSERT_EQ(ran.size(), runs);
  EXPECT_EQ(ran[0], R"(u1:r>u2 ice null muted)");
  EXPECT_EQ(ran[1], R"(u1:r>u2 ice {"a":1})");
  EXPECT_EQ(ran[2], "leave -");
  EXPECT_EQ(ran[3], "leave -");
  EXPECT_EQ(ran[4], "leave r");
  // names come back sorted, not in the order added, since SIGNAL was added first.
  EXPECT_EQ(table.names(), (std::vector<std::string>{"LEAVE", "SIGNAL"}));
}

}  // namespace
}  // namespace tide::svc::test
