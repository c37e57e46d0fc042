// The Windows updater end to end against a local release server: the manifest through WinHTTP, the
// installer downloaded with progress, its signature checked with the libsodium this build links,
// and the hand-over to the installer in passive mode. Anything tampered with is refused before
// anything would run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "../updater/progress_check.h"
#include "../updater/release_fixture.h"
#include "../updater/release_server.h"
#include "shell/updater/system_updater.h"
#include "shell/updater/updater.h"
#include "tide/base64.h"
#include "tide/json.h"
#include "tide/release_sig.h"

namespace fs = std::filesystem;
namespace up = tide::shell::updater;
namespace rs = tide::release_sig;
using tide::test::ReleaseServer;

namespace {

// Server path of the installer. Its last part is the file name that the signature's context string
// names, and the updater keeps it in the saved file's name at 213.
constexpr const char* kFile = "/files/corvin-tide-setup-1.0.20.exe";

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, because
// the failed stream makes the iterator range empty.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class WindowsUpdater : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps runs that overlap, or folders left behind, from sharing a download
    // folder.
    dir = fs::temp_directory_path() / ("tide_updater_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    // Each test gets a fresh key pair. If generation gives nothing, SetUp fails and the test body
    // does not run.
    auto generated = rs::generate();
    ASSERT_TRUE(generated) << "this build cannot make release keys: is libsodium linked?";
    keys = *generated;
    // Large enough to arrive in several pieces.
    installer.resize(300000);
    // Seed 11 makes the 300000 installer bytes the same on every run, so a failure can be
    // reproduced.
    std::mt19937 gen(11);
    for (auto& c : installer) c = static_cast<char>(gen());
    // The signature covers the installer bytes together with the "file:…" context. The tamper test
    // at 223 signs with the same context.
    signature =
        tide::base64::encode(rs::sign(keys.sec, installer, "file:corvin-tide-setup-1.0.20.exe"));
  }
  // The error_code overload keeps a folder that cannot be removed from throwing out of TearDown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Serves the installer bytes and a manifest. The manifest's windows-x86_64 entry points at those
  // bytes, and its linux-x86_64 entry points at a path with no content set. A passing test
  // therefore shows the updater used its own target's entry.
  void publish(const std::string& bytes, const std::string& sig) {
    server.set(kFile, {200, bytes, ""});
    server.set("/updates/latest.json",
               {200,
                tide::json::to_string(boost::json::object{
                    {"version", "1.0.20"},
                    {"notes", "Быстрее голос"},
                    {"platforms",
                     boost::json::object{
                         {"windows-x86_64",
                          boost::json::object{{"url", server.base() + kFile}, {"signature", sig}}},
                         {"linux-x86_64", boost::json::object{{"url", server.base() + "/other"},
                                                              {"signature", sig}}}}}}),
                ""});
  }

  // Version 1.0.19 is below the manifest's 1.0.20, so an offer is expected. The runner returns
  // nullopt, which the tests treat as a successful hand-over.
  std::unique_ptr<up::Updater> make() {
    auto s = tide::test::loopback_settings(server, rs::public_key_setting(keys.pub), "1.0.19", dir);
    // Records the hand-over instead of starting an installer.
    auto runner = [this](const up::InstallPlan& plan) -> std::optional<std::string> {
      plans.push_back(plan);
      return std::nullopt;
    };
    return std::make_unique<up::Updater>(std::move(s), runner, up::System::windows, false);
  }

  ReleaseServer server;
  fs::path dir;
  rs::KeyPair keys;
  std::string installer;
  std::string signature;
  std::vector<up::InstallPlan> plans;
};

TEST_F(WindowsUpdater, ASignedReleaseIsDownloadedWithProgressAndHandedToThePassiveInstaller) {
  publish(installer, signature);
  auto u = make();
  EXPECT_EQ(u->settings().target, "windows-x86_64");
  // The token given to the check must reach the server as a header. The server records header
  // names in lower case (see 204).
  const auto offer = tide::test::expect_offer(*u, {{"X-Update-Token", "tok"}});
  EXPECT_EQ(offer.release.version, "1.0.20");
  EXPECT_EQ(offer.release.notes, "Быстрее голос");
  EXPECT_EQ(offer.release.url, server.base() + kFile);
  EXPECT_EQ(server.seen().at(0).path, "/updates/latest.json");
  EXPECT_EQ(server.seen().at(0).headers.at("x-update-token"), "tok");

  std::vector<up::Progress> events;
  ASSERT_EQ(u->download(offer.rid, {}, [&](const up::Progress& p) { events.push_back(p); }),
            std::nullopt);
  tide::test::expect_whole_download_reported(events, installer.size());
  // A download by itself never hands anything over; only install() does.
  EXPECT_TRUE(plans.empty());

  ASSERT_EQ(u->install(offer.rid), std::nullopt);
  // The saved installer is the server's file name with "corvin-tide-update-" in front, placed in
  // the settings' folder.
  const fs::path saved = dir / "corvin-tide-update-corvin-tide-setup-1.0.20.exe";
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(fs::path(plans[0].program), saved);
  EXPECT_EQ(plans[0].args, (std::vector<std::string>{"/P", "/R"}));
  EXPECT_EQ(read_file(saved), installer);
}

