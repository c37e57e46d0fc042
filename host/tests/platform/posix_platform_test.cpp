// The real Linux facades: child processes with collected output, the process table, and the program
// itself answering game questions from the command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process_launcher.h"
#include "platform/system.h"
#include "tide/json.h"

namespace tide::platform {
namespace {

namespace fs = std::filesystem;

std::optional<ProcessOutput> run(ProcessRunner& r, std::string program,
                                 std::vector<std::string> args) {
  return r.run(program, args);
}

TEST(PosixProcessRunner, OutputExitCodeAndFailures) {
  auto sys = make_system_platform();
  auto out =
      run(*sys.runner, "sh", {"-c", "printf 'line one\\r\\nline two'; echo err >&2; exit 3"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "line one\r\nline two");  // standard error is not mixed in
  EXPECT_EQ(out->exit_code, 3);

  // More than a pipe buffer: the child must not block on a full pipe.
  out = run(*sys.runner, "sh", {"-c", "head -c 1000000 /dev/zero"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes.size(), 1000000u);
  EXPECT_EQ(out->exit_code, 0);

  EXPECT_FALSE(run(*sys.runner, "no-such-program-for-tide-tests", {}));
  // Arguments pass through untouched, spaces and quotes included.
  out = run(*sys.runner, "printf", {"%s|", "a b", "\"q\""});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "a b|\"q\"|");
}

// A process whose image is named like a known game, started from a copy of `sleep`.
class FakeGame {
 public:
  explicit FakeGame(const std::string& image) {
    dir_ = fs::temp_directory_path() / ("tide-game-" + std::to_string(::getpid()) + "-" + image);
    fs::create_directories(dir_);
    const fs::path exe = dir_ / image;
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(exe.c_str(), exe.c_str(), "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~FakeGame() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  FakeGame(const FakeGame&) = delete;
  FakeGame& operator=(const FakeGame&) = delete;
  pid_t pid() const { return pid_; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

bool table_has(ProcessTable& t, std::uint32_t pid, const std::string& image) {
  for (const auto& e : t.snapshot())
    if (e.pid == pid && e.image_name == image) return true;
  return false;
}

// The browser's chatter goes to its log, appended launch after launch, and never to our console.
TEST(PosixProcessLauncher, ChildOutputGoesToTheLogOnly) {
  const auto dir = fs::temp_directory_path() / ("tide-launch-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto log = dir / "browser.log";
  auto launcher = make_process_launcher();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  for (const char* word : {"first", "second"}) {
    std::string error;
    auto child =
        launcher->launch({"/bin/sh",
                          {"-c", std::string("echo out-") + word + "; echo err-" + word + " >&2"},
                          true,
                          log.string()},
                         error);
    ASSERT_TRUE(child) << error;
    child->wait_exit();
  }
  const auto ours = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(ours.find("out-"), std::string::npos) << ours;
  EXPECT_EQ(ours.find("err-"), std::string::npos) << ours;
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "out-first\nerr-first\nout-second\nerr-second\n");
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  std::string error;
  EXPECT_FALSE(
      launcher->launch({"/bin/true", {}, false, (dir / "none" / "x.log").string()}, error));
  EXPECT_NE(error.find("x.log"), std::string::npos) << error;
  fs::remove_all(dir);
}

TEST(PosixProcessTable, SeesProcessesByImageName) {
  auto sys = make_system_platform();
  EXPECT_TRUE(table_has(*sys.processes, static_cast<std::uint32_t>(::getpid()),
                        fs::read_symlink("/proc/self/exe").filename().string()));
  FakeGame game("Terraria.exe");
  ASSERT_GT(game.pid(), 0);
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {  // until exec has replaced the forked image
    seen = table_has(*sys.processes, static_cast<std::uint32_t>(game.pid()), "Terraria.exe");
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen);
}

// The built program next to this test binary, or the one named by CORVIN_TIDE_BIN.
fs::path program_path() {
  if (const char* p = std::getenv("CORVIN_TIDE_BIN")) return p;
  return fs::read_symlink("/proc/self/exe").parent_path() / "corvin-tide";
}

TEST(InvokeBlackBox, DetectGameAndQuietProbe) {
  const fs::path bin = program_path();
  ASSERT_TRUE(fs::exists(bin)) << bin << " is not built";
  auto sys = make_system_platform();
  FakeGame game("Terraria.exe");
  std::string answer;
  for (int i = 0; i < 100; ++i) {
    auto out = run(*sys.runner, bin.string(), {"--invoke", "detect_game"});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->exit_code, 0);
    answer = out->stdout_bytes;
    if (answer == "\"Terraria\"\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(answer, "\"Terraria\"\n");

  auto out = run(*sys.runner, bin.string(), {"--invoke", "quiet_probe"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 0);
  auto v = json::parse(std::string_view(out->stdout_bytes).substr(0, out->stdout_bytes.find('\n')));
  ASSERT_TRUE(v && v->is_object()) << out->stdout_bytes;
  const auto& o = v->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.begin()->key(), "game");
  EXPECT_TRUE(o.at("game").is_string() || o.at("game").is_null());
  EXPECT_EQ(o.at("fullscreen"), false);  // no window system is watched here

  out = run(*sys.runner, bin.string(),
            {"--invoke", "list_capture_windows", R"({"withThumbs":false})"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "[]\n");
}

}  // namespace
}  // namespace tide::platform
