#pragma once
// Where the installed WebView2 runtime keeps the library that creates web-view environments, found
// the way the SDK's own loader finds it: a fixed-version runtime named by the environment first,
// then the machine-wide and the per-user installation of the evergreen runtime as the updater
// records them. The system calls are passed in, so the search runs the same against a test's
// registry.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tide::shell::webview2 {

enum class RegistryRoot { local_machine_wow64, local_machine, current_user };

// What the runtime's library is told about the runtime it belongs to.
enum class RuntimeKind { evergreen = 0, fixed_version = 1 };

struct RuntimeProbe {
  // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: a fixed-version runtime the user points the program at.
  std::optional<std::string> fixed_folder;
  // A string value under a key; nullopt when the key or the value is missing.
  std::function<std::optional<std::string>(RegistryRoot root, std::string_view key,
                                           std::string_view value)>
      read_registry;
  std::function<bool(const std::string& path)> file_exists;
  std::string arch = "x64";
};

struct RuntimeClient {
  std::string library;  // full path of EmbeddedBrowserWebView.dll
  RuntimeKind kind = RuntimeKind::evergreen;
};

std::optional<RuntimeClient> find_runtime_client(const RuntimeProbe& probe);

// Said to the user when no runtime is installed; names where to get it and what happens instead.
inline constexpr std::string_view kRuntimeDownloadUrl =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
std::string no_runtime_message();

}  // namespace tide::shell::webview2
