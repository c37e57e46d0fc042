// The driver installation's host side: the script and pin it writes, how PowerShell is started, and
// how the script's one-line answer is read.
#include <gtest/gtest.h>

#include <fstream>

#include "audiodev/vbcable/answer.h"
#include "audiodev/vbcable/installer.h"
#include "platform/sim/process_runner_sim.h"
#include "tide/json.h"

namespace tide::audiodev::vbcable {
namespace {

// Tests the host half of the driver install. parse_script_output turns the script's printed output
// and exit code into an InstallAnswer. answer_json writes its keys in a fixed order.
// ScriptInstaller writes the script and pin into a numbered folder and starts powershell.exe with
// each value as a separate argument. ScriptInstallerTest drives the installer against a simulated
// process runner, which records every call and returns the output defined for a program; the
// fixture answers CT_VBCABLE_ZIP from its zip member. The EmbeddedInstaller tests check that the
// script and pin built into the host agree with each other.
TEST(ScriptAnswer, ReadsTheLastBraceLine) {
  const struct {
    const char* what;
    std::string out;
    int exit_code;
    InstallAnswer want;
  } cases[] = {
      {"installed",
       "noise\r\n{\"ok\":true,\"already\":false,\"needsReboot\":true,\"code\":0,\"message\":"
       "\"\\u0414\\u0440\\u0430\"}\r\n",
       0,
       {true, false, true, 0, "Дра"}},
      {"already, raw UTF-8, leading blanks",
       "  \t{\"ok\":true,\"already\":true,\"needsReboot\":false,\"code\":0,\"message\":\"уже\"}",
       0,
       {true, true, false, 0, "уже"}},
      {"the last brace line counts even when broken",
       "{\"ok\":true,\"code\":0,\"message\":\"good\"}\n{broken\n",
       7,
       {false, false, false, 7, "Ответ установщика драйвера не разобрать."}},
      {"nothing printed",
       "",
       3,
       {false, false, false, 3, "Установщик драйвера не вернул результат."}},
      {"no brace line",
       "Exception calling...\nat line 3\n",
       1,
       {false, false, false, 1, "Установщик драйвера не вернул результат."}},
      {"a fractional code keeps the exit code",
       "{\"ok\":false,\"code\":3.5,\"message\":\"m\"}",
       40,
       {false, false, false, 40, "m"}},
      {"a code beyond 32 bits keeps the exit code",
       "{\"code\":99999999999}",
       9,
       {false, false, false, 9, ""}},
      {"wrong types fall back",
       "{\"ok\":\"yes\",\"already\":1,\"code\":\"20\",\"message\":5}",
       20,
       {false, false, false, 20, ""}},
      {"negative code",
       "{\"ok\":false,\"code\":-1,\"message\":\"x\"}",
       0,
       {false, false, false, -1, "x"}},
      {"invalid bytes are replaced, not fatal",
       std::string("{\"ok\":false,\"code\":40,\"message\":\"a\xff") + "b\"}",
       40,
       {false, false, false, 40,
        "a\xEF\xBF\xBD"
        "b"}},
  };
  // Together the cases show the following. Only the last line whose first non-blank character is a
  // brace is parsed. A missing line or one that cannot be parsed gives a fixed message with the
  // exit code. code replaces the exit code only when it is a whole number within 32 bits,
  // negatives included. Fields of the wrong type fall back to false or empty. Bytes that are not
  // valid UTF-8 become U+FFFD (EF BF BD).
  for (const auto& c : cases) EXPECT_EQ(parse_script_output(c.out, c.exit_code), c.want) << c.what;
}

TEST(ScriptAnswer, JsonKeysInOrder) {
  // The order is ok, already, needsReboot, code, message, which is not alphabetical, so the key
  // order comes from answer_json itself.
  EXPECT_EQ(json::to_string(answer_json({true, false, true, 0, "m"})),
            R"({"ok":true,"already":false,"needsReboot":true,"code":0,"message":"m"})");
}

class ScriptInstallerTest : public ::testing::Test {
 protected:
  ScriptInstallerTest() {
    char tmpl[] = "/tmp/ct-vbcable-test.XXXXXX";
    // Each test gets its own folder, which the destructor removes.
    temp = ::mkdtemp(tmpl);
  }
  ~ScriptInstallerTest() override {
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);
  }
  ScriptInstaller installer() {
    // Id 4242 names the folder ct-vbcable-script-4242; only CT_VBCABLE_ZIP is ever answered, and
    // only while zip holds a value.
    return ScriptInstaller({runner,
                            [this](std::string_view n) -> std::optional<std::string> {
                              if (n == "CT_VBCABLE_ZIP" && zip) return *zip;
                              return std::nullopt;
                            },
                            temp, 4242, "Write-Output 'скрипт'", "{\"url\":\"u\"}"});
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Binary mode keeps the byte-order mark and the line endings exactly as written.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path temp;
  platform::sim::SimProcessRunner runner;
  // Empty by default, which stands for the variable being unset.
  std::optional<std::string> zip;
};

TEST_F(ScriptInstallerTest, WritesBothFilesAndPassesEveryValueAsItsOwnArgument) {
  // The simulated PowerShell prints a code-20 answer and exits with 20.
  runner.define(
      "powershell.exe",
      "{\"ok\":false,\"already\":false,\"needsReboot\":false,\"code\":20,\"message\":\"h\"}\n", 20);
  // A path with blanks, quotes and a semicolon stays one argument, whatever it holds.
  zip = R"(C:\Users\a b\"x"; rm -r .zip)";
  auto inst = installer();
  auto r = inst.install();
  ASSERT_TRUE(std::holds_alternative<InstallAnswer>(r));
  EXPECT_EQ(std::get<InstallAnswer>(r), (InstallAnswer{false, false, false, 20, "h"}));

