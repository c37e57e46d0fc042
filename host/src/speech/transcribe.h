#pragma once
// One chunk of recorded speech to text: the chunk is written to a private temporary file, posted
// to the speech-recognition service by curl, and the best transcript is picked from the answer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_runner.h"

namespace tide::speech {

inline constexpr std::string_view kBadBase64 = "Некорректный base64";
inline constexpr std::string_view kSilence = "[Без речи / тишина]";
inline constexpr std::string_view kWriteFailed = "Не удалось записать аудио-буфер: ";
inline constexpr std::string_view kSttFailed = "Не удалось распознать речь через облачный STT";
inline constexpr std::string_view kTooLong =
    "Запись слишком длинная для распознавания: больше 30 секунд";

// Under 20 ms at 16000 Hz nothing is worth sending.
inline constexpr std::size_t kMinSpeechBytes = 640;
// The client sends chunks of at most 12.8 s; anything past 30 s at the rate given is refused.
inline constexpr std::uint32_t kMaxSeconds = 30;

struct SpeechService {
  std::string site;  // "https://host[:port]"; plain http only to this machine
  std::string key;   // the service's API key; may be empty
};

struct TranscribeRequest {
  std::string pcm_base64;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::string> lang;
};

struct TranscribeDeps {
  platform::ProcessRunner& runner;
  std::string curl;  // the program that uploads
  std::filesystem::path temp_dir;
  // Creates a file only the user can read (never following a link); an error text on failure.
  std::function<std::optional<std::string>(const std::filesystem::path&, std::string_view)>
      write_private;
  std::uint32_t pid;
  std::function<std::int64_t()> now_ns;  // nanoseconds since 1970-01-01 UTC
  SpeechService service;
};

struct TranscribeAnswer {
  bool ok = false;
  std::string text;  // the transcript, or the error
};

std::uint32_t effective_rate(std::optional<std::uint32_t> given);

// The recognition address, or nullopt when the site is not one we send audio and a key to. The
// language and the key are percent-encoded, so neither can add or change query keys.
std::optional<std::string> recognize_url(const SpeechService& service, std::string_view lang);

// curl's configuration text that carries the address, so that the key never appears on a command
// line other users can read.
std::string curl_config(std::string_view url);

TranscribeAnswer transcribe(const TranscribeDeps& deps, const TranscribeRequest& request);

}  // namespace tide::speech
