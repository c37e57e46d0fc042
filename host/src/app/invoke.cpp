/*
 * Runs one command without windows. It parses the arguments, builds a Runtime, a HeadlessApp and a
 * Dispatcher, posts the dispatch onto the main loop and blocks in run_main until the answer
 * callback stores the result and stops the loop. The result is then printed as compact JSON or as
 * error text.
 */
#include "app/invoke.h"

#include <ostream>

#include "shell/bridge/dispatcher.h"
#include "tide/json.h"

namespace tide::app {
namespace {

// No windows exist in this mode: events have nowhere to go, and window requests do nothing.
class HeadlessApp final : public shell::AppHandle {
 public:
  explicit HeadlessApp(shell::Runtime& rt) : rt_(rt) {}
  bool emit(std::string_view event, const boost::json::value&) override {
    // Nothing is delivered, but a valid event name still reports success.
    return shell::is_valid_event_name(event);
  }
  void show_main_window() override {}
  void hide_main_window() override {}
  // A command's exit request ends run_main, possibly before any answer is stored.
  void request_exit(int status) override { rt_.stop_main(status); }
  std::optional<std::string> open_url(std::string_view) override {
    return "no window system in this mode";
  }

 private:
  shell::Runtime& rt_;
};

}  // namespace

int invoke_command(const shell::CommandTable& table, std::string_view name,
                   std::string_view args_json, std::ostream& out, std::ostream& err,
                   const std::function<void()>& before_teardown) {
  // Empty arguments count as "{}"; any other value that isn't one object, such as "[]", returns 1
  // before a runtime exists.
  auto parsed = json::parse(args_json.empty() ? std::string_view("{}") : args_json);
  if (!parsed || !parsed->is_object()) {
    err << "invalid arguments: expected one JSON object\n";
    return 1;
  }
  shell::Runtime runtime;
  HeadlessApp app(runtime);
  shell::Dispatcher dispatcher(table, runtime, app);
  std::optional<shell::CommandResult> result;
  runtime.post_main([&] {
    shell::BridgeCall call{std::string(name), std::move(parsed->get_object()), std::nullopt, {}};
    dispatcher.dispatch(std::move(call), [&](shell::CommandResult r) {
      // Answers may come from any thread; hand them back to the main loop, which then ends.
      runtime.post_main([&, r = std::move(r)]() mutable {
        result.emplace(std::move(r));
        runtime.stop_main(0);
      });
    });
  });
  runtime.run_main();
  // Runs after the loop ends while app, dispatcher and runtime still exist; they are destroyed
  // only on return.
  if (before_teardown) before_teardown();
  // Empty when the loop stopped without the answer callback running.
  if (!result) {
    err << "no answer\n";
    return 1;
  }
  if (!result->is_ok()) {
    err << result->error() << '\n';
    return 1;
  }
  out << json::to_string(result->value()) << '\n';
  return 0;
}

}  // namespace tide::app
