/*
 * Tests the platform tunnel backends and the bridge commands that expose them. WatchingRunner
 * stands in for the process runner and snapshots the watched folder at the moment of each run,
 * because the backends write a script and a configuration, run them elevated and delete them
 * before returning. The tests check that snapshot and then check that the folder is empty. Windows
 * tests cover sc output, the PowerShell RunAs launcher and its exit-code mapping, WireGuard
 * discovery through environment folders, and the generated cmd scripts. Linux tests inject tool
 * lookup, kernel support and interface existence as lambdas, and a fake Tunnels checks command
 * registration and argument decoding.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "../support/app_handles.h"
#include "platform/paths.h"
#include "platform/sim/process_runner_sim.h"
#include "shell/bridge/command_table.h"
#include "tide/json.h"
#include "wg/commands.h"
#include "wg/linux_tunnels.h"
#include "wg/windows_tunnels.h"

namespace tide::wg {
namespace {

using tide::testing::NullApp;

namespace fs = std::filesystem;

// Uses CR LF endings on purpose: install must write the text byte for byte, and the snapshots
// compare it exactly.
const std::string kConf =
    "[Interface]\r\nPrivateKey = cPFeM7CQPdHYq2eHBSq0KV9UmP07Lu+7SYDmrRvecgz=\r\n"
    "Address = 10.77.0.2/24\r\n";

// Each instance owns a fresh folder, named with two random numbers. The folder is removed
// recursively on destruction, and errors are ignored.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("ct-wgt-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_text(const fs::path& p) {
  // Binary mode keeps CR LF unchanged, so a snapshot equals kConf exactly.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error_code overload, a folder that does not exist yields an empty list instead of
  // throwing, so empty() means that nothing was left behind, including when the folder was never
  // created.
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  return out;
}

// Records each run and what the watched folder held at that moment: the scripts and
// configurations exist only while the elevated run lasts.
class WatchingRunner final : public platform::ProcessRunner {
 public:
  // perms is recorded so the Linux tests can check that the configuration was owner read and write
  // only at the moment it ran.
  struct File {
    std::string text;
    fs::perms perms;
  };
  struct Call {
    std::string program;
    std::vector<std::string> args;
    std::map<std::string, File> files;
  };

  explicit WatchingRunner(fs::path watched) : watched_(std::move(watched)) {}

  std::optional<platform::ProcessOutput> run(std::string_view program,
                                             std::span<const std::string> args) override {
    // The snapshot is taken before the result is chosen, so a run that cannot start is still
    // recorded with the files present at that moment.
    Call c{std::string(program), {args.begin(), args.end()}, {}};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(watched_, ec))
      c.files[e.path().filename().string()] = {read_text(e.path()), e.status().permissions()};
    calls.push_back(std::move(c));
    // When startable is false, the runner reports a program that could not be started, as the
    // runner interface does with nullopt.
    if (!startable) return std::nullopt;
    return platform::ProcessOutput{"", exit_code};
  }

  std::vector<Call> calls;
  // Tests change these between installs. Every run returns empty output with the current
  // exit_code.
  bool startable = true;
  int exit_code = 0;

 private:
  fs::path watched_;
};

// --- Windows: WireGuard's tunnel services ---------------------------------------------------

TEST(ScState, Table) {
  // A STATE line with 4 RUNNING maps to running, and 1, 2 or 3 map to stopped, so pending states
  // count as stopped. Exit code 1060, or a FAILED 1060 line with exit code 1, gives missing. Other
  // failures, and empty output with exit code 0, give unknown.
  const struct {
    const char* output;
    int exit_code;
    const char* state;
  } cases[] = {
      {"SERVICE_NAME: WireGuardTunnel$ctlan-a\r\n        STATE              : 4  RUNNING\r\n", 0,
       "running"},
      {"        STATE              : 1  STOPPED\r\n", 0, "stopped"},
      {"        STATE              : 2  START_PENDING\r\n", 0, "stopped"},
      {"        STATE              : 3  STOP_PENDING\r\n", 0, "stopped"},
      {"state : 4 running", 0, "running"},  // compared without regard to case
      {"", 1060, "missing"},
      {"[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n", 1, "missing"},
      {"[SC] OpenSCManager FAILED 5:\r\nAccess is denied.\r\n", 5, "unknown"},
      {"", 0, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(state_from_sc(c.output, c.exit_code), c.state) << c.output;
}

TEST(ElevatedLauncher, QuotesInThePathAreDoubled) {
  // The path sits inside a PowerShell single-quoted string, so each ' becomes ''. The catch exits
  // with 1223, which the outcome table maps to the refusal text, so an exception from
  // Start-Process reads as a refusal.
  EXPECT_EQ(
      elevation_command(R"(C:\Users\O'Brien\AppData\Local\Temp\ctlan-a-setup.cmd)"),
      R"(try { $p = Start-Process -FilePath 'C:\Users\O''Brien\AppData\Local\Temp\ctlan-a-setup.cmd' -Verb RunAs -Wait -PassThru -WindowStyle Hidden; exit $p.ExitCode } catch { exit 1223 })");
}

TEST(ElevatedLauncher, OutcomeTable) {
  // 0 is success and 1223 is the refusal. Any other code is printed in decimal, so 0x80070005 cast
  // to int appears as -2147024891.
  const struct {
    std::optional<int> code;
    Outcome outcome;
  } cases[] = {
      {0, std::nullopt},
      {1223, "Запрос прав администратора отклонён"},
      {1, "WireGuard вернул код 1"},
      {static_cast<int>(0x80070005u), "WireGuard вернул код -2147024891"},
  };
  for (const auto& c : cases) EXPECT_EQ(elevation_outcome(c.code), c.outcome) << *c.code;
  // nullopt stands for PowerShell not starting. The message begins with a fixed prefix followed by
  // detail; rfind(..., 0) == 0 checks only that prefix.
  const auto not_started = elevation_outcome(std::nullopt);
  ASSERT_TRUE(not_started);
  EXPECT_EQ(not_started->rfind("не удалось запустить PowerShell: ", 0), 0u) << *not_started;
}

TEST(ElevatedLauncher, RunsPowerShellHiddenWithTheCommand) {
  platform::sim::SimProcessRunner runner;
  // Exit code 1223 flows through run_elevated into elevation_outcome, which shows the runner's
  // code is passed on unchanged.
  runner.define("powershell", "", 1223);
  EXPECT_EQ(run_elevated(runner, "C:\\t\\x.cmd"), "Запрос прав администратора отклонён");
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].program, "powershell");
  EXPECT_EQ(runner.calls[0].args,
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                      elevation_command("C:\\t\\x.cmd")}));
}

class WindowsTunnelsTest : public ::testing::Test {
 protected:
  // Creates wireguard.exe as a regular file under root/WireGuard. The lookup test shows that a
  // directory with that name is passed over.
  void install_wireguard(const fs::path& root) {
    fs::create_directories(root / "WireGuard");
    std::ofstream(root / "WireGuard" / "wireguard.exe") << "MZ";
  }
  // The environment lambda reads env_ on each lookup, so a test can set ProgramFiles or
  // ProgramW6432 between calls, and the same WindowsTunnels sees the change on its next status().
  WindowsTunnels tunnels() {
    return WindowsTunnels({runner_,
                           [this](std::string_view k) -> std::optional<std::string> {
                             auto it = env_.find(std::string(k));
                             if (it == env_.end()) return std::nullopt;
                             return it->second;
                           },
                           temp_.path()});
  }

  TempDir programs_;
  TempDir temp_;
  std::map<std::string, std::string> env_;
  // Members are initialised in declaration order, so temp_ must be declared above runner_, which
  // is built from its path.
  WatchingRunner runner_{temp_.path()};
};

TEST_F(WindowsTunnelsTest, LocationOrderAndSkips) {
  const fs::path pf = programs_.path() / "pf";
  const fs::path pf64 = programs_.path() / "pf64";
  auto t = tunnels();
  // With neither variable set, status is supported, not installed, and has a null path.
  EXPECT_EQ(status_json(t.status()),
            json::parse(R"({"supported":true,"installed":false,"path":null})").value());

  // A folder with the program's name is not the program; the next place is looked at.
  fs::create_directories(pf / "WireGuard" / "wireguard.exe");
  env_["ProgramFiles"] = pf.string();
  install_wireguard(pf64);
  env_["ProgramW6432"] = pf64.string();
  // ProgramFiles is looked at first, but its wireguard.exe is a directory, so the ProgramW6432
  // copy is reported.
  EXPECT_EQ(t.status().path, (pf64 / "WireGuard" / "wireguard.exe").string());

  fs::remove_all(pf / "WireGuard");
  install_wireguard(pf);
  // Once ProgramFiles holds a real file, it wins over ProgramW6432.
  EXPECT_EQ(t.status().path, (pf / "WireGuard" / "wireguard.exe").string());
  EXPECT_TRUE(t.status().installed);
  const auto js = json::to_string(status_json(t.status()));
  // The JSON keeps the key order supported, installed, path.
  EXPECT_LT(js.find("supported"), js.find("installed"));
  EXPECT_LT(js.find("installed"), js.find("path"));
}

TEST_F(WindowsTunnelsTest, WithoutWireGuard) {
  auto t = tunnels();
  // Without WireGuard, both install and uninstall refuse before any process runs or any file is
  // written.
  EXPECT_EQ(t.install("ctlan-a", kConf), "WireGuard для Windows не установлен");
  EXPECT_EQ(t.uninstall("ctlan-a"), "WireGuard для Windows не установлен");
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_TRUE(names_in(temp_.path()).empty());
}

TEST_F(WindowsTunnelsTest, StateAsksScForTheService) {
  platform::sim::SimProcessRunner sc;
  auto t = WindowsTunnels({sc, [](std::string_view) { return std::nullopt; }, temp_.path()});
  // Name validation comes before sc, so an invalid name adds no call.
  EXPECT_EQ(std::get<Failure>(t.state("ctlan-")).text, "недопустимое имя туннеля");
  EXPECT_TRUE(sc.calls.empty());
  // sc is not defined yet, so the simulator cannot start it, and state returns a Failure. That
  // failed start is still recorded, which makes the count below 2.
  EXPECT_TRUE(std::holds_alternative<Failure>(t.state("ctlan-ab")));  // sc cannot be started
  sc.define("sc", "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:", 1060);
  EXPECT_EQ(std::get<std::string>(t.state("ctlan-ab")), "missing");
  ASSERT_EQ(sc.calls.size(), 2u);
  EXPECT_EQ(sc.calls[1].program, "sc");
  // The service queried is WireGuardTunnel$ followed by the tunnel name.
  EXPECT_EQ(sc.calls[1].args, (std::vector<std::string>{"query", "WireGuardTunnel$ctlan-ab"}));
}

TEST_F(WindowsTunnelsTest, InstallRunsTheScriptElevatedAndCleansUp) {
  install_wireguard(programs_.path());
  env_["ProgramFiles"] = programs_.path().string();
  const std::string wg = (programs_.path() / "WireGuard" / "wireguard.exe").string();
  const std::string conf_path = (temp_.path() / "ctlan-0a1b2c3d.conf").string();
  const std::string script_path = (temp_.path() / "ctlan-0a1b2c3d-setup.cmd").string();
  auto t = tunnels();

  // Every exit code, including success, must leave the temp folder empty.
  for (int code : {0, 1223, 5}) {
    runner_.exit_code = code;
    const auto outcome = t.install("ctlan-0a1b2c3d", kConf);
    EXPECT_EQ(outcome, elevation_outcome(code));
    EXPECT_TRUE(names_in(temp_.path()).empty()) << "left behind after exit code " << code;
  }
  ASSERT_EQ(runner_.calls.size(), 3u);
  // Only the first call's snapshot is inspected. The script first uninstalls any old service and
  // discards its output, then installs from the configuration path, and passes the errorlevel on
  // as its exit code.
  const auto& call = runner_.calls[0];
  EXPECT_EQ(call.program, "powershell");
  EXPECT_EQ(call.args.back(), elevation_command(script_path));
  ASSERT_EQ(call.files.size(), 2u);
  EXPECT_EQ(call.files.at("ctlan-0a1b2c3d.conf").text, kConf);
  EXPECT_EQ(call.files.at("ctlan-0a1b2c3d-setup.cmd").text,
            "@echo off\r\n\"" + wg + "\" /uninstalltunnelservice ctlan-0a1b2c3d >nul 2>&1\r\n\"" +
                wg + "\" /installtunnelservice \"" + conf_path + "\"\r\nexit /b %errorlevel%\r\n");

  // Even when PowerShell cannot start, the files are removed and the PowerShell prefix is
  // reported.
  runner_.startable = false;
  const auto not_started = t.install("ctlan-0a1b2c3d", kConf);
  ASSERT_TRUE(not_started);
  EXPECT_EQ(not_started->rfind("не удалось запустить PowerShell: ", 0), 0u);
  EXPECT_TRUE(names_in(temp_.path()).empty());
}

TEST_F(WindowsTunnelsTest, RefusalsComeBeforeAnyFileOrPrompt) {
  install_wireguard(programs_.path());
  env_["ProgramFiles"] = programs_.path().string();
  auto t = tunnels();
  // A path-like name, a refused key and a hook key such as PostUp are all refused before any file
  // is written or any prompt appears.
  EXPECT_EQ(t.install("ctlan-../../x", kConf), "недопустимое имя туннеля");
  EXPECT_EQ(t.install("ctlan-a", kConf + "DNS = 1.1.1.1\r\n"), "параметр «dns» не разрешён");
  EXPECT_EQ(t.install("ctlan-a", kConf + "PostUp = calc.exe\r\n"), "параметр «postup» не разрешён");
  EXPECT_EQ(t.uninstall("ctlan a"), "недопустимое имя туннеля");
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_TRUE(names_in(temp_.path()).empty());
}

TEST_F(WindowsTunnelsTest, UninstallScript) {
  install_wireguard(programs_.path());
  env_["ProgramFiles"] = programs_.path().string();
  const std::string wg = (programs_.path() / "WireGuard" / "wireguard.exe").string();
  auto t = tunnels();
  // Uninstall writes only a remove script. Unlike setup, it keeps wireguard.exe's output and
  // returns its errorlevel.
  EXPECT_EQ(t.uninstall("ctlan-a"), std::nullopt);
  ASSERT_EQ(runner_.calls.size(), 1u);
  EXPECT_EQ(
      runner_.calls[0].files.at("ctlan-a-remove.cmd").text,
      "@echo off\r\n\"" + wg + "\" /uninstalltunnelservice ctlan-a\r\nexit /b %errorlevel%\r\n");
  EXPECT_TRUE(names_in(temp_.path()).empty());
}

// --- Linux: wireguard-tools ---------------------------------------------------------------------

class LinuxTunnelsTest : public ::testing::Test {
 protected:
  // Each lambda reads fixture fields when it is called, so tests change tools_, kernel_ and
  // interfaces_ between calls. Tool lookup knows only wg-quick, files go through
  // write_private_file, and as_root chooses a direct run over pkexec.
  LinuxTunnels tunnels(bool as_root = false) {
    return LinuxTunnels(
        {runner_,
         [this](std::string_view p) -> std::optional<fs::path> {
           if (p == "wg-quick" && tools_) return fs::path("/usr/bin/wg-quick");
           return std::nullopt;
         },
         [this] { return kernel_; },
         [this](std::string_view n) { return interfaces_.count(std::string(n)) > 0; },
         [](const fs::path& p, std::string_view bytes) {
           return platform::write_private_file(p, bytes);
         },
         dir(), as_root});
  }
  // The folder sits two levels under base_, so tests can check that it was never created, and can
  // plant a link in its place.
  fs::path dir() const { return base_.path() / "run" / "tunnels"; }

  TempDir base_;
  // Watches the same folder that dir() returns.
  WatchingRunner runner_{base_.path() / "run" / "tunnels"};
  bool tools_ = true;
  bool kernel_ = true;
  std::set<std::string> interfaces_;
};

TEST_F(LinuxTunnelsTest, StatusAndMissingPieces) {
  EXPECT_EQ(
      status_json(tunnels().status()),
      json::parse(R"({"supported":true,"installed":true,"path":"/usr/bin/wg-quick"})").value());
  tools_ = false;
  EXPECT_EQ(status_json(tunnels().status()),
            json::parse(R"({"supported":true,"installed":false,"path":null})").value());
  // Missing wg-quick leaves supported true but installed false, and install names the missing
  // tools.
  EXPECT_EQ(tunnels().install("ctlan-a", kConf), "wireguard-tools не установлены");
  kernel_ = false;
  EXPECT_FALSE(tunnels().status().supported);
  // Once the kernel lacks support, that message comes first for install, and also for uninstall
  // even though the interface exists.
  EXPECT_EQ(tunnels().install("ctlan-a", kConf), "WireGuard не поддерживается ядром этой системы");
  interfaces_.insert("ctlan-a");
  EXPECT_EQ(tunnels().uninstall("ctlan-a"), "WireGuard не поддерживается ядром этой системы");
  EXPECT_TRUE(runner_.calls.empty());
  // None of these refusals run a process or create the tunnels folder.
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(LinuxTunnelsTest, StateIsTheInterface) {
  auto t = tunnels();
  EXPECT_EQ(std::get<std::string>(t.state("ctlan-a")), "missing");
  interfaces_.insert("ctlan-a");
  EXPECT_EQ(std::get<std::string>(t.state("ctlan-a")), "running");
  // Interface names stop at 15 bytes.
  EXPECT_EQ(std::get<Failure>(t.state("ctlan-0123456789")).text, "недопустимое имя туннеля");
  // Fifteen bytes is the longest name accepted.
  EXPECT_EQ(std::get<std::string>(t.state("ctlan-012345678")), "missing");
}

TEST_F(LinuxTunnelsTest, InstallKeepsTheConfigurationPrivate) {
  const std::string conf_path = (dir() / "ctlan-0a1b2c3d.conf").string();
  const std::string script_path = (dir() / "ctlan-0a1b2c3d-setup.sh").string();
  // Both modes run the same script. As root it goes straight to /bin/sh; otherwise pkexec runs
  // /bin/sh on it.
  for (bool as_root : {false, true}) {
    runner_.calls.clear();
    EXPECT_EQ(tunnels(as_root).install("ctlan-0a1b2c3d", kConf), std::nullopt);
    ASSERT_EQ(runner_.calls.size(), 1u);
    const auto& call = runner_.calls[0];
    if (as_root) {
      EXPECT_EQ(call.program, "/bin/sh");
      EXPECT_EQ(call.args, std::vector<std::string>{script_path});
    } else {
      EXPECT_EQ(call.program, "pkexec");
      EXPECT_EQ(call.args, (std::vector<std::string>{"/bin/sh", script_path}));
    }
    const auto& conf = call.files.at("ctlan-0a1b2c3d.conf");
    EXPECT_EQ(conf.text, kConf);
    EXPECT_EQ(conf.perms, fs::perms::owner_read | fs::perms::owner_write);
    // The script pins PATH, deletes any stale link with that name while ignoring failure, and then
    // execs wg-quick up on the configuration path.
    EXPECT_EQ(call.files.at("ctlan-0a1b2c3d-setup.sh").text,
              "#!/bin/sh\nPATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
              "ip link delete dev 'ctlan-0a1b2c3d' >/dev/null 2>&1\n"
              "exec '/usr/bin/wg-quick' up '" +
                  conf_path + "'\n");
    // The folder itself is owner-only, and it is empty after each run.
    EXPECT_EQ(fs::status(dir()).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(names_in(dir()).empty());
  }
}

TEST_F(LinuxTunnelsTest, ElevationOutcomes) {
  // 126 and 127 map to the refusal only through pkexec. As root, 127 is reported as wg-quick's own
  // code. A failed start names pkexec.
  const struct {
    bool startable;
    int code;
    bool as_root;
    Outcome outcome;
  } cases[] = {
      {true, 0, false, std::nullopt},
      {true, 126, false, "Запрос прав администратора отклонён"},
      {true, 127, false, "Запрос прав администратора отклонён"},
      {true, 1, false, "wg-quick вернул код 1"},
      {true, 127, true, "wg-quick вернул код 127"},
      {false, 0, false, "не удалось запустить pkexec: программа не найдена или не запускается"},
  };
  for (const auto& c : cases) {
    runner_.startable = c.startable;
    runner_.exit_code = c.code;
    EXPECT_EQ(tunnels(c.as_root).install("ctlan-a", kConf), c.outcome) << c.code;
    EXPECT_TRUE(names_in(dir()).empty());
  }
}

TEST_F(LinuxTunnelsTest, Uninstall) {
  auto t = tunnels();
  // Nothing to remove: no prompt for administrator rights.
  EXPECT_EQ(t.uninstall("ctlan-a"), std::nullopt);
  EXPECT_TRUE(runner_.calls.empty());
  interfaces_.insert("ctlan-a");
  EXPECT_EQ(t.uninstall("ctlan-a"), std::nullopt);
  ASSERT_EQ(runner_.calls.size(), 1u);
  // The remove script deletes the link and execs ip directly, so its exit code becomes the
  // script's.
  EXPECT_EQ(runner_.calls[0].files.at("ctlan-a-remove.sh").text,
            "#!/bin/sh\nPATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
            "exec ip link delete dev 'ctlan-a'\n");
  // The 16-byte name is refused on uninstall as well.
  EXPECT_EQ(t.uninstall("ctlan-0123456789"), "недопустимое имя туннеля");
}

TEST_F(LinuxTunnelsTest, PlantedLinkInsteadOfTheFolderIsRefused) {
  TempDir elsewhere;
  fs::create_directories(dir().parent_path());
  // A symlink stands where the tunnels folder should be.
  fs::create_directory_symlink(elsewhere.path(), dir());
  const auto outcome = tunnels().install("ctlan-a", kConf);
  // Install must refuse without running anything or writing into the link's target.
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_TRUE(names_in(elsewhere.path()).empty());
}

TEST(ShellQuote, SingleQuotesSurvive) {
  // Each ' closes the quoted text, adds an escaped quote, and reopens it.
  EXPECT_EQ(shell_quote("/home/o'brien/x y"), "'/home/o'\\''brien/x y'");
  // Run it through a real shell: the argument comes back unchanged.
  const std::string arg = "a'b \"c\" $HOME `x` \\";
  std::string out;
  // printf %s prints the argument with no trailing newline, so the output must equal arg exactly.
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(("printf %s " + shell_quote(arg)).c_str(), "r"),
                                          ::pclose);
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p.get())) out += buf;
  EXPECT_EQ(out, arg);
}

// --- The commands on the bridge -----------------------------------------------------------------

class FakeTunnels final : public Tunnels {
 public:
  Status status() override { return {true, true, "C:\\WG\\wireguard.exe"}; }
  StateAnswer state(std::string_view name) override {
    // Fixed answers let the bridge tests see which branch they reached: "bad" yields a Failure,
    // and any other name yields stopped.
    if (name == "bad") return Failure{"недопустимое имя туннеля"};
    return std::string("stopped");
  }
  Outcome install(std::string_view name, std::string_view conf) override {
    // Joining with | lets the test check the decoded name and conf in one string.
    seen = std::string(name) + "|" + std::string(conf);
    return std::nullopt;
  }
  // A refusal string, so the test can see how a failed Outcome reaches the bridge.
  Outcome uninstall(std::string_view) override { return "Запрос прав администратора отклонён"; }
  std::string seen;
};

// Mimics the bridge: look up the command, decode the arguments, which throws ArgumentError for a
// missing or wrong-typed key, then run the body with a NullApp context. args must be JSON object
// text.
shell::CommandResult call(const shell::CommandTable& table, std::string_view name,
                          std::string_view args) {
  const auto* spec = table.find(name);
  if (!spec) return shell::CommandResult::fail("not found");
  const auto obj = json::parse(args)->as_object();
  try {
    auto body = spec->decode(shell::Args(name, obj, nullptr));
    NullApp app;
    shell::CallContext ctx{app, std::nullopt};
    return body(ctx);
  } catch (const shell::ArgumentError& e) {
    return shell::CommandResult::fail(e.what());
  }
}

TEST(WgCommands, RegisteredAsTheBridgeExpects) {
  shell::CommandTable table;
  FakeTunnels fake;
  register_commands(table, fake);
  // wg_status runs on main, and the three commands that may run processes use blocking.
  EXPECT_EQ(table.find("wg_status")->run_on, shell::RunOn::main);
  for (const char* n : {"wg_tunnel_state", "wg_install_tunnel", "wg_uninstall_tunnel"})
    EXPECT_EQ(table.find(n)->run_on, shell::RunOn::blocking) << n;

  EXPECT_EQ(json::to_string(call(table, "wg_status", "{}").value()),
            R"({"supported":true,"installed":true,"path":"C:\\WG\\wireguard.exe"})");
  // A state string becomes the value, and a Failure becomes the error text.
  EXPECT_EQ(call(table, "wg_tunnel_state", R"({"name":"ctlan-a"})").value().as_string(), "stopped");
  EXPECT_EQ(call(table, "wg_tunnel_state", R"({"name":"bad"})").error(),
            "недопустимое имя туннеля");
  const auto installed =
      call(table, "wg_install_tunnel", R"({"name":"ctlan-a","conf":"x","extra":1})");
  EXPECT_TRUE(installed.is_ok());
  EXPECT_TRUE(installed.value().is_null());
  EXPECT_EQ(fake.seen, "ctlan-a|x");
  EXPECT_EQ(call(table, "wg_uninstall_tunnel", R"({"name":"ctlan-a"})").error(),
            "Запрос прав администратора отклонён");

  fake.seen.clear();
  // A missing conf gives the standard missing-key error, and a number for conf fails decoding. In
  // neither case does install run, so seen stays empty.
  EXPECT_EQ(call(table, "wg_install_tunnel", R"({"name":"ctlan-a"})").error(),
            shell::missing_key_error("wg_install_tunnel", "conf"));
  EXPECT_FALSE(call(table, "wg_install_tunnel", R"({"name":"ctlan-a","conf":7})").is_ok());
  EXPECT_TRUE(fake.seen.empty());
}

}  // namespace
}  // namespace tide::wg
