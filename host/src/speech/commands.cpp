/*
 * Exposes speech recognition to the shell as the blocking command transcribe_pcm_l16. The outer
 * callback reads pcmBase64, sampleRate and lang from the call's arguments. The body it returns
 * builds the real dependencies (runner, curl, temporary folder, private file writer, clock and
 * service) and hands the request to transcribe. The runner is held by reference, so it must
 * outlive the command table.
 */
#include "speech/commands.h"

#include <chrono>
#include <system_error>

#include "platform/environment.h"
#include "platform/paths.h"

#ifndef TIDE_SPEECH_SITE
#define TIDE_SPEECH_SITE "https://api.corvintide.app"
#endif
#ifndef TIDE_SPEECH_KEY
#define TIDE_SPEECH_KEY ""
#endif

namespace tide::speech {

SpeechService system_speech_service() {
  SpeechService s{TIDE_SPEECH_SITE, TIDE_SPEECH_KEY};
  // An empty site variable keeps the built-in site, while a key variable that is set replaces the
  // key even when it is empty.
  if (auto site = platform::get_env("CORVIN_TIDE_SPEECH_SITE"); site && !site->empty())
    s.site = *site;
  if (auto key = platform::get_env("CORVIN_TIDE_SPEECH_KEY")) s.key = *key;
  return s;
}

std::string system_curl() {
#ifdef _WIN32
  return "C:\\Windows\\System32\\curl.exe";
#else
  return "curl";
#endif
}

void register_commands(shell::CommandTable& table, platform::ProcessRunner& runner,
                       std::uint32_t own_pid) {
  table.add("transcribe_pcm_l16", shell::RunOn::blocking,
            [&runner, own_pid](const shell::Args& a) -> shell::CommandBody {
              TranscribeRequest request{a.string("pcmBase64"), a.u32_or_null("sampleRate"),
                                        a.string_or_null("lang")};
              // The request is moved into the body here, and the work below runs only when the
              // table calls that body.
              return [&runner, own_pid, request = std::move(request)](shell::CallContext&) {
                std::error_code ec;
                auto temp = std::filesystem::temp_directory_path(ec);
                const TranscribeDeps deps{
                    runner,
                    system_curl(),
                    std::move(temp),
                    [](const std::filesystem::path& p, std::string_view bytes) {
                      return platform::write_private_file(p, bytes);
                    },
                    own_pid,
                    [] {
                      // The wall clock in nanoseconds goes into the temporary file names together
                      // with own_pid.
                      return static_cast<std::int64_t>(
                          std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
                    },
                    system_speech_service()};
                auto answer = transcribe(deps, request);
                // A failed answer's text is the error message; a successful one is returned as a
                // JSON string, which may be kSilence.
                return answer.ok ? shell::CommandResult::ok(boost::json::value(answer.text))
                                 : shell::CommandResult::fail(std::move(answer.text));
              };
            });
}

}  // namespace tide::speech
