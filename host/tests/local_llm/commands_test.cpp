// The local assistant's and browser sign-in's commands as the page calls them, and the
// diagnostics command line.
#include "corvin_oauth/commands.h"

#include <cstdio>
#include <future>

#include "../support/app_handles.h"
#include "app/modules.h"
#include "local_llm/commands.h"
#include "platform/sim/bridge_process_sim.h"
#include "shell/bridge/dispatcher.h"
#include "support.h"

namespace tide::local_llm::testing {
namespace {

using tide::testing::NullApp;

// Calls the assistant and sign-in command handlers through the shell dispatcher, the way the page
// does, and runs the built program's --invoke command line. call() builds a fresh runtime and
// dispatcher for each call and posts the dispatch onto the main loop. It runs one main-loop task
// on its own thread and waits on a promise for the result. RecordingChannel stands in for the
// page's event channel and stores every JSON message sent to it under a mutex, so streamed events
// can be counted afterwards. Other tests check provider-name checks in sign-in and that
// HostModules registers every command.
class RecordingChannel final : public shell::Channel {
 public:
  bool send(const boost::json::value& m) override {
    std::lock_guard lock(mu_);
    messages.push_back(m);
    return true;
  }
  bool send_bytes(std::span<const std::byte>) override { return true; }
  void close() override {}
  std::uint64_t id() const override { return 7; }
  std::mutex mu_;
  std::vector<boost::json::value> messages;
};

// rt.main().run_one() runs the single posted dispatch on the loop thread. f.get() then blocks
// until the completion callback fills the promise, and only after that is the loop thread joined.
// Each call uses its own Runtime and NullApp, so calls share nothing but the table and what it
// refers to.
shell::CommandResult call(const shell::CommandTable& table, std::string_view name,
                          std::string_view args, shell::ChannelResolver channels = {}) {
  shell::Runtime rt;
  NullApp app;
  shell::Dispatcher d(table, rt, app);
  std::promise<shell::CommandResult> p;
  auto f = p.get_future();
  rt.post_main([&] {
    d.dispatch({std::string(name), json::parse(args)->as_object(), std::nullopt, channels},
               [&p](shell::CommandResult r) { p.set_value(std::move(r)); });
  });
  std::thread loop([&] { rt.main().run_one(); });
  auto r = f.get();
  loop.join();
  return r;
}

// The agent folders here do not exist. A call with everything in place therefore ends in the
// fallback answer from the FakeModelServer, and the stream sends one "fallback" event to the
// channel.
TEST(LocalLlmCommands, DecodeEveryArgumentAndStreamIntoTheChannel) {
  TempDir tmp;
  BridgeSettings s;
  s.data_folder = tmp.path();
  s.script = "script";
  FallbackSettings fb;
  FakeModelServer server({"chat-model"});
  fb.ports = {server.port()};
  LocalLlm llm(s, fb, std::make_unique<platform::sim::SimBridgeProcesses>());
  shell::CommandTable table;
  register_commands(table, llm);

  // Without onEvent the stream command fails with an error that names the missing argument. A
  // "start" given as a string instead of a boolean is also rejected.
  auto missing = call(table, "corvin_llm_stream", R"({"prompt":"q","context":"","agentDir":"/x"})");
  ASSERT_FALSE(missing.is_ok());
  EXPECT_NE(missing.error().find("onEvent"), std::string::npos) << missing.error();
  EXPECT_FALSE(call(table, "corvin_llm_status", R"({"agentDir":"/x","start":"yes"})").is_ok());

  auto channel = std::make_shared<RecordingChannel>();
  // Any onEvent value resolves to the one recording channel. The test passes 1.
  shell::ChannelResolver resolve = [&](const boost::json::value&) -> shell::ChannelPtr {
    return channel;
  };
  const auto dir = path_utf8(tmp.path() / "none");
  auto r = call(table, "corvin_llm_stream",
                json::to_string(json::object{
                    {"prompt", "q"}, {"context", ""}, {"agentDir", dir}, {"onEvent", 1}}),
                resolve);
  ASSERT_TRUE(r.is_ok()) << r.error();
  // Starts-with check: the fallback answer, followed by the LM Studio note, whose reason text
  // varies with the folder path.
  EXPECT_EQ(r.value().as_string().subview().rfind(
                "fallback answer [chat-model]\n\n_(ответ LM Studio — ", 0),
            0u);
  ASSERT_EQ(channel->messages.size(), 1u);
  EXPECT_EQ(channel->messages[0].at("kind").as_string(), "fallback");

  auto plain =
      call(table, "corvin_llm", json::to_string(json::object{{"prompt", "q"}, {"agentDir", dir}}));
  ASSERT_TRUE(plain.is_ok()) << plain.error();
}

// A provider containing a path, a space, nothing, or a number is rejected with an error that
// mentions the provider. "yandex" and a missing provider both get through to the wait, which the
// 100 ms setting ends with "timeout". Cancel answers with null.
TEST(LocalLlmCommands, SignInTakesOnlyAPlainProviderName) {
  corvin_oauth::BrowserLogin login(
      {"https://site.test", std::chrono::milliseconds(100), std::chrono::milliseconds(10)});
  shell::CommandTable table;
  corvin_oauth::register_commands(table, login);
  for (const char* provider : {R"("google/../x")", R"("a b")", R"("")", "5"}) {
    auto r = call(table, "corvin_browser_login", std::string(R"({"provider":)") + provider + "}");
    ASSERT_FALSE(r.is_ok()) << provider;
    EXPECT_NE(r.error().find("provider"), std::string::npos) << r.error();
  }
  // A valid provider gets as far as the wait (the test shell opens nothing and the wait is short).
  EXPECT_EQ(call(table, "corvin_browser_login", R"({"provider":"yandex"})").error(), "timeout");
  EXPECT_EQ(call(table, "corvin_browser_login", "{}").error(), "timeout");
  auto cancel = call(table, "corvin_browser_login_cancel", "{}");
  ASSERT_TRUE(cancel.is_ok());
  EXPECT_TRUE(cancel.value().is_null());
}

// Returns the command's standard output. status is set from pclose and stays untouched if popen
// fails.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 512> buf{};
  while (auto n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  status = ::pclose(p);
  return out;
}

// Runs the built program next to the test binary and is skipped when it is absent. A missing
// folder is a normal not_found state: the exit status is 0 and the JSON line names the folder,
// with port, mode and model null.
TEST(LocalLlmCommands, InvokeAnswersNotFoundForAMissingFolder) {
  auto exe = fs::read_symlink("/proc/self/exe").parent_path() / "corvin-tide";
  if (!fs::exists(exe)) GTEST_SKIP() << "corvin-tide is not built next to the tests";
  int status = -1;
  auto out =
      run("'" + exe.string() +
              "' --invoke corvin_llm_status '{\"agentDir\":\"/nonexistent\",\"start\":false}'",
          status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "{\"state\":\"not_found\",\"message\":\"Corvin не найден в «/nonexistent». Укажите "
            "папку Corvin "
            "(local_agent) в Настройки → "
            "Corvin.\",\"agent_dir\":\"/nonexistent\",\"port\":null,\"mode\":null,"
            "\"model\":null}\n");
}

TEST(LocalLlmCommands, HostModulesRegisterTheAssistantAndSignIn) {
  app::HostModules modules;
  shell::CommandTable table;
  modules.register_commands(table);
  for (const char* name : {"corvin_llm_status", "corvin_llm_stream", "corvin_llm",
                           "corvin_browser_login", "corvin_browser_login_cancel"})
    EXPECT_NE(table.find(name), nullptr) << name;
  // Cancel must run on the main thread.
  EXPECT_EQ(table.find("corvin_browser_login_cancel")->run_on, shell::RunOn::main);
}

}  // namespace
}  // namespace tide::local_llm::testing
