// Servers over real HTTP: the access snapshot and the permission checks of every kind of route.
#include <cctype>
#include <regex>

#include "auth/tokens.h"
#include "support.h"

namespace tide::svc::test {
namespace {

bool auth_pow(const std::string& challenge, int n) {
  return auth::pow_ok(challenge, std::to_string(n), 4);
}

// Each test starts from a server the owner created with member joined through an invite, while
// outsider is registered but never joins. The tests below show that such a fresh server holds one
// default role and two channels.
class GuildTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    owner = register_user("owner");
    member = register_user("member");
    outsider = register_user("outsider");
    guild = create_guild(owner, "Гильдия");
    join(guild, owner, member);
  }
  // An empty rest gives the server's own resource path, which the PATCH, DELETE and GET calls in
  // these tests use directly.
  std::string G(const std::string& rest = {}) { return "/api/v1/guilds/" + guild + rest; }
  Account owner, member, outsider;
  std::string guild;
};

// The snapshot's shape is checked key by key on the first role and the first member only. Two
// members means owner plus member, since outsider never joined.
TEST_F(GuildTest, AccessSnapshotShapeAndMembership) {
  auto snap = get(port, G("/access"), member.access);
  ASSERT_EQ(snap.status, 200) << snap.body;
  const auto j = snap.json().as_object();
  EXPECT_EQ(j.at("owner_id").as_string(), owner.id);
  const auto& roles = j.at("roles").as_array();
  // The only role is the default one. Assigned roles are added to it later; it is not created by
  // hand.
  ASSERT_EQ(roles.size(), 1u);
  EXPECT_EQ(roles[0].at("is_default"), true);
  for (const char* k : {"id", "permissions", "color", "position"})
    EXPECT_TRUE(roles[0].as_object().contains(k)) << k;
  const auto& members = j.at("members").as_array();
  ASSERT_EQ(members.size(), 2u);
  for (const char* k : {"user_id", "role_ids", "timeout_until", "keys"})
    EXPECT_TRUE(members[0].as_object().contains(k)) << k;
  EXPECT_TRUE(j.at("overwrites").is_array());
  // These are the two channels made with the server. The private-channel and creation tests below
  // add to this count.
  EXPECT_EQ(j.at("channels").as_array().size(), 2u);
  EXPECT_TRUE(j.at("channels").as_array()[0].as_object().contains("slowmode_seconds"));
  EXPECT_TRUE(j.at("automod").at("enabled").is_bool());
  EXPECT_TRUE(j.at("purges").is_array());

  // A non-member reads nothing of the server.
  EXPECT_EQ(get(port, G("/access"), outsider.access).status, 403);
  EXPECT_EQ(get(port, G("/members"), outsider.access).status, 403);
  EXPECT_EQ(get(port, G("/access")).status, 401);
  EXPECT_EQ(get(port, "/api/v1/guilds/nope/access", member.access).status, 404);

  // The server list is scoped to membership: member sees exactly the one server, and outsider sees
  // none.
  auto list = get(port, "/api/v1/guilds", member.access);
  ASSERT_EQ(list.json().as_array().size(), 1u);
  EXPECT_EQ(get(port, "/api/v1/guilds", outsider.access).json().as_array().size(), 0u);
}

