#include "app/modules.h"

#include "capture/sources/commands.h"
#include "capture/video/video_capture.h"
#include "corvin_oauth/commands.h"
#include "games/commands.h"
#include "hotkeys/commands.h"
#include "local_llm/commands.h"
#include "platform/system.h"

namespace tide::app {

// Each feature module adds its state here and its commands in register_commands, one line each.
struct HostModules::State {
  platform::SystemPlatform platform = platform::make_system_platform();
  hotkeys::HotkeyService hotkeys{*platform.keyboard, *platform.foreground};
  std::unique_ptr<local_llm::LocalLlm> local_llm = local_llm::LocalLlm::for_system();
  corvin_oauth::BrowserLogin browser_login{corvin_oauth::system_login_settings()};
  capture::video::VideoCapture video_capture{
      *platform.screen_capture, capture::video::no_app_audio(platform.desktop->own_process_id())};
};

HostModules::HostModules() : state_(std::make_unique<State>()) {}
HostModules::~HostModules() = default;

void HostModules::register_commands(shell::CommandTable& table) {
  auto& p = state_->platform;
  hotkeys::register_commands(table, state_->hotkeys);
  games::register_commands(
      table, {*p.runner, *p.processes, *p.foreground, *p.desktop, p.list_processes_with_tasklist});
  capture::register_commands(table, *p.desktop);
  capture::video::register_commands(table, state_->video_capture);
  local_llm::register_commands(table, *state_->local_llm);
  corvin_oauth::register_commands(table, state_->browser_login);
}

void HostModules::register_exit_procedures(ExitHooks& /*hooks*/) {}

void HostModules::stop_threads() {
  state_->hotkeys.stop();
  state_->video_capture.shutdown();
}

}  // namespace tide::app
