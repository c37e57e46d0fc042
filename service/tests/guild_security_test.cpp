// Escalation and abuse attempts against servers, conversations and device keys, over real HTTP.
#include "auth/tokens.h"
#include "support.h"

namespace tide::svc::test {
namespace {

using boost::json::array;

constexpr std::uint64_t kView = 1, kSend = 2, kManageRoles = 256, kKick = 2048, kAdmin = 8192;

class GuildSecurityTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    owner = register_user("owner");
    mod = register_user("moderator");
    senior = register_user("senior");
    plain = register_user("plain");
    guild = create_guild(owner, "Гильдия");
    for (const auto* a : {&mod, &senior, &plain}) join(guild, owner, *a);
  }
  std::string G(const std::string& rest = {}) { return "/api/v1/guilds/" + guild + rest; }
  std::string make_role(const std::string& name, std::uint64_t bits, int position) {
    auto r = call_json(port, "POST", G("/roles"),
                       object{{"name", name}, {"permissions", bits}, {"position", position}},
                       owner.access);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.str("id");
  }
  int put(const std::string& path, const Account& who, const object& body = {}) {
    return call_json(port, "PUT", path, body, who.access).status;
  }
  std::vector<std::string> roles_of(const std::string& user_id) {
    std::vector<std::string> out;
    const auto snap = get(port, G("/access"), owner.access).json();
    for (const auto& m : snap.at("members").as_array())
      if (m.at("user_id").as_string() == user_id)
        for (const auto& r : m.at("role_ids").as_array()) out.emplace_back(r.as_string());
    return out;
  }
  std::string guest_token() {
    auto ch = get(port, "/api/v1/auth/guest/challenge").str("challenge");
    std::string nonce;
    for (int n = 0; nonce.empty(); ++n)
      if (auth::pow_ok(ch, std::to_string(n), 4)) nonce = std::to_string(n);
    auto r =
        call_json(port, "POST", "/api/v1/auth/guest", object{{"challenge", ch}, {"nonce", nonce}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.str("access_token");
  }
  Account owner, mod, senior, plain;
  std::string guild;
};

// A moderator who may manage roles cannot hand himself (or anyone) a lower role that carries
// rights he lacks: assigning obeys the rule of creating and editing.
TEST_F(GuildSecurityTest, AssigningARoleCannotGrantRightsTheActorLacks) {
  const auto admin_role = make_role("Админ", kAdmin, 1);
  const auto mod_role = make_role("Модератор", kManageRoles, 2);
  ASSERT_EQ(put(G("/members/" + mod.id + "/roles/" + mod_role), owner), 204);

  EXPECT_EQ(put(G("/members/" + mod.id + "/roles/" + admin_role), mod), 403);
  EXPECT_EQ(put(G("/members/" + plain.id + "/roles/" + admin_role), mod), 403);
  auto patch = call_json(port, "PATCH", G("/members/" + mod.id),
                         object{{"role_ids", array{mod_role, admin_role}}}, mod.access);
  EXPECT_EQ(patch.status, 403) << patch.body;
  EXPECT_EQ(roles_of(mod.id), std::vector<std::string>{mod_role});
  EXPECT_TRUE(roles_of(plain.id).empty());

  // A lower role within the moderator's own rights is still his to hand out.
  const auto helper_role = make_role("Помощник", kManageRoles, 1);
  EXPECT_EQ(put(G("/members/" + plain.id + "/roles/" + helper_role), mod), 204);
  EXPECT_EQ(roles_of(plain.id), std::vector<std::string>{helper_role});
}

// Overwrites that target a member or a role follow the rank rule of kicks, bans and time-outs.
TEST_F(GuildSecurityTest, OverwritesObeyTheRankOfTheirTarget) {
  const auto low_role = make_role("Новичок", 0, 1);
  const auto mod_role = make_role("Модератор", kManageRoles | kView | kSend, 2);
  const auto senior_role = make_role("Старший", kKick, 3);
  ASSERT_EQ(put(G("/members/" + mod.id + "/roles/" + mod_role), owner), 204);
  ASSERT_EQ(put(G("/members/" + senior.id + "/roles/" + senior_role), owner), 204);
  const auto text = channel_of(guild, owner, "text");
  const object deny{{"deny", kView | kSend}};
  const auto path = [&](const std::string& target) {
    return "/api/v1/channels/" + text + "/permissions/" + target;
  };
  const struct {
    std::string target;
    int status;
  } cases[] = {
      {senior.id, 403},    // member ranked above
      {owner.id, 403},     // the owner
      {senior_role, 403},  // role ranked above
      {mod_role, 403},     // his own rank
      {plain.id, 200},     // member ranked below
      {low_role, 200},     // role ranked below
  };
  for (const auto& c : cases) EXPECT_EQ(put(path(c.target), mod, deny), c.status) << c.target;

  // Refused overwrites were not stored: the senior still reads the channel.
  const auto snap = get(port, G("/access"), owner.access).json();
  for (const auto& o : snap.at("overwrites").as_array()) {
    const auto& ow = o.as_object();
    for (const auto& key : {"user_id", "role_id"})
      if (ow.contains(key)) {
        EXPECT_NE(ow.at(key).as_string(), senior.id);
        EXPECT_NE(ow.at(key).as_string(), senior_role);
        EXPECT_NE(ow.at(key).as_string(), owner.id);
      }
  }
  auto chans = get(port, G("/channels"), senior.access).json().as_array();
  EXPECT_EQ(chans.size(), 2u);

  // Nor can he take away what the owner set for those above him.
  ASSERT_EQ(put(path(senior.id), owner, object{{"allow", kView}}), 200);
  EXPECT_EQ(call_json(port, "DELETE", path(senior.id), object{}, mod.access).status, 403);
  EXPECT_EQ(call_json(port, "DELETE", path(plain.id), object{}, mod.access).status, 204);
}

// Names that others see carry no control characters nor direction overrides or isolates.
TEST_F(GuildSecurityTest, NamesWithControlOrDirectionCharactersAreRefused) {
  const auto text = channel_of(guild, owner, "text");
  const auto role = make_role("Роль", 0, 1);
  const char* bad[] = {"a\x01z",
                       "a\x7Fz",
                       "\xE2\x80\xAE"
                       "evil",                  // U+202E
                       "x\xE2\x81\xA6y",        // U+2066
                       "x\xE2\x80\x8Fy",        // U+200F
                       "line\xE2\x80\xA8two"};  // U+2028
  for (const char* name : bad) {
    const object body{{"name", name}};
    const struct {
      const char* method;
      std::string path;
      object body;
    } cases[] = {
        {"POST", "/api/v1/guilds", body},
        {"PATCH", G(), body},
        {"POST", G("/channels"), body},
        {"PATCH", "/api/v1/channels/" + text, body},
        {"POST", G("/roles"), body},
        {"PATCH", G("/roles/" + role), body},
        {"POST", "/api/v1/dms/groups", object{{"user_ids", array{mod.id}}, {"name", name}}},
    };
    for (const auto& c : cases) {
      auto r = call_json(port, c.method, c.path, c.body, owner.access);
      EXPECT_EQ(r.status, 400) << c.method << " " << c.path << " " << r.body;
    }
  }
  // Nothing was stored under any of them.
  auto snap = get(port, G("/access"), owner.access).json();
  EXPECT_EQ(snap.at("channels").as_array().size(), 2u);
  EXPECT_EQ(snap.at("roles").as_array().size(), 2u);
  EXPECT_EQ(get(port, "/api/v1/guilds", owner.access).json().as_array().size(), 1u);
  EXPECT_EQ(get(port, "/api/v1/dms", owner.access).json().as_array().size(), 0u);
}

// A device id belongs to its user only: another user may use the same id for its own device.
TEST_F(GuildSecurityTest, DeviceIdsAreScopedPerUser) {
  // 32 bytes each in base64url (the last character carries two zero bits).
  const std::string key_a(43, 'A'), key_b = std::string(42, 'B') + "A";
  EXPECT_EQ(put("/api/v1/users/me/keys/laptop", plain, object{{"public_key", key_a}}), 204);
  EXPECT_EQ(put("/api/v1/users/me/keys/laptop", senior, object{{"public_key", key_b}}), 204);
  const auto keys_of = [&](const Account& who) {
    return get(port, "/api/v1/users/" + who.id + "/keys", owner.access).json().as_array();
  };
  ASSERT_EQ(keys_of(plain).size(), 1u);
  EXPECT_EQ(keys_of(plain)[0].at("public_key").as_string(), key_a);
  ASSERT_EQ(keys_of(senior).size(), 1u);
  EXPECT_EQ(keys_of(senior)[0].at("public_key").as_string(), key_b);
}

// Guests, who cost nothing to make, can create only a few of each thing (the defaults).
TEST_F(GuildSecurityTest, GuestsMeetTheirQuotas) {
  const auto quota = test_settings().guest_quotas;
  ASSERT_LT(quota.guilds, test_settings().quotas.guilds);
  ASSERT_LT(quota.device_keys, test_settings().quotas.device_keys);
  const auto guest = guest_token();
  int created = 0;
  for (int i = 0; i <= quota.guilds; ++i) {
    auto r =
        call_json(port, "POST", "/api/v1/guilds", object{{"name", "g" + std::to_string(i)}}, guest);
    if (r.status == 201)
      ++created;
    else
      EXPECT_EQ(r.status, 403) << r.body;
  }
  EXPECT_EQ(created, quota.guilds);

  const std::string key(43, 'A');
  int keys = 0;
  for (int i = 0; i <= quota.device_keys; ++i) {
    auto r = call_json(port, "PUT", "/api/v1/users/me/keys/d" + std::to_string(i),
                       object{{"public_key", key}}, guest);
    if (r.status == 204)
      ++keys;
    else
      EXPECT_EQ(r.status, 403) << r.body;
  }
  EXPECT_EQ(keys, quota.device_keys);
  // Replacing the key of a known device is no new device.
  EXPECT_EQ(
      call_json(port, "PUT", "/api/v1/users/me/keys/d0", object{{"public_key", key}}, guest).status,
      204);
}

class ConfiguredQuotaTest : public ServiceFixture {
 protected:
  void SetUp() override {
    auto s = test_settings();
    s.quotas.conversations = 2;
    s.quotas.group_members = 3;
    start(std::move(s));
  }
};

// Conversations count what the user started; reopening one is no new conversation, and a group
// is held to its size.
TEST_F(ConfiguredQuotaTest, ConversationsAndGroupSizesFollowTheSettings) {
  const auto a = register_user("anna"), b = register_user("boris"), c = register_user("clara"),
             d = register_user("dima");
  const auto dm = [&](const Account& from, const Account& to) {
    return call_json(port, "POST", "/api/v1/dms", object{{"user_id", to.id}}, from.access);
  };
  const auto group = [&](const Account& from, array ids) {
    return call_json(port, "POST", "/api/v1/dms/groups", object{{"user_ids", std::move(ids)}},
                     from.access);
  };
  EXPECT_EQ(dm(a, b).status, 201);
  EXPECT_EQ(group(a, array{b.id, c.id}).status, 201);
  auto over = dm(a, c);
  EXPECT_EQ(over.status, 403);
  EXPECT_NE(over.str("detail").find("2"), std::string::npos) << over.body;
  EXPECT_EQ(group(a, array{c.id}).status, 403);
  EXPECT_EQ(dm(a, b).status, 200);  // the existing one
  EXPECT_EQ(dm(b, a).status, 200);
  EXPECT_EQ(get(port, "/api/v1/dms", a.access).json().as_array().size(), 2u);
  // Another user's conversations are counted for that user.
  EXPECT_EQ(dm(c, a).status, 201);
  EXPECT_EQ(group(b, array{a.id, c.id, d.id}).status, 400);
  EXPECT_EQ(group(b, array{a.id, d.id}).status, 201);
}

}  // namespace
}  // namespace tide::svc::test
