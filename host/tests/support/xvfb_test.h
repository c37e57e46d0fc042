#pragma once
// A private X server for the tests that need a real one: Xvfb on a display it picks itself, named
// by DISPLAY while the test runs, with a connection of the test's own that presses keys and
// buttons through the XTest extension. Include it last: Xlib's macros must not reach other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wait.h"

extern char** environ;

namespace tide::platform::xtest {

using Clock = std::chrono::steady_clock;

using tide::testing::wait_until;

inline std::optional<std::string> find_xvfb() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t i = 0; i <= dirs.size();) {
    const auto j = std::min(dirs.find(':', i), dirs.size());
    const auto candidate = std::filesystem::path(dirs.substr(i, j - i)) / "Xvfb";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    i = j + 1;
  }
  return std::nullopt;
}

// A private X server on a display it picks itself; DISPLAY names it while the test runs.
class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto xvfb = find_xvfb();
    if (!xvfb) GTEST_SKIP() << "Xvfb is not installed: the X11 tests need it";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string fd = std::to_string(fds[1]);
    // Fast key repeat, so that holding a key for a moment repeats it many times.
    std::vector<std::string> args = {*xvfb, "-displayfd",  fd,   "-nolisten", "tcp", "-ardelay",
                                     "60",  "-arinterval", "15", "-screen",   "0",   screen_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, xvfb->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ASSERT_EQ(rc, 0) << "cannot start Xvfb";
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[16];
      const auto n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb gave no display number";
    number.resize(number.find('\n'));
    const char* old = std::getenv("DISPLAY");
    if (old) old_display_ = old;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    input_ = XOpenDisplay(nullptr);
    ASSERT_NE(input_, nullptr);
    int ev = 0, err = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(input_, &ev, &err, &major, &minor));
  }

  void TearDown() override {
    stop_server();
    if (old_display_)
      ::setenv("DISPLAY", old_display_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }

  // Our own connection goes first: Xlib would end the test program on losing it.
  void stop_server() {
    if (input_) XCloseDisplay(input_);
    input_ = nullptr;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  void key(KeySym sym, bool down) {
    const KeyCode code = XKeysymToKeycode(input_, sym);
    ASSERT_NE(code, 0) << "no key for " << sym;
    XTestFakeKeyEvent(input_, code, down ? True : False, CurrentTime);
    XSync(input_, False);
  }
  void button(unsigned b, bool down) {
    XTestFakeButtonEvent(input_, b, down ? True : False, CurrentTime);
    XSync(input_, False);
  }

  Display* input_ = nullptr;
  // Width x height x depth of the server's screen; a fixture may change it before SetUp.
  std::string screen_ = "320x240x24";

 private:
  pid_t pid_ = -1;
  std::optional<std::string> old_display_;
};

}  // namespace tide::platform::xtest
