// The embedded bridge script itself, run with the machine's python3 against the fixture agent on a
// port of its own (outside the bridge port range, so these run in parallel with everything else).
#include "local_llm/http_exchange.h"
#include "platform/bridge_process.h"
#include "support.h"

namespace tide::local_llm::testing {
namespace {

// Runs the embedded bridge script under python3 against a fixture agent folder and checks its HTTP
// behaviour from outside. ScriptBridge copies the script into a temp folder, starts it with the
// 32-character kToken in its environment, and owns the child process. Each test builds a fixture
// agent from a JSON config with make_agent and polls /health until the status it needs. It then
// sends request bodies built by question() and reads the replies through error_message() or
// ndjson_lines(). agent_calls reads back what the fixture agent was asked to do, so a test checks
// both the wire format and what reached the agent.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// Starts one bridge process for one test and kills it when the test ends. Copying is deleted so
// only one object kills and reaps the child.
class ScriptBridge {
 public:
  // The port comes from unused_port() before the start. idle_min is passed through as text, so the
  // idle test can give a fraction of a minute such as "0.005". The agent folder goes on PYTHONPATH
  // so the script can import the fixture. The token is passed in the environment, not the argument
  // list, and the health test checks that it never shows up in the log.
  ScriptBridge(const fs::path& folder, const fs::path& agent, std::string idle_min = "45")
      : folder_(folder), port_(unused_port()) {
    write_text(folder / "corvin_bridge.py", bridge_script());
    processes_ = platform::make_system_bridge_processes();
    std::string error;
    child_ = processes_->start(
        {"python3",
         {path_utf8(folder / "corvin_bridge.py"), "--agent-dir", path_utf8(agent), "--port",
          std::to_string(port_), "--idle-min", idle_min, "--log", path_utf8(log())},
         {{"PYTHONPATH", path_utf8(agent)},
          {"PYTHONUTF8", "1"},
          {"CORVIN_BRIDGE_TOKEN", std::string(kToken)}}},
        error);
    // A failed start is only recorded here. The object still exists with a null child_, so
    // exited() stays false and the destructor does nothing.
    EXPECT_TRUE(child_) << error;
  }
  // SIGKILL followed by waitpid leaves no unreaped child behind. Both are skipped when the child
  // has already exited, as in the idle-timeout test.
  ~ScriptBridge() {
    if (child_ && !child_->has_exited()) {
      ::kill(static_cast<pid_t>(child_->pid()), SIGKILL);
      ::waitpid(static_cast<pid_t>(child_->pid()), nullptr, 0);
    }
  }
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  std::uint16_t port() const { return port_; }
  fs::path log() const { return folder_ / "corvin_bridge.log"; }
  bool exited() { return child_ && child_->has_exited(); }

  // Polls probe_health through wait_until until the status matches, and returns the last status
  // that was seen. If the bridge stays at "loading" while the test waits for "ready", it returns
  // "loading", so the ASSERT_EQ in the caller prints the real state. It returns an empty string if
  // health never answered.
  std::string wait_status(std::string_view status) {
    std::string seen;
    wait_until([&] {
      auto h = probe_health(port_);
      if (h) seen = h->status;
      return h && h->status == status;
    });
    return seen;
  }

  // Passing std::nullopt as the token sends the request without the token header. The default
  // sends the matching kToken.
  HttpOutcome chat(std::string_view body, std::optional<std::string_view> token = kToken) {
    return local_http_exchange(port_, {"POST", "/v1/chat/completions", body, 120, token});
  }

