#include <iostream>
#include <string>
#include <vector>

#include "app/invoke.h"
#include "app/modules.h"
#include "app/startup.h"
#include "platform/console.h"
#include "tide/embedded.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = tide::platform::command_line_args(argc, argv);
  if (!args.empty() && args[0] == "--invoke") {
    if (args.size() < 2 || args.size() > 3) {
      std::cerr << "usage: corvin-tide --invoke NAME [JSON]\n";
      return 2;
    }
    tide::app::HostModules modules;
    tide::shell::CommandTable table;
    modules.register_commands(table);
    return tide::app::invoke_command(table, args[1], args.size() == 3 ? args[2] : "{}", std::cout,
                                     std::cerr);
  }
  return tide::app::run_desktop(args, tide::web_assets::files());
}
