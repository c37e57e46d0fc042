/*
 * Starts the program as a child process and follows it until it opens its main window. The
 * constructor spawns it with a private environment and a fresh directory, and the destructor stops
 * it and deletes that directory. connect_main waits for the script to write the window's address
 * into that directory, fetches that page over HTTP to take its secret, and returns a PageSocket
 * built from the port and the secret.
 */
#pragma once
// The real executable, started in a private home with a stand-in for the browser that answers its
// control protocol and writes down the address of the window it was asked to open; the test then
// loads that window's page and speaks the bridge as the page would.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "page_client.h"
#include "platform/deep_link_registration.h"
#include "private_home.h"
#include "shell/loopback/access.h"
#include "wait.h"

extern char** environ;

namespace tide::testing {

inline constexpr const char* kBrowserStandIn = R"PY(#!/usr/bin/env python3
import json, os, sys
app = next(a[6:] for a in sys.argv if a.startswith('--app='))
if app.startswith('file://'):
    import html, re, urllib.parse
    page = open(urllib.parse.unquote(app[len('file://'):])).read()
    app = html.unescape(re.search(r'url=([^"]*)"', page).group(1))
with open(os.environ['STAND_IN_WINDOW'] + '.part', 'w') as f:
    f.write(app)
os.rename(os.environ['STAND_IN_WINDOW'] + '.part', os.environ['STAND_IN_WINDOW'])
rd = os.fdopen(3, 'rb', buffering=0)
wr = os.fdopen(4, 'wb', buffering=0)
def send(o):
    wr.write(json.dumps(o).encode() + b'\0')
buf = b''
while True:
    chunk = rd.read(65536)
    if not chunk:
        break
    buf += chunk
    while b'\0' in buf:
        msg, buf = buf.split(b'\0', 1)
        m = json.loads(msg)
        result = {}
        if m['method'] == 'Browser.getWindowForTarget':
            result = {'windowId': 1, 'bounds': {'left': 0, 'top': 0, 'width': 1280, 'height': 800, 'windowState': 'normal'}}
        send({'id': m['id'], 'result': result})
        if m['method'] == 'Target.setDiscoverTargets':
            send({'method': 'Target.targetCreated', 'params': {'targetInfo': {'targetId': 'T1', 'type': 'page', 'url': app}}})
)PY";

class HostProcess {
 public:
  HostProcess() {
    namespace fs = std::filesystem;
    dir_ =
        fs::temp_directory_path() / ("tide-host-" + shell::loopback::make_secret().substr(0, 12));
    std::vector<std::string> env = private_host_env(dir_, kBrowserStandIn);
    // This variable is how the script learns where to write the window address that connect_main
    // polls for.
    env.push_back("STAND_IN_WINDOW=" + (dir_ / "window").string());
    std::string exe = (platform::current_executable().parent_path() / "corvin-tide").string();
    std::vector<char*> argv{exe.data(), nullptr}, envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // On failure pid_ stays -1, so running() is false and the destructor signals nothing. The argv
    // and envp pointers point into exe and env, which live until the call returns.
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~HostProcess() {
    // Asks politely with SIGTERM and polls every 20 ms for up to 20 s. After that it forces
    // SIGKILL and a blocking waitpid, so the child is always reaped. A waitpid error also ends the
    // loop.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::error_code ec;
    // The error_code overload keeps a missing or busy directory from throwing out of the
    // destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  // A copy would kill the same pid and delete the same directory twice.
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool running() const { return pid_ > 0; }

  // The bridge of the main window, once the program has opened it; null if it never did.
  std::unique_ptr<PageSocket> connect_main() {
    const auto window_file = dir_ / "window";
    if (!wait_until([&] { return std::filesystem::exists(window_file); }, std::chrono::seconds(60)))
      return nullptr;
    std::ifstream in(window_file);
    std::string window((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!window.starts_with("http://127.0.0.1:")) return nullptr;
    const auto port = static_cast<std::uint16_t>(std::stoi(window.substr(17)));
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const auto page =
        http_get("127.0.0.1", port, window.substr(window.find('/', 7)), {{"Host", host}});
    const std::string secret = secret_given(page.body);
    // No secret in the page means no bridge can be opened.
    if (secret.empty()) return nullptr;
    return std::make_unique<PageSocket>(port, secret, "main");
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace tide::testing
