#pragma once
// Folders the host uses.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tide::platform {

// The per-user data folder of the application with the given identifier (created on demand by
// whoever writes there): %LOCALAPPDATA%\<identifier> on Windows, $XDG_DATA_HOME/<identifier>
// (default ~/.local/share/<identifier>) elsewhere.
std::filesystem::path user_data_dir(std::string_view identifier);

// A folder for per-session sockets and locks: $XDG_RUNTIME_DIR when it is set, else the user data
// folder. On Windows, named kernel objects serve instead and this is the user data folder.
std::filesystem::path user_runtime_dir(std::string_view identifier);

// The local agent's default folder: C:\local_agent on Windows; ~/local_agent elsewhere.
std::filesystem::path default_agent_dir();

// The user's XDG data home (~/.local/share by default); the Windows equivalent is %APPDATA%.
std::filesystem::path xdg_data_home();

// The user's XDG configuration home (~/.config by default), where sign-in autostart entries live;
// on Windows %APPDATA% as well.
std::filesystem::path xdg_config_home();

// True for an existing regular file; a folder or a link does not count.
bool is_regular_file_no_follow(const std::filesystem::path& p);

// Writes a file that only the current user can read, in place of whatever had that name (a link
// included, which is removed, never followed). An error text on failure.
std::optional<std::string> write_private_file(const std::filesystem::path& p,
                                              std::string_view bytes);

}  // namespace tide::platform
