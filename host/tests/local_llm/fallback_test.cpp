// Answers from local model servers when the bridge cannot answer, and the start-up warm-up. The
// agent folders here have no agent, so no bridge is ever started.
#include <sys/stat.h>

#include "local_llm/chat.h"
#include "local_llm/warm_up.h"
#include "platform/sim/bridge_process_sim.h"
#include "support.h"

namespace tide::local_llm::testing {
namespace {

// Tests the assistant's fallback to local model servers and the start-up warm-up. The Fallback
// fixture builds a BridgeManager with simulated processes over a temp data folder and points every
// question at a missing agent folder. So every ask fails at the bridge with not_found() and moves
// on to the ports in FallbackSettings. FakeModelServer plays the model servers. fake_lms writes an
// lms script that really starts a Python model server and records its pid, and the destructor
// kills those servers. The tests pin which model is chosen, the wording of the answer, the events
// sent, when lms is started, how read_completion reads a reply, and when warm_up_model_server
// acts.
class Fallback : public ::testing::Test {
 protected:
  Fallback() {
    BridgeSettings s;
    s.data_folder = tmp_.path();
    s.script = script_ = bridge_script();
    manager_ = std::make_unique<BridgeManager>(std::move(s), sim_);
    missing_ = path_utf8(tmp_.path() / "no-agent");
  }
  // Kills each model server that a fake lms script started, using the pid it wrote. An empty pid
  // file, from a server that never started, is skipped.
  ~Fallback() override {
    for (const auto& pidfile : pidfiles_) {
      auto pid = read_text(pidfile);
      if (!pid.empty()) ::kill(static_cast<pid_t>(std::stoi(pid)), SIGKILL);
    }
  }

  // The bridge's error for missing_. It shows up both as the reason in the fallback event and
  // inside the answer's suffix.
  std::string not_found() const {
    return "Corvin не найден в «" + missing_ +
           "». Укажите папку Corvin (local_agent) в Настройки → Corvin.";
  }

  // An lms tool that starts a model server with `models` on `port`.
  fs::path fake_lms(std::uint16_t port, std::string_view models) {
    auto pidfile = tmp_.path() / ("server-" + std::to_string(port) + ".pid");
    pidfiles_.push_back(pidfile);
    auto lms = tmp_.path() / "lms";
    // The script exits with 2 unless it is called as "server start". Otherwise it runs
    // fake_model_server.py in the background with the port, the comma-separated model list and the
    // pid file. Each call rewrites the same lms file.
    write_text(lms, "#!/bin/sh\n[ \"$1 $2\" = \"server start\" ] || exit 2\npython3 '" +
                        path_utf8(fixtures_dir() / "fake_model_server.py") + "' " +
                        std::to_string(port) + " '" + std::string(models) + "' '" +
                        path_utf8(pidfile) + "' &\n");
    ::chmod(lms.c_str(), 0755);
    return lms;
  }