// Every administrative route is tried as a plain member holding only the default role. Each must
// answer 403 and carry a non-empty detail for the client to show.
TEST_F(GuildTest, PlainMembersCannotAdminister) {
  const auto text = channel_of(guild, member, "text");
  const struct {
    const char* method;
    std::string path;
    object body;
  } cases[] = {
      {"POST", G("/channels"), object{{"name", "x"}}},
      {"PATCH", "/api/v1/channels/" + text, object{{"name", "x"}}},
      {"DELETE", "/api/v1/channels/" + text, object{}},
      {"POST", G("/roles"), object{{"name", "r"}}},
      {"PATCH", G(), object{{"name", "renamed"}}},
      {"DELETE", G(), object{}},
      {"DELETE", G("/members/" + owner.id), object{}},
      {"PUT", G("/bans/" + owner.id), object{}},
      {"PUT", G("/members/" + owner.id + "/timeout"), object{{"duration_seconds", 60}}},
      {"PUT", "/api/v1/channels/" + text + "/permissions/" + member.id, object{{"allow", 8192}}},
      {"PUT", G("/guest-access"), object{{"allow_guests", true}}},
  };
  // The overwrite case grants bit 8192 to member himself. It is refused like the others, so a
  // member cannot raise his own rights through a channel.
  for (const auto& c : cases) {
    auto r = call_json(port, c.method, c.path, c.body, member.access);
    EXPECT_EQ(r.status, 403) << c.method << " " << c.path << " " << r.body;
    EXPECT_FALSE(r.str("detail").empty());
  }
  // Nothing changed.
  auto snap = get(port, G("/access"), owner.access).json();
  // The counts equal those right after setup, so no refused call left a partial change behind: no
  // kick, channel or role.
  EXPECT_EQ(snap.at("members").as_array().size(), 2u);
  EXPECT_EQ(snap.at("channels").as_array().size(), 2u);
  EXPECT_EQ(snap.at("roles").as_array().size(), 1u);
}

TEST_F(GuildTest, RolesOverwritesAndPrivateChannels) {
  // The owner creates a role with explicit bits and a colour. The member is later shown to lack
  // bit 8192, which is why his attempt to create a role carrying it fails.
  auto role =
      call_json(port, "POST", G("/roles"),
                object{{"name", "Модератор"}, {"permissions", 2048 | 16384}, {"color", 0x22d3ee}},
                owner.access);
  ASSERT_EQ(role.status, 201) << role.body;
  const auto rid = role.str("id");
  // Assignment uses the raw call with its own bearer header and answers 204 with no body.
  EXPECT_EQ(call(port, "PUT", G("/members/" + member.id + "/roles/" + rid), "{}",
                 {{"Authorization", "Bearer " + owner.access}})
                .status,
            204);
  auto snap = get(port, G("/access"), member.access).json();
  bool has = false;
  for (const auto& m : snap.at("members").as_array())
    if (m.at("user_id").as_string() == member.id) has = m.at("role_ids").as_array().size() == 1;
  EXPECT_TRUE(has);

  // The moderator may not hand out rights it lacks, nor raise roles to its own rank.
  EXPECT_EQ(call_json(port, "POST", G("/roles"), object{{"name", "x"}, {"permissions", 8192}},
                      member.access)
                .status,
            403);

  // A private channel is hidden from members without an overwrite.
  auto priv = call_json(port, "POST", G("/channels"), object{{"name", "секрет"}, {"private", true}},
                        owner.access);
  ASSERT_EQ(priv.status, 201);
  const auto pid = priv.str("id");
  // Visibility is judged only by whether the channel appears in the /channels list fetched with
  // that account's token.
  auto visible = [&](const Account& who) {
    auto chans = get(port, G("/channels"), who.access).json();
    for (const auto& c : chans.as_array())
      if (c.at("id").as_string() == pid) return true;
    return false;
  };
  EXPECT_TRUE(visible(owner));
  EXPECT_FALSE(visible(member));
  // A member overwrite that allows bit 1 alone is enough to reveal the private channel to him.
  auto ow = call_json(port, "PUT", "/api/v1/channels/" + pid + "/permissions/" + member.id,
                      object{{"type", "member"}, {"allow", 1}}, owner.access);
  ASSERT_EQ(ow.status, 200) << ow.body;
  EXPECT_TRUE(visible(member));
  auto snap2 = get(port, G("/access"), member.access).json();
  bool found = false;
  for (const auto& o : snap2.at("overwrites").as_array())
    found |= o.as_object().contains("user_id") && o.at("user_id").as_string() == member.id;
  EXPECT_TRUE(found);
}