 private:
  fs::path folder_;
  std::uint16_t port_;
  std::unique_ptr<platform::BridgeProcesses> processes_;
  std::unique_ptr<platform::DetachedChild> child_;
};

// Builds an OpenAI-style chat body: a system message, the user question, and a bare 7 that the
// bridge must skip. The context, when one is given, goes in a top-level "context" field rather
// than into messages. For example, question("hi") gives model "corvin", stream false and those
// three messages.
std::string question(std::string_view q, std::optional<std::string_view> context = std::nullopt,
                     bool stream = false) {
  json::object body{{"model", "corvin"}, {"stream", stream}};
  json::array messages;
  messages.push_back(json::object{{"role", "system"}, {"content", "system line"}});
  messages.push_back(json::object{{"role", "user"}, {"content", q}});
  messages.push_back(7);  // not an object: ignored
  body["messages"] = messages;
  if (context) body["context"] = *context;
  return json::to_string(body);
}

// Reads error.message from a JSON error body, as the bridge sends it with 4xx and 5xx replies.
std::string error_message(const HttpOutcome& r) {
  auto v = json::parse(r.reply->body);
  return std::string(v->at("error").at("message").as_string());
}

// Splits a streamed reply on '\n' and keeps only the lines that parse as JSON objects. For a body
// of {"d":"x"}\n{"final":"x"}\n, the loop parses both lines, then the body is empty and the loop
// stops, giving two objects. Blank lines and non-object lines are dropped. A last line with no
// newline is still parsed.
std::vector<json::object> ndjson_lines(std::string_view body) {
  std::vector<json::object> lines;
  while (!body.empty()) {
    auto nl = body.find('\n');
    if (auto v = json::parse(body.substr(0, nl)); v && v->is_object())
      lines.push_back(v->get_object());
    if (nl == std::string_view::npos) break;
    body.remove_prefix(nl + 1);
  }
  return lines;
}

// Checks three things about the embedded copy: it equals the script in host/resources, every LF is
// preceded by a CR, and it has more than 100 lines, so a truncated embed also fails.
TEST(BridgeScript, IsEmbeddedByteForByteWithCrLfLineEnds) {
  const auto embedded = bridge_script();
  ASSERT_FALSE(embedded.empty());
  EXPECT_EQ(embedded,
            read_text(fs::path(TIDE_SOURCE_DIR) / "host" / "resources" / "corvin_bridge.py"));
  std::size_t lf = 0;
  for (std::size_t i = 0; i < embedded.size(); ++i)
    if (embedded[i] == '\n') {
      ++lf;
      // The i > 0 check makes a line feed at byte 0 fail instead of reading before the start of
      // the string.
      ASSERT_TRUE(i > 0 && embedded[i - 1] == '\r') << "bare line feed at byte " << i;
    }
  EXPECT_GT(lf, 100u);
}

// /health answers without the token, even with a query string. The other routes listed here need
// the token.
TEST(BridgeScript, GuardsEveryPathButHealthWithTheToken) {
  TempDir tmp;
  auto agent = make_agent(tmp.path(), "agent", R"({"pieces": ["ok"]})");
  ScriptBridge bridge(tmp.path(), agent);
  ASSERT_EQ(bridge.wait_status("ready"), "ready");

  auto health =
      local_http_exchange(bridge.port(), {"GET", "/health?x=1", std::nullopt, 10, std::nullopt});
  ASSERT_TRUE(health.ok());
  EXPECT_EQ(health.reply->status, 200);
  auto h = json::parse(health.reply->body)->as_object();
  std::vector<std::string> keys;
  // Keys are gathered in the order the parsed object holds them, so the comparison pins both the
  // set of health fields and their order.
  for (const auto& kv : h) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"service", "version", "status", "mode", "model",
                                            "error", "agent_dir", "pid"}));
  EXPECT_EQ(h.at("version").as_int64(), 3);
  EXPECT_EQ(h.at("mode").as_string(), "agent");
  EXPECT_EQ(h.at("model").as_string(), "fixture-model");
  EXPECT_EQ(h.at("agent_dir").as_string(), path_utf8(agent));

  struct Case {
    const char* method;
    const char* path;
    std::optional<std::string_view> token;
    int status;
    const char* message;
  };
  // A missing token and a wrong token both give 401. With the right token, unknown paths give 404.
  // Every case sends a question body, including the GETs.
  const Case cases[] = {
      {"POST", "/v1/chat/completions", std::nullopt, 401, "unauthorized"},
      {"POST", "/v1/chat/completions", "wrong-token-wrong-token", 401, "unauthorized"},
      {"GET", "/v1/models", std::nullopt, 401, "unauthorized"},
      {"POST", "/v1/other", kToken, 404, "not found"},
      {"GET", "/nothing", kToken, 404, "not found"},
  };
  for (const auto& c : cases) {
    auto r = local_http_exchange(bridge.port(), {c.method, c.path, question("hi"), 10, c.token});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.reply->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(error_message(r), c.message) << c.method << " " << c.path;
  }
  auto models = local_http_exchange(bridge.port(), {"GET", "/v1/models", std::nullopt, 10, kToken});
  ASSERT_TRUE(models.ok());
  EXPECT_EQ(json::parse(models.reply->body)->at("data").at(0).at("id").as_string(),
            "fixture-model");

  EXPECT_EQ(listening_addresses(bridge.port()), std::vector<std::string>{"0100007F"});
  const auto log = read_text(bridge.log());
  // The log names the loopback address and port it listens on.
  EXPECT_NE(log.find("bridge listening on 127.0.0.1:" + std::to_string(bridge.port()) + ", agent "),
            std::string::npos);
  // The token must never appear in the log.
  EXPECT_EQ(log.find(kToken), std::string::npos);
}

