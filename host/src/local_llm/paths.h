#pragma once
// Where the host keeps the bridge's files, and what counts as an agent folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tide::local_llm {

// Reads an environment variable as UTF-8; nullopt when unset or empty.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> system_env(const char* name);

std::filesystem::path utf8_path(std::string_view utf8);
std::string path_utf8(const std::filesystem::path& p);

// LOCALAPPDATA, else XDG_DATA_HOME, else ~/.local/share where a home folder is known, else the
// temporary folder; then "CorvinTide". Created on every lookup; a failure to create it is ignored.
std::filesystem::path data_folder(const EnvLookup& env);

// Trimmed, '/' turned into '\', trailing '\' removed, lower-cased: two agent folder strings denote
// the same folder when these are equal.
std::string normalise_agent_dir(std::string_view dir);
bool same_agent_folder(std::string_view a, std::string_view b);

// A folder is an agent folder when agent_core.py in it is a regular file.
bool is_agent_folder(std::string_view dir);

// Lower-cases Latin, Latin-1, Greek and Cyrillic letters of UTF-8 text; other text is kept.
std::string lower_utf8(std::string_view s);
// The last `chars` code points of UTF-8 text.
std::string utf8_tail(std::string_view s, std::size_t chars);

}  // namespace tide::local_llm
