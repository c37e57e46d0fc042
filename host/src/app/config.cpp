#include "app/config.h"

#include <algorithm>
#include <array>

#include "tide/text.h"

#ifndef TIDE_UPDATER_ENDPOINT
#define TIDE_UPDATER_ENDPOINT "https://api.corvintide.app/updates/latest.json"
#endif
#ifndef TIDE_UPDATER_PUBKEY
#define TIDE_UPDATER_PUBKEY ""
#endif

namespace tide::app {

const BuiltInConfig& built_in_config() {
  // Built field by field: GCC 12 at -O3 misreads nested designated initializers of strings as
  // possibly uninitialised.
  static const BuiltInConfig config = [] {
    BuiltInConfig c;
    c.product_name = "Corvin Tide";
    c.version = TIDE_VERSION;  // the project version of the build, which the installers carry too
    c.identifier = "com.corvin.tide";
    c.main_window.label = "main";
    c.main_window.page = "index.html";
    c.main_window.title = "Corvin Tide";
    c.main_window.width = 1280;
    c.main_window.height = 800;
    c.main_window.min_width = 960;
    c.main_window.min_height = 600;
    c.deep_link_schemes = {"corvintide"};
    c.updater.endpoint = TIDE_UPDATER_ENDPOINT;
    c.updater.public_key = TIDE_UPDATER_PUBKEY;
    c.updater.windows_install_mode = "passive";
    c.autostart_args = {"--autostart"};
    return c;
  }();
  return config;
}

namespace {

// What the main window's page uses of the shell. Anything not listed is refused, which is how
// ending the process, opening local files and removing every shortcut at once stay out of reach.
constexpr std::array<std::string_view, 20> kMainFacilities = {
    "app:",    // identity and version queries
    "event:",  // emit, emit_to, listen, unlisten
    "image:",  // images from bytes or a path
    "menu:",   //
    "path:",   // path helpers
    "resources:close",
    "tray:",       // find, remove, icon, menu, tooltip, title, visibility, left-click behaviour
    "window:",     // control and queries of the current window
    "webview:",    // secondary windows and child views
    "autostart:",  // query, enable, disable
    "deep-link:get-current",
    "global-shortcut:register",
    "global-shortcut:unregister",
    "global-shortcut:is-registered",
    "notification:",
    "opener:open-url",
    "opener:reveal-item-in-dir",
    "updater:",
    "process:restart",
    "monitor:",
};

constexpr std::array<std::string_view, 3> kOverlayFacilities = {"event:emit", "event:listen",
                                                                "event:unlisten"};

bool matches(std::string_view grant, std::string_view facility_op) {
  if (grant.ends_with(':'))
    return facility_op.starts_with(grant) && facility_op.size() > grant.size();
  return grant == facility_op;
}

template <std::size_t N>
bool granted(const std::array<std::string_view, N>& grants, std::string_view facility_op) {
  return std::any_of(grants.begin(), grants.end(),
                     [&](std::string_view g) { return matches(g, facility_op); });
}

}  // namespace

bool window_may_use(std::string_view window_label, std::string_view facility_op) {
  // Never granted, whatever the window: these are not in any list, but a wildcard grant must not
  // reach them either.
  if (facility_op == "process:exit" || facility_op == "opener:open-path" ||
      facility_op == "global-shortcut:unregister-all")
    return false;
  if (window_label == "main") return granted(kMainFacilities, facility_op);
  if (window_label == "overlay" || window_label == "pointers")
    return granted(kOverlayFacilities, facility_op);
  return false;
}

bool is_deep_link(const BuiltInConfig& config, std::string_view arg) {
  const auto colon = arg.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string scheme = text::to_lower_ascii(arg.substr(0, colon));
  return std::find(config.deep_link_schemes.begin(), config.deep_link_schemes.end(), scheme) !=
         config.deep_link_schemes.end();
}

}  // namespace tide::app
