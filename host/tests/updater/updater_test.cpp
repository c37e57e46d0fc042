// The updater against a local release server: a correctly signed release reaches the installer
// step, anything tampered with is refused before anything runs.
#include "shell/updater/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/process_runner.h"
#include "progress_check.h"
#include "release_fixture.h"
#include "release_server.h"
#include "shell/ops/op_table.h"
#include "shell/updater/system_updater.h"
#include "shell/updater/updater_ops.h"
#include "tide/base64.h"
#include "tide/json.h"
#include "tide/release_sig.h"

namespace fs = std::filesystem;
namespace up = tide::shell::updater;
namespace rs = tide::release_sig;
using tide::test::ReleaseServer;

namespace {

// A file that cannot be opened reads as an empty string, and the comparison against it then fails.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets a new temporary folder, a new key pair, a 300000-byte pseudo-random installer
// with its base64 signature, and a shell script that records its arguments. The ReleaseServer
// member starts serving when the fixture is built.
class UpdaterRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tide_updater_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    keys = *rs::generate();
    // Large enough to arrive in several pieces.
    installer.resize(300000);
    // The fixed seed gives the same installer bytes on every run, so a failing case repeats.
    std::mt19937 gen(7);
    for (auto& c : installer) c = static_cast<char>(gen());
    // The tampering test signs with the same label, so its signature file differs from this one
    // only where it flips a bit.
    signature = tide::base64::encode(rs::sign(keys.sec, installer, "file:corvin-tide.deb"));
    // Records how it was called instead of installing anything.
    script = dir / "fake-installer.sh";
    {
      std::ofstream s(script);
      // The script writes each argument on its own line into ran.txt, so a test can see both that
      // it ran and the exact command it got.
      s << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "ran.txt").string() << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Serves the installer at a versioned file path and a manifest naming that version, with one
  // linux-x86_64 entry whose url points back at this server. An empty sig leaves the signature
  // field out, which is how the unsigned case is built. Calling it again replaces both answers.
  void publish(const std::string& version, const std::string& bytes, const std::string& sig) {
    server.set("/files/corvin-tide_" + version + "_amd64.deb", {200, bytes, ""});
    boost::json::object entry{
        {"url", server.base() + "/files/corvin-tide_" + version + "_amd64.deb"}};
    if (!sig.empty()) entry["signature"] = sig;
    server.set("/updates/latest.json",
               {200,
                tide::json::to_string(boost::json::object{
                    {"version", version},
                    {"notes", "- Faster voice\n- Fixes"},
                    {"pub_date", "2026-12-01T00:00:00Z"},
                    {"platforms", boost::json::object{{"linux-x86_64", entry}}}}),
                ""});
  }

  // An empty key_setting means the fixture's own public key. The runner keeps the real process
  // runner but makes the script the program and passes the planned program and its arguments to
  // it, so a plan of pkexec dpkg -i FILE runs the script with those four words.
  std::unique_ptr<up::Updater> make(std::string key_setting = {}) {
    up::UpdaterSettings s;
    s.endpoint = server.base() + "/updates/latest.json";
    s.public_key = key_setting.empty() ? rs::public_key_setting(keys.pub) : key_setting;
    s.current_version = "1.0.19";
    s.target = "linux-x86_64";
    s.allow_loopback_http = true;
    s.download_dir = dir;
    auto real = up::install_runner(tide::platform::make_process_runner());
    auto runner = [real, script = script.string()](const up::InstallPlan& plan) {
      up::InstallPlan fake{script, {plan.program}};
      fake.args.insert(fake.args.end(), plan.args.begin(), plan.args.end());
      return real(fake);
    };
    return std::make_unique<up::Updater>(std::move(s), runner, up::System::linux, false);
  }

  bool installer_ran() const { return fs::exists(dir / "ran.txt"); }
  // Files left in the download folder besides the fixture's own.
  std::vector<std::string> leftovers() const {
    // Only names with the download prefix count, so ran.txt and the script never show up here.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("corvin-tide-update-"))
        out.push_back(e.path().filename().string());
    return out;
  }

