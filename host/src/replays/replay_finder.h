#pragma once
// Finds a downloaded match replay on this machine: the places Steam and the game keep replays are
// discovered (registry, drive roots, the home folder, Steam's library list), every replay-like file
// whose name carries the match or outcome id is a candidate, and the best one is handed over whole.
#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_tree.h"
#include "platform/process_runner.h"

namespace tide::replays {

inline constexpr std::string_view kReadFailed = "Не удалось прочитать файл демки: ";
inline constexpr std::uint64_t kMinReplayBytes = 1024;
inline constexpr std::uint64_t kMaxReplayBytes = 681574400;  // 650 MiB

struct ReplayDeps {
  platform::FileTree& files;
  platform::ProcessRunner& runner;  // runs Windows' `reg` tool
  std::function<std::optional<std::string>(std::string_view)> env;
  // Registry, Program Files and drive letters exist only on Windows.
  bool windows = false;
};

struct ReplayQuery {
  std::string match_id;
  std::string outcome_id;
};

// Steam installations and libraries, in search order, each once.
std::vector<std::filesystem::path> steam_roots(const ReplayDeps& deps);
// Folders that may hold replays, in search order, each once; CT_CS2_REPLAYS_DIR replaces them all.
std::vector<std::filesystem::path> replay_folders(const ReplayDeps& deps);
// Whether a file name (any case) belongs to the query.
bool name_matches(std::string_view file_name, const ReplayQuery& query);
// Library folders named in a libraryfolders.vdf text.
std::vector<std::string> library_paths(std::string_view vdf);

struct ReplayAnswer {
  bool ok = true;
  boost::json::value value;  // the result object or null
  std::string error;
};

ReplayAnswer find_replay(const ReplayDeps& deps, const ReplayQuery& query);

}  // namespace tide::replays
