/*
 * Creates every feature module's state in one State object hidden behind HostModules, then hands
 * references to that state into the command table. Members are built in declaration order and
 * destroyed in reverse, so later members may hold references to earlier ones: hotkeys to the
 * platform's keyboard and foreground, native_audio to the process tree and loopback audio, the
 * tunnels and installer to the runner. Registered commands keep those references, so the
 * HostModules object must outlive the command table's use.
 */
#include "app/modules.h"

#include "audiodev/gamemic/commands.h"
#include "audiodev/vbcable/commands.h"
#include "capture/audio/native_audio.h"
#include "capture/sources/commands.h"
#include "capture/video/video_capture.h"
#include "corvin_oauth/commands.h"
#include "games/commands.h"
#include "hotkeys/commands.h"
#include "local_llm/commands.h"
#include "platform/audio_devices.h"
#include "platform/environment.h"
#include "platform/file_tree.h"
#include "platform/loopback_audio.h"
#include "platform/process_tree.h"
#include "platform/system.h"
#include "replays/commands.h"
#include "speech/commands.h"
#include "wg/commands.h"

namespace tide::app {

// Each feature module adds its state here and its commands in register_commands, one line each.
struct HostModules::State {
  platform::SystemPlatform platform = platform::make_system_platform();
  hotkeys::HotkeyService hotkeys{*platform.keyboard, *platform.foreground};
  std::unique_ptr<local_llm::LocalLlm> local_llm = local_llm::LocalLlm::for_system();
  corvin_oauth::BrowserLogin browser_login{corvin_oauth::system_login_settings()};
  std::unique_ptr<wg::Tunnels> tunnels = wg::make_system_tunnels(*platform.runner);
  // The sound of a share; the share start asks it after the picture has started.
  std::unique_ptr<platform::ProcessTree> process_tree = platform::make_process_tree();
  std::unique_ptr<platform::LoopbackAudio> loopback_audio = platform::make_loopback_audio();
  capture::audio::NativeAudio native_audio{*process_tree, *loopback_audio};
  // Declared after the sound, so that the shares stop before the audio threads are joined.
  capture::video::VideoCapture video_capture{
      *platform.screen_capture, [this](const capture::video::AppAudioRequest& r) {
        return native_audio.start(r.wanted, r.stop, r.channel);
      }};
  std::unique_ptr<platform::AudioDevices> audio_devices = platform::make_audio_devices();
  audiodev::gamemic::GameMic game_mic{
      *audio_devices,
      audiodev::gamemic::record_path([](std::string_view n) { return platform::get_env(n); })};
  std::unique_ptr<audiodev::vbcable::CableInstaller> cable_installer =
      audiodev::vbcable::make_system_installer(*platform.runner);
  std::unique_ptr<platform::FileTree> files = platform::make_file_tree();
};

// All modules are built here at once; if any module's constructor throws, HostModules' constructor
// throws too.
HostModules::HostModules() : state_(std::make_unique<State>()) {}
HostModules::~HostModules() = default;

void HostModules::register_commands(shell::CommandTable& table) {
  auto& p = state_->platform;
  hotkeys::register_commands(table, state_->hotkeys);
  // Games receive several platform facilities together, including the tasklist-based process
  // listing.
  games::register_commands(
      table, {*p.runner, *p.processes, *p.foreground, *p.desktop, p.list_processes_with_tasklist});
  capture::register_commands(table, *p.desktop);
  capture::video::register_commands(table, state_->video_capture);
  local_llm::register_commands(table, *state_->local_llm);
  corvin_oauth::register_commands(table, state_->browser_login);
  wg::register_commands(table, *state_->tunnels);
  audiodev::gamemic::register_commands(table, state_->game_mic);
  audiodev::vbcable::register_commands(table, *state_->cable_installer);
  // Speech receives this process's own ID from the desktop facility.
  speech::register_commands(table, *p.runner, p.desktop->own_process_id());
  replays::register_commands(table, *state_->files, *p.runner);
}

void HostModules::register_exit_procedures(ExitHooks& hooks) {
  // Captures this, so the hook must run while this HostModules still exists.
  hooks.add("restore the default microphone", [this] { state_->game_mic.restore_at_exit(); });
}

// Only hotkeys and video capture are stopped here; the other modules' state lives until State is
// destroyed.
void HostModules::stop_threads() {
  state_->hotkeys.stop();
  state_->video_capture.shutdown();
}

}  // namespace tide::app
