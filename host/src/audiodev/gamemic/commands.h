/*
 * Declares the game-mic command's registration and the JSON shape of its answer.
 */
#pragma once
#include "audiodev/gamemic/game_mic.h"
#include "shell/bridge/command_table.h"

namespace tide::audiodev::gamemic {

boost::json::value answer_json(const GameMicAnswer& answer);
void register_commands(shell::CommandTable& table, GameMic& game_mic);

}  // namespace tide::audiodev::gamemic
