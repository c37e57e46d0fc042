// The local assistant's small pieces: the HTTP reader, folder names, the token, the interpreter.
#include <cstdlib>

#include "local_llm/bridge_manager.h"
#include "local_llm/token.h"
#include "support.h"

namespace tide::local_llm::testing {
namespace {

// Unit tests of the local assistant's small helpers. They cover the HTTP response parser and the
// request head, and local_http_exchange against a real loopback socket. They also cover folder
// name comparison and UTF-8 tails, the agent folder check, and the data folder chosen from an
// injected environment lookup. Token reuse and renewal are tested with an injected random source,
// along with interpreter choice by platform and folder layout. A last test checks that kill_bridge
// leaves alone any process that is not a bridge script.
TEST(LocalHttp, ParsesResponses) {
  struct Case {
    std::string raw;
    std::optional<std::uint16_t> status;
    std::string body_or_error;
  };
  // "4;ext=1" is a 4-byte chunk "Wiki" whose extension is ignored. "6" gives "pedia ", so the body
  // is "Wikipedia ". The header name and "Chunked" are matched regardless of case, and hex "A" is
  // 10 bytes. A size of "zz", an unfinished head, or text that is not HTTP gives "bad response". A
  // missing code, a missing number, or 70000, which does not fit in 16 bits, gives "bad status".
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200, "{}"},
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n", 503, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n4;ext=1\r\nWiki\r\n6\r\npedia "
       "\r\n0\r\n\r\n",
       200, "Wikipedia "},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n", 200,
       "0123456789"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nxx\r\n0\r\n\r\n", std::nullopt,
       "bad response"},
      {"HTTP/1.1 200 OK\r\nNo-End: of head\r\n", std::nullopt, "bad response"},
      {"abc", std::nullopt, "bad response"},
      {"HTTP/1.1 OK\r\n\r\n", std::nullopt, "bad status"},
      {"HTTP/1.1\r\n\r\n", std::nullopt, "bad status"},
      {"HTTP/1.1 70000 Big\r\n\r\n", std::nullopt, "bad status"},
  };
  for (const auto& c : cases) {
    auto r = parse_http_response(c.raw);
    ASSERT_EQ(r.ok(), c.status.has_value()) << c.raw;
    if (c.status) {
      EXPECT_EQ(r.reply->status, *c.status) << c.raw;
      EXPECT_EQ(r.reply->body, c.body_or_error) << c.raw;
    } else {
      EXPECT_EQ(r.error, c.body_or_error) << c.raw;
    }
  }
}

TEST(LocalHttp, SendsTheExactHeadAndReadsAChunkedReplyOverLoopback) {
  // The head always has Host with the port, Accept, Content-Type, Content-Length and Connection:
  // close. X-Corvin-Token is present only when a token is given. Content-Length is the body size:
  // 2 for "{}", 0 with no body. The timeout does not appear in the head.
  EXPECT_EQ(
      request_head(18790, {"POST", "/v1/chat/completions", "{}", 360, "tok"}),
      "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:18790\r\nAccept: application/json\r\n"
      "Content-Type: application/json; charset=utf-8\r\nX-Corvin-Token: tok\r\nContent-Length: "
      "2\r\n"
      "Connection: close\r\n\r\n");
  EXPECT_EQ(request_head(1234, {"GET", "/v1/models", std::nullopt, 5, std::nullopt}),
            "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:1234\r\nAccept: application/json\r\n"
            "Content-Type: application/json; charset=utf-8\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n");

  std::string error;
  auto listener = platform::LoopbackSocket::listen(0, error);
  ASSERT_TRUE(listener.valid()) << error;
  std::string received;
  // Reads until the head and the start of "body" have arrived. It then replies in three writes,
  // split in the middle of a header name and in the middle of a chunk, with 20 ms pauses, so the
  // client must join the pieces: "abc" + "de" gives "abcde".
  std::thread server([&] {
    platform::LoopbackSocket::Received r;
    auto conn = listener.accept(r);
    std::array<char, 1024> buf{};
    while (received.find("\r\n\r\nbody") == std::string::npos) {
      auto got = conn.receive(buf);
      if (got.status != platform::LoopbackSocket::Status::ok) break;
      received.append(buf.data(), got.size);
    }
    // Sent in small writes, so the reader has to put the reply together.
    for (std::string_view part :
         {"HTTP/1.1 201 Created\r\nTransfer-", "Encoding: chunked\r\n\r\n3\r\nab",
          "c\r\n2\r\nde\r\n0\r\n\r\n"}) {
      ASSERT_FALSE(conn.send_all(part));
      std::this_thread::sleep_for(20ms);
    }
  });
  auto r = local_http_exchange(listener.local_port(), {"PUT", "/x", "body", 10, std::nullopt});
  server.join();
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.reply->status, 201);
  EXPECT_EQ(r.reply->body, "abcde");
  EXPECT_EQ(received.rfind("PUT /x HTTP/1.1\r\n", 0), 0u);

  // Nothing listens on the port, so the connection fails with a non-empty error instead of a
  // reply.
  auto closed =
      local_http_exchange(unused_port(), {"GET", "/health", std::nullopt, 3, std::nullopt});
  EXPECT_FALSE(closed.ok());
  EXPECT_FALSE(closed.error.empty());
}

