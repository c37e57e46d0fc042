/*
 * Helpers for the local-model tests build throwaway agent folders by copying a fixture agent into
 * a self-deleting temporary directory, then read back the calls the agent logged. Other helpers
 * find listening sockets in the kernel's TCP tables and end leftover bridge processes found by
 * probing a range of ports. FakeModelServer runs one background thread that accepts loopback
 * connections one at a time and answers model-listing and chat requests with canned JSON. It keeps
 * the chat bodies under a mutex, so a test can create it, point the code under test at port(),
 * then read chats() or requests().
 */
#pragma once
// Shared pieces of the local assistant tests: temporary agent folders made from the fixture agent,
// a small model server on loopback, and waiting helpers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "local_llm/health.h"
#include "local_llm/http_exchange.h"
#include "local_llm/paths.h"
#include "platform/loopback_socket.h"
#include "tide/embedded.h"
#include "tide/json.h"

namespace tide::local_llm::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path fixtures_dir() {
  return fs::path(TIDE_SOURCE_DIR) / "host" / "tests" / "fixtures";
}

// Returns the text of the compiled-in resource whose path is corvin_bridge.py, or an empty string
// when no entry has that path.
inline std::string bridge_script() {
  for (const auto& f : tide::resources::files())
    if (f.path == "corvin_bridge.py") return std::string(f.text());
  return {};
}

// Reads the whole file as raw bytes with no newline translation; a missing file just leaves the
// stream failed and gives an empty string.
inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the file if needed and replaces any earlier contents, because of trunc.
inline void write_text(const fs::path& p, std::string_view s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// A fresh directory under the system temp folder, removed with everything in it when the object
// goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // The name joins two random_device draws, so parallel test runs are unlikely to pick the same
    // folder.
    path_ =
        fs::temp_directory_path() / ("corvin-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
  }
  // Copying is deleted so exactly one object owns, and removes, the directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A copy of the fixture agent with its behaviour set by `fixture_json`.
inline fs::path make_agent(const fs::path& parent, std::string_view name,
                           std::string_view fixture_json) {
  auto dir = parent / std::string(name);
  // The name should be new under parent, since copying onto existing files without an overwrite
  // option throws; fixture.json is written after the copy, so it replaces any copy from the
  // fixture folder.
  fs::copy(fixtures_dir() / "agent", dir, fs::copy_options::recursive);
  write_text(dir / "fixture.json", fixture_json);
  return dir;
}

// The calls the fixture agent recorded, one JSON object each.
inline std::vector<json::object> agent_calls(const fs::path& agent) {
  std::vector<json::object> calls;
  // A missing calls.jsonl gives an empty vector, and lines that are not JSON objects are skipped.
  std::ifstream in(agent / "calls.jsonl");
  std::string line;
  while (std::getline(in, line))
    if (auto v = json::parse(line); v && v->is_object()) calls.push_back(v->get_object());
  return calls;
}

// Polls `done` every 50 ms, for up to 90 s by default.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s) {
  return tide::testing::wait_until(done, limit, 50ms);
}

// The local addresses (hexadecimal, as the kernel lists them) of sockets listening on `port`.
inline std::vector<std::string> listening_addresses(std::uint16_t port) {
  std::vector<std::string> found;
  // Each line holds a slot, the local address as eight hex digits, a colon and four hex port
  // digits, the remote address, then the state, where "0A" means listening. Example: port 8080
  // gives want ":1F90", which is matched against the last five characters of a 13-character IPv4
  // field, and only the eight address digits are kept.
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() == 13 && local.substr(8) == want)
      found.push_back(local.substr(0, 8));
  }
  // IPv6 fields carry 32 address digits before the port, so only the five-character port suffix is
  // checked and the whole field is kept.
  std::ifstream tcp6("/proc/net/tcp6");
  while (std::getline(tcp6, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want)
      found.push_back(local);
  }
  return found;
}

inline std::uint16_t unused_port() {
  std::string error;
  // A listener opened on port 0 gets a free port chosen by the system; the error text is ignored.
  auto s = platform::LoopbackSocket::listen(0, error);
  return s.local_port();
}

