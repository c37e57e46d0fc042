#pragma once
// Recognises the audio formats the soundpad accepts by their first bytes. The type a client claims
// is never used: only what the bytes show is stored and served.
#include <optional>
#include <string_view>

namespace tide::svc {

// The MIME type of WAV, Ogg, MP3 (ID3 tag or MPEG audio frame), WebM/Matroska or FLAC data;
// nullopt for anything else.
std::optional<std::string_view> sniff_audio(std::string_view bytes);

}  // namespace tide::svc