  ReleaseServer server;
  fs::path dir;
  rs::KeyPair keys;
  std::string installer;
  std::string signature;
  fs::path script;
};

// A good release: the check sends the given headers, the download reports progress without running
// anything, and only install runs the script.
TEST_F(UpdaterRelease, ASignedReleaseIsDownloadedWithProgressAndHandedToTheInstaller) {
  publish("1.0.20", installer, signature);
  auto u = make();
  auto checked = u->check({{"X-Update-Token", "tok"}, {"X-CT-Channel", "insider"}});
  ASSERT_TRUE(std::holds_alternative<std::optional<up::Offer>>(checked))
      << std::get<std::string>(checked);
  const auto offer = std::get<std::optional<up::Offer>>(checked);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->release.version, "1.0.20");
  EXPECT_EQ(offer->release.notes, "- Faster voice\n- Fixes");
  // Index 0 is the first request the server saw in this test, the manifest fetch of this check,
  // and header names are looked up lower-cased as the server stores them.
  EXPECT_EQ(server.seen().at(0).headers.at("x-update-token"), "tok");
  EXPECT_EQ(server.seen().at(0).headers.at("x-ct-channel"), "insider");

  std::vector<up::Progress> events;
  ASSERT_EQ(u->download(offer->rid, {}, [&](const up::Progress& p) { events.push_back(p); }),
            std::nullopt);
  // The 300000 bytes must come as a started event carrying that length, then chunk events summing
  // to it, then a finished event.
  tide::test::expect_whole_download_reported(events, installer.size());
  EXPECT_FALSE(installer_ran());

  ASSERT_EQ(u->install(offer->rid), std::nullopt);
  // The saved name is the download prefix followed by the last part of the published url.
  const fs::path saved = dir / "corvin-tide-update-corvin-tide_1.0.20_amd64.deb";
  // Without root the plan is pkexec dpkg -i FILE, so the script records pkexec, dpkg, -i and the
  // saved path, one per line.
  EXPECT_EQ(read_file(dir / "ran.txt"), "pkexec\ndpkg\n-i\n" + saved.string() + "\n");
  EXPECT_EQ(read_file(saved), installer);
}

