#pragma once
// Looks a call up in the command table, decodes its arguments and runs it where the command says,
// answering exactly once.
#include <boost/json/object.hpp>
#include <functional>
#include <optional>
#include <string>

#include "shell/bridge/command_table.h"
#include "shell/bridge/runtime.h"

namespace tide::shell {

struct BridgeCall {
  std::string command;
  boost::json::object args;
  std::optional<std::string> window_label;
  ChannelResolver channels;  // may be empty: then no argument can be a channel
};

// Called exactly once, from whichever thread finished the command.
using Reply = std::function<void(CommandResult)>;

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, Runtime& runtime, AppHandle& app)
      : table_(table), runtime_(runtime), app_(app) {}

  // Must be called on the main thread: "main" commands run inside this call.
  void dispatch(BridgeCall call, Reply reply);
  // Any thread: "main" commands are handed to the main thread, the others start their task
  // from here without passing through it.
  void submit(BridgeCall call, Reply reply);

 private:
  const CommandTable& table_;
  Runtime& runtime_;
  AppHandle& app_;
};

// Decodes and runs a command on the calling thread (used by the dispatcher for each kind of
// command).
CommandResult run_decoded(const CommandSpec& spec, const BridgeCall& call, AppHandle& app);

}  // namespace tide::shell
