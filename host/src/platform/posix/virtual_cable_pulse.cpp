// The virtual cable on the sound server: a null sink "CABLE Input" that programs play into, and a
// source "CABLE Output" made from that sink's monitor, so that it lists as a microphone (a bare
// monitor does not).
#include <algorithm>

#include "platform/posix/pulse_client.h"
#include "platform/virtual_cable.h"

namespace tide::platform {
namespace {

constexpr std::string_view kSink = "ct_cable_input";
constexpr std::string_view kSource = "ct_cable_output";

}  // namespace

std::variant<VirtualCableMade, std::string> ensure_virtual_cable() {
  auto connected = posix::PulseClient::connect("Corvin Tide virtual cable");
  if (auto* why = std::get_if<std::string>(&connected)) return *why;
  auto& pulse = *std::get<std::unique_ptr<posix::PulseClient>>(connected);

  const auto sinks = pulse.sink_names();
  const bool have_sink = std::find(sinks.begin(), sinks.end(), kSink) != sinks.end();
  const auto sources = pulse.sources();
  const bool have_source =
      std::any_of(sources.begin(), sources.end(), [](const auto& s) { return s.name == kSource; });
  if (have_sink && have_source) return VirtualCableMade{true};

  if (!have_sink) {
    auto loaded = pulse.load_module(
        "module-null-sink", "sink_name=" + std::string(kSink) +
                                " rate=48000 sink_properties=\"device.description='CABLE Input'\"");
    if (auto* why = std::get_if<std::string>(&loaded)) return *why;
  }
  if (!have_source) {
    auto loaded =
        pulse.load_module("module-remap-source",
                          "source_name=" + std::string(kSource) + " master=" + std::string(kSink) +
                              ".monitor source_properties=\"device.description='CABLE Output'\"");
    if (auto* why = std::get_if<std::string>(&loaded)) return *why;
  }
  return VirtualCableMade{false};
}

}  // namespace tide::platform
