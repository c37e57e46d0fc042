#pragma once
// Reading the recognition service's answer: one JSON object per line, each with a list of results,
// each result with alternatives that carry a transcript and perhaps a confidence.
#include <optional>
#include <string>
#include <string_view>

namespace tide::speech {

// The best alternative of every result, in order, consecutive repeats left out, joined by single
// spaces; empty when no result has a usable transcript. Lines that are not JSON objects with a
// list `result` are skipped. Invalid UTF-8 is replaced before parsing.
std::string pick_transcript(std::string_view answer);

// What the command answers for the service's output: the transcript; an empty one when the service
// did answer with results; nullopt when the output is no answer at all.
std::optional<std::string> transcript_answer(std::string_view answer);

}  // namespace tide::speech
