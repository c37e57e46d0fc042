// The driver installer script's own checks, run by PowerShell on this machine (where it is
// installed: ./tide setup puts it in .tide/tools). Every refusal must come before the setup program
// could run, with the answer line the host reads; nothing here reaches the network.
#include <gtest/gtest.h>

#include <fstream>

#include "../support/pulse_server.h"
#include "audiodev/vbcable/installer.h"
#include "platform/posix/backends_posix.h"
#include "tide/json.h"

namespace tide::audiodev::vbcable {
namespace {

namespace fs = std::filesystem;

// Runs the shipped installer script under a real PowerShell against pins and archives the test
// builds, checking that each refusal carries the expected code and message and comes before any
// setup program could run. pwsh() prefers the bundled executable under the source tree's
// .tide/tools and otherwise searches the path; when neither exists, SetUp skips the test. The
// fixture makes a temporary folder and points TMPDIR into it. install() writes the script and a
// pin edited by pin() through ScriptInstaller, and zip_of() builds archives with PowerShell
// itself. PwshRunner maps the host's powershell.exe onto the program found, so the installer's own
// command line runs unchanged.
std::optional<std::string> pwsh() {
  const auto bundled = fs::path(TIDE_SOURCE_DIR) / ".tide" / "tools" / "pwsh";
  if (::access(bundled.c_str(), X_OK) == 0) return bundled.string();
  return testing::find_program("pwsh");
}

// Runs the host's "powershell.exe" as the PowerShell found here.
class PwshRunner final : public platform::ProcessRunner {
 public:
  explicit PwshRunner(std::string program) : program_(std::move(program)) {}
  std::optional<platform::ProcessOutput> run(std::string_view program,
                                             std::span<const std::string> args) override {
    // Only the name powershell.exe is swapped; any other program name, and every argument, goes to
    // the POSIX runner as given.
    return inner_->run(program == "powershell.exe" ? program_ : program, args);
  }

 private:
  std::string program_;
  // Each PwshRunner owns its own POSIX process runner, created along with it.
  std::unique_ptr<platform::ProcessRunner> inner_ = platform::posix::make_process_runner();
};

std::string sha256_of(const fs::path& p) {
  // sha256sum prints the lowercase hex digest followed by the file name; cut and substr keep just
  // the 64 digest characters.
  return testing::shell_output("sha256sum '" + p.string() + "' | cut -c1-64").substr(0, 64);
}

class InstallScript : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = pwsh();
    // GTEST_SKIP returns from SetUp, so runner and dir stay unset and TearDown, seeing an empty
    // dir, removes nothing.
    if (!found) GTEST_SKIP() << "PowerShell is not installed (./tide setup installs it)";
    runner = std::make_unique<PwshRunner>(*found);
    char tmpl[] = "/tmp/ct-vbscript.XXXXXX";
    // mkdtemp fills in the XXXXXX in place and returns that same buffer, which is copied into dir
    // before tmpl goes out of scope.
    dir = ::mkdtemp(tmpl);
    // The script's working folders go here, so that the test sees what it unpacked.
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    // The folder has to exist before any script runs, since TMPDIR now points at it.
    fs::create_directories(dir / "tmp");
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    ::unsetenv("CT_VBCABLE_ZIP");
    // remove_all with an error code does not throw, so a failed cleanup cannot fail the test.
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  // A pin like the shipped one with some keys replaced.
  std::string pin(const std::string& url, const std::string& sha) {
    // Starting from the embedded pin keeps every other key the script reads as shipped; the parse
    // result is dereferenced unchecked, so the embedded pin has to parse as an object.
    auto o = json::parse(embedded_pin())->as_object();
    o["url"] = url;
    o["sha256"] = sha;
    return json::to_string(o);
  }

  InstallAnswer install(const std::string& pin_text) {
    // The lookup reads the real process environment, so a CT_VBCABLE_ZIP set by a test reaches the
    // script; the id 1 names the folder ct-vbcable-script-1, which the no-pin case calls into
    // directly.
    ScriptInstaller installer({*runner,
                               [](std::string_view n) -> std::optional<std::string> {
                                 if (const char* v = std::getenv(std::string(n).c_str())) return v;
                                 return std::nullopt;
                               },
                               dir, 1, embedded_script(), pin_text});
    auto r = installer.install();
    // A string result means the installer could not write or start; it is recorded as a failure,
    // and the default answer returned matches none of the expected answers here.
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
    return std::get_if<InstallAnswer>(&r) ? std::get<InstallAnswer>(r) : InstallAnswer{};
  }

  // A zip archive made by PowerShell from the given files.
  fs::path zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
    const auto src = dir / "pack";
    fs::create_directories(src);
    // Each temporary stream flushes and closes at the end of its statement, before
    // Compress-Archive reads the folder.
    for (const auto& [name, body] : files) std::ofstream(src / name) << body;
    const auto zip = dir / "pack.zip";
    auto out = runner->run("powershell.exe", std::vector<std::string>{
                                                 "-NoProfile", "-Command",
                                                 "Compress-Archive -Path '" + (src / "*").string() +
                                                     "' -DestinationPath '" + zip.string() + "'"});
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
    // the path is returned either way.
    EXPECT_TRUE(out && fs::exists(zip));
    return zip;
  }

