#pragma once
// A short-lived, blocking client of the PulseAudio protocol (PulseAudio itself, or PipeWire's pulse
// server) for one-off questions and changes: each call sends one request and waits for its answer.
// Use it from one thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

namespace tide::platform::posix {

class PulseClient {
 public:
  struct Source {
    std::string name;
    std::string description;
    bool monitor = false;  // the sound of a playback device, not a microphone
  };

  // The server named by PULSE_SERVER or the user's own; its error text when it cannot be reached.
  static std::variant<std::unique_ptr<PulseClient>, std::string> connect(std::string_view name);
  ~PulseClient();
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  std::optional<std::string> default_source();  // its name; nullopt when there is none
  std::vector<Source> sources();
  std::vector<std::string> sink_names();
  // nullopt on success, else the server's error text.
  std::optional<std::string> set_default_source(std::string_view name);
  std::variant<std::uint32_t, std::string> load_module(std::string_view module,
                                                       std::string_view arguments);
  std::optional<std::string> unload_module(std::uint32_t index);

  std::string error_text() const;

  // For a user that keeps the connection and drives its loop itself (streams, subscriptions).
  pa_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

 private:
  PulseClient() = default;
  // Runs the loop until the operation ends; false when the connection broke or time ran out.
  bool finish(pa_operation* op);

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace tide::platform::posix
