/*
 * Reads the recognition service's line-by-line JSON output into one transcript. pick_transcript
 * cleans the bytes, parses each line, takes the best alternative of each result and joins them.
 * transcript_answer then decides whether the output counts as an answer at all.
 */
#include "speech/transcript.h"

#include <vector>

#include "tide/json.h"
#include "tide/text.h"

namespace tide::speech {
namespace {

std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  // next_code_point advances i itself, which is why the loop has no increment.
  for (std::size_t i = 0; i < in.size();) text::append_utf8(out, text::next_code_point(in, i));
  return out;
}

// The trimmed transcript of the most confident alternative; an alternative without a numeric
// confidence counts 0.8 when it comes first and 0.5 otherwise, and ties go to the earlier one.
std::optional<std::string> best_alternative(const boost::json::array& alternatives) {
  std::optional<std::string> best;
  double best_confidence = 0;
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    const auto* alt = alternatives[i].if_object();
    if (!alt) continue;
    const auto* t = alt->if_contains("transcript");
    if (!t || !t->is_string()) continue;
    const std::string_view transcript = text::trim(std::string_view(t->get_string()));
    if (transcript.empty()) continue;
    double confidence = i == 0 ? 0.8 : 0.5;
    if (const auto* c = alt->if_contains("confidence"); c && c->is_number())
      confidence = c->to_number<double>();
    // The strict comparison keeps the earlier alternative on a tie, and the first usable
    // alternative is always taken, whatever its confidence.
    if (!best || confidence > best_confidence) {
      best = std::string(transcript);
      best_confidence = confidence;
    }
  }
  return best;
}

}  // namespace

std::string pick_transcript(std::string_view answer) {
  const std::string decoded = lossy_utf8(answer);
  std::vector<std::string> pieces;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // This way the last line is read even without a trailing newline.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty()) continue;
    const auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) continue;
    const auto* results = parsed->get_object().if_contains("result");
    if (!results || !results->is_array()) continue;
    for (const auto& r : results->get_array()) {
      const auto* result = r.if_object();
      if (!result) continue;
      const auto* alternatives = result->if_contains("alternative");
      if (!alternatives || !alternatives->is_array()) continue;
      auto chosen = best_alternative(alternatives->get_array());
      // Only the previous kept piece is compared. Results "hello", "hello", "world" give "hello
      // world", while "a", "b", "a" keep all three.
      if (chosen && (pieces.empty() || pieces.back() != *chosen))
        pieces.push_back(std::move(*chosen));
    }
  }
  std::string out;
  for (const auto& p : pieces) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::optional<std::string> transcript_answer(std::string_view answer) {
  std::string transcript = pick_transcript(answer);
  // A literal "result" key anywhere in the raw output marks a real reply, so an empty transcript
  // is still returned, for example for {"result":[]}. Without that key, output that yields no text
  // is treated as no answer.
  if (answer.find("\"result\"") != std::string_view::npos) return transcript;
  if (!transcript.empty()) return transcript;
  return std::nullopt;
}

}  // namespace tide::speech
