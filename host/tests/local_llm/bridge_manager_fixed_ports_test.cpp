// Bridge management against real bridges on the fixed port range 18790-18799. Every suite here is
// named *FixedPorts so that the build runs them one at a time (a shared resource lock).
#include "local_llm/bridge_manager.h"
#include "local_llm/chat.h"
#include "platform/sim/bridge_process_sim.h"
#include "support.h"
#include "tide/text.h"

namespace tide::local_llm::testing {
namespace {

// Start of the ten-port range 18790..18799; bridges_for scans kFirst to kFirst + 9.
constexpr std::uint16_t kFirst = 18790;

// Each test gets a temporary directory holding a data folder.
class LocalLlmFixedPorts : public ::testing::Test {
 protected:
  LocalLlmFixedPorts() : processes_(platform::make_system_bridge_processes()) {
    data_ = tmp_.path() / "data";
    fs::create_directories(data_);
  }
  // Kills bridges started under the temporary path, then kills and reaps each old bridge started
  // directly, so none outlives the test.
  ~LocalLlmFixedPorts() override {
    kill_bridges_under(tmp_.path());
    for (auto& c : others_) {
      ::kill(static_cast<pid_t>(c->pid()), SIGKILL);
      ::waitpid(static_cast<pid_t>(c->pid()), nullptr, 0);
    }
  }

  // Built lazily with a 180 s ready timeout. script_ keeps the script that was handed over, so
  // tests can compare it with the file on disk.
  BridgeManager& manager() {
    if (!manager_) {
      BridgeSettings s;
      s.data_folder = data_;
      s.script = script_ = bridge_script();
      s.ready_timeout = 180s;
      manager_ = std::make_unique<BridgeManager>(std::move(s), *processes_);
    }
    return *manager_;
  }

  // A version-2 bridge for `agent` on `port`.
  platform::DetachedChild& start_old_bridge(const fs::path& agent, std::uint16_t port) {
    std::string error;
    // Runs the version-2 fixture script with python3, passing the agent folder and the port.
    auto child = processes_->start({"python3",
                                    {path_utf8(fixtures_dir() / "old_corvin_bridge.py"),
                                     path_utf8(agent), std::to_string(port)},
                                    {}},
                                   error);
    EXPECT_TRUE(child) << error;
    others_.push_back(std::move(child));
    // Waits until the health probe answers, so the old bridge is listening before the test goes
    // on.
    EXPECT_TRUE(wait_until([&] { return probe_health(port).has_value(); }));
    // The reference stays valid after later push_back calls, because the vector holds unique_ptr
    // and the child objects themselves never move.
    return *others_.back();
  }

  // Counts ports in the range whose health answer names this agent. same_agent_folder lets
  // differently spelled paths match.
  int bridges_for(const fs::path& agent) {
    int n = 0;
    for (int i = 0; i < 10; ++i) {
      auto h = probe_health(static_cast<std::uint16_t>(kFirst + i));
      if (h && h->agent_dir && same_agent_folder(*h->agent_dir, path_utf8(agent))) ++n;
    }
    return n;
  }