TEST(AgentFolder, SpellingsOfOneFolderAreTheSame) {
  // Case is ignored, including Cyrillic letters such as Ё and ё. Slash direction, doubled or
  // trailing separators and surrounding spaces are also ignored. A different final name still
  // differs.
  EXPECT_TRUE(same_agent_folder("c:/Local_Agent/", "C:\\local_agent"));
  EXPECT_TRUE(same_agent_folder("  D:\\Агент\\\\ ", "d:/агент"));
  EXPECT_TRUE(same_agent_folder("C:\\ЁЛКА", "c:\\ёлка"));
  EXPECT_FALSE(same_agent_folder("C:\\local_agent2", "C:\\local_agent"));
  // utf8_tail counts characters, not bytes: the last 3 of "абвгд" (10 bytes) are "вгд". A string
  // shorter than the count is returned whole.
  EXPECT_EQ(utf8_tail("абвгд", 3), "вгд");
  EXPECT_EQ(utf8_tail("ab", 5), "ab");
}

TEST(AgentFolder, NeedsAgentCoreAsARegularFile) {
  TempDir tmp;
  EXPECT_FALSE(is_agent_folder(path_utf8(tmp.path())));
  // A directory named agent_core.py does not make an agent folder. It must be a regular file.
  fs::create_directory(tmp.path() / "agent_core.py");
  EXPECT_FALSE(is_agent_folder(path_utf8(tmp.path())));
  auto agent = make_agent(tmp.path(), "agent", "{}");
  EXPECT_TRUE(is_agent_folder(path_utf8(agent)));
}

TEST(DataFolder, FollowsTheEnvironmentInOrder) {
  TempDir tmp;
  auto env_of = [](std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  const auto a = path_utf8(tmp.path() / "local");
  const auto x = path_utf8(tmp.path() / "xdg");
  const auto h = path_utf8(tmp.path() / "home");
  // LOCALAPPDATA comes first, then XDG_DATA_HOME, then HOME/.local/share, each followed by
  // CorvinTide. In the HOME case the folder is created. With none of them set, the result still
  // ends in CorvinTide.
  EXPECT_EQ(data_folder(env_of({{"LOCALAPPDATA", a}, {"XDG_DATA_HOME", x}})),
            tmp.path() / "local" / "CorvinTide");
  EXPECT_EQ(data_folder(env_of({{"XDG_DATA_HOME", x}, {"HOME", h}})),
            tmp.path() / "xdg" / "CorvinTide");
  EXPECT_EQ(data_folder(env_of({{"HOME", h}})),
            tmp.path() / "home" / ".local" / "share" / "CorvinTide");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "home" / ".local" / "share" / "CorvinTide"));
  EXPECT_EQ(data_folder(env_of({})).filename(), "CorvinTide");
}

