/*
 * Registers set_game_mic_default with the command table and turns its result into the bridge's
 * answer. The factory reads "enabled" when the call is built, and the body runs on the main
 * thread. An error text becomes a failed result, and a GameMicAnswer becomes an {ok, action,
 * message} object.
 */
#include "audiodev/gamemic/commands.h"

namespace tide::audiodev::gamemic {

boost::json::value answer_json(const GameMicAnswer& answer) {
  boost::json::object o;
  o["ok"] = answer.ok;
  o["action"] = action_name(answer.action);
  o["message"] = answer.message;
  return o;
}

void register_commands(shell::CommandTable& table, GameMic& game_mic) {
  table.add("set_game_mic_default", shell::RunOn::main,
            [&game_mic](const shell::Args& a) -> shell::CommandBody {
              // game_mic is captured by reference, so it must outlive the command table.
              return [&game_mic, enabled = a.boolean("enabled")](shell::CallContext&) {
                auto result = game_mic.set_default(enabled);
                if (auto* error = std::get_if<std::string>(&result))
                  return shell::CommandResult::fail(*error);
                return shell::CommandResult::ok(answer_json(std::get<GameMicAnswer>(result)));
              };
            });
}

}  // namespace tide::audiodev::gamemic