// Ends every bridge in the port range that serves a folder under `root`.
inline void kill_bridges_under(const fs::path& root, std::uint16_t first = 18790, int count = 10) {
  // A bridge counts when the agent folder it reports starts with this UTF-8 path, which is what
  // rfind at position 0 tests.
  const auto prefix = path_utf8(root);
  for (int i = 0; i < count; ++i) {
    // Probes ports first to first+count-1, by default 18790 to 18799; ports with no answer, or
    // whose answer lacks a pid or folder, are skipped.
    auto h = probe_health(static_cast<std::uint16_t>(first + i));
    if (h && h->pid && h->agent_dir && h->agent_dir->rfind(prefix, 0) == 0) {
      ::kill(static_cast<pid_t>(*h->pid), SIGKILL);
      ::waitpid(static_cast<pid_t>(*h->pid), nullptr, 0);
    }
  }
}

// A local model server in the manner of LM Studio and Ollama: GET /v1/models lists `models`, POST
// /v1/chat/completions answers "<reply> [model]" and remembers the request bodies.
class FakeModelServer {
 public:
  explicit FakeModelServer(std::vector<std::string> models, std::string reply = "fallback answer")
      : models_(std::move(models)), reply_(std::move(reply)) {
    std::string error;
    listener_ = platform::LoopbackSocket::listen(0, error);
    port_ = listener_.local_port();
    (void)listener_.set_nonblocking(true);
    thread_ = std::thread([this] { serve(); });
  }
  // Setting stop_ and joining ends serve() after at most one 10 ms sleep, or once the connection
  // in progress has been handled.
  ~FakeModelServer() {
    stop_ = true;
    thread_.join();
  }
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Returns a copy taken under mu_, because the server thread appends while tests read.
  std::vector<json::object> chats() const {
    std::lock_guard lock(mu_);
    return chats_;
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      platform::LoopbackSocket::Received r;
      auto conn = listener_.accept(r);
      // With no pending connection, accept reports a non-ok status, so the loop sleeps 10 ms and
      // checks stop_ again.
      if (r.status != platform::LoopbackSocket::Status::ok) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      (void)conn.set_nonblocking(false);
      (void)conn.set_timeouts(5000, 5000);
      // The accepted socket is made blocking with timeouts of 5000 each, so a stalled client
      // cannot hold the thread forever; connections are served one at a time.
      handle(conn);
    }
  }

  void handle(platform::LoopbackSocket& conn) {
    std::string data;
    std::array<char, 4096> buf{};
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    // Reads until the blank line and the declared body have both arrived. Example: headers ending
    // at offset 100 with Content-Length 20 need 124 bytes. The header name is matched exactly,
    // case included, and only before the blank line; without it the body length is taken as 0.
    for (;;) {
      auto got = conn.receive(buf);
      // A closed or failed connection ends with no answer and is not counted in requests_.
      if (got.status != platform::LoopbackSocket::Status::ok) return;
      data.append(buf.data(), got.size);
      if (head_end == std::string::npos &&
          (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        auto cl = data.find("Content-Length: ");
        if (cl != std::string::npos && cl < head_end) length = std::stoul(data.substr(cl + 16));
      }
      if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
    }
    ++requests_;
    std::string body;
    // Only a request line starting with GET /v1/models lists models; every other request is
    // treated as a chat completion, whatever its path.
    if (data.rfind("GET /v1/models", 0) == 0) {
      json::array list;
      for (const auto& m : models_) list.push_back(json::object{{"id", m}, {"object", "model"}});
      body = json::to_string(json::object{{"object", "list"}, {"data", list}});
    } else {
      // The body starts after the four bytes of the blank line.
      auto req = json::parse(std::string_view(data).substr(head_end + 4));
      std::string model;
      // A body that is not a JSON object is not recorded and leaves model empty, so the answer
      // ends with " []".
      if (req && req->is_object()) {
        std::lock_guard lock(mu_);
        chats_.push_back(req->get_object());
        if (auto m = json::get_string(req->get_object(), "model")) model = std::string(*m);
      }
      json::array choices;
      // Example: reply "fallback answer" and model "m" give the content "fallback answer [m]".
      choices.push_back(json::object{
          {"index", 0},
          {"message",
           json::object{{"role", "assistant"}, {"content", reply_ + " [" + model + "]"}}}});
      body = json::to_string(json::object{{"choices", choices}});
    }
    (void)conn.send_all("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }

  std::vector<std::string> models_;
  std::string reply_;
  platform::LoopbackSocket listener_;
  std::uint16_t port_ = 0;
  // Set only by the destructor and read by the server thread on each loop.
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  // Guards chats_, which the server thread writes and chats() reads.
  mutable std::mutex mu_;
  std::vector<json::object> chats_;
  std::thread thread_;
};

}  // namespace tide::local_llm::testing
