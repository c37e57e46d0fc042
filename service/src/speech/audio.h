#pragma once
// The audio side of recognition requests: what the request says the bytes are, and turning them
// into the 16 kHz samples the recogniser's models are trained on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tide::svc::speech {

inline constexpr std::uint32_t kModelRate = 16000;

// The rate of a "audio/l16; rate=N" content type (8000..48000); nullopt for anything else.
std::optional<std::uint32_t> l16_rate(std::string_view content_type);

// Signed 16-bit little-endian samples; nullopt for an odd byte count.
std::optional<std::vector<std::int16_t>> l16_samples(std::string_view bytes);

// Linear interpolation to 16000 Hz; unchanged when already there.
std::vector<std::int16_t> to_model_rate(const std::vector<std::int16_t>& in, std::uint32_t rate);

// A language tag that can name a model folder: letters, digits and "-", 1..35 characters.
bool valid_language_tag(std::string_view tag);

// The answer lines of the recognition endpoint: a first line with no results, then, when there is
// a transcript, one final result with one alternative.
std::string recognition_lines(std::string_view transcript, std::optional<double> confidence);

}  // namespace tide::svc::speech