TEST(SharedToken, KeepsALongTokenAndReplacesAShortOne) {
  TempDir tmp;
  int calls = 0;
  // The first draw is 1 and every later one is 0xfedcba9876543210. A token is two draws in 16 hex
  // digits each, so the first new token is "0000000000000001" + "fedcba9876543210".
  RandomSource random = [&] { return ++calls == 1 ? 0x1ull : 0xfedcba9876543210ull; };
  // 15 characters is too short, so the token is replaced. The file is rewritten with the new token
  // and left readable and writable by the owner only.
  write_text(tmp.path() / "corvin_bridge.token", "123456789012345\n");  // 15 characters
  auto t = shared_token(tmp.path(), random);
  EXPECT_EQ(t, "0000000000000001fedcba9876543210");
  EXPECT_EQ(read_text(tmp.path() / "corvin_bridge.token"), t);
  EXPECT_EQ(fs::status(tmp.path() / "corvin_bridge.token").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // 16 characters, after trimming spaces and CR LF, is long enough to keep. No new draw is made,
  // so calls stays at 2.
  write_text(tmp.path() / "corvin_bridge.token", "  1234567890123456 \r\n");  // 16 characters
  EXPECT_EQ(shared_token(tmp.path(), random), "1234567890123456");
  EXPECT_EQ(calls, 2);

  // The folder does not exist, so the token cannot be saved, yet it is still returned. 42 is 2a,
  // padded to 16 digits twice.
  auto fresh = shared_token(tmp.path() / "missing-folder", [] { return std::uint64_t{42}; });
  EXPECT_EQ(fresh, "000000000000002a000000000000002a");  // unwritable: used all the same
  auto a = shared_token(tmp.path() / "none", system_random);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// With no virtual environment, the result is python3, or pythonw.exe when the first argument is
// true. An agent's .venv/bin/python3 file is preferred. A directory named python3 under venv is
// not taken.
TEST(Interpreter, PrefersTheAgentsOwnPython) {
  TempDir tmp;
  const auto dir = path_utf8(tmp.path());
  EXPECT_EQ(choose_interpreter(false, std::nullopt, dir), "python3");
  EXPECT_EQ(choose_interpreter(true, dir, dir), "pythonw.exe");
  fs::create_directories(tmp.path() / ".venv" / "bin");
  write_text(tmp.path() / ".venv" / "bin" / "python3", "");
  EXPECT_EQ(choose_interpreter(false, std::nullopt, dir), dir + "/.venv/bin/python3");
  fs::create_directories(tmp.path() / "venv" / "bin" / "python3");  // a folder does not count
  EXPECT_EQ(choose_interpreter(false, std::nullopt, dir), dir + "/.venv/bin/python3");
  // The Windows layout, with backslashes that only name a file on Windows.
  write_text(tmp.path() / "x\\venv_cuda\\Scripts\\pythonw.exe", "");
  // On the Windows layout, venv_cuda\Scripts is used until .venv\Scripts exists, and then .venv
  // wins. A Python\bin\pythonw.exe under the second argument's folder wins over both.
  EXPECT_EQ(choose_interpreter(true, std::nullopt, dir + "/x"),
            dir + "/x\\venv_cuda\\Scripts\\pythonw.exe");
  write_text(tmp.path() / "x\\.venv\\Scripts\\pythonw.exe", "");
  EXPECT_EQ(choose_interpreter(true, std::nullopt, dir + "/x"),
            dir + "/x\\.venv\\Scripts\\pythonw.exe");
  write_text(tmp.path() / "l\\Python\\bin\\pythonw.exe", "");
  EXPECT_EQ(choose_interpreter(true, dir + "/l", dir + "/x"), dir + "/l\\Python\\bin\\pythonw.exe");
}

// The pid to kill comes from whatever answers on a bridge port: only bridge scripts are ended.
TEST(BridgeProcesses, KillOnlyEndsBridgeScripts) {
  // sleep is not a bridge script, so neither kill_bridge call may end it, nor end the test process
  // itself. The SIGTERM sent afterwards must be what ends sleep, and waitpid's status shows this.
  auto processes = platform::make_system_bridge_processes();
  std::string error;
  auto other = processes->start({"sleep", {"60"}, {}}, error);
  ASSERT_TRUE(other) << error;
  processes->kill_bridge(other->pid());
  processes->kill_bridge(static_cast<std::uint32_t>(::getpid()));
  ::kill(static_cast<pid_t>(other->pid()), SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(static_cast<pid_t>(other->pid()), &status, 0),
            static_cast<pid_t>(other->pid()));
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);  // ended by our SIGTERM, not by the kill
}

}  // namespace
}  // namespace tide::local_llm::testing
