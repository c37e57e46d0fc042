#pragma once
// Which recording device is the virtual cable's output, the side games record from.
#include <optional>
#include <span>
#include <string_view>

#include "platform/audio_devices.h"

namespace tide::audiodev::gamemic {

// The cable's recording side, by its friendly name. Its playback side ("... Input") is never taken,
// even when the name also mentions an output.
bool is_cable_output(std::string_view friendly_name);

// The first cable output in the system's order.
std::optional<platform::CaptureDevice> find_cable(std::span<const platform::CaptureDevice> active);

}  // namespace tide::audiodev::gamemic
