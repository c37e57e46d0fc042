// Browser sign-in against the real reference service: the command opens the service's sign-in
// site, a scripted browser fills in the form, the site redirects to the loopback listener, and the
// token the command answers is one the service accepts (once).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvin_oauth/commands.h"
#include "platform/deep_link_registration.h"
#include "shell/bridge/dispatcher.h"
#include "shell/bridge/runtime.h"
#include "tide/text.h"

// posix_spawn is given this process's environment, so the service inherits it.
extern char** environ;

namespace tide::corvin_oauth {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Returns a path only if it names a regular file. A wrong TIDE_SERVICE_BIN therefore ends in a
// skip rather than a failed spawn.
std::optional<fs::path> service_binary() {
  // <build>/host/corvin_host_tests next to <build>/service/tide-service, unless named explicitly.
  fs::path p =
      platform::current_executable().parent_path().parent_path() / "service" / "tide-service";
  if (const char* env = std::getenv("TIDE_SERVICE_BIN"); env && *env) p = env;
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) return p;
  return std::nullopt;
}

class TempDir {
 public:
  // Two random numbers in the name keep parallel runs apart. The directory, with the log and port
  // file inside, is removed on destruction, and errors there are ignored.
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("corvin-signin-e2e-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the same directory a second time.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// tide-service on an ephemeral port with an in-memory database; its output goes to a log file
// that failures print.
class ServiceProcess {
 public:
  // Starts the service on port 0, so the system picks a free port, which the service writes to
  // port_file. Standard output goes to the log, and standard error is duplicated onto it. The file
  // is then polled every 20 ms for up to 60 seconds, stopping early if the child exits. On failure
  // port_ stays 0 and pid_ may be -1, both of which SetUp checks.
  ServiceProcess(const fs::path& binary, const fs::path& dir) : log_(dir / "service.log") {
    const auto port_file = dir / "port";
    std::vector<std::string> args = {binary.string(),
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--db",
                                     ":memory:",
                                     "--port-file",
                                     port_file.string(),
                                     "--password-hash",
                                     "min",
                                     "--threads",
                                     "2"};
    std::vector<char*> argv;
    // argv points into args, so args must stay alive until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = log_.string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A failed spawn leaves pid_ at -1, so neither the destructor nor terminate sends any signal.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0) return;

    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream f(port_file);
      unsigned port = 0;
      // An empty or partly written file fails the read and is tried again on the next pass.
      if (f >> port && port > 0 && port < 65536) {
        port_ = static_cast<std::uint16_t>(port);
        return;
      }
      int st = 0;
      // A child that exits before writing its port is reaped here and its status kept, so the
      // destructor does not signal an id that is already reaped.
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  ~ServiceProcess() {
    // Only a child that has not been reaped is killed, and it is then waited for so no zombie
    // remains.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string log() const { return read_file(log_); }

  // Asks the service to end and reaps it; the raw wait status, or nullopt when it did not end
  // in time (it is then killed by the destructor).
  std::optional<int> terminate(std::chrono::milliseconds limit = 30s) {
    // A child that is already reaped returns its kept status without a second signal.
    if (pid_ <= 0 || status_) return status_;
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int st = 0;
      // Polls every 10 ms. status_ stays empty if the limit passes first.
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::optional<int> status_;
};

// status 0 with error set marks a transport failure. location is empty when the response had no
// Location header.
struct Reply {
  int status = 0;
  std::string location;
  std::string body;
  std::string error;  // transport failure
};

// One HTTP/1.1 exchange on a fresh connection, with a generous deadline for every step.
Reply exchange(std::uint16_t port, http::verb verb, const std::string& target,
               const std::string& body = {}, const std::string& content_type = {}) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  Reply out;
  beast::error_code ec;
  // Each step arms a 30-second expiry, starts one async operation and runs the io_context until it
  // finishes. restart is needed because run leaves the context stopped once it runs out of work.
  // After ec is set, later steps do nothing, so a failed connect skips the write and the read and
  // comes back as error.
  auto step = [&](auto start) {
    if (ec) return;
    stream.expires_after(30s);
    start([&ec](beast::error_code e, auto&&...) { ec = e; });
    ioc.restart();
    ioc.run();
  };
  step([&](auto done) {
    stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), done);
  });
  // A failure here also sets ec, which then skips the remaining steps.
  if (!ec) stream.socket().set_option(tcp::no_delay(true), ec);

  // Version 11 is HTTP/1.1 in Beast's numbering. keep_alive(false) asks the server to close after
  // this one exchange.
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::user_agent, "corvin-signin-e2e");
  req.keep_alive(false);
  if (!content_type.empty()) req.set(http::field::content_type, content_type);
  req.body() = body;
  req.prepare_payload();
  step([&](auto done) { http::async_write(stream, req, done); });

  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  step([&](auto done) { http::async_read(stream, buffer, res, done); });
  // Only a transport failure is reported as error. Any HTTP status, 4xx included, comes back in
  // status.
  if (ec) {
    out.error = ec.message();
    return out;
  }
  out.status = static_cast<int>(res.result_int());
  out.location = std::string(res[http::field::location]);
  out.body = std::move(res.body());
  return out;
}

Reply post_json(std::uint16_t port, const std::string& target, const boost::json::object& body) {
  return exchange(port, http::verb::post, target, boost::json::serialize(body), "application/json");
}

struct Url {
  std::uint16_t port = 0;
  std::string target;
};

// Only what the test needs: "http://127.0.0.1:<port><target>".
std::optional<Url> loopback_url(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (url.substr(0, prefix.size()) != prefix) return std::nullopt;
  url.remove_prefix(prefix.size());
  const auto slash = url.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  Url u;
  u.port = static_cast<std::uint16_t>(std::stoul(std::string(url.substr(0, slash))));
  u.target = std::string(url.substr(slash));
  return u;
}

std::string html_unescape(std::string_view s) {
  // Only these five entities are turned back into characters. Any other entity is copied as it
  // stands.
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (s.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

// The value of the attribute `attr` in the first tag that contains `marker`.
std::optional<std::string> attribute(std::string_view html, std::string_view marker,
                                     std::string_view attr) {
  // Finds the marker and widens to its enclosing tag by searching back for '<' and forward for
  // '>'. It then reads the double-quoted value that follows ' attr="'. With marker name="app" in
  // <input name="app" value="x"> it returns x. The leading space keeps data-value from matching
  // value, and single-quoted or unquoted values are not found.
  const auto at = html.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto open = html.rfind('<', at);
  const auto close = html.find('>', at);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  const auto tag = html.substr(open, close - open);
  const std::string key = " " + std::string(attr) + "=\"";
  const auto v = tag.find(key);
  if (v == std::string_view::npos) return std::nullopt;
  const auto start = v + key.size();
  const auto end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return html_unescape(tag.substr(start, end - start));
}

struct Credentials {
  std::string login;
  std::string password;
};

// What the scripted browser saw, step by step.
struct BrowserLog {
  std::string opened;
  Reply form;
  Reply wrong_password;
  Reply submitted;
  Reply callback;
  std::string failure;  // the step at which the browser gave up
};

// Plays the system browser: loads the sign-in page, submits the form once with a wrong password
// and then with the right one, and follows the redirect to wherever it points.
BrowserLog browse(const std::string& url, std::uint16_t site_port, const Credentials& who) {
  BrowserLog log;
  log.opened = url;
  const auto page = loopback_url(url);
  // Each failed step records why and returns, so an empty failure means every step ran. The page
  // must also be on the service's own port.
  if (!page || page->port != site_port) {
    log.failure = "the sign-in URL is not on the site";
    return log;
  }
  log.form = exchange(page->port, http::verb::get, page->target);
  if (log.form.status != 200) {
    log.failure = "the sign-in page did not load";
    return log;
  }
  // The form's action and its hidden redirect_uri and app fields are taken from the page and sent
  // back unchanged, as a browser submitting the form would do.
  const auto action = attribute(log.form.body, "<form", "action");
  const auto redirect = attribute(log.form.body, "name=\"redirect_uri\"", "value");
  const auto app = attribute(log.form.body, "name=\"app\"", "value");
  if (!action || !redirect || !app) {
    log.failure = "the page has no sign-in form";
    return log;
  }
  auto submit = [&](const std::string& password) {
    const std::string body =
        "redirect_uri=" + text::percent_encode(*redirect) + "&app=" + text::percent_encode(*app) +
        "&login=" + text::percent_encode(who.login) + "&password=" + text::percent_encode(password);
    return exchange(site_port, http::verb::post, *action, body,
                    "application/x-www-form-urlencoded");
  };
  // The wrong password comes first, so the test can see the form refused without a redirect. The
  // right password follows on the same form.
  log.wrong_password = submit(who.password + "-wrong");
  log.submitted = submit(who.password);
  // Either redirect status is accepted. Its Location must then point at a loopback listener.
  if (log.submitted.status != 302 && log.submitted.status != 303) {
    log.failure = "the form did not redirect";
    return log;
  }
  const auto back = loopback_url(log.submitted.location);
  if (!back) {
    log.failure = "the redirect does not point to this machine";
    return log;
  }
  // This request reaches the listener that BrowserLogin opened, which ends the sign-in.
  log.callback = exchange(back->port, http::verb::get, back->target);
  return log;
}

// The desktop side: the only thing browser sign-in asks of it is opening a URL, which hands the
// URL to the scripted browser on its own thread, as a real browser runs beside the program.
class BrowserApp final : public shell::AppHandle {
 public:
  BrowserApp(std::uint16_t site_port, Credentials who)
      : site_port_(site_port), who_(std::move(who)) {}
  ~BrowserApp() override { join(); }

  // Only checks the event name; nothing is delivered.
  bool emit(std::string_view e, const boost::json::value&) override {
    return shell::is_valid_event_name(e);
  }
  void show_main_window() override {}
  void hide_main_window() override {}
  void request_exit(int) override {}
  // Each URL gets its own browser thread, so open_url returns at once and sign_in can go on to
  // wait for the callback, as with a real browser beside the program.
  std::optional<std::string> open_url(std::string_view url) override {
    std::lock_guard lock(mu_);
    browsers_.emplace_back([this, u = std::string(url)] {
      auto log = browse(u, site_port_, who_);
      std::lock_guard inner(mu_);
      logs_.push_back(std::move(log));
    });
    return std::nullopt;
  }

  // Joins every browser first, so the logs are complete when they are read.
  std::vector<BrowserLog> finish() {
    join();
    std::lock_guard lock(mu_);
    return logs_;
  }

 private:
  // The threads are swapped out under the lock and joined outside it. Each browser thread takes
  // the same lock to store its log, so joining while holding it would deadlock.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(browsers_);
    }
    for (auto& t : threads) t.join();
  }

  std::uint16_t site_port_;
  Credentials who_;
  std::mutex mu_;
  std::vector<std::thread> browsers_;
  std::vector<BrowserLog> logs_;
};

// Runs one command the way the page calls it and waits (generously) for its answer.
std::optional<shell::CommandResult> call(const shell::CommandTable& table, shell::AppHandle& app,
                                         std::string_view name, const boost::json::object& args) {
  // Uses a fresh Runtime and Dispatcher for each call. The dispatch is posted to the main queue
  // and run once on a helper thread. The answer is awaited through the promise for up to 120
  // seconds, and nullopt means no answer came in time.
  shell::Runtime rt;
  shell::Dispatcher d(table, rt, app);
  std::promise<shell::CommandResult> p;
  auto f = p.get_future();
  rt.post_main([&] {
    d.dispatch({std::string(name), args, std::nullopt, {}},
               [&p](shell::CommandResult r) { p.set_value(std::move(r)); });
  });
  std::thread loop([&] { rt.main().run_one(); });
  const bool answered = f.wait_for(120s) == std::future_status::ready;
  loop.join();
  if (!answered) return std::nullopt;
  return f.get();
}

class BrowserSignInWithService : public ::testing::Test {
 protected:
  // A missing binary skips the test. A failed spawn, or a port that is never written, fails with
  // the service log attached.
  void SetUp() override {
    binary_ = service_binary();
    if (!binary_)
      GTEST_SKIP() << "tide-service not found: build the tide-service target (expected at "
                      "<build>/service/tide-service) or point TIDE_SERVICE_BIN at it";
    tmp_.emplace();
    service_.emplace(*binary_, tmp_->path());
    ASSERT_GT(service_->pid(), 0) << "could not start " << *binary_;
    ASSERT_NE(service_->port(), 0) << "the service did not come up:\n" << service_->log();
  }
  // Requires a clean exit with status 0 on SIGTERM, and then that the process id is gone.
  void TearDown() override {
    if (!service_ || service_->pid() <= 0) return;
    const pid_t pid = service_->pid();
    const auto status = service_->terminate();
    ASSERT_TRUE(status.has_value()) << "the service did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "wait status " << *status << "\n"
        << service_->log();
    // Reaped, not left as a zombie: the id no longer names a process.
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }

