#pragma once
// Questions to the assistant: the bridge first, then any local model server.
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "local_llm/bridge_manager.h"
#include "platform/bridge_process.h"

namespace tide::local_llm {

struct FallbackSettings {
  std::vector<std::uint16_t> ports{1234, 11434};
  // LM Studio's command-line tool; started with "server start" when no server answers.
  std::filesystem::path lms_path;
  std::chrono::milliseconds lms_wait{30000};
  std::chrono::milliseconds lms_poll{700};
};

// lms.exe (lms elsewhere) under .lmstudio/bin in USERPROFILE, else HOME.
FallbackSettings system_fallback_settings();

// An answer text, or why there is none.
struct Answer {
  std::optional<std::string> text;
  std::string error;
};

// Any OpenAI-style chat completion body: choices[0].message.content, else the error it carries.
Answer read_completion(std::string_view body);

struct FallbackServer {
  std::uint16_t port;
  std::string model;
};

// The first server of the fallback ports with a model that is not an embedding model.
std::optional<FallbackServer> find_fallback_server(const FallbackSettings& settings);
// Starts LM Studio's server when its tool exists and waits for the first fallback port to answer.
bool start_lm_studio(const FallbackSettings& settings, platform::BridgeProcesses& processes);

// Receives the stream's channel events ({"kind":"delta",...} and {"kind":"fallback",...}).
using StreamSink = std::function<void(const boost::json::value&)>;

class Assistant {
 public:
  Assistant(BridgeManager& bridges, FallbackSettings fallback, platform::BridgeProcesses& processes)
      : bridges_(bridges), fallback_(std::move(fallback)), processes_(processes) {}

  // corvin_llm_stream: the whole answer, or the reason the bridge did not answer when the fallback
  // failed too.
  Answer ask_streaming(std::string_view prompt, std::string_view context,
                       std::string_view agent_dir, const StreamSink& sink);
  // corvin_llm.
  Answer ask(std::string_view prompt, std::string_view agent_dir);

 private:
  // The reason the bridge cannot be asked, or its port.
  std::variant<std::uint16_t, std::string> ready_port(std::string_view agent_dir);
  std::optional<std::string> stream_from_bridge(std::uint16_t port, std::string_view prompt,
                                                std::string_view context, const StreamSink& sink,
                                                std::string& reason);
  Answer fall_back(std::string_view prompt, std::string_view context, const std::string& reason);

  BridgeManager& bridges_;
  FallbackSettings fallback_;
  platform::BridgeProcesses& processes_;
};

}  // namespace tide::local_llm
