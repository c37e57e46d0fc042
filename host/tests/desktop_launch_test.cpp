// Runs the real executable, with a stand-in for the browser that speaks its control protocol and
// records what it was told, in a private home folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/deep_link_registration.h"
#include "shell/loopback/access.h"
#include "support/page_client.h"
#include "support/private_home.h"
#include "tide/json.h"

extern char** environ;

namespace tide {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a step may take before the test gives up on it. Generous, because a build running beside
// the tests can hold a start-up of the program and its browser for many seconds.
constexpr auto kPatience = std::chrono::milliseconds(120s);

constexpr const char* kFakeBrowser = R"PY(#!/usr/bin/env python3
import json, os, signal, sys
log = open(os.environ['FAKE_BROWSER_LOG'], 'a', buffering=1)
app = next(a[6:] for a in sys.argv if a.startswith('--app='))
if app.startswith('file://'):
    import html, re, urllib.parse
    page = open(urllib.parse.unquote(app[len('file://'):])).read()
    app = html.unescape(re.search(r'url=([^"]*)"', page).group(1))
log.write(json.dumps({'argv': sys.argv[1:], 'pid': os.getpid(), 'window': app}) + '\n')
rd = os.fdopen(3, 'rb', buffering=0)
wr = os.fdopen(4, 'wb', buffering=0)
def send(o):
    wr.write(json.dumps(o).encode() + b'\0')
targets = {}
def create(url):
    tid = 'T%d' % (len(targets) + 1)
    targets[tid] = url
    send({'method': 'Target.targetCreated', 'params': {'targetInfo': {'targetId': tid, 'type': 'page', 'url': url}}})
    log.write(json.dumps({'created': tid}) + '\n')
def close_all():
    closed = list(targets)
    # Logged first: hearing of the close, the program may end and take this process with it.
    log.write(json.dumps({'closed': closed}) + '\n')
    for tid in closed:
        del targets[tid]
        send({'method': 'Target.targetDestroyed', 'params': {'targetId': tid}})
# Windows closed while the word of it is still on its way: it is sent only right before the
# browser answers the next question about one of them.
unannounced = []
def close_quietly():
    closed = list(targets)
    for tid in closed:
        del targets[tid]
    unannounced.extend(closed)
    log.write(json.dumps({'closed': closed}) + '\n')
# The close runs in the loop below: a handler that wrote to the log could land inside a write of it.
import select
wake_r, wake_w = os.pipe()
signal.signal(signal.SIGUSR1, lambda *_: os.write(wake_w, b'x'))
signal.signal(signal.SIGUSR2, lambda *_: os.write(wake_w, b'q'))
buf = b''
while True:
    ready = select.select([rd, wake_r], [], [])[0]
    if wake_r in ready:
        for b in os.read(wake_r, 64):
            close_quietly() if b == ord('q') else close_all()
    if rd not in ready:
        continue
    chunk = rd.read(65536)
    if not chunk:
        break
    buf += chunk
    while b'\0' in buf:
        msg, buf = buf.split(b'\0', 1)
        m = json.loads(msg)
        log.write(json.dumps({'method': m['method'], 'params': m.get('params', {})}) + '\n')
        result = {}
        if m['method'] == 'Browser.getWindowForTarget':
            if m.get('params', {}).get('targetId') not in targets:
                for tid in unannounced:
                    send({'method': 'Target.targetDestroyed', 'params': {'targetId': tid}})
                unannounced.clear()
                send({'id': m['id'], 'error': {'code': -32000, 'message': 'No target with given id found'}})
                continue
            result = {'windowId': 1, 'bounds': {'left': 0, 'top': 0, 'width': 1280, 'height': 800, 'windowState': 'normal'}}
        send({'id': m['id'], 'result': result})
        if m['method'] == 'Target.setDiscoverTargets':
            create(app)
        if m['method'] == 'Target.createTarget':
            create(m['params']['url'])
)PY";

fs::path executable() {
  return platform::current_executable().parent_path() / "corvin-tide";
}