// Privacy follows the default role's overwrite: the channel is private while that overwrite denies
// bit 1. Traced: deny 3 gives private, deny 1 private, deny 2 public, deny 1 private again, and
// deleting the overwrite gives public.
TEST_F(GuildTest, AnExistingChannelTurnsPrivateThroughTheDefaultRolesOverwrite) {
  const auto text = channel_of(guild, member, "text");
  const auto snap = get(port, G("/access"), owner.access).json();
  // Index 0 is taken as the default role because no other role exists yet in this test.
  const std::string def(snap.at("roles").at(0).at("id").as_string());
  const auto ow = "/api/v1/channels/" + text + "/permissions/" + def;
  auto flag = [&] {
    const auto list = get(port, G("/channels"), owner.access).json();
    for (const auto& c : list.as_array())
      if (c.at("id").as_string() == text) return c.at("private").as_bool();
    // A channel missing from the list fails the test but still returns false, so the remaining
    // checks run and report too.
    ADD_FAILURE() << "channel gone";
    return false;
  };
  auto sees = [&] {
    const auto list = get(port, G("/channels"), member.access).json();
    for (const auto& c : list.as_array())
      if (c.at("id").as_string() == text) return true;
    return false;
  };
  ASSERT_FALSE(flag());
  // The socket is identified before the first change so that the CHANNEL_UPDATE caused by it is
  // not missed.
  WsClient ws(port);
  ASSERT_TRUE(ws.identify(owner.access));

  // Denying everyone the view hides the channel and marks it private, and the viewers hear so.
  ASSERT_EQ(
      call_json(port, "PUT", ow, object{{"type", "role"}, {"deny", 1 | 2}}, owner.access).status,
      200);
  EXPECT_TRUE(flag());
  EXPECT_FALSE(sees());
  auto ev = ws.until("CHANNEL_UPDATE");
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["d"].at("private"), true);

  // Denying something else still keeps it private; giving the view back makes it public.
  ASSERT_EQ(call_json(port, "PUT", ow, object{{"type", "role"}, {"deny", 1}}, owner.access).status,
            200);
  EXPECT_TRUE(flag());
  ASSERT_EQ(call_json(port, "PUT", ow, object{{"type", "role"}, {"deny", 2}}, owner.access).status,
            200);
  EXPECT_FALSE(flag());
  EXPECT_TRUE(sees());

  // Taking the default role's overwrite away altogether also ends privacy.
  ASSERT_EQ(call_json(port, "PUT", ow, object{{"type", "role"}, {"deny", 1}}, owner.access).status,
            200);
  EXPECT_TRUE(flag());
  EXPECT_EQ(call_json(port, "DELETE", ow, object{}, owner.access).status, 204);
  EXPECT_FALSE(flag());
  EXPECT_TRUE(sees());
}

// A PNG data address is accepted as the icon; the loop below refuses script and HTML addresses
// with 400. The final read shows the refused patches and the member's 403 left the icon unchanged.
TEST_F(GuildTest, ServerOverviewIconAndDescription) {
  const std::string icon = "data:image/png;base64,iVBORw0KGgo=";
  auto ok = call_json(port, "PATCH", G(),
                      object{{"name", "Новое имя"}, {"description", "о нас"}, {"icon_url", icon}},
                      owner.access);
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto g = get(port, G(), member.access).json();
  EXPECT_EQ(g.at("name").as_string(), "Новое имя");
  EXPECT_EQ(g.at("description").as_string(), "о нас");
  EXPECT_EQ(g.at("icon_url").as_string(), icon);

  // A script address or markup never becomes the icon every member's client shows.
  for (const char* bad : {"javascript:alert(1)", "data:text/html;base64,PGI+"})
    EXPECT_EQ(call_json(port, "PATCH", G(), object{{"icon_url", bad}}, owner.access).status, 400)
        << bad;
  EXPECT_EQ(call_json(port, "PATCH", G(), object{{"description", "x"}}, member.access).status, 403);
  EXPECT_EQ(get(port, G(), member.access).json().at("icon_url").as_string(), icon);
}

