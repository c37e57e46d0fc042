#pragma once
// The WebView2 runtime as the front end uses it: loading the runtime's own library, one
// environment for the program's user data folder, and the web view that fills one window.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "shell/bridge/runtime.h"
#include "shell/webview2/page_bridge.h"
#include "shell/webview2/runtime_lookup.h"
#include "shell/webview2/windows_win32.h"
#include "tide/embedded.h"

namespace tide::shell::webview2 {

// The probe of the real system: environment, registry, files.
RuntimeProbe system_runtime_probe();

// One environment for one user data folder; every window's web view is made from it.
class Environment {
 public:
  using Ready = std::function<void(std::unique_ptr<Environment> env, std::string error)>;
  // Loads the runtime's library and starts creating the environment; `ready` runs on the calling
  // (main) thread once it exists or has failed. An error text when it cannot even start.
  static std::optional<std::string> create(const RuntimeClient& client,
                                           const std::string& user_data_folder, Ready ready);
  virtual ~Environment() = default;
  virtual void* raw() const = 0;  // ICoreWebView2Environment*
};

struct WebViewHooks {
  Runtime* runtime = nullptr;
  std::span<const EmbeddedFile> assets;
  loopback::BridgeHandler* bridge = nullptr;
  PageSet* pages = nullptr;
  // Hands a URL to the system's handler.
  std::function<void(const std::string& url)> open_externally;
};

// The web view of one window: shows `spec.page`, serves our origin from memory, carries the bridge.
std::unique_ptr<WindowContent> make_web_view(Environment& env, const WebViewHooks& hooks,
                                             const WindowSpec& spec, platform::NativeWindow window);

// Tells the user that no runtime is installed, without holding up the start that falls back.
void tell_no_runtime(const std::string& message);

}  // namespace tide::shell::webview2