TEST_F(WindowsUpdater, TamperedReleasesAreRefusedAndNothingIsHandedOver) {
  std::string one_byte = installer;
  // Flips bit 0x04 of byte 200001 and keeps the signature made for the original bytes.
  one_byte[200001] = static_cast<char>(one_byte[200001] ^ 0x04);
  const std::string sig_file = rs::sign(keys.sec, installer, "file:corvin-tide-setup-1.0.20.exe");
  // The installer bytes are intact, but one bit of the raw signature is changed (arguments 50 and
  // 0x01) before base64 encoding.
  const std::string bad_sig =
      tide::base64::encode(tide::test::with_signature_bit_flipped(sig_file, 50, 0x01u));
  const struct {
    const char* name;
    std::string bytes;
    std::string sig;
  } cases[] = {
      {"one tampered byte", one_byte, signature},
      {"tampered signature", installer, bad_sig},
  };
  // Each case republishes and uses a fresh updater. The folder must stay empty afterwards: a
  // refused download leaves no file behind, and each leftover entry is reported as its own
  // failure.
  for (const auto& c : cases) {
    publish(c.bytes, c.sig);
    tide::test::expect_refused(*make(), "файл повреждён или подменён", c.name);
    EXPECT_TRUE(plans.empty()) << c.name;
    for (const auto& e : fs::directory_iterator(dir))
      ADD_FAILURE() << c.name << " left " << e.path().filename().string();
  }
}

TEST_F(WindowsUpdater, RedirectsAreFollowedAndPlainHttpNeedsPermission) {
  publish(installer, signature);
  // A 302 whose location is the manifest's path. The fetch must follow it and return the manifest
  // text containing "1.0.20".
  server.set("/moved.json", {302, "", "/updates/latest.json"});
  up::FetchOptions o;
  // The release server speaks plain http, so every fetch that should succeed needs this
  // permission.
  o.allow_loopback_http = true;
  auto text = up::fetch_text(server.base() + "/moved.json", o);
  using Text = std::pair<int, std::string>;
  ASSERT_TRUE(std::holds_alternative<Text>(text)) << std::get<up::FetchError>(text).message;
  EXPECT_NE(std::get<Text>(text).second.find("1.0.20"), std::string::npos);

  // Plain http is refused unless the caller allows it for a loopback server.
  auto refused = up::fetch_text(server.base() + "/updates/latest.json", up::FetchOptions{});
  ASSERT_TRUE(std::holds_alternative<up::FetchError>(refused));
  // A missing file is the server's answer, not a success.
  auto missing = up::fetch_text(server.base() + "/nothing", o);
  ASSERT_TRUE(std::holds_alternative<up::FetchError>(missing));
  EXPECT_EQ(std::get<up::FetchError>(missing).status, 404);
}

}  // namespace

namespace {

// The installer replaces the running program's file: it is started and left running, and only
// then is the program told to end; a missing installer ends nothing.
TEST(WindowsUpdateHandOver, TheProgramEndsOnlyOnceTheInstallerRuns) {
  // The runner starts the program through the process launcher and only then calls the callback.
  // "cmd /c exit 0" starts, so the count becomes 1. A program that cannot start returns an error
  // naming the file and leaves the count at 1.
  int handed_over = 0;
  auto runner = up::hand_over_runner(tide::platform::make_process_launcher(),
                                     [&handed_over] { ++handed_over; });
  EXPECT_EQ(runner({"cmd.exe", {"/c", "exit", "0"}}), std::nullopt);
  EXPECT_EQ(handed_over, 1);
  const auto missing = runner({"C:\\nowhere\\corvin-tide-setup.exe", {"/P", "/R"}});
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("corvin-tide-setup.exe"), std::string::npos) << *missing;
  EXPECT_EQ(handed_over, 1);
}

}  // namespace