// Each case republishes the release and builds a new updater, so between cases only the fixture's
// folder, keys and script carry over.
TEST_F(UpdaterRelease, TamperedReleasesAreRefusedAndNothingRuns) {
  std::string one_byte = installer;
  // Byte 123456 lies inside the 300000-byte installer; flipping its lowest bit changes the content
  // while the published signature stays the one made over the original bytes.
  one_byte[123456] = static_cast<char>(one_byte[123456] ^ 0x01);
  const std::string sig_file = rs::sign(keys.sec, installer, "file:corvin-tide.deb");
  // Flips the top bit of byte 40 of the decoded signature line and keeps the rest of the signature
  // file as signed; the case then base64-encodes the whole file like the fixture's signature.
  const std::string bad_sig_file = tide::test::with_signature_bit_flipped(sig_file, 40, 0x80u);
  const auto other = *rs::generate();

  struct Case {
    const char* name;
    std::string bytes;
    std::string sig;
    std::string key;
    std::string expected;
  };
  // An empty key means the fixture's own key; each expected text is a fragment searched for in the
  // download error.
  const Case cases[] = {
      {"one tampered byte", one_byte, signature, "", "файл повреждён или подменён"},
      {"tampered signature", installer, tide::base64::encode(bad_sig_file), "",
       "файл повреждён или подменён"},
      {"no signature", installer, "", "", "не подписано"},
      {"another key", installer, signature, rs::public_key_setting(other.pub), "чужим ключом"},
      {"no key in the program", installer, signature, "bm90IGEga2V5", "нет ключа"},
  };
  for (const auto& c : cases) {
    publish("1.0.20", c.bytes, c.sig);
    auto u = make(c.key);
    auto checked = u->check({});
    ASSERT_TRUE(std::holds_alternative<std::optional<up::Offer>>(checked)) << c.name;
    const auto offer = std::get<std::optional<up::Offer>>(checked);
    ASSERT_TRUE(offer) << c.name;
    const auto error = u->download(offer->rid, {}, {});
    ASSERT_TRUE(error) << c.name;
    EXPECT_NE(error->find(c.expected), std::string::npos) << c.name << ": " << *error;
    // Installing what was refused is refused too, and nothing is left behind.
    EXPECT_TRUE(u->install(offer->rid)) << c.name;
    EXPECT_FALSE(installer_ran()) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
}

// The file passes verification at download and is then overwritten on disk before install, which
// must return an error without running the script.
TEST_F(UpdaterRelease, AFileSwappedAfterVerificationIsNotInstalled) {
  publish("1.0.20", installer, signature);
  auto u = make();
  const auto offer = *std::get<std::optional<up::Offer>>(u->check({}));
  ASSERT_EQ(u->download(offer.rid, {}, {}), std::nullopt);
  {
    std::ofstream(dir / "corvin-tide-update-corvin-tide_1.0.20_amd64.deb", std::ios::binary)
        << "swapped";
  }
  const auto error = u->install(offer.rid);
  ASSERT_TRUE(error);
  EXPECT_FALSE(installer_ran());
}

// An equal version, an older one, and a pre-release of the current version all give an empty offer
// rather than an error; a 204 answer with no body does the same.
TEST_F(UpdaterRelease, NothingNewerMeansNoOffer) {
  for (const char* version : {"1.0.19", "1.0.18", "1.0.19-beta.1"}) {
    publish(version, installer, signature);
    auto checked = make()->check({});
    ASSERT_TRUE(std::holds_alternative<std::optional<up::Offer>>(checked)) << version;
    EXPECT_FALSE(std::get<std::optional<up::Offer>>(checked)) << version;
  }
  server.set("/updates/latest.json", {204, "", ""});
  auto checked = make()->check({});
  ASSERT_TRUE(std::holds_alternative<std::optional<up::Offer>>(checked));
  EXPECT_FALSE(std::get<std::optional<up::Offer>>(checked));
}

// These settings leave allow_loopback_http unset, so the plain http endpoint is refused with an
// error mentioning https before any request reaches the server.
TEST_F(UpdaterRelease, ProductionSettingsRefusePlainHttp) {
  publish("1.0.20", installer, signature);
  up::UpdaterSettings s;
  s.endpoint = server.base() + "/updates/latest.json";
  s.public_key = rs::public_key_setting(keys.pub);
  s.current_version = "1.0.19";
  up::Updater u(
      s, [](const up::InstallPlan&) { return std::optional<std::string>(); }, up::System::linux,
      false);
  auto checked = u.check({});
  ASSERT_TRUE(std::holds_alternative<std::string>(checked));
  EXPECT_NE(std::get<std::string>(checked).find("https"), std::string::npos);
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(UpdaterRelease, AManifestPointingAtPlainHttpElsewhereIsRefused) {
  // A manifest served over a permitted channel cannot send the download to a remote plain-http
  // address.
  server.set(
      "/updates/latest.json",
      {200,
       R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"http://example.org/a.deb","signature":")" +
           signature + R"("}}})",
       ""});
  auto u = make();
  const auto offer = *std::get<std::optional<up::Offer>>(u->check({}));
  // The check accepts this manifest; the refusal of the remote plain http url comes only at
  // download.
  const auto error = u->download(offer.rid, {}, {});
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("https"), std::string::npos);
}

