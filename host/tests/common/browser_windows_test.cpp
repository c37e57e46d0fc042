/*
 * Tests the loopback browser-window layer against a simulated launcher and pipe. BrowserWindows
 * posts its work to a main thread that the test drives, and reports window events to a callback
 * that records them and answers close requests with a decision the test chooses. Tests write CDP
 * target messages into the simulated pipe, run the posted work until the expected state shows,
 * then inspect launch requests, the messages the host wrote to the pipe and files in a temporary
 * profile. Free functions for preferences, log rotation, launch pages and labels are tested
 * directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/sim/process_launcher_sim.h"
#include "shell/loopback/access.h"
#include "shell/loopback/browser.h"
#include "tide/json.h"

namespace tide::shell::loopback {
namespace {

using namespace std::chrono_literals;

// The main thread, driven by the test: work posted to it runs when the test drains it.
class TestMainThread {
 public:
  // Any thread may post; the work only runs inside run_until on the test's thread.
  void post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  // Runs posted work until `done` holds (checked after each item) or a generous time has passed.
  bool run_until(const std::function<bool()>& done) {
    // Returns false after 20 s, so an ASSERT_TRUE around it reports a hang instead of blocking
    // forever.
    const auto until = std::chrono::steady_clock::now() + 20s;
    // `done` is checked before each item, so if it already holds nothing runs.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (!queue_.empty()) {
          fn = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (fn)
        fn();
      else
        std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Runs posted work until none is left (threads that post late get a short grace).
  void drain() {
    // `idle` counts consecutive checks that find the queue empty, each followed by a 1 ms sleep,
    // so about 100 ms of quiet ends the drain; any posted item resets it to 0. The result of
    // run_until is dropped, so work that never stops runs until the 20 s limit.
    int idle = 0;
    run_until([&] {
      std::lock_guard lock(mu_);
      idle = queue_.empty() ? idle + 1 : 0;
      return idle > 100;
    });
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

// Each message ends with one NUL byte, the framing of the browser's debugging pipe.
std::string target_created(const std::string& id, const std::string& url) {
  return json::to_string(json::object{
             {"method", "Target.targetCreated"},
             {"params", {{"targetInfo", {{"targetId", id}, {"type", "page"}, {"url", url}}}}}}) +
         std::string(1, '\0');
}
std::string target_destroyed(const std::string& id) {
  return json::to_string(
             json::object{{"method", "Target.targetDestroyed"}, {"params", {{"targetId", id}}}}) +
         std::string(1, '\0');
}

// One `pending` buffer serves every write, so split_messages can carry an unfinished message into
// the next; each message is assumed to parse as a JSON object.
std::vector<json::object> host_messages(const platform::sim::SimPipe& pipe) {
  std::vector<json::object> out;
  std::string pending;
  for (const auto& w : pipe.received())
    CdpClient::split_messages(
        pending, w, [&](std::string_view m) { out.push_back(json::parse(m)->as_object()); });
  return out;
}

// Reparses everything the host has written; true if any message has this method.
bool sent(const platform::sim::SimPipe& pipe, std::string_view method) {
  for (const auto& m : host_messages(pipe))
    if (json::get_string(m, "method") == method) return true;
  return false;
}

class BrowserWindowsTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: profile_, launcher_, main_, events_ and
  // decision_ all exist before windows_, which uses them, and options() assigns into the already
  // constructed profile_.
  BrowserWindowsTest()
      : windows_(
            launcher_, options(), [this](std::function<void()> fn) { main_.post(std::move(fn)); },
            [this](const std::string& label, WindowEventKind kind) {
              events_.push_back(label +
                                (kind == WindowEventKind::destroyed ? ":destroyed" : ":close"));
              // Only close requests take the test's decision; a destroyed event always gets
              // proceed.
              return kind == WindowEventKind::close_requested ? decision_ : CloseDecision::proceed;
            }) {}
  // Windows are shut down before their profile is removed; the error_code overload keeps a failed
  // removal from throwing out of the destructor.
  ~BrowserWindowsTest() override {
    windows_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
  }

  BrowserOptions options() {
    // Twelve characters of make_secret() give each test its own profile directory.
    profile_ =
        std::filesystem::temp_directory_path() / ("tide-profile-" + make_secret().substr(0, 12));
    std::filesystem::create_directories(profile_);
    BrowserOptions o;
    o.program = "/usr/bin/chromium";
    o.profile_dir = profile_.string();
    o.origin = "http://127.0.0.1:4000";
    o.window_class = "corvin-tide";
    o.log_path = (profile_ / "logs" / "browser.log").string();
    // The extra --disable-features is expected back merged with Translate into one switch.
    o.extra_args = {"--enable-features=PipeWire", "--disable-features=Extra", "--x"};
    return o;
  }
  // What the browser's first page sends the window on to, as the browser reads it.
  std::string launch_target(std::size_t launch = 0) {
    const auto arg = launcher_.launches().at(launch).request.args.at(0);
    EXPECT_EQ(arg, "--app=" + file_url(profile_ / "launch.html"));
    std::ifstream in(profile_ / "launch.html");
    std::stringstream page;
    page << in.rdbuf();
    const auto& text = page.str();
    const auto at = text.find("url=");
    if (at == std::string::npos) return {};
    std::string url = text.substr(at + 4, text.find('"', at) - at - 4);
    // Each pass searches from the start again, so every &amp; is replaced.
    for (std::size_t amp; (amp = url.find("&amp;")) != std::string::npos;) url.replace(amp, 5, "&");
    return url;
  }
  platform::sim::SimPipe& pipe(std::size_t launch = 0) {
    return *launcher_.launches().at(launch).pipe;
  }

  // Label main and key k=x; the key must stay off the command line.
  const std::string main_url_ = "http://127.0.0.1:4000/index.html?label=main&k=x";
  std::filesystem::path profile_;
  platform::sim::SimLauncher launcher_;
  TestMainThread main_;
  std::vector<std::string> events_;
  CloseDecision decision_ = CloseDecision::proceed;
  // Declared last so that everything its constructor's callbacks reach is already built.
  BrowserWindows windows_;
};

TEST_F(BrowserWindowsTest, LaunchesAppModeWithControlPipeAndGrantsOnlyMicrophoneAndCamera) {
  // nullopt is what these tests take as a successful open.
  ASSERT_EQ(windows_.open_main(main_url_), std::nullopt);
  const auto launch = launcher_.launches().at(0);
  EXPECT_TRUE(launch.request.control_pipe);
  const auto& a = launch.request.args;
  EXPECT_NE(std::find(a.begin(), a.end(), "--user-data-dir=" + profile_.string()), a.end());
  EXPECT_NE(std::find(a.begin(), a.end(), "--remote-debugging-pipe"), a.end());
  int grants = 0;
  for (const auto& m : host_messages(pipe())) {
    if (json::get_string(m, "method") != "Browser.grantPermissions") continue;
    ++grants;
    EXPECT_EQ(json::to_string(m.at("params").at("permissions")),
              R"(["audioCapture","videoCapture"])");
  }
  EXPECT_EQ(grants, 2);  // 127.0.0.1 and localhost
  EXPECT_TRUE(sent(pipe(), "Target.setDiscoverTargets"));
}

// Every local user can read a command line off the process table: the window's address, with its
// one-time key, is not on it but in a page that only the user can read.
TEST_F(BrowserWindowsTest, TheKeyTravelsInAPrivateLaunchPageNotOnTheCommandLine) {
  ASSERT_EQ(windows_.open_main(main_url_), std::nullopt);
  const auto args = launcher_.launches().at(0).request.args;
  // No argument may carry the key.
  for (const auto& arg : args) EXPECT_EQ(arg.find("k="), std::string::npos) << arg;
  EXPECT_EQ(launch_target(), main_url_);
#ifndef _WIN32
  // Only owner read and write; POSIX permissions are not checked on Windows.
  const auto perms = std::filesystem::status(profile_ / "launch.html").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  // Once the window shows our page the key is used up, and its page is removed.
  pipe().child_send(target_created("M", main_url_));
  // The created target is handled by work posted to the main thread, which only runs here.
  ASSERT_TRUE(
      main_.run_until([&] { return windows_.exists("main") && windows_.labels().size() == 1; }));
  // Lets work posted after the window appears, such as removing the launch page, run.
  main_.drain();
  EXPECT_FALSE(std::filesystem::exists(profile_ / "launch.html"));
}

// The window is the application's: grouped under its class, its chatter in a log, each feature
// switch given once (the browser would read only the last one), and a profile that offers neither
// to save passwords nor to translate.
TEST_F(BrowserWindowsTest, StartsAsTheApplicationWithAQuietProfile) {
  // A profile left by an earlier run: its window placement must survive and its translate setting
  // be overwritten.
  std::filesystem::create_directories(profile_ / "Default");
  {
    std::ofstream(profile_ / "Default" / "Preferences")
        << R"({"browser":{"window_placement":{"left":5}},"translate":{"enabled":true}})";
  }
  ASSERT_EQ(windows_.open_main(main_url_), std::nullopt);
  const auto request = launcher_.launches().at(0).request;
  EXPECT_EQ(request.output_path, (profile_ / "logs" / "browser.log").string());
  EXPECT_TRUE(std::filesystem::is_directory(profile_ / "logs"));
  const auto& a = request.args;
  EXPECT_NE(std::find(a.begin(), a.end(), "--class=corvin-tide"), a.end());
  EXPECT_NE(std::find(a.begin(), a.end(), "--password-store=basic"), a.end());
  EXPECT_NE(std::find(a.begin(), a.end(), "--x"), a.end());
  std::vector<std::string> features;
  for (const auto& arg : a)
    if (arg.find("-features=") != std::string::npos) features.push_back(arg);
  // Exactly two feature switches remain, with Translate merged into the configured
  // --disable-features.
  EXPECT_EQ(features, (std::vector<std::string>{"--disable-features=Translate,Extra",
                                                "--enable-features=PipeWire"}));

  std::ifstream in(profile_ / "Default" / "Preferences");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto prefs = json::parse(text);
  ASSERT_TRUE(prefs && prefs->is_object()) << text;
  EXPECT_EQ(json::to_string(prefs->at("browser")), R"({"window_placement":{"left":5}})");
  EXPECT_EQ(prefs->at("translate").at("enabled"), false);
  EXPECT_EQ(prefs->at("credentials_enable_service"), false);
  EXPECT_EQ(prefs->at("profile").at("password_manager_enabled"), false);
  // No Preferences.tide-new file is left behind.
  EXPECT_FALSE(std::filesystem::exists(profile_ / "Default" / "Preferences.tide-new"));
}

TEST(BrowserProfile, OursLaidOverWhateverTheBrowserLeft) {
  // Each existing file must yield an object carrying all our settings; `kept` names a foreign
  // member that must survive.
  const struct {
    const char* name;
    const char* existing;
    const char* kept;  // a member that must survive, or null
  } cases[] = {
      {"no file", "", nullptr},
      {"not JSON", "{\"profile\":", nullptr},
      {"not an object", "[1,2]", nullptr},
      {"profile not an object", R"({"profile":7,"bookmark_bar":{"show":true}})", "bookmark_bar"},
      {"after a crash", R"({"profile":{"exit_type":"Crashed","name":"Person 1"}})", nullptr},
  };
  for (const auto& c : cases) {
    const auto prefs = json::parse(profile_preferences(c.existing));
    ASSERT_TRUE(prefs && prefs->is_object()) << c.name;
    const auto& p = prefs->as_object();
    EXPECT_EQ(p.at("credentials_enable_service"), false) << c.name;
    EXPECT_EQ(p.at("translate").at("enabled"), false) << c.name;
    EXPECT_EQ(p.at("autofill").at("profile_enabled"), false) << c.name;
    EXPECT_EQ(p.at("profile").at("password_manager_enabled"), false) << c.name;
    EXPECT_EQ(p.at("profile").at("exit_type"), "Normal") << c.name;
    if (c.kept) {
      EXPECT_TRUE(p.contains(c.kept)) << c.name;
    }
  }
  // Members of "profile" other than ours, such as its name, are kept.
  const auto named = json::parse(profile_preferences(R"({"profile":{"name":"Person 1"}})"));
  EXPECT_EQ(named->at("profile").at("name"), "Person 1");
}

TEST(BrowserProfile, ALogPastItsLimitMovesAside) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tide-log-" + make_secret().substr(0, 12));
  std::filesystem::create_directories(dir);
  const auto log = dir / "browser.log";
  rotate_log(log, 4);  // none yet: nothing happens
  EXPECT_FALSE(std::filesystem::exists(log));
  std::ofstream(log) << "1234";
  // Four bytes equal the limit of 4, so the log stays.
  rotate_log(log, 4);
  EXPECT_TRUE(std::filesystem::exists(log));
  std::ofstream(log, std::ios::app) << "5";
  std::ofstream(std::filesystem::path(log) += ".1") << "older";
  // Five bytes exceed the limit: the log moves to .1, replacing the file holding "older".
  rotate_log(log, 4);
  EXPECT_FALSE(std::filesystem::exists(log));
  std::string text;
  {
    // Closed before the folder goes: Windows refuses to remove an open file.
    std::ifstream moved(std::filesystem::path(log) += ".1");
    moved >> text;
  }
  EXPECT_EQ(text, "12345");
  std::filesystem::remove_all(dir);
}

TEST(BrowserUrls, LaunchPageSendsTheWindowOnAndEscapesTheAddress) {
  // The address holds &, a quote, a script end tag and markup, to test both escapings.
  const std::string page = launch_page("http://127.9.8.7:4000/?label=main&k=ab#x\"</script><b>");
  // In the meta attribute & becomes &amp;, the quote &quot; and < and > become &lt; and &gt;.
  EXPECT_NE(
      page.find(
          R"(content="0;url=http://127.9.8.7:4000/?label=main&amp;k=ab#x&quot;&lt;/script&gt;&lt;b&gt;")"),
      std::string::npos)
      << page;
  EXPECT_NE(
      page.find(
          R"(location.replace("http://127.9.8.7:4000/?label=main&k=ab#x\"\u003c/script>\u003cb>"))"),
      std::string::npos)
      << page;
  // The raw script end tag appears nowhere in the page.
  EXPECT_EQ(page.find("</script><b>"), std::string::npos);
  EXPECT_NE(page.find(R"(<meta name="referrer" content="no-referrer">)"), std::string::npos);
  // Spaces and the UTF-8 bytes of ü are percent-encoded.
  EXPECT_EQ(file_url(std::filesystem::path(u8"/home/a b/ü/launch.html")),
            "file:///home/a%20b/%C3%BC/launch.html");
}

TEST_F(BrowserWindowsTest, WindowsAreKnownByTheLabelInTheirAddress) {
  ASSERT_EQ(windows_.open_main(main_url_), std::nullopt);
  // Three targets in one write: our main, our overlay, and a page on a foreign origin with a
  // label.
  pipe().child_send(target_created("M", main_url_) +
                    target_created("O", "http://127.0.0.1:4000/index.html?label=overlay#overlay") +
                    target_created("X", "https://example.com/?label=pointers"));
  ASSERT_TRUE(main_.run_until([&] { return windows_.exists("overlay"); }));
  EXPECT_FALSE(windows_.exists("pointers")) << "a foreign page is no window of ours";
  pipe().child_send(target_destroyed("O"));
  // Waits until the overlay's destruction has been reported.
  ASSERT_TRUE(main_.run_until([&] { return !events_.empty(); }));
  EXPECT_EQ(events_, std::vector<std::string>{"overlay:destroyed"});
  EXPECT_TRUE(windows_.exists("main"));

  windows_.set_focus("main");
  // Focusing a window is sent to the browser as Target.activateTarget.
  EXPECT_TRUE(sent(pipe(), "Target.activateTarget"));
}

TEST_F(BrowserWindowsTest, MainWindowClosedEndsTheProgram) {
  ASSERT_EQ(windows_.open_main(main_url_), std::nullopt);
  pipe().child_send(target_created("M", main_url_));
  ASSERT_TRUE(main_.run_until([&] { return windows_.labels().size() == 1; }));
  pipe().child_send(target_destroyed("M"));
  // Closing the main window is reported as a close request and then as destroyed.
  ASSERT_TRUE(main_.run_until([&] { return events_.size() == 2; }));
  EXPECT_EQ(events_, (std::vector<std::string>{"main:close", "main:destroyed"}));
}

TEST_F(BrowserWindowsTest, CloseToTrayKeepsRunningAndReopensInANewBrowser) {
  decision_ = CloseDecision::prevent;
  ASSERT_EQ(windows_.open_main(main_url_), std::nullopt);
  pipe().child_send(target_created("M", main_url_));
  ASSERT_TRUE(main_.run_until([&] { return windows_.labels().size() == 1; }));
  // The last window went and the browser with it.
  pipe().child_send(target_destroyed("M"));
  // The browser process exits as well, so no window and no browser remain.
  launcher_.launches().at(0).process->exit();
  ASSERT_TRUE(main_.run_until([&] { return !events_.empty(); }));
  main_.drain();  // nothing else may follow
  EXPECT_EQ(events_, std::vector<std::string>{"main:close"});
  EXPECT_TRUE(windows_.exists("main"));

  // Showing the window with no browser left launches a second one, with a new launch page.
  windows_.show("main");
  ASSERT_EQ(launcher_.launches().size(), 2u);
  EXPECT_EQ(launch_target(1), main_url_);
  // The old browser's end, reported late, is not taken for the new one's.
  pipe(1).child_send(target_created("M2", main_url_));
  ASSERT_TRUE(
      main_.run_until([&] { return windows_.labels() == std::vector<std::string>{"main"}; }));
  EXPECT_EQ(events_, std::vector<std::string>{"main:close"});
}

TEST(BrowserUrls, LabelOnlyFromOurOrigin) {
  const std::string origin = "http://127.0.0.1:4000";
  EXPECT_EQ(label_of_url("http://127.0.0.1:4000/index.html?label=pointers", origin), "pointers");
  EXPECT_EQ(label_of_url("http://localhost:4000/?x=1&label=stream-7#a", origin), "stream-7");
  EXPECT_EQ(label_of_url("http://127.0.0.1:4001/?label=main", origin), std::nullopt);
  EXPECT_EQ(label_of_url("http://127.0.0.1:40001/?label=main", origin), std::nullopt);
  EXPECT_EQ(label_of_url("http://127.0.0.1:4000/?label=Main", origin), std::nullopt);
  EXPECT_EQ(label_of_url("about:blank", origin), std::nullopt);
}

}  // namespace
}  // namespace tide::shell::loopback