  std::uint16_t port() const { return service_->port(); }
  std::string log() const { return service_->log(); }

  std::optional<fs::path> binary_;
  std::optional<TempDir> tmp_;
  std::optional<ServiceProcess> service_;
};

TEST_F(BrowserSignInWithService, TheSiteHandsTheCommandATokenTheServiceAcceptsOnce) {
  // The account is registered through the service's API first, so the browser's form has a real
  // user to sign in.
  const Credentials who{"e2e_user", "correct horse battery"};
  const auto reg = post_json(
      port(), "/api/v1/auth/register",
      {{"username", who.login}, {"email", "e2e_user@example.test"}, {"password", who.password}});
  ASSERT_EQ(reg.status, 200) << reg.error << reg.body;

  // BrowserLogin's site is the service itself, so the pages the scripted browser loads are the
  // service's.
  BrowserLogin login(LoginSettings{"http://127.0.0.1:" + std::to_string(port()), 120000ms, 100ms});
  shell::CommandTable table;
  register_commands(table, login);

  struct Case {
    const char* name;
    boost::json::value provider;
    std::string opened_prefix;
  };
  // Both ways in must end alike. A null provider opens the bridge page directly, and a named one
  // goes through the provider path with the bridge address carried in next.
  const std::vector<Case> cases = {
      {"site form", nullptr, "/auth/desktop-bridge?redirect_uri=http%3A%2F%2F127.0.0.1%3A"},
      {"external provider", "github", "/auth/oauth/github?next=%2Fauth%2Fdesktop-bridge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new BrowserApp for each case, so its logs hold only this case's browser.
    BrowserApp browser(port(), who);
    const auto result = call(table, browser, "corvin_browser_login", {{"provider", c.provider}});
    // finish joins the browser thread before the assertions read its log.
    const auto logs = browser.finish();
    ASSERT_TRUE(result.has_value()) << "the command did not answer\n" << log();
    ASSERT_EQ(logs.size(), 1u);
    const auto& b = logs[0];
    ASSERT_TRUE(result->is_ok()) << result->error() << "; browser: " << b.failure << "\n" << log();
    EXPECT_TRUE(b.failure.empty()) << b.failure;

    EXPECT_EQ(b.opened.rfind("http://127.0.0.1:" + std::to_string(port()) + c.opened_prefix, 0), 0u)
        << b.opened;
    // A wrong password shows the form again and sends nothing back to the program.
    EXPECT_EQ(b.wrong_password.status, 401) << b.wrong_password.body;
    EXPECT_TRUE(b.wrong_password.location.empty());
    EXPECT_NE(b.wrong_password.body.find("Неверный логин или пароль"), std::string::npos);
    // The redirect goes to the program's listener, and the browser gets the success page.
    EXPECT_NE(b.submitted.location.find("/auth/callback?token="), std::string::npos)
        << b.submitted.location;
    EXPECT_EQ(b.callback.status, 200) << b.callback.error;
    EXPECT_NE(b.callback.body.find("Вход выполнен"), std::string::npos);

    // The command answers exactly the token the site put in the redirect.
    ASSERT_TRUE(result->value().is_string());
    const std::string token(result->value().as_string());
    const auto location = b.submitted.location;
    // The token is whatever follows "token=" in the Location. Percent-decoding it must give
    // exactly the command's answer.
    const auto raw = location.substr(location.find("token=") + 6);
    EXPECT_EQ(text::percent_decode(raw, true), token);

    // What the web client does next: the token turns into a grant, and only once.
    const auto grant = post_json(port(), "/api/v1/auth/corvin", {{"token", token}});
    ASSERT_EQ(grant.status, 200) << grant.error << grant.body;
    const auto g = boost::json::parse(grant.body).as_object();
    EXPECT_TRUE(g.contains("access_token"));
    EXPECT_TRUE(g.contains("corvin_token"));
    // Replaying the same token is refused with 401, because the service accepts each token only
    // once.
    const auto replay = post_json(port(), "/api/v1/auth/corvin", {{"token", token}});
    EXPECT_EQ(replay.status, 401) << replay.body;
  }
}

}  // namespace
}  // namespace tide::corvin_oauth