// The page's calls: arguments are read completely before anything happens, and progress reaches
// the calling window only.
TEST_F(UpdaterRelease, PageOperationsValidateAndReportProgressToTheCaller) {
  publish("1.0.20", installer, signature);
  auto u = make();
  std::vector<std::pair<std::string, boost::json::value>> emitted;
  tide::shell::ShellOpTable table;
  tide::shell::register_updater_ops(
      table, u.get(),
      [&](const std::string& label, std::string_view event, const boost::json::value& payload) {
        EXPECT_EQ(event, tide::shell::kUpdaterProgressEvent);
        emitted.emplace_back(label, payload);
      });
  // Finds an operation, decodes its arguments and runs the result for window main, keeping
  // whatever reaches the callback; the result is dereferenced right after, so the callback must
  // have run before the call returns.
  auto run = [&](const char* op, const boost::json::object& args) {
    const auto* spec = table.find(op);
    EXPECT_NE(spec, nullptr) << op;
    std::optional<tide::shell::CommandResult> result;
    spec->decode(args)("main", [&](tide::shell::CommandResult r) { result = std::move(r); });
    return *result;
  };
  // Each of these must throw ArgumentError from decode itself, before anything runs: headers given
  // as a string, a value with a line break, a Host header, a name with a space, a non-string
  // value, a missing, negative or zero rid, a rid given as a string, and an id given as a string.
  const std::pair<const char*, boost::json::object> refused[] = {
      {"updater:check", {{"headers", "X-Update-Token: a"}}},
      {"updater:check", {{"headers", {{"X-Update-Token", "a\r\nX-Evil: 1"}}}}},
      {"updater:check", {{"headers", {{"Host", "elsewhere"}}}}},
      {"updater:check", {{"headers", {{"Bad Name", "a"}}}}},
      {"updater:check", {{"headers", {{"X-N", 5}}}}},
      {"updater:download", {}},
      {"updater:download", {{"rid", -1}}},
      {"updater:download", {{"rid", 1}, {"id", "x"}}},
      {"updater:install", {{"rid", "1"}}},
      {"updater:download-and-install", {{"rid", 0}}},
  };
  for (const auto& [op, args] : refused)
    EXPECT_THROW(table.find(op)->decode(args), tide::shell::ArgumentError)
        << op << " " << tide::json::to_string(args);

  auto checked = run("updater:check", {{"headers", {{"X-CT-Channel", "stable"}}}});
  ASSERT_TRUE(checked.is_ok()) << checked.error();
  const auto& offer = checked.value().as_object();
  EXPECT_EQ(offer.at("version"), "1.0.20");
  EXPECT_EQ(offer.at("currentVersion"), "1.0.19");
  EXPECT_EQ(offer.at("body"), "- Faster voice\n- Fixes");
  // A release the program never offered cannot be fetched or installed.
  EXPECT_FALSE(run("updater:download-and-install", {{"rid", 999}}).is_ok());

  // The rid comes from the check's answer; id 42 must come back in every progress payload, and
  // every payload must go to main, the window that called.
  auto done = run("updater:download-and-install", {{"rid", offer.at("rid")}, {"id", 42}});
  ASSERT_TRUE(done.is_ok()) << done.error();
  EXPECT_TRUE(installer_ran());
  // At least a Started, one Progress and a Finished event.
  ASSERT_GE(emitted.size(), 3u);
  for (const auto& [label, payload] : emitted) {
    EXPECT_EQ(label, "main");
    EXPECT_EQ(payload.as_object().at("id"), 42);
  }
  EXPECT_EQ(emitted.front().second.as_object().at("event"), "Started");
  EXPECT_EQ(emitted.front().second.at_pointer("/data/contentLength"), installer.size());
  EXPECT_EQ(emitted[1].second.as_object().at("event"), "Progress");
  EXPECT_TRUE(emitted[1].second.at_pointer("/data/chunkLength").is_number());
  EXPECT_EQ(emitted.back().second.as_object().at("event"), "Finished");
}

