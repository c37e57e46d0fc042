// Updates: channel grants, the per-channel manifest and release files over real HTTP, and the
// signing tool's publishing checked by the same verifier the program uses.
#include <filesystem>
#include <fstream>
#include <random>

#include "support.h"
#include "tide/base64.h"
#include "tide/release_sig.h"
#include "updates/channel.h"
#include "updates/publish.h"
#include "util/clock.h"

namespace tide::svc::test {
namespace {

namespace fs = std::filesystem;
namespace rs = tide::release_sig;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TempDir {
  fs::path path =
      fs::temp_directory_path() / ("tide_updates_" + std::to_string(std::random_device{}()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

TEST(UpdateGrant, TokensCarryTheirChannelAndRefuseEveryChange) {
  const updates::Grant g{"user-1", "insider", 2000};
  const auto token = updates::make_grant_token("secret", g);
  auto back = updates::read_grant_token("secret", token, 1000);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channel, "insider");
  EXPECT_EQ(back->user_id, "user-1");
  EXPECT_EQ(back->exp_s, 2000);

  std::string promoted = token;
  promoted.replace(promoted.find("insider"), 7, "stable!");
  const std::pair<std::string, std::string> refused[] = {
      {"expired", token},
      {"other secret", token},
      {"stable grant edited to insider",
       [] {
         auto t = updates::make_grant_token("secret", {"user-1", "stable", 2000});
         return t.replace(t.find("stable"), 6, "insider");
       }()},
      {"later expiry",
       [&] {
         auto t = token;
         return t.replace(t.find("2000"), 4, "9999");
       }()},
      {"garbage", "ucg1.insider"},
      {"empty", ""},
  };
  for (const auto& [name, t] : refused) {
    const auto now = name == "expired" ? 2000 : 1000;
    const auto secret = name == "other secret" ? "other" : "secret";
    EXPECT_FALSE(updates::read_grant_token(secret, t, now)) << name;
  }
}

TEST(UpdateGrant, TheRequestChannelComesFromAValidGrantOnly) {
  const auto insider = updates::make_grant_token("s", {"u", "insider", 5000});
  struct Case {
    const char* name;
    std::string update_token, bearer, asked;
    const char* channel;
  };
  const Case cases[] = {
      {"update token", insider, "", "insider", "insider"},
      {"bearer token", "", insider, "", "insider"},
      {"asks for stable", insider, "", "stable", "stable"},
      {"claims insider without a grant", "", "", "insider", "stable"},
      {"an access token is no grant", "", "eyJhbGciOi.x.y", "insider", "stable"},
      {"forged grant", "ucg1.insider.5000.u.AAAA", "", "insider", "stable"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updates::channel_of_request("s", c.update_token, c.bearer, c.asked, 1000), c.channel)
        << c.name;
}

TEST(UpdateFiles, OnlyPlainNamesInAKnownChannelAreServed) {
  EXPECT_TRUE(updates::release_file("/r", "stable", "corvin-tide_1.0.20_amd64.deb"));
  EXPECT_TRUE(updates::release_file("/r", "insider", "Corvin-Tide-Setup-1.0.21.exe.sig"));
  for (const auto& [channel, name] :
       std::vector<std::pair<std::string, std::string>>{{"stable", "../secret.key"},
                                                        {"stable", ".hidden"},
                                                        {"stable", "a/b"},
                                                        {"stable", "a%2Fb"},
                                                        {"stable", "latest.json"},
                                                        {"stable", ""},
                                                        {"beta", "a.deb"},
                                                        {"..", "a.deb"}})
    EXPECT_FALSE(updates::release_file("/r", channel, name)) << channel << "/" << name;
  EXPECT_EQ(updates::channel_for("id-1", "Alice", {"alice"}), "insider");
  EXPECT_EQ(updates::channel_for("id-1", "bob", {"alice", "id-1"}), "insider");
  EXPECT_EQ(updates::channel_for("id-2", "bob", {"alice"}), "stable");
}

TEST(ReleasePublishing, PublishedReleasesVerifyWithThePrintedPublicKey) {
  TempDir dir;
  const auto kp = *rs::generate();
  const auto setting = rs::public_key_setting(kp.pub);
  ASSERT_EQ(setting.size(), 152u);
  const fs::path exe = dir.path / "Corvin-Tide-Setup-1.0.20.exe";
  const fs::path deb = dir.path / "corvin-tide_1.0.20_amd64.deb";
  std::ofstream(exe, std::ios::binary) << "MZ windows installer";
  std::ofstream(deb, std::ios::binary) << "!<arch> debian package";
  const auto out = (dir.path / "releases").string();

  updates::PublishRequest req{out,
                              "stable",
                              "1.0.20",
                              "windows-x86_64",
                              "https://api.example.org/updates/",
                              "- One\n- Two",
                              exe.string()};
  auto first = updates::publish(kp.sec, req);
  ASSERT_TRUE(std::holds_alternative<fs::path>(first)) << std::get<std::string>(first);
  req.platform = "linux-x86_64";
  req.file = deb.string();
  ASSERT_TRUE(std::holds_alternative<fs::path>(updates::publish(kp.sec, req)));

  const auto manifest = tide::json::parse(slurp(std::get<fs::path>(first)))->as_object();
  EXPECT_EQ(manifest.at("version"), "1.0.20");
  EXPECT_EQ(manifest.at("notes"), "- One\n- Two");
  const auto& platforms = manifest.at("platforms").as_object();
  ASSERT_EQ(platforms.size(), 2u);  // the second platform joined the same version
  for (const auto& [platform, file] :
       {std::pair{"windows-x86_64", exe}, std::pair{"linux-x86_64", deb}}) {
    const auto& entry = platforms.at(platform).as_object();
    EXPECT_EQ(std::string(entry.at("url").as_string()),
              "https://api.example.org/updates/stable/" + file.filename().string());
    const auto sig = std::string(entry.at("signature").as_string());
    const auto served = fs::path(out) / "stable" / file.filename();
    EXPECT_TRUE(rs::verify_file(setting, sig, served)) << platform;
    EXPECT_EQ(tide::base64::encode(slurp(served.string() + ".sig")), sig);
    // A byte changed after signing no longer passes.
    std::string bytes = slurp(served);
    bytes[0] = 'X';
    EXPECT_FALSE(rs::verify_bytes(setting, sig, bytes)) << platform;
  }

  // A new version replaces the manifest rather than mixing versions.
  req.version = "1.0.21";
  ASSERT_TRUE(std::holds_alternative<fs::path>(updates::publish(kp.sec, req)));
  const auto next = tide::json::parse(slurp(std::get<fs::path>(first)))->as_object();
  EXPECT_EQ(next.at("version"), "1.0.21");
  EXPECT_EQ(next.at("platforms").as_object().size(), 1u);

  const std::pair<const char*, std::function<void(updates::PublishRequest&)>> bad[] = {
      {"channel", [](auto& r) { r.channel = "beta"; }},
      {"version", [](auto& r) { r.version = "1.0"; }},
      {"platform", [](auto& r) { r.platform = "mac"; }},
      {"base url", [](auto& r) { r.base_url = "ftp://x"; }},
      {"missing file", [&](auto& r) { r.file = (dir.path / "nope.deb").string(); }},
  };
  for (const auto& [name, change] : bad) {
    auto r = req;
    change(r);
    EXPECT_TRUE(std::holds_alternative<std::string>(updates::publish(kp.sec, r))) << name;
  }
}

class UpdateRoutes : public ServiceFixture {
 protected:
  void SetUp() override {
    auto s = test_settings();
    s.update_dir = dir.path.string();
    s.update_insiders = {"insa"};
    start(s);
    fs::create_directories(dir.path / "stable");
    fs::create_directories(dir.path / "insider");
    std::ofstream(dir.path / "stable" / "latest.json") << R"({"version":"1.0.20"})";
    std::ofstream(dir.path / "insider" / "latest.json") << R"({"version":"1.0.21-beta.1"})";
    std::ofstream(dir.path / "stable" / "corvin-tide_1.0.20_amd64.deb") << "package bytes";
    std::ofstream(dir.path / "secret.key") << "never served";
  }
  Reply latest(const std::map<std::string, std::string>& headers) {
    return call(port, "GET", "/updates/latest.json", std::nullopt, headers);
  }
  TempDir dir;
};

TEST_F(UpdateRoutes, GrantsFollowTheUserAndChooseTheManifest) {
  EXPECT_EQ(get(port, "/api/v1/updates/channel").status, 401);
  const auto plain = register_user("plain");
  const auto insider = register_user("insa");

  auto g1 = get(port, "/api/v1/updates/channel", plain.access);
  ASSERT_EQ(g1.status, 200) << g1.body;
  EXPECT_EQ(g1.str("channel"), "stable");
  auto g2 = get(port, "/api/v1/updates/channel", insider.access);
  ASSERT_EQ(g2.status, 200) << g2.body;
  EXPECT_EQ(g2.str("channel"), "insider");
  const auto exp = g2.json().at("exp").as_int64();
  EXPECT_GT(exp, now_ms() / 1000 + 48 * 3600);

  const auto token = g2.str("token");
  auto with_grant = latest({{"X-Update-Token", token},
                            {"X-CT-Channel", "insider"},
                            {"Authorization", "Bearer " + token}});
  EXPECT_EQ(with_grant.status, 200);
  EXPECT_EQ(with_grant.str("version"), "1.0.21-beta.1");
  EXPECT_EQ(latest({}).str("version"), "1.0.20");
  // Claiming the channel without the grant gets stable; so does a stable user's grant.
  EXPECT_EQ(latest({{"X-CT-Channel", "insider"}}).str("version"), "1.0.20");
  EXPECT_EQ(
      latest({{"X-Update-Token", g1.str("token")}, {"X-CT-Channel", "insider"}}).str("version"),
      "1.0.20");
  // An insider may step back to stable.
  EXPECT_EQ(latest({{"X-Update-Token", token}, {"X-CT-Channel", "stable"}}).str("version"),
            "1.0.20");

  fs::remove(dir.path / "insider" / "latest.json");
  EXPECT_EQ(latest({{"X-Update-Token", token}}).status, 204);
}

TEST_F(UpdateRoutes, ReleaseFilesAreServedAndNothingOutsideTheirFolders) {
  auto file = get(port, "/updates/stable/corvin-tide_1.0.20_amd64.deb");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "package bytes");
  for (const char* target :
       {"/updates/stable/..%2Fsecret.key", "/updates/stable/missing.deb",
        "/updates/beta/corvin-tide_1.0.20_amd64.deb", "/updates/../secret.key"})
    EXPECT_EQ(get(port, target).status, 404) << target;
}

}  // namespace
}  // namespace tide::svc::test
