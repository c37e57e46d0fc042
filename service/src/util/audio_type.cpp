#include "util/audio_type.h"

namespace tide::svc {

namespace {

unsigned byte_at(std::string_view b, std::size_t i) {
  return static_cast<unsigned char>(b[i]);
}

// An MPEG audio frame header: 11 sync bits, then a version, layer, bit rate and sample rate that
// are not the reserved values. ADTS (AAC) shares the sync but has layer 0, so it does not pass.
bool mpeg_frame(std::string_view b) {
  if (b.size() < 4 || byte_at(b, 0) != 0xFF || (byte_at(b, 1) & 0xE0) != 0xE0) return false;
  const unsigned version = (byte_at(b, 1) >> 3) & 3;
  const unsigned layer = (byte_at(b, 1) >> 1) & 3;
  const unsigned bitrate = byte_at(b, 2) >> 4;
  const unsigned rate = (byte_at(b, 2) >> 2) & 3;
  return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

}  // namespace

std::optional<std::string_view> sniff_audio(std::string_view b) {
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WAVE") return "audio/wav";
  if (b.substr(0, 4) == "OggS") return "audio/ogg";
  if (b.substr(0, 4) == "fLaC") return "audio/flac";
  if (b.substr(0, 4) == std::string_view("\x1A\x45\xDF\xA3", 4)) return "audio/webm";
  if (b.size() >= 10 && b.substr(0, 3) == "ID3") return "audio/mpeg";
  if (mpeg_frame(b)) return "audio/mpeg";
  return std::nullopt;
}

}  // namespace tide::svc