  bool anything_unpacked() {
    // The archive copy named VBCABLE.zip does not count; any other regular file under tmp means
    // the script unpacked something.
    for (const auto& e : fs::recursive_directory_iterator(dir / "tmp"))
      if (e.path().filename() != "VBCABLE.zip" && e.is_regular_file()) return true;
    return false;
  }

  std::unique_ptr<platform::ProcessRunner> runner;
  fs::path dir;
};

const std::string kUrl = "https://download.vb-audio.com/Download_CABLE/VBCABLE_Driver_Pack43.zip";
// Any 64 hex digits pass the pin's format check, and this value matches no real archive.
const std::string kSha(64, 'a');

TEST_F(InstallScript, PinAndAddressAreCheckedFirst) {
  const struct {
    const char* what;
    std::string url;
    std::string sha;
    int code;
    std::string message;
  } cases[] = {
      {"no hash", kUrl, "", 20, "В пине нет SHA-256 пакета VB-CABLE."},
      {"short hash", kUrl, std::string(63, 'a'), 20, "В пине нет SHA-256 пакета VB-CABLE."},
      {"hash with a line break", kUrl, kSha + "\n", 20, "В пине нет SHA-256 пакета VB-CABLE."},
      {"not an address", "download.vb-audio.com/x.zip", kSha, 22,
       "Некорректный адрес пакета VB-CABLE."},
      {"plain http", "http://download.vb-audio.com/x.zip", kSha, 22,
       "Пакет VB-CABLE можно скачивать только с vb-audio.com."},
      {"another host", "https://vb-audio.com.example.org/x.zip", kSha, 22,
       "Пакет VB-CABLE можно скачивать только с vb-audio.com."},
      {"an allowed name as the user part", "https://download.vb-audio.com@example.org/x.zip", kSha,
       22, "Пакет VB-CABLE можно скачивать только с vb-audio.com."},
  };
  // Every case expects ok, already and needsReboot to be false, with code 20 for a bad hash and 22
  // for a bad address.
  for (const auto& c : cases) {
    const auto a = install(pin(c.url, c.sha));
    EXPECT_EQ(a, (InstallAnswer{false, false, false, c.code, c.message})) << c.what;
  }
  // No pin file at all.
  auto out = runner->run(
      "powershell.exe",
      std::vector<std::string>{"-NoProfile", "-NonInteractive", "-File",
                               (dir / "ct-vbcable-script-1" / "install-vbcable.ps1").string(),
                               "-PinPath", (dir / "none.json").string()});
  ASSERT_TRUE(out);
  // The code inside the printed answer and the process exit code must both be 40.
  EXPECT_EQ(parse_script_output(out->stdout_bytes, out->exit_code),
            (InstallAnswer{false, false, false, 40, "Не найден файл с адресом и хешем VB-CABLE."}));
  EXPECT_EQ(out->exit_code, 40);
}

TEST_F(InstallScript, GivenArchiveIsCheckedLikeADownload) {
  const auto zip = zip_of(
      {{"VBCABLE_Setup_x64.exe", "not a real setup"}, {"VBCABLE_Setup.exe", "not a real setup"}});
  ::setenv("CT_VBCABLE_ZIP", zip.c_str(), 1);

  // A hash that does not match: refused before anything is unpacked.
  auto a = install(pin(kUrl, std::string(64, 'b')));
  EXPECT_EQ(a, (InstallAnswer{false, false, false, 20,
                              "Хеш пакета VB-CABLE не совпал с пином. Установщик не запущен."}));
  // The mismatch is caught before extraction, so tmp holds nothing but the archive copy.
  EXPECT_FALSE(anything_unpacked());

  // The right hash, in upper case as some tools print it: unpacked, and the unsigned setup
  // program is refused.
  std::string sha = sha256_of(zip);
  // Upper-casing the digest shows that the script compares hashes without regard to letter case.
  for (auto& ch : sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  a = install(pin(kUrl, sha));
  EXPECT_EQ(a, (InstallAnswer{false, false, false, 21,
                              "Подпись установщика VB-CABLE не подтвердилась. Файл не запущен."}));
  // This time the contents were extracted before the signature check refused the setup program.
  EXPECT_TRUE(anything_unpacked());
}

TEST_F(InstallScript, BrokenOrIncompleteArchives) {
  // Text under a .zip name: its hash is pinned correctly, so the refusal comes from extraction,
  // with code 40.
  std::ofstream(dir / "broken.zip") << "this is no zip archive";
  ::setenv("CT_VBCABLE_ZIP", (dir / "broken.zip").c_str(), 1);
  EXPECT_EQ(install(pin(kUrl, sha256_of(dir / "broken.zip"))),
            (InstallAnswer{false, false, false, 40, "Не удалось распаковать пакет VB-CABLE."}));

  // A valid archive without the x64 setup program is refused with code 40 and a message naming
  // that file.
  const auto zip = zip_of({{"readme.txt", "no setup here"}});
  ::setenv("CT_VBCABLE_ZIP", zip.c_str(), 1);
  EXPECT_EQ(install(pin(kUrl, sha256_of(zip))),
            (InstallAnswer{false, false, false, 40, "В пакете нет VBCABLE_Setup_x64.exe."}));
}

}  // namespace
}  // namespace tide::audiodev::vbcable