class Process {
 public:
  Process(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv_s = {executable().string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = env;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or nullopt when it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = kPatience) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < until) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_)
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      else
        std::this_thread::sleep_for(10ms);
    }
    return status_;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class DesktopLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/env", X_OK) != 0 || std::system("python3 -c '' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "python3 is needed for the browser stand-in";
    dir_ =
        fs::temp_directory_path() / ("tide-launch-" + shell::loopback::make_secret().substr(0, 12));
    env_ = testing::private_host_env(dir_, kFakeBrowser);
    env_.push_back("FAKE_BROWSER_LOG=" + log_path().string());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path log_path() const { return dir_ / "browser.log"; }
  std::vector<json::object> log() const {
    std::vector<json::object> out;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);)
      if (auto v = json::parse(line); v && v->is_object()) out.push_back(v->get_object());
    return out;
  }
  // Waits until the browser stand-in has logged something that `pred` accepts.
  template <class Pred>
  bool wait_for_log(Pred pred, std::chrono::milliseconds limit = kPatience) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& e : log())
        if (pred(e)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::size_t count_method(std::string_view method, std::string_view state = {}) const {
    std::size_t n = 0;
    for (const auto& e : log()) {
      auto m = json::get_string(e, "method");
      if (!m || *m != method) continue;
      if (!state.empty() && json::to_string(e).find("\"windowState\":\"" + std::string(state) +
                                                    "\"") == std::string::npos)
        continue;
      ++n;
    }
    return n;
  }

  struct Started {
    std::uint16_t port;
    std::string key;     // the window's one-time key
    std::string window;  // the address the browser opened, as it read it
    int browser_pid;
    std::vector<std::string> argv;
  };
  std::optional<Started> started() {
    std::optional<Started> s;
    wait_for_log([&](const json::object& e) {
      const auto* argv = e.if_contains("argv");
      if (!argv) return false;
      Started st{};
      st.browser_pid = static_cast<int>(json::get_int(e, "pid").value_or(0));
      for (const auto& a : argv->as_array()) st.argv.emplace_back(a.as_string());
      st.window = std::string(json::get_string(e, "window").value_or(""));
      if (!st.window.starts_with("http://127.0.0.1:")) return false;
      st.port = static_cast<std::uint16_t>(std::stoi(st.window.substr(17)));
      st.key = shell::loopback::query_value(st.window, "k").value_or("");
      s = st;
      return true;
    });
    return s;
  }
  static testing::HttpAnswer request(
      const Started& s, const std::string& target,
      std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Host", "127.0.0.1:" + std::to_string(s.port));
    return testing::http_get("127.0.0.1", s.port, target, headers);
  }
  // Loads the window's page as the browser would, and returns the secret the page is given.
  static std::string load_window(const Started& s) {
    return testing::secret_given(request(s, s.window.substr(s.window.find('/', 7))).body);
  }

  std::size_t count_entries(std::string_view key) const {
    std::size_t n = 0;
    for (const auto& e : log()) n += e.contains(key);
    return n;
  }
  // Has the browser close every window, as the user would, once it has opened `opened` of them: a
  // close before the browser has announced a window misses it. Returns once the close is sent.
  void close_windows(const Started& s, std::size_t opened, int signal = SIGUSR1) {
    ASSERT_TRUE(
        wait_for_log([&](const json::object&) { return count_entries("created") >= opened; }));
    const auto before = count_entries("closed");
    ::kill(s.browser_pid, signal);
    ASSERT_TRUE(
        wait_for_log([&](const json::object&) { return count_entries("closed") > before; }));
  }

  // A shell call round trip; returns the events that arrived before its answer.
  static std::vector<json::object> events_before_answer(testing::PageSocket& page, int id) {
    page.send(R"({"t":"shell","id":)" + std::to_string(id) + R"(,"op":"event:listen","args":{}})");
    std::vector<json::object> events;
    for (;;) {
      auto o = json::parse(page.read().data)->as_object();
      if (o["t"] == "event") events.push_back(o);
      if (o["t"] == "result" && o["id"] == id) return events;
    }
  }

  fs::path dir_;
  std::vector<std::string> env_;
};

