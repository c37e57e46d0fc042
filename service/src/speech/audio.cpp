/*
 * Turns a recognition request's content type and raw body into samples at the model rate, and
 * formats the endpoint's reply. `l16_rate` reads the declared rate, `l16_samples` decodes the body
 * and `to_model_rate` resamples it to `kModelRate`, in that order; `recognition_lines` writes the
 * answer. The functions share no state.
 */
#include "speech/audio.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <charconv>
#include <cmath>

#include "tide/text.h"

namespace tide::svc::speech {

// A bare "audio/l16" with no ';' is refused. Parameters without '=' are skipped, and the first
// "rate" parameter decides either way. For example, "Audio/L16; rate=22050" gives 22050, while
// "rate=22050x" gives nullopt because from_chars stops before the 'x'.
std::optional<std::uint32_t> l16_rate(std::string_view content_type) {
  const auto semi = content_type.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  if (text::to_lower_ascii(text::trim(content_type.substr(0, semi))) != "audio/l16")
    return std::nullopt;
  std::string_view params = content_type.substr(semi + 1);
  while (!params.empty()) {
    const auto next = params.find(';');
    const std::string_view p = text::trim(params.substr(0, next));
    params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
    const auto eq = p.find('=');
    if (eq == std::string_view::npos || text::to_lower_ascii(text::trim(p.substr(0, eq))) != "rate")
      continue;
    const std::string_view v = text::trim(p.substr(eq + 1));
    std::uint32_t rate = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), rate);
    if (ec != std::errc() || end != v.data() + v.size() || rate < 8000 || rate > 48000)
      return std::nullopt;
    return rate;
  }
  return std::nullopt;
}

// The low byte comes first. The pair 0x34,0x12 gives 0x1234, and 0x00,0x80 gives 0x8000, which
// wraps to -32768 in the final cast.
std::optional<std::vector<std::int16_t>> l16_samples(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  return out;
}

std::vector<std::int16_t> to_model_rate(const std::vector<std::int16_t>& in, std::uint32_t rate) {
  if (rate == kModelRate || in.empty()) return in;
  const double step = static_cast<double>(rate) / kModelRate;
  // n counts the output positions i*step that still fall on or before the last input index. At
  // 8000 Hz the step is 0.5, so 5 samples give floor(4/0.5)+1 = 9 outputs. At 48000 Hz the step is
  // 3, so 10 samples give 4 outputs, taken at 0, 3, 6 and 9.
  const auto n = static_cast<std::size_t>(std::floor((in.size() - 1) / step)) + 1;
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double pos = i * step;
    const auto j = static_cast<std::size_t>(pos);
    const double frac = pos - j;
    const double a = in[j];
    // The last input sample has no right neighbour, so it is repeated and frac has no effect.
    const double b = j + 1 < in.size() ? in[j + 1] : a;
    out[i] = static_cast<std::int16_t>(std::lround(a + (b - a) * frac));
  }
  return out;
}

bool valid_language_tag(std::string_view tag) {
  return !tag.empty() && tag.size() <= 35 && std::all_of(tag.begin(), tag.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

// The empty first line is always sent. An empty transcript gets only that line, and every line
// ends with '\n'.
std::string recognition_lines(std::string_view transcript, std::optional<double> confidence) {
  std::string out = "{\"result\":[]}\n";
  if (transcript.empty()) return out;
  boost::json::object alt{{"transcript", transcript}};
  if (confidence) alt["confidence"] = *confidence;
  boost::json::object result{{"alternative", boost::json::array{alt}}, {"final", true}};
  out += boost::json::serialize(
      boost::json::object{{"result", boost::json::array{result}}, {"result_index", 0}});
  out += '\n';
  return out;
}

}  // namespace tide::svc::speech