  TempDir tmp_;
  std::string script_;
  platform::sim::SimBridgeProcesses sim_;
  std::unique_ptr<BridgeManager> manager_;
  std::string missing_;
  std::vector<fs::path> pidfiles_;
};

// One server offers only an embedding model. The other lists "nomic-EMBED-text" first, so the
// embedding check must ignore case and pick "chat-model". The embedding-only server must receive
// no chat. The request carries the Corvin Tide system prompt, a blank line, the context, and
// stream false. No process is spawned because the folder has no agent.
TEST_F(Fallback, UsesTheChatModelNeverAnEmbeddingModel) {
  FakeModelServer embed_only({"text-embedding-nomic"});
  FakeModelServer lm_studio({"nomic-EMBED-text", "chat-model", "other"});
  FallbackSettings fb;
  fb.ports = {embed_only.port(), lm_studio.port()};
  Assistant a(*manager_, fb, sim_);
  std::vector<json::value> events;
  auto r = a.ask_streaming("вопрос", "окно чата", missing_,
                           [&](const json::value& e) { events.push_back(e); });
  ASSERT_TRUE(r.text) << r.error;
  EXPECT_EQ(*r.text, "fallback answer [chat-model]\n\n_(ответ LM Studio — " + not_found() + ")_");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("kind").as_string(), "fallback");
  EXPECT_EQ(events[0].at("reason").as_string(), not_found());
  ASSERT_EQ(lm_studio.chats().size(), 1u);
  EXPECT_TRUE(embed_only.chats().empty());
  const auto chat = lm_studio.chats().at(0);
  EXPECT_EQ(
      json::to_string(chat),
      json::to_string(json::object{
          {"model", "chat-model"},
          {"messages",
           json::array{json::object{{"role", "system"},
                                    {"content",
                                     "Ты — Corvin, помощник в чате Corvin Tide. Отвечай кратко и "
                                     "по делу, на языке вопроса.\n\nокно чата"}},
                       json::object{{"role", "user"}, {"content", "вопрос"}}}},
          {"stream", false}}));
  EXPECT_TRUE(sim_.spawns().empty());
}

TEST_F(Fallback, AnOllamaOnlyMachineIsUsedAndTheSuffixStillNamesLmStudio) {
  FakeModelServer ollama({"llama3:8b"});
  FallbackSettings fb;
  // The first port has no server and is skipped. A model name in Ollama's name:tag form is used as
  // it is.
  fb.ports = {unused_port(), ollama.port()};
  Assistant a(*manager_, fb, sim_);
  auto r = a.ask("вопрос", missing_);
  ASSERT_TRUE(r.text) << r.error;
  EXPECT_EQ(*r.text, "fallback answer [llama3:8b]\n\n_(ответ LM Studio — " + not_found() + ")_");
  // The plain command sends no context of its own.
  EXPECT_EQ(
      ollama.chats().at(0).at("messages").at(0).at("content").as_string(),
      "Ты — Corvin, помощник в чате Corvin Tide. Отвечай кратко и по делу, на языке вопроса.");
}

// No server answers and lms does not exist. The result has no text, the error is the bridge's
// reason rather than a fallback error, and the fallback event is still sent once.
TEST_F(Fallback, WithNothingToAskTheBridgeReasonIsTheError) {
  FallbackSettings fb;
  fb.ports = {unused_port()};
  fb.lms_path = tmp_.path() / "no-lms";
  Assistant a(*manager_, fb, sim_);
  std::vector<json::value> events;
  auto r =
      a.ask_streaming("вопрос", "", missing_, [&](const json::value& e) { events.push_back(e); });
  EXPECT_FALSE(r.text);
  EXPECT_EQ(r.error, not_found());
  EXPECT_EQ(events.size(), 1u);
  EXPECT_TRUE(sim_.spawns().empty());
}

// The port is empty until the fake lms starts a server on it. Real processes are used because the
// script must actually run. "embed-small" is passed over for "qwen", and lms_wait bounds how long
// the answer may take to appear.
TEST_F(Fallback, StartsLmStudioWhenNoServerAnswers) {
  const auto port = unused_port();
  FallbackSettings fb;
  fb.ports = {port};
  fb.lms_path = fake_lms(port, "embed-small,qwen");
  fb.lms_wait = 60s;
  auto processes = platform::make_system_bridge_processes();
  Assistant a(*manager_, fb, *processes);
  auto r = a.ask("вопрос", missing_);
  ASSERT_TRUE(r.text) << r.error;
  EXPECT_EQ(*r.text, "from qwen\n\n_(ответ LM Studio — " + not_found() + ")_");
}

// A server that comes up with no models gives no answer, so the bridge's reason is kept as the
// error. The last wait makes sure the server has written its pid, so the destructor can kill it.
TEST_F(Fallback, LmStudioWithoutAModelStillFailsWithTheBridgeReason) {
  const auto port = unused_port();
  FallbackSettings fb;
  fb.ports = {port};
  fb.lms_path = fake_lms(port, "");
  fb.lms_wait = 60s;
  auto processes = platform::make_system_bridge_processes();
  Assistant a(*manager_, fb, *processes);
  auto r = a.ask("вопрос", missing_);
  EXPECT_FALSE(r.text);
  EXPECT_EQ(r.error, not_found());
  EXPECT_TRUE(wait_until([&] { return !read_text(pidfiles_.back()).empty(); }));
}

// Content is trimmed of spaces and newlines. The error may be an object with a message or a bare
// string. Empty choices, or JSON that is not an object, give "пустой ответ". Text that is not JSON
// gives an error that begins with "ответ модели не JSON: ".
TEST(ReadCompletion, TakesTheAnswerOrTheError) {
  struct Case {
    std::string body;
    std::optional<std::string> text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"  ответ \n"}}]})", "ответ", ""},
      {R"({"error":{"message":"Corvin loading: модель загружается"}})", std::nullopt,
       "Corvin loading: модель загружается"},
      {R"({"error":"model not loaded"})", std::nullopt, "model not loaded"},
      {R"({"choices":[]})", std::nullopt, "пустой ответ"},
      {R"([1,2])", std::nullopt, "пустой ответ"},
  };
  for (const auto& c : cases) {
    auto a = read_completion(c.body);
    EXPECT_EQ(a.text, c.text) << c.body;
    if (!c.text) {
      EXPECT_EQ(a.error, c.error) << c.body;
    }
  }
  EXPECT_EQ(read_completion("<html>").error.rfind("ответ модели не JSON: ", 0), 0u);
}

