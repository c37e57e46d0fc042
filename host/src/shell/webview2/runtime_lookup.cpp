#include "shell/webview2/runtime_lookup.h"

namespace tide::shell::webview2 {
namespace {

// The evergreen runtime's stable channel as the updater names it.
constexpr std::string_view kRuntimeGuid = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::string client_in(std::string folder, const std::string& arch) {
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder + "\\EBWebView\\" + arch + "\\EmbeddedBrowserWebView.dll";
}

}  // namespace

std::optional<RuntimeClient> find_runtime_client(const RuntimeProbe& probe) {
  auto exists = [&probe](const std::string& path) {
    return probe.file_exists && probe.file_exists(path);
  };
  if (probe.fixed_folder && !probe.fixed_folder->empty()) {
    // A folder the user named on purpose: a wrong one is not quietly replaced by another runtime.
    auto dll = client_in(*probe.fixed_folder, probe.arch);
    if (exists(dll)) return RuntimeClient{std::move(dll), RuntimeKind::fixed_version};
    return std::nullopt;
  }
  if (!probe.read_registry) return std::nullopt;
  // The 64-bit machine-wide installation is recorded in the 32-bit view; per-user ones under HKCU.
  const std::string key =
      "Software\\Microsoft\\EdgeUpdate\\ClientState\\" + std::string(kRuntimeGuid);
  for (auto root : {RegistryRoot::local_machine_wow64, RegistryRoot::local_machine,
                    RegistryRoot::current_user}) {
    auto folder = probe.read_registry(root, key, "EBWebView");
    if (!folder || folder->empty()) continue;
    auto dll = client_in(*folder, probe.arch);
    if (exists(dll)) return RuntimeClient{std::move(dll), RuntimeKind::evergreen};
  }
  return std::nullopt;
}

std::string no_runtime_message() {
  return "Для окна Corvin Tide нужна среда Microsoft Edge WebView2, а она не установлена.\n\n"
         "Скачать её можно здесь: " +
         std::string(kRuntimeDownloadUrl) +
         "\n\nПока её нет, Corvin Tide открывается в окне браузера.";
}

}  // namespace tide::shell::webview2