// The private channel is created first on purpose. If its news leaked to member, his first
// CHANNEL_CREATE would carry its id instead of the open channel's.
TEST_F(GuildTest, ChannelNewsReachesOnlyThoseWhoMaySeeTheChannel) {
  WsClient ws(port);
  ASSERT_TRUE(ws.identify(member.access));
  auto priv = call_json(port, "POST", G("/channels"), object{{"name", "штаб"}, {"private", true}},
                        owner.access);
  ASSERT_EQ(priv.status, 201);
  auto open = call_json(port, "POST", G("/channels"), object{{"name", "холл"}}, owner.access);
  ASSERT_EQ(open.status, 201);
  // Events arrive in order: the first CHANNEL_CREATE the member hears is the open channel's.
  auto ev = ws.until("CHANNEL_CREATE");
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["d"].at("id").as_string(), open.str("id"));

  // Reordering is a position change that the members see.
  ASSERT_EQ(call_json(port, "PATCH", "/api/v1/channels/" + open.str("id"), object{{"position", 0}},
                      owner.access)
                .status,
            200);
  // Moving the open channel to position 0 reaches member as a CHANNEL_UPDATE carrying the new
  // position. Member's own attempt to move it is refused with 403.
  auto moved = ws.until("CHANNEL_UPDATE");
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["d"].at("position").as_int64(), 0);
  EXPECT_EQ(call_json(port, "PATCH", "/api/v1/channels/" + open.str("id"), object{{"position", 1}},
                      member.access)
                .status,
            403);
}

TEST_F(GuildTest, KicksBansTimeoutsAndInvites) {
  // A third account is used so that member stays in the server for the leave check at the end.
  const auto third = register_user("third");
  join(guild, owner, third);
  // Time-out with an expiry in the snapshot.
  auto to = call_json(port, "PUT", G("/members/" + third.id + "/timeout"),
                      object{{"duration_seconds", 600}}, owner.access);
  ASSERT_EQ(to.status, 200) << to.body;
  auto snap = get(port, G("/access"), owner.access).json();
  for (const auto& m : snap.at("members").as_array()) {
    if (m.at("user_id").as_string() == third.id) {
      EXPECT_TRUE(m.at("timeout_until").is_string());
    }
  }
  // A duration of 100000000 seconds is refused with 400, while 600 seconds was accepted above.
  EXPECT_EQ(call_json(port, "PUT", G("/members/" + third.id + "/timeout"),
                      object{{"duration_seconds", 100000000}}, owner.access)
                .status,
            400);
  // Kick, then the member is gone and may come back by invite.
  EXPECT_EQ(call_json(port, "DELETE", G("/members/" + third.id), object{}, owner.access).status,
            204);
  EXPECT_EQ(get(port, G("/access"), third.access).status, 403);
  // The kicked user can rejoin, since a kick leaves no ban behind.
  join(guild, owner, third);
  // Ban: gone and cannot come back.
  EXPECT_EQ(call_json(port, "PUT", G("/bans/" + third.id), object{{"reason", "spam"}}, owner.access)
                .status,
            204);
  // The invite allows one use. The banned user's refused join does not spend it: outsider then
  // joins through it with 200, and only after that does late get 404.
  auto inv = call_json(port, "POST", G("/invites"), object{{"max_uses", 1}}, owner.access);
  EXPECT_EQ(call_json(port, "POST", "/api/v1/invites/" + inv.str("code") + "/join", object{},
                      third.access)
                .status,
            403);
  EXPECT_EQ(get(port, G("/bans"), owner.access).json().as_array().size(), 1u);

  // Invite preview and use limits.
  const auto code = inv.str("code");
  // Invite codes are eight upper-case letters or digits. The lower-case spellings in the next test
  // rely on this shape.
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-Z0-9]{8}"))) << code;
  auto preview = get(port, "/api/v1/invites/" + code);
  ASSERT_EQ(preview.status, 200);
  EXPECT_EQ(preview.json().at("guild").at("name").as_string(), "Гильдия");
  EXPECT_EQ(call_json(port, "POST", "/api/v1/invites/" + inv.str("code"), object{}, outsider.access)
                .status,
            200);
  const auto late = register_user("late");
  EXPECT_EQ(
      call_json(port, "POST", "/api/v1/invites/" + inv.str("code"), object{}, late.access).status,
      404);
  EXPECT_EQ(get(port, "/api/v1/invites/unknown").status, 404);
  // An unknown code answers 404 with the error code invite_invalid, and a code followed by extra
  // characters is unknown as well.
  EXPECT_EQ(get(port, "/api/v1/invites/unknown").json().at("code").as_string(), "invite_invalid");
  EXPECT_EQ(get(port, "/api/v1/invites/" + code + "-x").status, 404);

  // The owner can neither be kicked nor leave.
  EXPECT_EQ(call_json(port, "POST", G("/leave"), object{}, owner.access).status, 400);
  EXPECT_EQ(call_json(port, "POST", G("/leave"), object{}, member.access).status, 204);
  EXPECT_EQ(get(port, G("/access"), member.access).status, 403);
}

