/*
 * Registers the "find_cs2_replay" command, which runs find_replay on a blocking worker with the
 * query's matchId and outcomeId and returns its JSON or error.
 */
#include "replays/commands.h"

#include "platform/environment.h"
#include "replays/replay_finder.h"

namespace tide::replays {

void register_commands(shell::CommandTable& table, platform::FileTree& files,
                       platform::ProcessRunner& runner) {
  table.add("find_cs2_replay", shell::RunOn::blocking,
            [&files, &runner](const shell::Args& a) -> shell::CommandBody {
              ReplayQuery query{a.string("matchId"), a.string("outcomeId")};
              // files and runner are captured by reference, so both must outlive the command
              // table.
              return [&files, &runner, query = std::move(query)](shell::CallContext&) {
#ifdef _WIN32
                // Chosen at compile time; it enables the registry, Program Files and drive-letter
                // searches.
                constexpr bool kWindows = true;
#else
                constexpr bool kWindows = false;
#endif
                const ReplayDeps deps{files, runner,
                                      [](std::string_view n) { return platform::get_env(n); },
                                      kWindows};
                auto answer = find_replay(deps, query);
                return answer.ok ? shell::CommandResult::ok(std::move(answer.value))
                                 : shell::CommandResult::fail(std::move(answer.error));
              };
            });
}

}  // namespace tide::replays
