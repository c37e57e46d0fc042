#pragma once
// The configuration the executable carries inside itself. Nothing here is read from a file at
// start; deployment settings (update endpoint and key) are fixed when the program is built.
#include <string>
#include <string_view>
#include <vector>

namespace tide::app {

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  unsigned width;
  unsigned height;
  unsigned min_width;
  unsigned min_height;
};

struct UpdaterConfig {
  std::string endpoint;
  std::string public_key;
  std::string windows_install_mode;
};

struct BuiltInConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  std::vector<std::string> autostart_args;
};

const BuiltInConfig& built_in_config();

// The shell's own facilities a page may call, each as "facility:operation" (for example
// "window:minimize", "event:emit"). The program's own commands are not listed here: any window may
// call them.
bool window_may_use(std::string_view window_label, std::string_view facility_op);

// True when `arg` is a URL of one of the configured deep-link schemes.
bool is_deep_link(const BuiltInConfig& config, std::string_view arg);

}  // namespace tide::app