TEST_F(DesktopLaunchTest, SecondLaunchHandsOverAndBringsTheWindowForward) {
  Process first({}, env_);
  auto s = started();
  ASSERT_TRUE(s) << "the browser was not started";
  // The window is the browser in app mode with its own profile, and media autoplay allowed.
  const auto has = [&](std::string_view arg) {
    return std::find(s->argv.begin(), s->argv.end(), arg) != s->argv.end();
  };
  EXPECT_TRUE(has("--remote-debugging-pipe"));
  EXPECT_TRUE(has("--no-first-run"));
  EXPECT_TRUE(has("--disable-background-networking"));
  EXPECT_TRUE(has("--window-size=1280,800"));
  EXPECT_TRUE(has("--autoplay-policy=no-user-gesture-required"));
  EXPECT_TRUE(
      has("--user-data-dir=" + (dir_ / "home/.local/share/com.corvin.tide/webview").string()));
  EXPECT_EQ(has("--no-sandbox"), ::geteuid() == 0);
  ASSERT_EQ(s->key.size(), 64u);
  // Microphone and camera only.
  ASSERT_TRUE(wait_for_log([](const json::object& e) {
    return json::get_string(e, "method") == "Browser.grantPermissions";
  }));
  for (const auto& e : log()) {
    if (json::get_string(e, "method") == "Browser.grantPermissions") {
      EXPECT_EQ(json::to_string(e.at("params").at("permissions")),
                R"(["audioCapture","videoCapture"])");
    }
  }
  // The deep-link scheme is registered for this user.
  std::ifstream desktop_entry(dir_ / "home/.local/share/applications/corvintide-handler.desktop");
  std::stringstream entry;
  entry << desktop_entry.rdbuf();
  EXPECT_NE(entry.str().find("MimeType=x-scheme-handler/corvintide;"), std::string::npos);

  testing::PageSocket page(s->port, load_window(*s), "main");
  EXPECT_TRUE(events_before_answer(page, 1).empty());

  // Exactly one argument, a link of our scheme: delivered as a new deep link.
  Process second({"corvintide://invite/abc"}, env_);
  EXPECT_EQ(second.wait(), 0);
  auto events = events_before_answer(page, 2);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::to_string(events[0]),
            R"({"t":"event","event":"deep-link://new-url","payload":["corvintide://invite/abc"]})");
  // And the main window comes forward: restored, then focused. The restore waits for the browser
  // to name the window, so it may reach the browser after the focus.
  EXPECT_TRUE(wait_for_log([](const json::object& e) {
    return json::get_string(e, "method") == "Target.activateTarget";
  }));
  EXPECT_TRUE(wait_for_log(
      [&](const json::object&) { return count_method("Browser.setWindowBounds", "normal") >= 1; }));
  page.send(R"({"t":"shell","id":3,"op":"deep-link:get-current","args":{}})");
  EXPECT_EQ(json::to_string(json::parse(page.read().data)->as_object()["value"]),
            R"(["corvintide://invite/abc"])");

  // A link followed by another argument is no deep link; the window still comes forward.
  const auto focused_before = count_method("Target.activateTarget");
  Process third({"corvintide://invite/abc", "--extra"}, env_);
  EXPECT_EQ(third.wait(), 0);
  EXPECT_TRUE(events_before_answer(page, 4).empty());
  EXPECT_TRUE(wait_for_log(
      [&](const json::object&) { return count_method("Target.activateTarget") > focused_before; }));

  // Start with the system: an entry that starts the program hidden.
  const auto shell = [&](int id, const std::string& op) {
    page.send(R"({"t":"shell","id":)" + std::to_string(id) + R"(,"op":")" + op + R"(","args":{}})");
    for (;;) {
      auto o = json::parse(page.read().data)->as_object();
      if (o["t"] == "result") return json::to_string(o);
    }
  };
  EXPECT_EQ(shell(5, "autostart:is-enabled"), R"({"t":"result","id":5,"ok":true,"value":false})");
  EXPECT_EQ(shell(6, "autostart:enable"), R"({"t":"result","id":6,"ok":true,"value":null})");
  std::ifstream autostart_file(dir_ / "home/.config/autostart/Corvin-Tide.desktop");
  std::stringstream autostart_entry;
  autostart_entry << autostart_file.rdbuf();
  EXPECT_NE(autostart_entry.str().find(R"(corvin-tide" "--autostart")"), std::string::npos)
      << autostart_entry.str();
  EXPECT_EQ(shell(7, "autostart:is-enabled"), R"({"t":"result","id":7,"ok":true,"value":true})");
  EXPECT_EQ(shell(8, "autostart:disable"), R"({"t":"result","id":8,"ok":true,"value":null})");
  EXPECT_EQ(shell(9, "autostart:is-enabled"), R"({"t":"result","id":9,"ok":true,"value":false})");
  EXPECT_EQ(
      shell(10, "process:exit"),
      R"({"t":"result","id":10,"ok":false,"error":"process:exit not allowed on window main"})");

  // The first instance ends with 0 on a polite request, and takes its browser with it.
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_NE(::kill(s->browser_pid, 0), 0);
}

// Any local user can read the browser's command line and ask our server first: nothing on it may
// give them the secret, while the window the program opened is given it.
TEST_F(DesktopLaunchTest, NothingOnTheBrowsersCommandLineGrantsAccess) {
  Process first({}, env_);
  auto s = started();
  ASSERT_TRUE(s) << "the browser was not started";
  ASSERT_EQ(s->key.size(), 64u);
  std::size_t tries = 0;
  const auto refused = [&](const std::string& target) {
    ++tries;
    const auto answer = request(*s, target);
    return testing::secret_given(answer.body).empty() && answer.set_cookie.empty();
  };
  for (const auto& arg : s->argv) {
    // Addresses as they stand, and every long token as a key.
    for (auto at = arg.find("http://"); at != std::string::npos; at = arg.find("http://", at + 1)) {
      const auto path_at = arg.find('/', at + 7);
      if (path_at != std::string::npos) {
        EXPECT_TRUE(refused(arg.substr(path_at))) << arg;
      }
    }
    std::string token;
    for (std::size_t i = 0; i <= arg.size(); ++i) {
      if (i < arg.size() && std::isalnum(static_cast<unsigned char>(arg[i]))) {
        token += arg[i];
        continue;
      }
      if (token.size() >= 8) {
        EXPECT_TRUE(refused("/?label=main&k=" + token)) << token;
      }
      token.clear();
    }
  }
  EXPECT_GT(tries, 0u) << "the command line was not tried at all";
  // The program's own window is given the secret, which no argument holds; it opens the bridge.
  const auto secret = load_window(*s);
  ASSERT_EQ(secret.size(), 64u);
  for (const auto& arg : s->argv) {
    EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
    EXPECT_EQ(arg.find(s->key), std::string::npos) << arg;
  }
  testing::PageSocket page(s->port, secret, "main");
  EXPECT_TRUE(events_before_answer(page, 1).empty());
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(DesktopLaunchTest, ClosingTheMainWindowEndsTheProgramUnlessCloseToTray) {
  Process first({}, env_);
  auto s = started();
  ASSERT_TRUE(s);
  testing::PageSocket page(s->port, load_window(*s), "main");
  page.send(R"({"t":"invoke","id":1,"cmd":"set_close_to_tray","args":{"enabled":true}})");
  EXPECT_EQ(json::to_string(json::parse(page.read().data)->as_object()),
            R"({"t":"result","id":1,"ok":true,"value":null})");

  // With close-to-tray the program stays; launching it again opens the window anew.
  close_windows(*s, 1);
  // The launch must come after the program has taken in the close: until then the window is
  // still there for it, and it is merely brought forward. The browser answers in order, so once
  // it has sent the close, a query about the window is answered only after the close is handled.
  page.send(R"({"t":"shell","id":2,"op":"window:is-minimized","args":{}})");
  EXPECT_EQ(json::to_string(json::parse(page.read().data)->as_object()),
            R"({"t":"result","id":2,"ok":false,"error":"window `main` not found"})");
  Process second({}, env_);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(wait_for_log([](const json::object& e) {
    return json::get_string(e, "method") == "Target.createTarget";
  }));

  page.send(R"({"t":"invoke","id":3,"cmd":"set_close_to_tray","args":{"enabled":false}})");
  EXPECT_EQ(json::parse(page.read().data)->as_object()["ok"], true);
  close_windows(*s, 2);
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(DesktopLaunchTest, LaunchingWhileTheCloseIsStillOnItsWayOpensTheWindowAgain) {
  Process first({}, env_);
  auto s = started();
  ASSERT_TRUE(s);
  testing::PageSocket page(s->port, load_window(*s), "main");
  page.send(R"({"t":"invoke","id":1,"cmd":"set_close_to_tray","args":{"enabled":true}})");
  EXPECT_EQ(json::parse(page.read().data)->as_object()["ok"], true);

  // The browser has closed the window; the program hears of it only with the answer to the
  // question the second launch makes it ask.
  close_windows(*s, 1, SIGUSR2);
  Process second({}, env_);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(wait_for_log([](const json::object& e) {
    return json::get_string(e, "method") == "Target.createTarget";
  })) << "the launch was lost: the window stayed closed";

  page.send(R"({"t":"invoke","id":2,"cmd":"set_close_to_tray","args":{"enabled":false}})");
  EXPECT_EQ(json::parse(page.read().data)->as_object()["ok"], true);
  close_windows(*s, 2);
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(DesktopLaunchTest, StaleSocketOfAGoneInstanceDoesNotBlockStart) {
  fs::create_directories(dir_ / "run/com.corvin.tide");
  std::ofstream(dir_ / "run/com.corvin.tide/instance.sock") << "left over";
  const auto socket_path = dir_ / "run/com.corvin.tide/instance.sock";
  Process first({"--autostart"}, env_);
  // Started hidden: no browser until the window is asked for. It is up once its own listening
  // socket has replaced the stale file.
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!fs::is_socket(socket_path) && std::chrono::steady_clock::now() < until &&
         !first.wait(20ms).has_value()) {
  }
  ASSERT_TRUE(fs::is_socket(socket_path)) << "the first launch never took over the stale socket";
  EXPECT_EQ(first.wait(1ms), std::nullopt);
  Process second({}, env_);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(started().has_value()) << "the second launch should have opened the hidden window";
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

}  // namespace
}  // namespace tide
