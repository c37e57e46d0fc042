/*
 * Routes each bridge call according to its command's RunOn and produces one reply. Decoding is
 * kept apart from running, so an argument error is answered before the body starts. An exception
 * thrown in either step becomes a failed result.
 */
#include "shell/bridge/dispatcher.h"

#include <exception>
#include <memory>

namespace tide::shell {
namespace {

// Decoding only: a body is returned only when every argument decoded.
struct Decoded {
  CommandBody body;
  std::optional<std::string> error;
};

// Exceptions other than ArgumentError are wrapped under the key `args`: a decoder throwing "boom"
// for command x gives "invalid args `args` for command `x`: boom".
Decoded decode(const CommandSpec& spec, const BridgeCall& call) {
  try {
    // An empty resolver is passed as null, so Args::channel refuses every channel argument.
    const ChannelResolver* resolver = call.channels ? &call.channels : nullptr;
    Args args(call.command, call.args, resolver);
    return {spec.decode(args), std::nullopt};
  } catch (const ArgumentError& e) {
    return {{}, e.what()};
  } catch (const std::exception& e) {
    return {{}, invalid_argument_error(call.command, "args", e.what())};
  }
}

CommandResult run_body(const CommandBody& body, const BridgeCall& call, AppHandle& app) {
  CallContext ctx{app, call.window_label};
  try {
    return body(ctx);
  } catch (const std::exception& e) {
    // A command that throws is a bug, but the caller still gets one answer and the host goes on.
    return CommandResult::fail(e.what());
  }
}

}  // namespace

CommandResult run_decoded(const CommandSpec& spec, const BridgeCall& call, AppHandle& app) {
  Decoded d = decode(spec, call);
  if (d.error) return CommandResult::fail(*d.error);
  return run_body(d.body, call, app);
}

void Dispatcher::submit(BridgeCall call, Reply reply) {
  const CommandSpec* spec = table_.find(call.command);
  // Unknown commands skip the post and go straight to dispatch, which answers them on this thread.
  if (spec && spec->run_on == RunOn::main) {
    runtime_.post_main([this, call = std::move(call), reply = std::move(reply)]() mutable {
      dispatch(std::move(call), std::move(reply));
    });
    return;
  }
  dispatch(std::move(call), std::move(reply));
}

void Dispatcher::dispatch(BridgeCall call, Reply reply) {
  // The command is looked up again because main commands reach here through submit's posted
  // lambda.
  const CommandSpec* spec = table_.find(call.command);
  if (!spec) {
    reply(CommandResult::fail(unknown_command_error(call.command)));
    return;
  }
  switch (spec->run_on) {
    case RunOn::main:
      reply(run_decoded(*spec, call, app_));
      return;
    case RunOn::task:
      runtime_.post_task([spec, call = std::move(call), reply = std::move(reply), &app = app_] {
        reply(run_decoded(*spec, call, app));
      });
      return;
    case RunOn::blocking: {
      // Decoded on the async runtime; only the body moves to the blocking pool.
      auto shared = std::make_shared<BridgeCall>(std::move(call));
      runtime_.post_task(
          [spec, shared, reply = std::move(reply), &app = app_, &rt = runtime_]() mutable {
            Decoded d = decode(*spec, *shared);
            if (d.error) {
              reply(CommandResult::fail(*d.error));
              return;
            }
            rt.post_blocking([body = std::move(d.body), shared, reply = std::move(reply), &app] {
              reply(run_body(body, *shared, app));
            });
          });
      return;
    }
  }
}

}  // namespace tide::shell
