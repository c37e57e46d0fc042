#pragma once
// The program's own bridge commands: a name, where it runs, how its arguments are decoded and what it
// does. Decoding happens completely before the command's body runs, so no command ever acts on partly
// decoded arguments: a decoder reads every argument and returns the body to run.
#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "shell/bridge/app_handle.h"
#include "shell/bridge/channel.h"

namespace tide::shell {

enum class RunOn {
  main,      // on the main thread, answered before the event loop does anything else
  task,      // a task of the async runtime
  blocking,  // a task whose body blocks (GDI, child processes, sockets, disk): the blocking pool
};

class CommandResult {
 public:
  static CommandResult ok(boost::json::value v = nullptr) { return CommandResult(true, std::move(v), {}); }
  static CommandResult fail(std::string error) { return CommandResult(false, nullptr, std::move(error)); }

  bool is_ok() const { return ok_; }
  const boost::json::value& value() const { return value_; }
  const std::string& error() const { return error_; }

 private:
  CommandResult(bool ok, boost::json::value v, std::string e)
      : ok_(ok), value_(std::move(v)), error_(std::move(e)) {}
  bool ok_;
  boost::json::value value_;
  std::string error_;
};

// What a command receives besides its JSON arguments; never on the wire.
struct CallContext {
  AppHandle& app;
  // Label of the window whose page made the call; nullopt when the call comes from no window
  // (the --invoke diagnostics, tests).
  std::optional<std::string> window_label;
};

// Raised by the argument reader with the bridge's own error text.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Turns a channel reference found in the arguments into a live channel of the calling page.
using ChannelResolver = std::function<ChannelPtr(const boost::json::value& reference)>;

class Args {
 public:
  Args(std::string_view command, const boost::json::object& args, const ChannelResolver* channels);

  bool boolean(std::string_view key) const;
  std::optional<bool> boolean_or_null(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint32_t> u32_or_null(std::string_view key) const;
  std::string string(std::string_view key) const;
  std::optional<std::string> string_or_null(std::string_view key) const;
  ChannelPtr channel(std::string_view key) const;
  // Any JSON value, required; records are decoded by the command with `record_error`.
  const boost::json::value& value(std::string_view key) const;

  // Errors for the command's own decoders of nested records, e.g. a hotkey record without `mods`.
  [[noreturn]] void fail_invalid(std::string_view key, std::string_view reason) const;
  [[noreturn]] void fail_missing(std::string_view key) const;

  std::string_view command() const { return command_; }

 private:
  const boost::json::value* present(std::string_view key) const;  // null for absent or JSON null
  std::string_view command_;
  const boost::json::object& args_;
  const ChannelResolver* channels_;
};

// Helpers for decoders of nested records: each throws the reason text for `fail_invalid`.
std::uint32_t field_u32(const boost::json::object& record, std::string_view field);
std::string field_string(const boost::json::object& record, std::string_view field);
std::string type_reason(const boost::json::value& got, std::string_view expected);

using CommandBody = std::function<CommandResult(CallContext&)>;
using CommandDecoder = std::function<CommandBody(const Args&)>;

struct CommandSpec {
  RunOn run_on;
  CommandDecoder decode;
};

class CommandTable {
 public:
  // Registers a command; registering one name twice is a programming error (throws).
  void add(std::string name, RunOn run_on, CommandDecoder decode);
  // A command without arguments.
  void add_simple(std::string name, RunOn run_on, std::function<CommandResult(CallContext&)> body);

  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandSpec, std::less<>> commands_;
};

// The bridge's own error texts.
std::string unknown_command_error(std::string_view name);
std::string missing_key_error(std::string_view command, std::string_view key);
std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace tide::shell
