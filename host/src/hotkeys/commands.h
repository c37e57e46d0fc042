#pragma once
#include "hotkeys/hotkey_service.h"
#include "shell/bridge/command_table.h"

namespace tide::hotkeys {

// set_ptt_hotkey, set_soundpad_hotkeys, set_voice_toggle_hotkeys.
void register_commands(shell::CommandTable& table, HotkeyService& service);

}  // namespace tide::hotkeys
