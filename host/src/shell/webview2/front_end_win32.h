#pragma once
// The Windows front end: the program's windows are Win32 windows holding WebView2 web views, all
// made from one environment for the program's user data folder, served from memory and bridged
// over the web view's own messages.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "shell/front_end_base.h"
#include "shell/ops/op_table.h"
#include "shell/webview2/bridge_host.h"
#include "shell/webview2/page_bridge.h"
#include "shell/webview2/runtime_lookup.h"
#include "shell/webview2/webview_win32.h"
#include "shell/webview2/windows_win32.h"
#include "tide/embedded.h"

namespace tide::shell::webview2 {

struct WebView2Config : FrontEndSettings {
  std::string user_data_folder;
};

class WebView2FrontEnd final : public FrontEndBase {
 public:
  WebView2FrontEnd(Runtime& runtime, const CommandTable& table,
                   std::span<const EmbeddedFile> assets, RuntimeClient client,
                   WebView2Config config);
  ~WebView2FrontEnd() override;

  // FrontEnd
  std::optional<std::string> start() override;
  void shutdown() override;
  int run() override;
  WindowSystem& windows() override { return windows_; }

  // AppHandle
  bool emit(std::string_view event, const boost::json::value& payload) override;

 private:
  void on_environment(std::unique_ptr<Environment> env, const std::string& error);

  std::span<const EmbeddedFile> assets_;
  RuntimeClient client_;
  WebView2Config config_;
  Win32Windows windows_;
  PageSet pages_;
  ShellOpTable ops_;
  std::unique_ptr<BridgeHost> bridge_;
  std::unique_ptr<Environment> env_;
};

}  // namespace tide::shell::webview2