// Explicit names are used as given, and missing ones fall back to the defaults. A blank text name
// also falls back, while a non-Latin voice name is kept. In each reply, channels[0] is the text
// channel and channels[1] the voice channel.
TEST_F(GuildTest, NewServerNamesItsFirstChannelsAsTheCreatorAsks) {
  struct Case {
    object body;
    std::string text, voice;
  };
  const Case cases[] = {
      {object{{"name", "A"}, {"text_channel", "general"}, {"voice_channel", "Voice"}}, "general",
       "Voice"},
      {object{{"name", "B"}}, "общий", "Голосовой"},
      {object{{"name", "C"}, {"text_channel", "  "}, {"voice_channel", "一般"}}, "общий", "一般"},
  };
  for (const auto& c : cases) {
    auto made = call_json(port, "POST", "/api/v1/guilds", c.body, owner.access);
    ASSERT_EQ(made.status, 201) << made.body;
    const auto doc = made.json();
    const auto& channels = doc.at("channels").as_array();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].at("name").as_string(), c.text);
    EXPECT_EQ(channels[1].at("name").as_string(), c.voice);
  }
  // A name with control characters is refused like any channel name, and no server is made.
  auto bad =
      call_json(port, "POST", "/api/v1/guilds",
                object{{"name", "D"}, {"text_channel", std::string("a\x01b")}}, owner.access);
  // Control characters in a first-channel name fail the whole server creation with 400.
  EXPECT_EQ(bad.status, 400);
}

// Lower lower-cases the whole code, and mixed lower-cases every even index. For example "AB12CD34"
// becomes "aB12cD34", since digits are unchanged. The preview answers with the stored upper-case
// spelling either way.
TEST_F(GuildTest, InviteCodesAreFoundWhateverTheirCase) {
  auto inv = call_json(port, "POST", G("/invites"), object{{"max_uses", 2}}, owner.access);
  ASSERT_EQ(inv.status, 201) << inv.body;
  std::string lower = inv.str("code");
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string mixed = inv.str("code");
  for (std::size_t i = 0; i < mixed.size(); i += 2)
    mixed[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[i])));

  auto preview = get(port, "/api/v1/invites/" + mixed);
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.json().at("code").as_string(), inv.str("code"));

  const auto newcomer = register_user("newcomer");
  auto joined =
      call_json(port, "POST", "/api/v1/invites/" + lower + "/join", object{}, newcomer.access);
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(get(port, G("/access"), newcomer.access).status, 200);
  // Every spelling draws on the one stored invite: two uses, then it is spent.
  const auto mixer = register_user("mixer");
  // This is the invite's second use, by another spelling, so the latecomer's attempt finds it
  // spent and gets 404.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/invites/" + mixed, object{}, mixer.access).status,
            200);
  const auto latecomer = register_user("latecomer");
  EXPECT_EQ(call_json(port, "POST", "/api/v1/invites/" + lower, object{}, latecomer.access).status,
            404);
  // Deleting by any spelling removes it.
  EXPECT_EQ(call_json(port, "DELETE", "/api/v1/invites/" + lower, object{}, owner.access).status,
            204);
  // The original spelling is gone after deleting by the lower-case one, so all spellings name one
  // stored invite.
  EXPECT_EQ(get(port, "/api/v1/invites/" + inv.str("code")).status, 404);
}

