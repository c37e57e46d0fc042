/*
 * Registers the assistant's three commands on a command table. Each registration reads its
 * arguments when a call arrives and returns a body that runs later on the blocking runner. The
 * bodies copy the argument values but hold the LocalLlm by reference, so it must outlive every
 * body that may still run. Answers become command results through from_answer.
 */
#include "local_llm/commands.h"

namespace tide::local_llm {

namespace {

// Present text becomes a success carrying the text as a JSON string; otherwise the error string
// becomes the failure, even when it is empty.
shell::CommandResult from_answer(Answer a) {
  if (a.text) return shell::CommandResult::ok(boost::json::value(*a.text));
  return shell::CommandResult::fail(std::move(a.error));
}

}  // namespace

void register_commands(shell::CommandTable& table, LocalLlm& llm) {
  table.add("corvin_llm_status", shell::RunOn::blocking,
            [&llm](const shell::Args& a) -> shell::CommandBody {
              auto agent_dir = a.string("agentDir");
              auto start = a.boolean("start");
              return [&llm, agent_dir, start](shell::CallContext&) {
                return shell::CommandResult::ok(llm.bridges().status(agent_dir, start));
              };
            });
  table.add("corvin_llm_stream", shell::RunOn::blocking,
            [&llm](const shell::Args& a) -> shell::CommandBody {
              auto prompt = a.string("prompt");
              auto context = a.string("context");
              auto agent_dir = a.string("agentDir");
              auto channel = a.channel("onEvent");
              // The sink sends each stream event on the caller's onEvent channel as it arrives,
              // before the final result is returned. It refers to the channel copy captured by
              // this body.
              return [&llm, prompt, context, agent_dir, channel](shell::CallContext&) {
                auto answer = llm.assistant().ask_streaming(
                    prompt, context, agent_dir,
                    [&channel](const boost::json::value& event) { channel->send(event); });
                return from_answer(std::move(answer));
              };
            });
  table.add("corvin_llm", shell::RunOn::blocking,
            [&llm](const shell::Args& a) -> shell::CommandBody {
              auto prompt = a.string("prompt");
              auto agent_dir = a.string("agentDir");
              return [&llm, prompt, agent_dir](shell::CallContext&) {
                return from_answer(llm.assistant().ask(prompt, agent_dir));
              };
            });
}

}  // namespace tide::local_llm
