#pragma once
// The shell's own operations that pages call ("window:minimize", "autostart:enable" ...): a name,
// where it runs, how its arguments are decoded and what it does, as in the command table. Decoding
// happens completely before the body runs; a body answers exactly once, possibly later (a window's
// bounds come from the window system when it has them).
#include <boost/json/object.hpp>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/command_table.h"
#include "shell/bridge/dispatcher.h"
#include "shell/bridge/runtime.h"

namespace tide::shell {

struct OpCall {
  std::string label;  // the calling window
  std::string op;
  boost::json::object args;
};

// `reply` may be called from any thread.
using OpBody = std::function<void(const std::string& label, Reply reply)>;
// Reads every argument or throws ArgumentError with the operation's text.
using OpDecoder = std::function<OpBody(const boost::json::object& args)>;
// A body that answers at once.
using OpNow = std::function<CommandResult(const std::string& label)>;

struct OpSpec {
  RunOn run_on;
  OpDecoder decode;
};

class ShellOpTable {
 public:
  // Registering one name twice is a programming error (throws).
  void add(std::string name, RunOn run_on, OpDecoder decode);
  // An operation that answers at once.
  void add_now(std::string name, RunOn run_on,
               std::function<OpNow(const boost::json::object&)> decode);
  // An operation without arguments that answers at once.
  void add_simple(std::string name, RunOn run_on, OpNow body);

  const OpSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, OpSpec, std::less<>> ops_;
};

// The error for an operation this front end does not offer.
std::string unavailable_op_error(std::string_view op);

// Runs a page's calls where their operations say; callable from any thread. A call that does not
// decode is answered at once, on the calling thread.
class ShellOpDispatcher {
 public:
  ShellOpDispatcher(const ShellOpTable& table, Runtime& runtime)
      : table_(table), runtime_(runtime) {}
  void dispatch(OpCall call, Reply reply);

 private:
  const ShellOpTable& table_;
  Runtime& runtime_;
};

}  // namespace tide::shell