// The guest sign-in with an invite is refused with 403 until the owner sets allow_guests. The
// retry solves a fresh challenge and types the code in lower case, so guest joins match codes
// regardless of case too.
TEST_F(GuildTest, GuestsNeedTheServersConsent) {
  auto inv = call_json(port, "POST", G("/invites"), object{}, owner.access);
  const auto code = inv.str("code");
  auto ch = get(port, "/api/v1/auth/guest/challenge").str("challenge");
  std::string nonce;
  for (int n = 0; nonce.empty(); ++n)
    if (auth_pow(ch, n)) nonce = std::to_string(n);
  auto refused = call_json(port, "POST", "/api/v1/auth/guest",
                           object{{"challenge", ch}, {"nonce", nonce}, {"invite_code", code}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(call_json(port, "PUT", G("/guest-access"), object{{"allow_guests", true}}, owner.access)
                .status,
            200);
  ch = get(port, "/api/v1/auth/guest/challenge").str("challenge");
  nonce.clear();
  for (int n = 0; nonce.empty(); ++n)
    if (auth_pow(ch, n)) nonce = std::to_string(n);
  std::string typed = code;
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto ok = call_json(port, "POST", "/api/v1/auth/guest",
                      object{{"challenge", ch}, {"nonce", nonce}, {"invite_code", typed}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  // Reading the snapshot with the new guest token shows that the guest became a member through the
  // invite.
  EXPECT_EQ(get(port, G("/access"), ok.str("access_token")).status, 200);
}

// The first request creates the conversation with 201. The reverse request gets 200 and the same
// id, so one pair has one direct conversation. The group lists three members because its creator
// is included.
TEST_F(GuildTest, DirectConversations) {
  auto dm = call_json(port, "POST", "/api/v1/dms", object{{"user_id", member.id}}, owner.access);
  ASSERT_EQ(dm.status, 201) << dm.body;
  // The same pair answers the same conversation from either side.
  auto again = call_json(port, "POST", "/api/v1/dms", object{{"user_id", owner.id}}, member.access);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.str("id"), dm.str("id"));
  auto group =
      call_json(port, "POST", "/api/v1/dms/groups",
                object{{"user_ids", boost::json::array{member.id, outsider.id}}, {"name", "Трое"}},
                owner.access);
  ASSERT_EQ(group.status, 201) << group.body;
  EXPECT_EQ(group.json().at("member_ids").as_array().size(), 3u);
  EXPECT_EQ(get(port, "/api/v1/dms", member.access).json().as_array().size(), 2u);
  EXPECT_EQ(get(port, "/api/v1/dms", outsider.access).json().as_array().size(), 1u);
  // Outsider asking for a conversation he is not in gets 404, not 403, the same answer as for one
  // that does not exist.
  EXPECT_EQ(get(port, "/api/v1/dms/" + dm.str("id"), outsider.access).status, 404);
  EXPECT_EQ(
      call_json(port, "POST", "/api/v1/dms", object{{"user_id", "nobody"}}, owner.access).status,
      404);
}

}  // namespace
}  // namespace tide::svc::test