// Numbers compare as integers, so 9 is below 19; a release ranks above its own pre-releases;
// numeric pre-release parts compare as numbers, and the shorter pre-release is not newer; a
// leading v and build metadata after + are accepted; fewer or more than three parts, leading
// zeros, non-numeric parts or an empty string are never newer.
TEST(UpdaterRules, VersionsCompareByNumbersThenPreRelease) {
  struct Case {
    const char* offered;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.20", "1.0.19", true},
      {"1.0.9", "1.0.19", false},
      {"1.1.0", "1.0.19", true},
      {"2.0.0", "1.99.99", true},
      {"v1.0.20", "1.0.19", true},
      {"1.0.19", "1.0.19", false},
      {"1.0.20-beta.2", "1.0.19", true},
      {"1.0.20", "1.0.20-rc.1", true},
      {"1.0.20-rc.1", "1.0.20-beta.9", true},
      {"1.0.20-beta.10", "1.0.20-beta.9", true},
      {"1.0.20-beta", "1.0.20-beta.1", false},
      {"1.0", "1.0.19", false},
      {"1.0.20.1", "1.0.19", false},
      {"01.0.20", "1.0.19", false},
      {"", "1.0.19", false},
      {"1.0.x", "1.0.19", false},
      {"1.0.20+build5", "1.0.19", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(up::is_newer(c.offered, c.current), c.newer) << c.offered << " vs " << c.current;
}

// On Windows, passive and quiet become /P /R and /S /R on the installer itself and other modes are
// errors; on Linux the plan is dpkg -i, with pkexec in front unless root, and an .exe file is an
// error.
TEST(UpdaterRules, InstallPlans) {
  auto plan = [](up::System s, const char* mode, const char* file, bool root) {
    auto p = up::install_plan(s, mode, file, root);
    if (auto* e = std::get_if<std::string>(&p)) return "error: " + *e;
    std::string out = std::get<up::InstallPlan>(p).program;
    for (const auto& a : std::get<up::InstallPlan>(p).args) out += " " + a;
    return out;
  };
  EXPECT_EQ(plan(up::System::windows, "passive", "C:\\t\\setup.exe", false),
            "C:\\t\\setup.exe /P /R");
  EXPECT_EQ(plan(up::System::windows, "quiet", "C:\\t\\setup.exe", false),
            "C:\\t\\setup.exe /S /R");
  EXPECT_EQ(plan(up::System::windows, "odd", "C:\\t\\setup.exe", false).rfind("error", 0), 0u);
  EXPECT_EQ(plan(up::System::linux, "passive", "/tmp/a.deb", false), "pkexec dpkg -i /tmp/a.deb");
  EXPECT_EQ(plan(up::System::linux, "passive", "/tmp/a.deb", true), "dpkg -i /tmp/a.deb");
  EXPECT_EQ(plan(up::System::linux, "passive", "/tmp/a.exe", true).rfind("error", 0), 0u);
}

// Each malformed manifest must give an error containing its phrase; the target asked for is
// linux-x86_64, so a manifest with only a windows-x86_64 entry reports nothing for that target.
TEST(UpdaterRules, ManifestProblemsAreNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "not a JSON object"},
      {R"({"platforms":{}})", "no valid version"},
      {R"({"version":"1.2","platforms":{}})", "no valid version"},
      {R"({"version":"1.2.3"})", "no platforms"},
      {R"({"version":"1.2.3","platforms":{"windows-x86_64":{"url":"https://a/b.exe"}}})",
       "nothing for linux-x86_64"},
      {R"({"version":"1.2.3","platforms":{"linux-x86_64":{"signature":"x"}}})", "no installer"},
  };
  for (const auto& [text, expected] : cases) {
    auto r = up::parse_manifest(text, "linux-x86_64");
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << text;
    EXPECT_NE(std::get<std::string>(r).find(expected), std::string::npos)
        << text << ": " << std::get<std::string>(r);
  }
}

TEST(UpdaterRules, AddressesMustBeHttpsOrAllowedLoopback) {
  struct Case {
    const char* url;
    bool allow_loopback;
    bool ok;
  };
  const Case cases[] = {
      {"https://api.example.org/updates/latest.json", false, true},
      {"HTTPS://api.example.org:8443/u?x=1", false, true},
      {"http://api.example.org/updates/latest.json", false, false},
      {"http://127.0.0.1:9/updates/latest.json", false, false},
      {"http://127.0.0.1:9/updates/latest.json", true, true},
      {"http://localhost/x", true, true},
      {"http://[::1]:8080/x", true, true},
      {"http://example.org/x", true, false},
      {"http://127.0.0.1.example.org/x", true, false},
      {"https://user@host/x", false, false},
      {"file:///etc/passwd", true, false},
      {"https://host:99999/x", false, false},
      {"https://host/a b", false, false},
  };
  for (const auto& c : cases) {
    auto r = up::parse_url(c.url, c.allow_loopback);
    EXPECT_EQ(std::holds_alternative<up::Url>(r), c.ok) << c.url;
  }
}

}  // namespace
