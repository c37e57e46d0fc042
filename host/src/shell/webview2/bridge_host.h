#pragma once
// Where a web view's calls go: the program's commands to the command table, the shell's own
// operations to their table after the window's grants are checked.
#include <functional>
#include <string_view>

#include "shell/bridge/dispatcher.h"
#include "shell/loopback/server.h"
#include "shell/ops/op_table.h"

namespace tide::shell::webview2 {

class BridgeHost final : public loopback::BridgeHandler {
 public:
  using Permits = std::function<bool(std::string_view label, std::string_view op)>;
  BridgeHost(const CommandTable& table, Runtime& runtime, AppHandle& app, const ShellOpTable& ops,
             Permits permits)
      : dispatcher_(table, runtime, app), ops_(ops, runtime), permits_(std::move(permits)) {}

  void invoke(BridgeCall call, Reply reply) override {
    dispatcher_.submit(std::move(call), std::move(reply));
  }
  void shell_call(std::string label, std::string op, boost::json::object args,
                  Reply reply) override {
    ops_.dispatch({std::move(label), std::move(op), std::move(args)}, std::move(reply));
  }
  bool permits(std::string_view label, std::string_view op) const override {
    return permits_ && permits_(label, op);
  }

 private:
  Dispatcher dispatcher_;
  ShellOpDispatcher ops_;
  Permits permits_;
};

}  // namespace tide::shell::webview2
