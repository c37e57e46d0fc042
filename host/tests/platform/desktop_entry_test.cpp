// The sign-in autostart entry and the link-handler entry, read back by the desktop's own launcher
// (GLib's `gio launch`): whatever the program's path holds, what starts is the program with exactly
// the arguments meant, "--autostart" for the entry that starts it hidden.
#include "platform/posix/desktop_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/deep_link_registration.h"
#include "platform/system.h"

namespace tide::platform {
namespace {

namespace fs = std::filesystem;

// A private home with a program in a folder whose name has everything the entry's quoting must
// carry through. The program reports the arguments it got over a named pipe.
class DesktopEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tide-entry-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    program_ = dir_ / R"(Apps $HOME "q" `x` back\slash 'a')" / "corvin-tide";
    fs::create_directories(program_.parent_path());
    fifo_ = dir_ / "args.fifo";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    std::ofstream(program_) << "#!/bin/sh\n{ printf '%s\\0' \"$@\"; printf 'END\\0'; } > '"
                            << fifo_.string() << "'\n";
    fs::permissions(program_, fs::perms::owner_all);
    // Kept open for writing here too, so the pipe never reads as closed before the program writes.
    reader_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader_, 0);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    if (reader_ >= 0) ::close(reader_);
    fs::remove_all(dir_);
  }

  // Starts the entry the way the desktop does and returns the program's arguments.
  std::vector<std::string> launch(const fs::path& entry, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"launch", entry.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto out = make_system_platform().runner->run("gio", args);
    if (!out || out->exit_code != 0) {
      ADD_FAILURE() << "gio launch failed (its reason is on standard error)";
      return {};
    }
    std::string got;
    while (got.size() < 4 || got.compare(got.size() - 4, 4, "END\0", 4) != 0) {
      pollfd p{reader_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) {
        ADD_FAILURE() << "the program never started; got so far: " << got;
        return {};
      }
      char buf[4096];
      const auto n = ::read(reader_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    std::vector<std::string> argv;
    std::size_t start = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i] != '\0') continue;
      argv.push_back(got.substr(start, i - start));
      start = i + 1;
    }
    argv.pop_back();  // END
    return argv;
  }

  fs::path dir_, program_, fifo_;
  int reader_ = -1;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DesktopEntryTest, ExecArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {"--autostart", "100%",        "%u",
                                         "$HOME",       R"(say "hi")", "`id`",
                                         R"(C:\x)",     "two words",   "line\nbreak"};
  std::string exec = posix::desktop_exec_arg(program_.string());
  for (const auto& a : args) exec += ' ' + posix::desktop_exec_arg(a);
  const auto entry = dir_ / "probe.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Probe\nExec=" << exec << '\n';
  EXPECT_EQ(launch(entry), args) << exec;
}

TEST_F(DesktopEntryTest, AutostartEntryStartsTheProgramHiddenAndFollowsTheSwitch) {
  // A data folder moved elsewhere says nothing about where the configuration lives.
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  const AutostartEntry entry{"Corvin Tide", program_, {"--autostart"}};
  const auto file = dir_ / "home/.config/autostart/Corvin-Tide.desktop";

  EXPECT_FALSE(autostart_enabled(entry));
  ASSERT_EQ(enable_autostart(entry), std::nullopt);
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_TRUE(autostart_enabled(entry));
  EXPECT_EQ(launch(file), std::vector<std::string>{"--autostart"});

  // The desktop's session settings switch an entry off inside it; enabling again switches it on.
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::ofstream(file, std::ios::app) << off << '\n';
    EXPECT_FALSE(autostart_enabled(entry)) << off;
    ASSERT_EQ(enable_autostart(entry), std::nullopt);
    EXPECT_TRUE(autostart_enabled(entry)) << off;
  }

  ASSERT_EQ(disable_autostart(entry), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(autostart_enabled(entry));
  EXPECT_EQ(disable_autostart(entry), std::nullopt) << "disabling twice is no error";
}

TEST_F(DesktopEntryTest, LinkHandlerEntryHandsTheLinkOver) {
  ASSERT_EQ(register_url_scheme("corvintide", "Corvin Tide", program_), std::nullopt);
  const auto file = dir_ / "home/.local/share/applications/corvintide-handler.desktop";
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(launch(file, {"corvintide://invite/a%20b?x=$y"}),
            std::vector<std::string>{"corvintide://invite/a%20b?x=$y"});
}

}  // namespace
}  // namespace tide::platform