// load_seconds 600 keeps the fixture loading for the whole test. The test shows that malformed
// JSON and empty questions get 400 even during loading, while a valid question gets 503.
TEST(BridgeScript, RejectsBadRequestsAndQuestionsWhileLoading) {
  TempDir tmp;
  auto agent = make_agent(tmp.path(), "agent", R"({"load_seconds": 600})");
  ScriptBridge bridge(tmp.path(), agent);
  ASSERT_EQ(bridge.wait_status("loading"), "loading");

  auto r = bridge.chat(question("какая столица Австралии"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.reply->status, 503);
  EXPECT_EQ(error_message(r), "Corvin loading: модель загружается");

  r = bridge.chat("{not json");
  EXPECT_EQ(r.reply->status, 400);
  // rfind(prefix, 0) == 0 is a starts-with check. The rest of the message is the parser's own
  // text.
  EXPECT_EQ(error_message(r).rfind("bad request: ", 0), 0u);

  r = bridge.chat(
      R"({"messages":[{"role":"system","content":"only system"},{"role":"user","content":"   "}]})");
  EXPECT_EQ(r.reply->status, 400);
  EXPECT_EQ(error_message(r), "empty question");
}

// A fixture that fails to load leaves the bridge in "error". The same error text comes back in
// /health and, behind "Corvin error: ", in the 503 reply. The log shows that both the agent
// pipeline and the raw model were tried.
TEST(BridgeScript, ReportsALoadErrorThroughHealthAnd503) {
  TempDir tmp;
  auto agent = make_agent(tmp.path(), "agent", R"({"load": "error"})");
  ScriptBridge bridge(tmp.path(), agent);
  ASSERT_EQ(bridge.wait_status("error"), "error");
  auto h = probe_health(bridge.port());
  ASSERT_TRUE(h && h->error);
  EXPECT_EQ(h->error->rfind("модель не найдена: ", 0), 0u) << *h->error;
  auto r = bridge.chat(question("что нового"));
  EXPECT_EQ(r.reply->status, 503);
  EXPECT_EQ(error_message(r), "Corvin error: " + *h->error);
  auto log = read_text(bridge.log());
  EXPECT_NE(log.find("agent pipeline unavailable: "), std::string::npos);
  EXPECT_NE(log.find("raw model failed: "), std::string::npos);
}

// The fixture answers "[OK]  Канберра ", and the client receives "Канберра": the marker and the
// surrounding spaces are removed. The recorded calls below show how each question reached the
// agent.
TEST(BridgeScript, AnswersThroughTheAgentWithQuestionMarkCutsAndMarkerRemoved) {
  TempDir tmp;
  auto agent = make_agent(tmp.path(), "agent", R"({"answer": "[OK]  Канберра "})");
  ScriptBridge bridge(tmp.path(), agent);
  ASSERT_EQ(bridge.wait_status("ready"), "ready");

  auto r = bridge.chat(question("какая столица Австралии"));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.reply->status, 200) << r.reply->body;
  auto v = json::parse(r.reply->body)->as_object();
  EXPECT_EQ(v.at("object").as_string(), "chat.completion");
  EXPECT_EQ(v.at("mode").as_string(), "agent");
  EXPECT_EQ(v.at("choices").at(0).at("message").at("content").as_string(), "Канберра");
  EXPECT_EQ(v.at("choices").at(0).at("finish_reason").as_string(), "stop");

  ASSERT_TRUE(bridge.chat(question("какая столица Австралии.")).ok());
  ASSERT_TRUE(bridge.chat(question("Столица Австралии")).ok());
  // A 5000-character question with 7000 characters of context. calls[3] shows they reached the
  // agent cut to 4000 and 6000 characters.
  ASSERT_TRUE(bridge.chat(question(std::string(5000, 'q'), std::string(7000, 'c'))).ok());
  ASSERT_TRUE(bridge.chat(question("привет, как дела")).ok());

  auto calls = agent_calls(agent);
  ASSERT_EQ(calls.size(), 5u);
  // The question that ended with no punctuation arrived with '?' added. The ones ending in '.' and
  // "Столица Австралии" arrived unchanged.
  EXPECT_EQ(calls[0].at("question").as_string(), "какая столица Австралии?");
  EXPECT_EQ(calls[0].at("context").as_string(), "system line");  // from the system messages
  EXPECT_EQ(calls[0].at("kind").as_string(), "rag");
  EXPECT_EQ(calls[1].at("question").as_string(), "какая столица Австралии.");
  EXPECT_EQ(calls[2].at("question").as_string(), "Столица Австралии");
  EXPECT_EQ(calls[3].at("question").as_string().size(), 4000u);
  EXPECT_EQ(calls[3].at("context").as_string().size(), 6000u);
  // Small talk goes to the agent as a "chat" call, with the fixture's small-talk prompt followed
  // by an identity line, and not as "rag".
  EXPECT_EQ(calls[4].at("kind").as_string(), "chat");
  EXPECT_EQ(calls[4].at("system").as_string(), "fixture small talk prompt\n[identity]");
  EXPECT_NE(read_text(bridge.log()).find("answered in "), std::string::npos);
}

