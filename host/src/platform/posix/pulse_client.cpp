/*
 * Wraps one PulseAudio main loop and context. connect builds both, asks for the default server
 * without autospawning one, and steps the loop until the context is ready, fails or five seconds
 * pass. Each query or change sends one request whose capture-free callback writes into a local of
 * the calling method through the userdata pointer. finish then drives the loop until that
 * operation stops running, so the local outlives every callback. Failures are turned into text by
 * error_text from the context's error code, and the destructor disconnects before it frees the
 * loop.
 */
#include "platform/posix/pulse_client.h"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace tide::platform::posix {
namespace {

using Clock = std::chrono::steady_clock;
// A server that takes longer than this to answer one request is as good as absent.
constexpr std::chrono::seconds kAnswerWait{5};

// Steps the loop once, waiting at most until the deadline; false when the loop failed or the
// deadline passed.
bool step(pa_mainloop* loop, Clock::time_point deadline) {
  // The remaining time in microseconds becomes the loop's poll timeout: with 5 s left that is
  // 5000000, which fits an int.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  // One prepare, poll and dispatch round is one step of the loop. A negative result from any of
  // them means the loop quit or failed.
  return pa_mainloop_prepare(loop, static_cast<int>(left.count())) >= 0 &&
         pa_mainloop_poll(loop) >= 0 && pa_mainloop_dispatch(loop) >= 0;
}

// The callback used by requests that answer only with a success flag; `ok` points at a bool in the
// caller.
void on_success(pa_context*, int success, void* ok) {
  *static_cast<bool*>(ok) = success != 0;
}

}  // namespace

std::variant<std::unique_ptr<PulseClient>, std::string> PulseClient::connect(
    std::string_view name) {
  // Built with new because the constructor is private. Every early return below destroys the
  // partly built client, and the destructor skips whatever is still null.
  std::unique_ptr<PulseClient> c(new PulseClient());
  c->loop_ = pa_mainloop_new();
  if (!c->loop_) return std::string("no main loop");
  c->context_ = pa_context_new(pa_mainloop_get_api(c->loop_), std::string(name).c_str());
  if (!c->context_) return std::string("no context");
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return c->error_text();
  // One deadline covers the whole handshake, not each step.
  const auto deadline = Clock::now() + kAnswerWait;
  for (;;) {
    const auto state = pa_context_get_state(c->context_);
    if (state == PA_CONTEXT_READY) return c;
    // A failed or terminated context ends the wait at once, with the context's own error code as
    // the text.
    if (!PA_CONTEXT_IS_GOOD(state)) return c->error_text();
    if (!step(c->loop_, deadline)) return std::string("the sound server did not answer in time");
  }
}

PulseClient::~PulseClient() {
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_mainloop_free(loop_);
}

std::string PulseClient::error_text() const {
  // With no context there is no error code to ask for, so PA_ERR_UNKNOWN stands in.
  const int err = context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
  return std::string(pa_strerror(err)) + " (pulse error " + std::to_string(err) + ")";
}

// A null operation means the request was never queued. The reference is dropped on every path, and
// even a finished operation counts as failure when the context went bad meanwhile.
bool PulseClient::finish(pa_operation* op) {
  if (!op) return false;
  const auto deadline = Clock::now() + kAnswerWait;
  bool ok = true;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    if (!step(loop_, deadline)) {
      // Cancelled on timeout so no callback fires later into a caller's local that no longer
      // exists.
      pa_operation_cancel(op);
      ok = false;
      break;
    }
  }
  pa_operation_unref(op);
  return ok && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
}

std::optional<std::string> PulseClient::default_source() {
  std::optional<std::string> name;
  const auto on_info = [](pa_context*, const pa_server_info* info, void* out) {
    // An empty default source name is treated as no default, leaving nullopt.
    if (info && info->default_source_name && *info->default_source_name)
      *static_cast<std::optional<std::string>*>(out) = info->default_source_name;
  };
  // The result of finish is not used: a request that broke or timed out returns whatever the
  // callback had stored by then.
  finish(pa_context_get_server_info(context_, on_info, &name));
  return name;
}

std::vector<PulseClient::Source> PulseClient::sources() {
  std::vector<Source> out;
  const auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* list) {
    // A nonzero eol marks the end of the list and carries no entry.
    if (eol != 0 || !info || !info->name) return;
    static_cast<std::vector<Source>*>(list)->push_back({info->name,
                                                        info->description ? info->description : "",
                                                        info->monitor_of_sink != PA_INVALID_INDEX});
  };
  finish(pa_context_get_source_info_list(context_, on_source, &out));
  return out;
}

std::vector<std::string> PulseClient::sink_names() {
  std::vector<std::string> out;
  const auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* list) {
    if (eol == 0 && info && info->name)
      static_cast<std::vector<std::string>*>(list)->push_back(info->name);
  };
  finish(pa_context_get_sink_info_list(context_, on_sink, &out));
  return out;
}

std::optional<std::string> PulseClient::set_default_source(std::string_view name) {
  bool ok = false;
  const std::string n(name);
  // Both the transport and the server's answer must succeed; a rejected name leaves ok false.
  if (!finish(pa_context_set_default_source(context_, n.c_str(), on_success, &ok)) || !ok)
    return error_text();
  return std::nullopt;
}

std::variant<std::uint32_t, std::string> PulseClient::load_module(std::string_view module,
                                                                  std::string_view arguments) {
  // The index starts invalid and stays invalid unless the server reports a module, so a missing or
  // failed answer turns into error text.
  std::uint32_t index = PA_INVALID_INDEX;
  const auto on_index = [](pa_context*, std::uint32_t idx, void* out) {
    *static_cast<std::uint32_t*>(out) = idx;
  };
  const std::string m(module), a(arguments);
  if (!finish(pa_context_load_module(context_, m.c_str(), a.c_str(), on_index, &index)) ||
      index == PA_INVALID_INDEX)
    return error_text();
  return index;
}

std::optional<std::string> PulseClient::unload_module(std::uint32_t index) {
  bool ok = false;
  if (!finish(pa_context_unload_module(context_, index, on_success, &ok)) || !ok)
    return error_text();
  return std::nullopt;
}

}  // namespace tide::platform::posix
