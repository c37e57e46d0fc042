/*
 * Program entry. With "--invoke NAME [JSON | -]" it builds the feature modules and the shell's own
 * commands against a windowless shell, runs that one command and returns its status. Otherwise it
 * starts the desktop application with the embedded web assets.
 */
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/invoke.h"
#include "app/modules.h"
#include "app/startup.h"
#include "platform/console.h"
#include "shell/commands.h"
#include "shell/memory_tray.h"
#include "tide/embedded.h"

namespace {

// Handle for the shell's commands in invoke mode: exit requests from them are ignored, and events
// are only checked by name.
class SilentApp final : public tide::shell::AppHandle {
 public:
  bool emit(std::string_view event, const boost::json::value&) override {
    return tide::shell::is_valid_event_name(event);
  }
  void show_main_window() override {}
  void hide_main_window() override {}
  void request_exit(int) override {}
  std::optional<std::string> open_url(std::string_view) override {
    return "no window system in this mode";
  }
};

// Member order matters: events and tray take references to windows and app, which are declared
// before them.
struct HeadlessShell {
  SilentApp app;
  tide::shell::NoWindows windows;
  tide::shell::MainWindowEvents events{windows, app};
  std::unique_ptr<tide::shell::MemoryTray> tray =
      tide::shell::make_program_tray("Corvin Tide", app);
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = tide::platform::command_line_args(argc, argv);
  if (!args.empty() && args[0] == "--invoke") {
    // args includes the flag itself: "--invoke NAME" is 2, with a JSON argument 3.
    if (args.size() < 2 || args.size() > 3) {
      std::cerr << "usage: corvin-tide --invoke NAME [JSON | -]\n";
      return 2;
    }
    tide::app::HostModules modules;
    tide::shell::CommandTable table;
    modules.register_commands(table);
    // The shell's own commands too, against no windows and a tray that exists only in memory.
    HeadlessShell shell;
    tide::shell::register_shell_commands(table,
                                         {shell.events, shell.windows, *shell.tray, "Corvin Tide"});
    // "-" reads the arguments from standard input: a recording in Base64 outgrows what one
    // command-line argument may hold.
    std::string json = args.size() == 3 ? args[2] : "{}";
    // Reads all of standard input up to end of file.
    if (json == "-") json.assign(std::istreambuf_iterator<char>(std::cin), {});
    // The modules' event-sending threads stop before invoke_command tears down its shell handle.
    return tide::app::invoke_command(table, args[1], json, std::cout, std::cerr,
                                     [&modules] { modules.stop_threads(); });
  }
  return tide::app::run_desktop(args, tide::web_assets::files());
}
