/*
 * Recognises the cable's recording side by its friendly name and picks the first active device
 * that matches. A name is lower-cased once, then rejected if it contains any input marker and
 * accepted only if it contains an output marker.
 */
#include "audiodev/gamemic/cable.h"

#include <algorithm>
#include <array>
#include <string>

#include "tide/text.h"

namespace tide::audiodev::gamemic {

bool is_cable_output(std::string_view friendly_name) {
  static constexpr std::array<std::string_view, 3> kInputs = {"cable input", "voicemeeter input",
                                                              "voicemeeter aux input"};
  static constexpr std::array<std::string_view, 4> kOutputs = {
      "cable output", "voicemeeter output", "voicemeeter aux output", "voicemeeter vaio3 output"};
  // Matching is on ASCII lower case, so "CABLE Output" becomes "cable output" and is taken, while
  // "CABLE Input" is turned down.
  const std::string lower = text::to_lower_ascii(friendly_name);
  const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  return std::none_of(kInputs.begin(), kInputs.end(), has) &&
         std::any_of(kOutputs.begin(), kOutputs.end(), has);
}

std::optional<platform::CaptureDevice> find_cable(std::span<const platform::CaptureDevice> active) {
  for (const auto& d : active)
    if (!d.id.empty() && is_cable_output(d.name)) return d;
  return std::nullopt;
}

}  // namespace tide::audiodev::gamemic