// With cumulative set, the fixture reports the text so far on each callback. The stream must carry
// only the new part in each "d" line, then one "final" line with the whole answer and the mode:
// four lines for three pieces.
TEST(BridgeScript, StreamsOnlyNewTextOfCumulativeCallbacks) {
  TempDir tmp;
  auto agent =
      make_agent(tmp.path(), "agent", R"({"pieces": ["Раз ", "два ", "три"], "cumulative": true})");
  ScriptBridge bridge(tmp.path(), agent);
  ASSERT_EQ(bridge.wait_status("ready"), "ready");
  auto r = bridge.chat(question("считай", std::nullopt, true));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.reply->status, 200);
  auto lines = ndjson_lines(r.reply->body);
  ASSERT_EQ(lines.size(), 4u) << r.reply->body;
  EXPECT_EQ(lines[0].at("d").as_string(), "Раз ");
  EXPECT_EQ(lines[1].at("d").as_string(), "два ");
  EXPECT_EQ(lines[2].at("d").as_string(), "три");
  EXPECT_EQ(lines[3].at("final").as_string(), "Раз два три");
  EXPECT_EQ(lines[3].at("mode").as_string(), "agent");
}

// A failing agent makes the stream a single "error" line, with no "d" or "final" lines. The same
// failure without streaming is a 500 reply carrying the agent's message.
TEST(BridgeScript, StreamEndsWithAnErrorLineWhenTheAgentFails) {
  TempDir tmp;
  auto agent = make_agent(tmp.path(), "agent", R"({"fail": "движок упал"})");
  ScriptBridge bridge(tmp.path(), agent);
  ASSERT_EQ(bridge.wait_status("ready"), "ready");
  auto r = bridge.chat(question("что там", std::nullopt, true));
  ASSERT_TRUE(r.ok());
  auto lines = ndjson_lines(r.reply->body);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("error").as_string(), "движок упал");
  auto plain = bridge.chat(question("что там"));
  EXPECT_EQ(plain.reply->status, 500);
  EXPECT_EQ(error_message(plain), "движок упал");
  auto log = read_text(bridge.log());
  EXPECT_NE(log.find("stream failed: "), std::string::npos);
  EXPECT_NE(log.find("answer failed: "), std::string::npos);
}

