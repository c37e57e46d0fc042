#pragma once
#include <cstdint>

#include "platform/process_runner.h"
#include "shell/bridge/command_table.h"
#include "speech/transcribe.h"

namespace tide::speech {

// The deployment's recognition service: fixed when the program is built, and replaceable for
// another deployment or a local service through CORVIN_TIDE_SPEECH_SITE and CORVIN_TIDE_SPEECH_KEY.
SpeechService system_speech_service();

// The uploader: Windows' own curl.exe by its fixed path, curl from the search path elsewhere.
std::string system_curl();

void register_commands(shell::CommandTable& table, platform::ProcessRunner& runner,
                       std::uint32_t own_pid);

}  // namespace tide::speech
