/*
 * Turns one request into a transcript in a fixed order. It decodes and size-checks the audio,
 * picks the rate and language, then builds and vets the service address. It writes the audio and a
 * curl configuration to private temporary files, runs curl and reads its output. Every failure
 * becomes a not-ok TranscribeAnswer carrying one of the header's messages, while too little audio
 * counts as success with kSilence. TempFiles ties both files to transcribe's scope, so they exist
 * while curl runs and are removed on any return.
 */
#include "speech/transcribe.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/file_tree.h"
#include "speech/pcm_base64.h"
#include "speech/transcript.h"
#include "tide/text.h"

namespace tide::speech {
namespace {

// This is the largest possible recording: 30 s at the highest allowed rate of 48000 Hz with 2
// bytes per sample, or 2,880,000 bytes. The limit for the actual rate is applied after decoding.
constexpr std::size_t kMaxDecodedBytes = std::size_t{kMaxSeconds} * 48000 * 2;

TranscribeAnswer fail(std::string_view text) {
  return {false, std::string(text)};
}

// Removes the request's temporary files on every way out; a failed removal changes nothing.
class TempFiles {
 public:
  TempFiles() = default;
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  ~TempFiles() {
    for (const auto& p : paths_) {
      std::error_code ec;
      std::filesystem::remove(p, ec);
    }
  }
  void add(std::filesystem::path p) { paths_.push_back(std::move(p)); }

 private:
  std::vector<std::filesystem::path> paths_;
};

bool is_loopback_host(std::string_view host) {
  // These are exact, case-sensitive matches only.
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  // A bracketed host must hold at least one character, and only hex digits and colons, as in
  // [::1].
  if (host.front() == '[')
    return host.size() > 2 && host.back() == ']' &&
           std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
             return std::isxdigit(static_cast<unsigned char>(c)) || c == ':';
           });
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
  });
}

}  // namespace

std::uint32_t effective_rate(std::optional<std::uint32_t> given) {
  // No rate means 16000 Hz; any other rate is clamped, so 4000 becomes 8000 and 96000 becomes
  // 48000.
  if (!given) return 16000;
  return std::clamp<std::uint32_t>(*given, 8000, 48000);
}

std::optional<std::string> recognize_url(const SpeechService& service, std::string_view lang) {
  std::string_view site = service.site;
  if (site.ends_with('/')) site.remove_suffix(1);
  bool https = true;
  if (site.starts_with("https://")) {
    site.remove_prefix(8);
  } else if (site.starts_with("http://")) {
    site.remove_prefix(7);
    https = false;
  } else {
    return std::nullopt;
  }
  std::string_view host = site;
  std::string_view port;
  const auto colon = site.rfind(':');
  // Only a colon after any ']' starts a port, so "[::1]:8080" splits into "[::1]" and "8080" while
  // "[::1]" alone stays whole. A port is one to five digits.
  if (colon != std::string_view::npos && site.find(']', colon) == std::string_view::npos) {
    host = site.substr(0, colon);
    port = site.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        }))
      return std::nullopt;
  }
  if (!valid_host(host)) return std::nullopt;
  // Audio and key travel in the clear only to this machine.
  if (!https && !is_loopback_host(host)) return std::nullopt;
  return std::string(service.site.substr(0, (https ? 8 : 7) + site.size())) +
         "/speech-api/v2/recognize?client=chromium&lang=" + text::percent_encode(lang) +
         "&key=" + text::percent_encode(service.key) + "&pFilter=0";
}

std::string curl_config(std::string_view url) {
  std::string out = "url = \"";
  for (const char c : url) {
    // Backslash and double quote are escaped inside curl's quoted value, so a"b becomes a\"b.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\"\n";
  return out;
}

TranscribeAnswer transcribe(const TranscribeDeps& deps, const TranscribeRequest& request) {
  auto decoded = decode_pcm_base64(request.pcm_base64, kMaxDecodedBytes);
  if (const auto* e = std::get_if<PcmDecodeError>(&decoded))
    return fail(*e == PcmDecodeError::invalid_character ? kBadBase64 : kTooLong);
  const std::string& pcm = std::get<std::string>(decoded);
  // Fewer than 640 bytes count as silence and never reach the service.
  if (pcm.size() < kMinSpeechBytes) return {true, std::string(kSilence)};

  const std::uint32_t rate = effective_rate(request.sample_rate);
  const std::string lang = request.lang.value_or("ru-RU");
  // The length limit depends on the rate; at the default 16000 Hz it is 960,000 bytes.
  if (pcm.size() > std::size_t{kMaxSeconds} * rate * 2) return fail(kTooLong);
  const auto url = recognize_url(deps.service, lang);
  if (!url) return fail(kSttFailed);

  // The process id and the current time in nanoseconds make the names differ between processes and
  // between calls.
  const std::string stem =
      "ct_stt_" + std::to_string(deps.pid) + "_" + std::to_string(deps.now_ns());
  const auto audio_path = deps.temp_dir / (stem + ".pcm");
  const auto config_path = deps.temp_dir / (stem + ".cfg");
  TempFiles temp;
  // Each path is registered before its write, so a partly written file is removed too.
  temp.add(audio_path);
  if (auto error = deps.write_private(audio_path, pcm))
    return fail(std::string(kWriteFailed) + *error);
  temp.add(config_path);
  if (auto error = deps.write_private(config_path, curl_config(*url)))
    return fail(std::string(kWriteFailed) + *error);

  const std::vector<std::string> args = {"-sS",
                                         "--max-time",
                                         "20",
                                         "-X",
                                         "POST",
                                         "-H",
                                         "Content-Type: audio/l16; rate=" + std::to_string(rate),
                                         "--data-binary",
                                         "@" + platform::path_utf8(audio_path),
                                         "--config",
                                         platform::path_utf8(config_path)};
  const auto out = deps.runner.run(deps.curl, args);
  // A curl that could not start, ran past its 20 s limit or exited non-zero gives kSttFailed.
  if (!out || out->exit_code != 0) return fail(kSttFailed);
  auto answer = transcript_answer(out->stdout_bytes);
  if (!answer) return fail(kSttFailed);
  return {true, std::move(*answer)};
}

}  // namespace tide::speech