  TempDir tmp_;
  fs::path data_;
  std::string script_;
  std::unique_ptr<platform::BridgeProcesses> processes_;
  std::unique_ptr<BridgeManager> manager_;
  std::vector<std::unique_ptr<platform::DetachedChild>> others_;
};

// at() throws if the key is absent, so a missing field fails the test.
std::string_view str(const json::object& o, std::string_view key) {
  return o.at(key).as_string();
}

TEST_F(LocalLlmFixedPorts, StatusWalksFromStoppedThroughStartingToReady) {
  auto agent = make_agent(tmp_.path(), "agent", R"({"load_seconds": 8})");
  const auto dir = path_utf8(agent);

  // With the flag false, status only reports: the bridge is stopped and the port is null.
  auto s = manager().status(dir, false);
  EXPECT_EQ(str(s, "state"), "stopped");
  EXPECT_EQ(str(s, "message"), "Corvin найден, запустится при первом вопросе");
  EXPECT_TRUE(s.at("port").is_null());

  s = manager().status(dir, true);
  ASSERT_EQ(str(s, "state"), "starting") << str(s, "message");
  EXPECT_EQ(str(s, "message"), "Corvin запускается…");
  const auto port = s.at("port").to_number<std::uint16_t>();
  EXPECT_GE(port, kFirst);
  EXPECT_LE(port, kFirst + 9);
  // Starting writes the script into the data folder along with a 32-character token file.
  EXPECT_EQ(read_text(data_ / "corvin_bridge.py"), script_);
  EXPECT_EQ(read_text(data_ / "corvin_bridge.token").size(), 32u);

  // A second start while the child is still coming up reuses it.
  s = manager().status(dir, true);
  EXPECT_EQ(str(s, "state"), "starting");
  EXPECT_EQ(s.at("port").to_number<std::uint16_t>(), port);

  // Once the health probe answers, the state stays starting while the fixture loads its model for
  // 8 s.
  ASSERT_TRUE(wait_until([&] { return probe_health(port).has_value(); }));
  s = manager().status(dir, false);
  EXPECT_EQ(str(s, "state"), "starting");
  EXPECT_EQ(str(s, "message"), "Corvin запускается… (загрузка модели)");

  ASSERT_TRUE(wait_until([&] { return str(manager().status(dir, false), "state") == "ready"; }));
  s = manager().status(dir, false);
  EXPECT_EQ(str(s, "message"), "Corvin готов");
  EXPECT_EQ(str(s, "agent_dir"), dir);
  EXPECT_EQ(s.at("port").to_number<std::uint16_t>(), port);
  EXPECT_EQ(str(s, "mode"), "agent");
  EXPECT_EQ(str(s, "model"), "fixture-model");
  EXPECT_EQ(bridges_for(agent), 1);

  // Another host process (a fresh manager) finds the running bridge by probing, spelled
  // differently.
  BridgeSettings fresh;
  fresh.data_folder = data_;
  fresh.script = script_;
  BridgeManager other(fresh, *processes_);
  // Leading spaces and trailing slashes still resolve to the running bridge, and agent_dir echoes
  // the spelling that was given.
  auto spelled = "  " + dir + "//";
  EXPECT_EQ(str(other.status(spelled, false), "state"), "ready");
  EXPECT_EQ(str(other.status(spelled, false), "agent_dir"), spelled);
}

TEST_F(LocalLlmFixedPorts, StatusReportsALoadErrorAndAMissingAgent) {
  auto agent = make_agent(tmp_.path(), "broken", R"({"load": "error"})");
  const auto dir = path_utf8(agent);
  ASSERT_EQ(str(manager().status(dir, true), "state"), "starting");
  ASSERT_TRUE(wait_until([&] { return str(manager().status(dir, false), "state") == "error"; }));
  auto s = manager().status(dir, false);
  EXPECT_EQ(str(s, "message").rfind("Corvin: ошибка загрузки модели — модель не найдена: ", 0), 0u)
      << str(s, "message");
  // The port stays reported after a load error.
  EXPECT_FALSE(s.at("port").is_null());

  auto ready = manager().ensure_ready(dir);
  EXPECT_EQ(ready.kind, ReadyOutcome::Kind::error);
  EXPECT_EQ(ready.error.rfind("ошибка загрузки модели: модель не найдена: ", 0), 0u) << ready.error;

  const std::string missing = path_utf8(tmp_.path() / "nowhere");
  s = manager().status(missing, true);
  EXPECT_EQ(str(s, "state"), "not_found");
  EXPECT_EQ(str(s, "message"), "Corvin не найден в «" + missing +
                                   "». Укажите папку Corvin (local_agent) в Настройки → Corvin.");
  // A missing folder reads as not_found in status and as unavailable in ensure_ready.
  EXPECT_EQ(manager().ensure_ready(missing).kind, ReadyOutcome::Kind::unavailable);
}

TEST_F(LocalLlmFixedPorts, OutdatedBridgeOfTheFolderIsReplacedAndOtherFoldersLeftAlone) {
  auto agent = make_agent(tmp_.path(), "agent", "{}");
  auto other = make_agent(tmp_.path(), "other", "{}");
  // A bridge for another folder on kFirst must survive, while the outdated one for this folder on
  // kFirst + 1 must be stopped.
  auto& other_bridge = start_old_bridge(other, kFirst);
  auto& outdated = start_old_bridge(agent, kFirst + 1);

  auto s = manager().status(path_utf8(agent), true);
  ASSERT_EQ(str(s, "state"), "starting") << str(s, "message");
  EXPECT_TRUE(wait_until([&] { return outdated.has_exited(); }, 10s));
  EXPECT_FALSE(other_bridge.has_exited());
  // The first free port of the range: the one just freed.
  EXPECT_EQ(s.at("port").to_number<std::uint16_t>(), kFirst + 1);
  auto ready = manager().ensure_ready(path_utf8(agent));
  ASSERT_EQ(ready.kind, ReadyOutcome::Kind::ready) << ready.error;
  // The replacement answers as version 3, and the untouched bridge still answers as version 2.
  EXPECT_EQ(probe_health(ready.port)->version, 3u);
  EXPECT_EQ(probe_health(kFirst)->version, 2u);
}

TEST_F(LocalLlmFixedPorts, AllTenPortsTakenIsReported) {
  auto agent = make_agent(tmp_.path(), "agent", "{}");
  // Ten listening sockets hold the whole range, so no port is free.
  std::vector<platform::LoopbackSocket> taken;
  for (int i = 0; i < 10; ++i) {
    std::string error;
    taken.push_back(
        platform::LoopbackSocket::listen(static_cast<std::uint16_t>(kFirst + i), error));
    ASSERT_TRUE(taken.back().valid()) << "port " << kFirst + i << ": " << error;
    ASSERT_FALSE(taken.back().set_nonblocking(true));
  }
  // The other programs hang up on the probes at once, as a program that speaks no HTTP does.
  std::atomic<bool> stop{false};
  // Accepts pending connections and drops them every 5 ms until stopped.
  std::thread hang_up([&] {
    while (!stop) {
      for (auto& t : taken) {
        platform::LoopbackSocket::Received r;
        auto conn = t.accept(r);
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  auto s = manager().status(path_utf8(agent), true);
  EXPECT_EQ(str(s, "state"), "error");
  EXPECT_EQ(str(s, "message"), "нет свободного порта 18790-18799 для Corvin");
  EXPECT_TRUE(s.at("port").is_null());
  auto ready = manager().ensure_ready(path_utf8(agent));
  EXPECT_EQ(ready.error, "нет свободного порта 18790-18799 для Corvin");
  // stop must be set before join, or the loop never ends.
  stop = true;
  hang_up.join();
}

// The error is the prefix, then the log tail, then ")". The tail joins log lines with " | " and is
// at most 400 UTF-16 units long.
TEST_F(LocalLlmFixedPorts, ABridgeThatDiesWhileLoadingIsReportedWithItsLogTail) {
  auto agent = make_agent(tmp_.path(), "agent", R"({"load": "die"})");
  auto ready = manager().ensure_ready(path_utf8(agent));
  ASSERT_EQ(ready.kind, ReadyOutcome::Kind::error);
  const std::string prefix = "процесс Corvin завершился (";
  ASSERT_EQ(ready.error.rfind(prefix, 0), 0u) << ready.error;
  ASSERT_EQ(ready.error.back(), ')');
  auto tail = ready.error.substr(prefix.size(), ready.error.size() - prefix.size() - 1);
  EXPECT_NE(tail.find("ImportError: agent_core: fixture refuses to load"), std::string::npos)
      << tail;
  EXPECT_NE(tail.find(" | "), std::string::npos);
  EXPECT_LE(text::utf8_to_utf16(tail).size(), 400u);
}

// A 3 s timeout against a 600 s model load makes ensure_ready give up.
TEST_F(LocalLlmFixedPorts, ABridgeThatLoadsTooLongIsGivenUp) {
  auto agent = make_agent(tmp_.path(), "agent", R"({"load_seconds": 600})");
  BridgeSettings s;
  s.data_folder = data_;
  s.script = script_ = bridge_script();
  s.ready_timeout = 3s;
  BridgeManager impatient(s, *processes_);
  auto ready = impatient.ensure_ready(path_utf8(agent));
  EXPECT_EQ(ready.kind, ReadyOutcome::Kind::error);
  EXPECT_EQ(ready.error, "Corvin не успел загрузить модель");
}

// The simulated processes record each spawn's program, arguments and environment instead of
// running anything.
TEST_F(LocalLlmFixedPorts, StartsWithTheCommandLineAndEnvironmentAndReportsFailures) {
  auto agent = make_agent(tmp_.path(), "agent", "{}");
  const auto dir = path_utf8(agent);
  platform::sim::SimBridgeProcesses sim;
  BridgeSettings s;
  s.data_folder = data_;
  s.script = "print('bridge')\r\n";
  BridgeManager m(s, sim);

  auto started = m.start(dir);
  ASSERT_TRUE(started.port) << started.error;
  ASSERT_EQ(sim.spawns().size(), 1u);
  const auto spawn = sim.spawns()[0];
  EXPECT_EQ(spawn.program, "python3");
  EXPECT_EQ(spawn.args,
            (std::vector<std::string>{path_utf8(data_ / "corvin_bridge.py"), "--agent-dir", dir,
                                      "--port", std::to_string(*started.port), "--idle-min", "45",
                                      "--log", path_utf8(data_ / "corvin_bridge.log")}));
  const auto token = read_text(data_ / "corvin_bridge.token");
  // The token passed in the environment is the one written to the token file.
  EXPECT_EQ(spawn.env,
            (std::vector<std::pair<std::string, std::string>>{{"PYTHONPATH", dir},
                                                              {"PYTHONIOENCODING", "utf-8"},
                                                              {"PYTHONUTF8", "1"},
                                                              {"CORVIN_BRIDGE_TOKEN", token}}));
  // The script is written byte for byte, CRLF included.
  EXPECT_EQ(read_text(data_ / "corvin_bridge.py"), "print('bridge')\r\n");
  // The child is still coming up: no second start.
  EXPECT_EQ(m.start(dir).port, started.port);
  EXPECT_EQ(sim.spawns().size(), 1u);
  // It died before binding its port: the next start starts anew.
  sim.child(0)->exited = true;
  sim.fail_starts_with("No such file or directory");
  EXPECT_EQ(m.start(dir).error,
            "не удалось запустить Python агента (python3): No such file or directory");

  BridgeSettings nowhere = s;
  // The parent folders do not exist, so writing the script fails and the error begins with its
  // path.
  nowhere.data_folder = tmp_.path() / "missing" / "deeper";
  BridgeManager unwritable(nowhere, sim);
  auto r = unwritable.start(dir);
  EXPECT_FALSE(r.port);
  EXPECT_EQ(
      r.error.rfind(
          "не удалось записать " + path_utf8(nowhere.data_folder / "corvin_bridge.py") + ": ", 0),
      0u)
      << r.error;
}

class AssistantFixedPorts : public LocalLlmFixedPorts {
 protected:
  // Builds a fresh Assistant on each call and collects every streamed event in order.
  Answer stream(const fs::path& agent, FallbackSettings fb, std::vector<json::value>& events,
                std::string_view context = "") {
    Assistant a(manager(), std::move(fb), *processes_);
    return a.ask_streaming("вопрос", context, path_utf8(agent),
                           [&](const json::value& e) { events.push_back(e); });
  }
  // A single unused port means no fallback server ever answers.
  static FallbackSettings no_fallback() {
    FallbackSettings fb;
    fb.ports = {unused_port()};
    return fb;
  }
};

TEST_F(AssistantFixedPorts, StreamsThreePiecesThenAnEmptyFinal) {
  auto agent =
      make_agent(tmp_.path(), "agent", R"({"pieces": ["Раз ", "два ", "три"], "answer": ""})");
  std::vector<json::value> events;
  auto a = stream(agent, no_fallback(), events, "контекст");
  ASSERT_TRUE(a.text) << a.error;
  EXPECT_EQ(*a.text, "Раз два три");
  // The bridge streams three pieces and then an empty final answer, which yields three events; the
  // second is the middle delta, and the answer text joins the pieces.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(json::to_string(events[1]), R"({"kind":"delta","text":"два "})");
  EXPECT_EQ(agent_calls(agent).at(0).at("context").as_string(), "контекст");

  Assistant plain(manager(), no_fallback(), *processes_);
  auto b = plain.ask("ещё", path_utf8(agent));
  // In a plain ask, an empty final answer is an error rather than empty text.
  ASSERT_FALSE(b.text) << *b.text;  // an empty answer is no answer
  EXPECT_EQ(b.error, "пустой ответ");
}

// The "[OK] " marker is stripped from the front of a plain answer.
TEST_F(AssistantFixedPorts, PlainAnswerLosesItsOkMarker) {
  auto agent = make_agent(tmp_.path(), "agent", R"({"answer": "[OK] готово"})");
  Assistant a(manager(), no_fallback(), *processes_);
  auto b = a.ask("сделай", path_utf8(agent));
  ASSERT_TRUE(b.text) << b.error;
  EXPECT_EQ(*b.text, "готово");
}

// The bridge closes the stream without sending any piece, so the answer comes from the fake model
// server. It uses chat-model rather than the embedding model, and the reason is emitted as a
// single fallback event.
TEST_F(AssistantFixedPorts, AStreamClosedWithoutPiecesFallsBack) {
  auto agent = make_agent(tmp_.path(), "agent", R"({"hang_up": true})");
  FakeModelServer server({"text-embedding-x", "chat-model"});
  FallbackSettings fb;
  fb.ports = {server.port()};
  std::vector<json::value> events;
  auto a = stream(agent, fb, events);
  ASSERT_TRUE(a.text) << a.error;
  EXPECT_EQ(*a.text, "fallback answer [chat-model]\n\n_(ответ LM Studio — Corvin прервал ответ)_");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::to_string(events[0]), R"({"kind":"fallback","reason":"Corvin прервал ответ"})");
}

// When no fallback answers, the bridge's error line becomes the error text.
TEST_F(AssistantFixedPorts, ABridgeErrorLineIsTheReasonWhenNoFallbackAnswers) {
  auto agent = make_agent(tmp_.path(), "agent", R"({"fail": "движок упал"})");
  std::vector<json::value> events;
  auto a = stream(agent, no_fallback(), events);
  EXPECT_FALSE(a.text);
  EXPECT_EQ(a.error, "движок упал");
}

}  // namespace
}  // namespace tide::local_llm::testing
