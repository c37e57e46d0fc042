#include "app/startup.h"

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

#include "app/config.h"
#include "app/exit_hooks.h"
#include "app/modules.h"
#include "app/warmup.h"
#include "platform/app_identity.h"
#include "platform/autostart.h"
#include "platform/console.h"
#include "platform/deep_link_registration.h"
#include "platform/environment.h"
#include "platform/global_shortcuts.h"
#include "platform/notifications.h"
#include "platform/paths.h"
#include "platform/process_launcher.h"
#include "platform/single_instance.h"
#include "platform/threads.h"
#include "platform/tray_icon.h"
#include "shell/commands.h"
#include "shell/loopback/front_end.h"
#include "shell/memory_tray.h"
#include "shell/notification_ops.h"
#include "shell/updater/system_updater.h"
#include "shell/window_events.h"
#ifdef _WIN32
#include "shell/webview2/front_end_win32.h"
#include "shell/webview2/webview_win32.h"
#endif

namespace tide::app {
namespace {

int fatal(std::string_view message) {
  platform::report_fatal(built_in_config().product_name, message);
  return 1;
}

std::vector<std::string> split_spaces(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto j = s.find(' ', i);
    const auto part = s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (!part.empty()) out.emplace_back(part);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

// Everything the running program holds, destroyed in reverse order on the way out.
struct Desktop {
  // Outlives the runtime, whose blocking pool may still run a page's download when the loop ends.
  std::unique_ptr<shell::updater::Updater> updater;
  shell::Runtime runtime;
  shell::CommandTable table;
  HostModules modules;
  ExitHooks exit_hooks;
  std::unique_ptr<platform::ProcessLauncher> launcher = platform::make_process_launcher();
  // Outlives the front end, which gives back every shortcut when it shuts down.
  std::unique_ptr<platform::GlobalShortcuts> shortcuts = platform::make_global_shortcuts();
  // Opening a notice brings the main window forward and tells the pages.
  shell::NotificationOps notifications{{
      [this](std::string_view event, const boost::json::value& payload) {
        if (front_end) front_end->emit(event, payload);
      },
      [this] {
        if (front_end) front_end->show_main_window();
      },
  }};
  // The desktop notification service; none on Windows, where the tray icon's balloons serve.
  std::unique_ptr<platform::Notifications> system_notices = platform::make_desktop_notifications();
  std::unique_ptr<shell::FrontEnd> front_end;
  std::unique_ptr<shell::MainWindowEvents> main_window;
  std::unique_ptr<shell::MemoryTray> tray;
  std::unique_ptr<platform::InstanceServer> instance;

  ~Desktop() {
    // Whatever reports a notice opened goes before what such a report reaches.
    notifications.attach(nullptr);
    system_notices.reset();
  }

  void on_second_launch(const platform::ForwardedLaunch& launch) {
    if (front_end) take_second_launch(*front_end, launch.args);
  }
};

}  // namespace

bool forwarded_deep_link(const std::vector<std::string>& args, std::string& url) {
  if (args.size() != 1 || !is_deep_link(built_in_config(), args[0])) return false;
  url = args[0];
  return true;
}

void take_second_launch(shell::FrontEnd& front_end, const std::vector<std::string>& args) {
  std::string url;
  if (forwarded_deep_link(args, url)) {
    front_end.set_current_deep_link(url);
    front_end.emit("deep-link://new-url", boost::json::array{boost::json::value(url)});
  }
  shell::bring_forward(front_end.windows(), "main");
}

int run_desktop(const std::vector<std::string>& args, std::span<const EmbeddedFile> assets) {
  const BuiltInConfig& config = built_in_config();

  // 1. Pages may start playback without a gesture; the browser takes the same arguments.
  if (!platform::set_env(kBrowserArgsVariable, kBrowserArgs))
    return fatal("cannot set " + std::string(kBrowserArgsVariable));
  // The start-menu shortcut carries the same ID: windows and notifications group under it.
  if (auto error = platform::set_app_id(config.identifier))
    std::cerr << "corvin-tide: " << *error << '\n';

  auto desktop = std::make_unique<Desktop>();
  Desktop& d = *desktop;

  // 2. Facilities, in order. Single instance first: a second launch hands over and ends here.
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  auto claim = platform::claim_single_instance(
      config.identifier, {args, ec ? std::string() : cwd.string()},
      [&d](platform::ForwardedLaunch launch) {
        d.runtime.post_main([&d, launch = std::move(launch)] { d.on_second_launch(launch); });
      });
  if (claim.forwarded) return 0;
  if (!claim.server)
    std::cerr << "corvin-tide: running without the single-instance check: " << claim.error << '\n';
  d.instance = std::move(claim.server);
  // Global shortcuts take default settings (they connect to the window system on first use), as
  // do notifications (the session bus is reached on first use; the tray's balloons come with the
  // tray). The updater takes the built-in endpoint and key, over HTTPS only.
  {
    shell::updater::UpdaterSettings us;
    us.endpoint = config.updater.endpoint;
    us.public_key = config.updater.public_key;
    us.current_version = config.version;
    us.windows_install_mode = config.updater.windows_install_mode;
    // A Windows installer waits for this program to end before it replaces its file.
    d.updater = shell::updater::make_system_updater(
        std::move(us), [&d] { d.runtime.post_main([&d] { d.runtime.stop_main(0); }); });
  }
  const bool autostart = std::find(args.begin(), args.end(), "--autostart") != args.end();
  std::optional<std::string> start_link;
  if (std::string url; forwarded_deep_link(args, url)) start_link = url;

  // 3. The program's commands, and what runs at exit.
  d.modules.register_commands(d.table);
  d.modules.register_exit_procedures(d.exit_hooks);

  // 4. The shell's context, on a thread with a large stack. On Windows the program's own web views
  // when the WebView2 runtime is there; the browser's app window otherwise (and on Linux).
  std::string context_error;
  const auto data_dir = platform::user_data_dir(config.identifier);
  std::filesystem::create_directories(data_dir, ec);
#ifdef _WIN32
  std::optional<shell::webview2::RuntimeClient> runtime_client;
  if (platform::get_env("TIDE_FRONT_END").value_or("") != "browser") {
    runtime_client = shell::webview2::find_runtime_client(shell::webview2::system_runtime_probe());
    if (!runtime_client) shell::webview2::tell_no_runtime(shell::webview2::no_runtime_message());
  }
  if (runtime_client) {
    const bool made = platform::run_on_thread_with_stack(kContextStack, [&] {
      try {
        shell::webview2::WebView2Config wc;
        wc.product_name = config.product_name;
        wc.version = config.version;
        wc.main_page = config.main_window.page;
        wc.width = config.main_window.width;
        wc.height = config.main_window.height;
        wc.min_width = config.main_window.min_width;
        wc.min_height = config.main_window.min_height;
        wc.user_data_folder = (data_dir / "EBWebView").string();
        wc.start_hidden = autostart;
        wc.autostart = {config.product_name, platform::current_executable(), config.autostart_args};
        wc.permits = [](std::string_view label, std::string_view op) {
          return window_may_use(label, op);
        };
        wc.shortcuts = d.shortcuts.get();
        wc.notifications = &d.notifications;
        wc.updater = d.updater.get();
        d.front_end = std::make_unique<shell::webview2::WebView2FrontEnd>(
            d.runtime, d.table, assets, *runtime_client, std::move(wc));
      } catch (const std::exception& e) {
        context_error = e.what();
      }
    });
    if (!made) return fatal("unable to create thread with 8MiB stack");
  }
#endif
  std::optional<std::string> browser;
  if (!d.front_end) {
    browser = platform::find_browser();
    if (!browser) return fatal("no Chromium-family browser found (set TIDE_BROWSER to one)");
  }
  const auto profile = data_dir / "webview";
  std::filesystem::create_directories(profile, ec);
  const bool ran = d.front_end ? true : platform::run_on_thread_with_stack(kContextStack, [&] {
    try {
      shell::loopback::FrontEndConfig fc;
      fc.product_name = config.product_name;
      fc.version = config.version;
      fc.main_page = config.main_window.page;
      fc.width = config.main_window.width;
      fc.height = config.main_window.height;
      fc.min_width = config.main_window.min_width;
      fc.min_height = config.main_window.min_height;
      fc.browser_program = *browser;
      fc.profile_dir = profile.string();
      fc.browser_extra_args = split_spaces(kBrowserArgs);
      fc.window_class = kWindowClass;
      // The browser talks a lot (session bus, GPU, fonts); the console is for our own messages.
      fc.browser_log = (data_dir / "logs" / "browser.log").string();
      fc.no_sandbox = platform::running_as_root();
      fc.start_hidden = autostart;
      fc.autostart = {config.product_name, platform::current_executable(), config.autostart_args};
      fc.permits = [](std::string_view label, std::string_view op) {
        return window_may_use(label, op);
      };
      fc.shortcuts = d.shortcuts.get();
      fc.notifications = &d.notifications;
      fc.updater = d.updater.get();
      d.front_end = std::make_unique<shell::loopback::LoopbackFrontEnd>(d.runtime, d.table, assets,
                                                                        std::move(fc), *d.launcher);
    } catch (const std::exception& e) {
      context_error = e.what();
    }
  });
  if (!ran) return fatal("unable to create thread with 8MiB stack");
  if (!d.front_end) return fatal("cannot build the shell: " + context_error);
  auto& fe = *d.front_end;
  fe.set_current_deep_link(start_link);
  d.main_window = std::make_unique<shell::MainWindowEvents>(fe.windows(), fe);
  fe.set_window_event_handler([&d](const std::string& label, shell::WindowEventKind kind) {
    return d.main_window->on_window_event(label, kind);
  });

  // 5. The application: server, main window, then the set-up hook.
  if (auto e = fe.start()) {
    fe.shutdown();
    return fatal(*e);
  }
  try {
    std::thread(model_server_warmup, platform::default_agent_dir()).detach();
  } catch (const std::system_error& e) {
    fe.shutdown();
    return fatal(std::string("cannot start the model-server warm-up: ") + e.what());
  }
  d.tray = shell::make_program_tray(config.product_name, fe);
  // The system's icon when there is a notification area; the tray works from memory otherwise.
  if (auto e = d.tray->mirror_to_system(d.runtime, platform::make_tray_icon))
    std::cerr << "corvin-tide: no tray icon shown: " << *e << '\n';
  d.notifications.attach(d.system_notices ? d.system_notices.get() : d.tray->balloons());
  shell::register_shell_commands(d.table,
                                 {*d.main_window, fe.windows(), *d.tray, config.product_name});
  for (const auto& scheme : config.deep_link_schemes) {
    if (auto e = platform::register_url_scheme(scheme, config.product_name,
                                               platform::current_executable()))
      std::cerr << "corvin-tide: " << scheme << ": links will not open the program: " << *e << '\n';
  }

  // 6. The event loop; an interrupt ends it like the tray's quit.
  boost::asio::signal_set signals(d.runtime.main(), SIGINT, SIGTERM);
  signals.async_wait([&d](const boost::system::error_code& e, int) {
    if (!e) d.runtime.stop_main(0);
  });
  const int status = fe.run();
  signals.cancel();
  d.exit_hooks.run_all();
  d.modules.stop_threads();
  fe.shutdown();
  d.instance.reset();
  if (fe.restart_requested()) {
    // Everything of this run is closed, so the new start becomes the running instance.
    return fatal("cannot restart: " + platform::restart_self(args));
  }
  return status;
}

}  // namespace tide::app
