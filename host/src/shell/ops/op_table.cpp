/*
 * Keeps the shell's operations by name and runs each page call on the thread its operation asks
 * for. The helpers wrap simpler shapes into the single OpDecoder form: add_simple ignores
 * arguments, and add_now decodes first and then answers once with the body's result. dispatch
 * looks the name up and decodes on the calling thread. Only then does it post the body to the
 * runtime, so a call with bad arguments is answered before anything is queued.
 */
#include "shell/ops/op_table.h"

#include <exception>
#include <stdexcept>

namespace tide::shell {

void ShellOpTable::add(std::string name, RunOn run_on, OpDecoder decode) {
  auto [it, inserted] = ops_.emplace(std::move(name), OpSpec{run_on, std::move(decode)});
  // On a duplicate, emplace leaves the map unchanged and `it` points at the earlier entry, whose
  // name goes into the message.
  if (!inserted) throw std::logic_error("shell operation registered twice: " + it->first);
}

void ShellOpTable::add_now(std::string name, RunOn run_on,
                           std::function<OpNow(const boost::json::object&)> decode) {
  add(std::move(name), run_on,
      [decode = std::move(decode)](const boost::json::object& args) -> OpBody {
        // decode runs inside the outer lambda, which dispatch calls, so its ArgumentError reaches
        // dispatch's first catch. The OpNow it returns is held by the body and called only when
        // the body runs.
        return [body = decode(args)](const std::string& label, Reply reply) { reply(body(label)); };
      });
}

void ShellOpTable::add_simple(std::string name, RunOn run_on, OpNow body) {
  add_now(std::move(name), run_on,
          [body = std::move(body)](const boost::json::object&) { return body; });
}

const OpSpec* ShellOpTable::find(std::string_view name) const {
  auto it = ops_.find(name);
  return it == ops_.end() ? nullptr : &it->second;
}

std::vector<std::string> ShellOpTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, spec] : ops_) out.push_back(name);
  return out;
}

std::string unavailable_op_error(std::string_view op) {
  return std::string(op) + " is not available on this front end";
}

void ShellOpDispatcher::dispatch(OpCall call, Reply reply) {
  const OpSpec* spec = table_.find(call.op);
  // An unknown name is answered on the caller's thread with the same text a front end gives for an
  // operation it lacks.
  if (!spec) return reply(CommandResult::fail(unavailable_op_error(call.op)));
  OpBody body;
  try {
    body = spec->decode(call.args);
  } catch (const std::exception& e) {
    return reply(CommandResult::fail(e.what()));
  }
  auto run = [body = std::move(body), label = std::move(call.label), reply = std::move(reply)] {
    try {
      body(label, reply);
    } catch (const std::exception& e) {
      // A body that throws is a bug; the page still gets its one answer.
      reply(CommandResult::fail(e.what()));
    }
  };
  switch (spec->run_on) {
    case RunOn::main:
      return runtime_.post_main(std::move(run));
    case RunOn::task:
      return runtime_.post_task(std::move(run));
    case RunOn::blocking:
      return runtime_.post_blocking(std::move(run));
  }
}

}  // namespace tide::shell
