#pragma once
// The audio of a transcription request arrives as Base64 written by whoever recorded it: either
// alphabet, line breaks and padding anywhere. The decoder accepts all of that and nothing else.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace tide::speech {

enum class PcmDecodeError { invalid_character, too_large };

// Skips tab, line feed, carriage return, space and "="; takes "+"/"-" as 62 and "/"/"_" as 63;
// leftover bits at the end are dropped. Stops with too_large as soon as more than `max_bytes`
// would come out, so an oversized request never costs its full size in memory.
std::variant<std::string, PcmDecodeError> decode_pcm_base64(std::string_view text,
                                                            std::size_t max_bytes);

}  // namespace tide::speech