// warm_up_model_server does nothing, and returns false, when the path is missing, is a directory,
// or is a symlink. Only a regular file leads to one request to the model server. The server
// already has a model, so nothing is spawned.
TEST(WarmUp, SearchesOnlyWhenTheDefaultAgentIsAFile) {
  TempDir tmp;
  FakeModelServer server({"chat-model"});
  FallbackSettings fb;
  fb.ports = {server.port()};
  platform::sim::SimBridgeProcesses sim;

  EXPECT_FALSE(warm_up_model_server(tmp.path() / "agent_core.py", fb, sim));
  fs::create_directory(tmp.path() / "agent_core.py");
  EXPECT_FALSE(warm_up_model_server(tmp.path() / "agent_core.py", fb, sim));
  write_text(tmp.path() / "real.py", "");
  fs::create_symlink(tmp.path() / "real.py", tmp.path() / "link.py");
  EXPECT_FALSE(warm_up_model_server(tmp.path() / "link.py", fb, sim));
  EXPECT_EQ(server.requests(), 0);

  EXPECT_TRUE(warm_up_model_server(tmp.path() / "real.py", fb, sim));
  EXPECT_EQ(server.requests(), 1);
  EXPECT_TRUE(sim.spawns().empty());  // a server with a model answered: nothing to start
}

// No server answers, so warm-up spawns "lms server start". It returns true even though the
// simulated spawn starts nothing. The 300 ms wait and 50 ms poll keep that unanswered wait short.
TEST(WarmUp, StartsLmStudioWhenNothingAnswers) {
  TempDir tmp;
  write_text(tmp.path() / "agent_core.py", "");
  write_text(tmp.path() / "lms", "");
  FallbackSettings fb;
  fb.ports = {unused_port()};
  fb.lms_path = tmp.path() / "lms";
  fb.lms_wait = 300ms;
  fb.lms_poll = 50ms;
  platform::sim::SimBridgeProcesses sim;
  EXPECT_TRUE(warm_up_model_server(tmp.path() / "agent_core.py", fb, sim));
  ASSERT_EQ(sim.spawns().size(), 1u);
  EXPECT_EQ(sim.spawns()[0].program, path_utf8(tmp.path() / "lms"));
  EXPECT_EQ(sim.spawns()[0].args, (std::vector<std::string>{"server", "start"}));
}

}  // namespace
}  // namespace tide::local_llm::testing