  const auto dir = temp / "ct-vbcable-script-4242";
  EXPECT_EQ(inst.folder(), dir);
  // The script gains a UTF-8 byte-order mark when written, while the pin is written byte for byte
  // without one.
  EXPECT_EQ(slurp(dir / "install-vbcable.ps1"), "\xEF\xBB\xBFWrite-Output 'скрипт'");
  EXPECT_EQ(slurp(dir / "vbcable.pin.json"), "{\"url\":\"u\"}");

  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].program, "powershell.exe");
  // Ten arguments, with the zip path last and passed through verbatim.
  const std::vector<std::string> want = {"-NoProfile",
                                         "-NonInteractive",
                                         "-ExecutionPolicy",
                                         "Bypass",
                                         "-File",
                                         (dir / "install-vbcable.ps1").string(),
                                         "-PinPath",
                                         (dir / "vbcable.pin.json").string(),
                                         "-ZipPath",
                                         *zip};
  EXPECT_EQ(runner.calls[0].args, want);

  // Without the variable there is no -ZipPath; earlier copies of the files are replaced.
  zip.reset();
  // Longer text here shows that the pin file is truncated on rewrite, not merely overwritten from
  // the start.
  std::ofstream(dir / "vbcable.pin.json") << "an older, longer pin file";
  runner.calls.clear();
  (void)inst.install();
  ASSERT_EQ(runner.calls.size(), 1u);
  // Eight arguments: the -ZipPath pair is gone.
  EXPECT_EQ(runner.calls[0].args.size(), 8u);
  EXPECT_EQ(slurp(dir / "vbcable.pin.json"), "{\"url\":\"u\"}");
}

TEST_F(ScriptInstallerTest, FailuresToStartOrToWriteFailTheCommand) {
  // No program is defined in the simulated runner yet, so the start fails and install returns an
  // error string.
  auto r = installer().install();  // no PowerShell
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  // rfind from position 0 tests for a prefix.
  EXPECT_EQ(std::get<std::string>(r).rfind("Не удалось запустить PowerShell: ", 0), 0u);

  std::filesystem::remove_all(temp);
  // A plain file takes the temp folder's place, so creating the script folder under it fails with
  // an OS error before PowerShell is called.
  std::ofstream(temp) << "a file where the folder should be";
  runner.define("powershell.exe", "", 0);
  r = installer().install();
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_NE(std::get<std::string>(r).find("os error"), std::string::npos);
  EXPECT_TRUE(runner.calls.size() == 1u);  // only the first attempt reached PowerShell
  std::filesystem::remove(temp);
}

TEST(EmbeddedInstaller, PinHasEveryKeyTheScriptReads) {
  const auto pin = json::parse(embedded_pin());
  ASSERT_TRUE(pin && pin->is_object());
  const auto& o = pin->as_object();
  // Each of these keys must be present as a string; the three array keys below must also be
  // non-empty.
  for (const char* key : {"url", "sha256", "setupX64", "setupX86", "licence"})
    EXPECT_TRUE(json::get_string(o, key)) << key;
  for (const char* key : {"allowedHosts", "signerMatch", "silentArgs"}) {
    const auto* v = json::find(o, key);
    ASSERT_TRUE(v && v->is_array() && !v->as_array().empty()) << key;
  }
  EXPECT_EQ(*json::get_string(o, "setupX64"), "VBCABLE_Setup_x64.exe");
  EXPECT_EQ(*json::get_string(o, "setupX86"), "VBCABLE_Setup.exe");
  // The address is https on one of the allowed hosts, or the script would refuse it.
  const std::string url(*json::get_string(o, "url"));
  ASSERT_EQ(url.rfind("https://", 0), 0u);
  const auto host = url.substr(8, url.find('/', 8) - 8);
  bool allowed = false;
  for (const auto& h : json::find(o, "allowedHosts")->as_array())
    allowed = allowed || (h.is_string() && h.as_string() == host);
  EXPECT_TRUE(allowed) << host;
}

TEST(EmbeddedInstaller, ScriptChecksBeforeItRunsAnything) {
  const std::string script(embedded_script());
  ASSERT_FALSE(script.empty());
  EXPECT_NE(script.rfind("\xEF\xBB\xBF", 0), 0u) << "the byte-order mark is added when written";
  // The setup program is started in one place only, after the hash and signature checks.
  const auto hash = script.find("Get-FileHash");
  const auto signature = script.find("Get-AuthenticodeSignature");
  const auto start = script.find("Start-Process -FilePath");
  ASSERT_NE(start, std::string::npos);
  // Searching again from just past the first match proves that there is only one.
  EXPECT_EQ(script.find("Start-Process -FilePath", start + 1), std::string::npos);
  EXPECT_LT(hash, signature);
  EXPECT_LT(signature, start);
}

}  // namespace
}  // namespace tide::audiodev::vbcable
