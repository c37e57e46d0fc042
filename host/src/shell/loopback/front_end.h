#pragma once
// The loopback front end as a whole: the server, and the browser windows driven over the DevTools
// protocol as the window system behind the shell's operations.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/process_launcher.h"
#include "shell/bridge/dispatcher.h"
#include "shell/front_end_base.h"
#include "shell/loopback/browser.h"
#include "shell/loopback/server.h"
#include "shell/ops/op_table.h"
#include "shell/window_events.h"
#include "tide/embedded.h"

namespace tide::shell::loopback {

struct FrontEndConfig : FrontEndSettings {
  std::string browser_program;
  std::string profile_dir;
  std::vector<std::string> browser_extra_args;
  std::string window_class;  // WM_CLASS of our windows, as the desktop entry names it
  std::string browser_log;   // the browser's own output; empty: our console
  bool no_sandbox = false;
};

class LoopbackFrontEnd final : public FrontEndBase, public BridgeHandler {
 public:
  LoopbackFrontEnd(Runtime& runtime, const CommandTable& table,
                   std::span<const EmbeddedFile> assets, FrontEndConfig config,
                   platform::ProcessLauncher& launcher);
  ~LoopbackFrontEnd() override;

  // Starts the server, then the browser with the main window.
  std::optional<std::string> start() override;
  void shutdown() override;
  int run() override { return runtime_.run_main(); }

  WindowSystem& windows() override { return *windows_; }
  BrowserWindows& browser() { return *windows_; }
  LoopbackServer& server() { return server_; }

  // AppHandle
  bool emit(std::string_view event, const boost::json::value& payload) override;

  // BridgeHandler
  void invoke(BridgeCall call, Reply reply) override;
  void shell_call(std::string label, std::string op, boost::json::object args,
                  Reply reply) override;
  // The operations pages may call, for tests.
  const ShellOpTable& shell_ops() const { return ops_; }
  bool permits(std::string_view label, std::string_view op) const override;
  void page_disconnected(const std::string& label) override;

 private:
  std::string window_url(std::string_view page_with_fragment, std::string_view label);

  FrontEndConfig config_;
  Dispatcher dispatcher_;
  LoopbackServer server_;
  std::unique_ptr<BrowserWindows> windows_;
  ShellOpTable ops_;
  ShellOpDispatcher op_dispatcher_{ops_, runtime_};
};

}  // namespace tide::shell::loopback