// The fixture raises on import and names a model file. The bridge loads corvin.gguf itself,
// reports mode "raw" and the file name as the model, and answers through it.
TEST(BridgeScript, FallsBackToTheRawModelWhenTheAgentCannotLoad) {
  TempDir tmp;
  auto agent =
      make_agent(tmp.path(), "agent", R"({"load": "raise_import", "model_file": "corvin.gguf"})");
  write_text(agent / "corvin.gguf", "weights");
  ScriptBridge bridge(tmp.path(), agent);
  ASSERT_EQ(bridge.wait_status("ready"), "ready");
  auto h = probe_health(bridge.port());
  EXPECT_EQ(h->mode, "raw");
  EXPECT_EQ(h->model, "corvin.gguf");

  auto r = bridge.chat(question("что это", "контекст", true));
  ASSERT_TRUE(r.ok());
  auto lines = ndjson_lines(r.reply->body);
  // Three lines for the raw model: two deltas, then the final line, which also names the model
  // file.
  ASSERT_EQ(lines.size(), 3u) << r.reply->body;
  EXPECT_EQ(lines[0].at("d").as_string(), "raw ");
  EXPECT_EQ(lines[2].at("final").as_string(), "raw answer");
  EXPECT_EQ(lines[2].at("model").as_string(), "corvin.gguf");
  auto plain = bridge.chat(question("а это"));
  EXPECT_EQ(
      json::parse(plain.reply->body)->at("choices").at(0).at("message").at("content").as_string(),
      "raw answer");

  auto calls = agent_calls(agent);
  ASSERT_EQ(calls.size(), 3u);
  // calls[0] records how the raw model was built. calls[1] is the streamed chat: the raw system
  // prompt, a blank line, then the context, and the question with '?' added.
  EXPECT_EQ(calls[0].at("n_ctx").as_int64(), 4096);
  EXPECT_EQ(calls[0].at("n_gpu_layers").as_int64(), -1);
  EXPECT_EQ(calls[0].at("verbose").as_bool(), false);
  EXPECT_EQ(json::to_string(calls[1].at("messages")),
            json::to_string(json::array{
                json::object{
                    {"role", "system"},
                    {"content",
                     "Ты — Corvin Neural, локальный помощник. Отвечай кратко и по делу, на языке "
                     "вопроса.\n\nконтекст"}},
                json::object{{"role", "user"}, {"content", "что это?"}}}));
  EXPECT_NE(read_text(bridge.log()).find("raw model loaded: corvin.gguf"), std::string::npos);
}

// Eight pieces at 0.5 apiece keep the answer running for about 4 seconds. Closing the socket after
// the first bytes must reach the agent as a "cancelled" call.
TEST(BridgeScript, AClientThatGoesAwayCancelsTheAnswer) {
  TempDir tmp;
  auto agent =
      make_agent(tmp.path(), "agent",
                 R"({"pieces": ["a", "b", "c", "d", "e", "f", "g", "h"], "piece_seconds": 0.5})");
  ScriptBridge bridge(tmp.path(), agent);
  ASSERT_EQ(bridge.wait_status("ready"), "ready");
  {
    std::string error;
    auto sock = platform::LoopbackSocket::connect(bridge.port(), error);
    auto body = question("долгий ответ", std::nullopt, true);
    ASSERT_FALSE(sock.send_all(
        "POST /v1/chat/completions HTTP/1.1\r\nX-Corvin-Token: " + std::string(kToken) +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    std::array<char, 256> buf{};
    // Waiting for the first received bytes makes sure the answer has started before the socket is
    // closed at the end of the block.
    ASSERT_EQ(sock.receive(buf).status, platform::LoopbackSocket::Status::ok);
  }  // closed after the first bytes
  EXPECT_TRUE(wait_until([&] {
    for (const auto& c : agent_calls(agent))
      if (c.at("kind").as_string() == "cancelled") return true;
    return false;
  }));
}

TEST(BridgeScript, EndsItselfAfterTheIdleTime) {
  TempDir tmp;
  auto agent = make_agent(tmp.path(), "agent", "{}");
  // "0.005" minutes is 0.3 seconds. The bridge becomes idle almost at once and exits at the
  // watcher's next check, well inside the 120-second wait.
  ScriptBridge bridge(tmp.path(), agent, "0.005");
  ASSERT_EQ(bridge.wait_status("ready"), "ready");
  // The watcher looks every 30 seconds.
  EXPECT_TRUE(wait_until([&] { return bridge.exited(); }, 120s));
  EXPECT_NE(read_text(bridge.log()).find("idle timeout, exiting"), std::string::npos);
}

}  // namespace
}  // namespace tide::local_llm::testing
