/*
 * Unit tests for the speech pieces: lenient base64 decoding of PCM under a size cap, choosing one
 * transcript from the recogniser's answer of one JSON object per line, and building the recognise
 * URL and curl config text. They also drive transcribe itself through injected dependencies. A
 * recording process runner stands in for curl and reads the temporary audio and config files
 * during its run call. Their contents and permission bits can therefore be checked before
 * transcribe removes them. Each Transcribe test gets a random temporary directory that must be
 * empty again after every call.
 */
#include "speech/transcribe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <variant>

#include "platform/paths.h"
#include "speech/pcm_base64.h"
#include "speech/transcript.h"
#include "tide/base64.h"

namespace tide::speech {
namespace {

namespace fs = std::filesystem;

// Both alphabets are accepted, along with whitespace and "=" anywhere; any other character fails.
// Only whole bytes are kept: two characters give 12 bits, so one byte, and one character gives
// none. The second argument caps the decoded size: four characters are 3 bytes and pass a cap of
// 3, while six are 4 whole bytes and fail as too_large.
TEST(PcmBase64, DecodesLenientlyAndRefusesOtherCharacters) {
  const std::string bytes("\xfb\xff\xbe\x00\x01\x02\x03", 7);
  const std::string standard = base64::encode(std::string_view(bytes));  // "+//+AAECAw=="
  ASSERT_NE(standard.find('+'), std::string::npos);
  ASSERT_NE(standard.find('/'), std::string::npos);
  std::string url_safe = standard;
  // Maps + to - and / to _, giving the URL-safe alphabet.
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {standard, bytes},
      {url_safe, bytes},
      {" " + standard.substr(0, 5) + "\r\n\t" + standard.substr(5, 3) + "==\n" + standard.substr(8),
       bytes},
      {"QQ", std::string("A")},                   // leftover bits dropped
      {"Q", std::string()},                       // six bits make no byte
      {"QQ==QQ==", std::string("A\x04\x10", 3)},  // "=" is skipped, not a reset: QQQQ
      {"QQ*=", std::nullopt},
      {"QUJD.", std::nullopt},
      {"\xd0\x90", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = decode_pcm_base64(c.text, 1000);
    if (c.expected) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got));
      EXPECT_EQ(std::get<std::string>(got), *c.expected);
    } else {
      ASSERT_TRUE(std::holds_alternative<PcmDecodeError>(got));
      EXPECT_EQ(std::get<PcmDecodeError>(got), PcmDecodeError::invalid_character);
    }
  }
  EXPECT_TRUE(std::holds_alternative<std::string>(decode_pcm_base64("QUJD", 3)));
  EXPECT_EQ(std::get<PcmDecodeError>(decode_pcm_base64("QUJDRA", 3)), PcmDecodeError::too_large);
}

// Each line is parsed on its own. Within a result, the alternative with the highest confidence
// wins; a first alternative without one counts 0.8, so 0.81 beats it, and ties keep the earlier
// one. Blank transcripts are skipped. Best texts are trimmed, an equal one appears once, and
// different ones are joined by one space. A line with a result list makes an answer, possibly
// empty; with none there is no answer.
TEST(Transcript, PicksTheBestAlternativeOfEveryResult) {
  struct Case {
    std::string name;
    std::string answer;
    std::optional<std::string> expected;  // nullopt: no answer at all
  };
  const std::vector<Case> cases = {
      {"an empty first line, then the more confident of two",
       "{\"result\":[]}\n{\"result\":[{\"alternative\":[{\"transcript\":\"привет мир\","
       "\"confidence\":0.7},{\"transcript\":\"привет мира\",\"confidence\":0.9}],"
       "\"final\":true}],\"result_index\":0}\n",
       "привет мира"},
      {"equal best transcripts of two results come once",
       R"({"result":[{"alternative":[{"transcript":" go "}]},{"alternative":[{"transcript":"go"}]}]})",
       "go"},
      {"different ones are joined by one space, across lines and CR LF",
       "{\"result\":[{\"alternative\":[{\"transcript\":\"one\"}]}]}\r\n\r\n"
       "{\"result\":[{\"alternative\":[{\"transcript\":\"two\"}]}]}\r\n",
       "one two"},
      {"without confidences the first alternative wins",
       R"({"result":[{"alternative":[{"transcript":"first"},{"transcript":"second"}]}]})", "first"},
      {"a later alternative needs more than the 0.8 a first one counts",
       R"({"result":[{"alternative":[{"transcript":"first"},{"transcript":"sure","confidence":0.81}]}]})",
       "sure"},
      {"an equal confidence keeps the earlier one",
       R"({"result":[{"alternative":[{"transcript":"a","confidence":0.5},{"transcript":"b","confidence":0.5}]}]})",
       "a"},
      {"blank transcripts are no alternatives",
       R"({"result":[{"alternative":[{"transcript":"  ","confidence":1},{"transcript":"kept","confidence":0.1}]}]})",
       "kept"},
      {"results without transcripts answer an empty text", "{\"result\":[]}\n", ""},
      {"empty output is no answer", "", std::nullopt},
      {"an error page is no answer", "<html>502 Bad Gateway</html>", std::nullopt},
      {"lines that are not objects with a result list are skipped",
       "[1,2]\n{\"result\":5}\nnot "
       "json\n{\"result\":[{\"alternative\":[{\"transcript\":\"ok\"}]}]}",
       "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcript_answer(c.answer), c.expected);
  }
}

// The byte 0xff becomes U+FFFD, encoded as EF BF BD, instead of failing the parse.
TEST(Transcript, InvalidUtf8IsReplacedNotFatal) {
  const std::string answer = "{\"result\":[{\"alternative\":[{\"transcript\":\"ab\xff\"}]}]}";
  EXPECT_EQ(pick_transcript(answer), "ab\xef\xbf\xbd");
}

TEST(RecognizeUrl, KeepsKeysInOrderAndLetNoValueAddAnother) {
  EXPECT_EQ(recognize_url({"https://stt.example:8443/", "k+/="}, "ru-RU"),
            "https://stt.example:8443/speech-api/v2/recognize?client=chromium&lang=ru-RU"
            "&key=k%2B%2F%3D&pFilter=0");
  EXPECT_EQ(recognize_url({"https://stt.example", "k"}, "en&key=mine#"),
            "https://stt.example/speech-api/v2/recognize?client=chromium&lang=en%26key%3Dmine%23"
            "&key=k&pFilter=0");
  EXPECT_TRUE(recognize_url({"http://127.0.0.1:9000", "k"}, "en-US"));
  EXPECT_TRUE(recognize_url({"http://[::1]:9000", "k"}, "en-US"));
  for (const char* site : {"http://stt.example", "ftp://127.0.0.1", "https://a b", "https://h/x?y",
                           "https://user@h", "https://h:99999x", "stt.example", ""}) {
    SCOPED_TRACE(site);
    EXPECT_FALSE(recognize_url({site, "k"}, "en-US"));
  }
  // Inside the quoted url line, each quote and backslash is preceded by a backslash.
  EXPECT_EQ(curl_config("https://h/p?a=\"b\\c"), "url = \"https://h/p?a=\\\"b\\\\c\"\n");
}

// A curl stand-in: records its arguments and the temporary files as they are while it runs.
class FakeCurl final : public platform::ProcessRunner {
 public:
  // Reads each file while the call is active, since transcribe removes them afterwards. A leading
  // @ is stripped from the path given after --data-binary. The stored output lets each test pick
  // the answer, or nullopt for a program that cannot start.
  std::optional<platform::ProcessOutput> run(std::string_view name,
                                             std::span<const std::string> given) override {
    ++runs;
    program = std::string(name);
    args.assign(given.begin(), given.end());
    for (std::size_t i = 0; i + 1 < this->args.size(); ++i) {
      const fs::path p =
          this->args[i + 1].starts_with('@') ? this->args[i + 1].substr(1) : this->args[i + 1];
      if (this->args[i] == "--data-binary") audio = read(p, audio_mode);
      if (this->args[i] == "--config") config = read(p, config_mode);
    }
    return output;
  }

  // mode is left unchanged when stat fails, and a missing file reads as empty text.
  static std::string read(const fs::path& p, unsigned& mode) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) mode = st.st_mode & 0777;
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // The default answer is a line with an empty result list, then a line with one transcript.
  std::optional<platform::ProcessOutput> output = platform::ProcessOutput{
      "{\"result\":[]}\n{\"result\":[{\"alternative\":[{\"transcript\":\"hello world\"}]}]}\n", 0};
  int runs = 0;
  std::string program;
  std::vector<std::string> args;
  std::string audio, config;
  unsigned audio_mode = 0, config_mode = 0;
};

class Transcribe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    temp_ = fs::temp_directory_path() / ("ct-stt-test-" + std::to_string(rd()));
    fs::create_directories(temp_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(temp_, ec);
  }

  // Positional fields in order: runner, program name, temp directory, file writer, a fixed number,
  // a fixed clock, then the site and key. The number and clock value make up the file stem checked
  // in the first test. When fail_writes_ is set, the writer answers "disk full" without writing.
  TranscribeDeps deps() {
    return {curl_,
            "curl",
            temp_,
            [this](const fs::path& p, std::string_view bytes) -> std::optional<std::string> {
              if (fail_writes_) return std::string("disk full");
              return platform::write_private_file(p, bytes);
            },
            4242,
            [] { return std::int64_t{1700000000123456789}; },
            {"https://stt.example", "secret-key"}};
  }

  // Byte i holds i*31 modulo 256, so the data is not all zero and mixed-up contents show.
  static std::string pcm(std::size_t bytes) {
    std::string s(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>(i * 31);
    return s;
  }
  static std::string b64(const std::string& bytes) {
    return base64::encode(std::string_view(bytes));
  }
  bool temp_is_empty() const { return fs::is_empty(temp_); }

 public:
  // Public because the case lambdas reach these through a Transcribe reference, and protected
  // access from the test's subclass would not allow that.
  FakeCurl curl_;
  fs::path temp_;
  bool fail_writes_ = false;
};

// 640 bytes is enough to upload. No rate gives 16000 and no language gives ru-RU. The arguments
// name both files by the stem, and the key appears only in the config file. Both files have mode
// 0600 and both are gone afterwards.
TEST_F(Transcribe, UploadsThePcmPrivatelyAndCleansUp) {
  const std::string audio = pcm(640);
  const auto answer = transcribe(deps(), {b64(audio), std::nullopt, std::nullopt});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "hello world");
  EXPECT_EQ(curl_.program, "curl");
  const std::string stem = (temp_ / "ct_stt_4242_1700000000123456789").string();
  EXPECT_EQ(curl_.args,
            (std::vector<std::string>{"-sS", "--max-time", "20", "-X", "POST", "-H",
                                      "Content-Type: audio/l16; rate=16000", "--data-binary",
                                      "@" + stem + ".pcm", "--config", stem + ".cfg"}));
  EXPECT_EQ(curl_.audio, audio);
  EXPECT_EQ(curl_.audio_mode, 0600u);
  EXPECT_EQ(curl_.config_mode, 0600u);
  // The key travels in the private file, never on the command line.
  EXPECT_EQ(curl_.config,
            "url = \"https://stt.example/speech-api/v2/recognize?client=chromium&lang=ru-RU"
            "&key=secret-key&pFilter=0\"\n");
  for (const auto& a : curl_.args) EXPECT_EQ(a.find("secret-key"), std::string::npos) << a;
  EXPECT_TRUE(temp_is_empty());
}

// Rates above 48000 drop to 48000, rates below 8000 rise to 8000, in-range rates pass, and a
// missing rate becomes 16000. args[6] is the Content-Type header.
TEST_F(Transcribe, RatesAreClampedInTheHeader) {
  const std::vector<std::pair<std::optional<std::uint32_t>, std::string>> cases = {
      {44100, "44100"}, {96000, "48000"}, {4000, "8000"}, {8000, "8000"}, {std::nullopt, "16000"}};
  for (const auto& [rate, header] : cases) {
    SCOPED_TRACE(header);
    ASSERT_TRUE(transcribe(deps(), {b64(pcm(4000)), rate, std::string("en-US")}).ok);
    EXPECT_EQ(curl_.args[6], "Content-Type: audio/l16; rate=" + header);
  }
}

// 639 bytes is under the 640 that 20 ms at 16000 Hz holds, so the silence text comes back without
// running curl.
TEST_F(Transcribe, ShortAudioIsSilenceWithoutAnUpload) {
  const auto answer = transcribe(deps(), {b64(pcm(639)), 16000u, std::nullopt});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "[Без речи / тишина]");
  EXPECT_EQ(curl_.runs, 0);
}

// The length limit scales with the rate: 30 s at 8000 Hz is 480000 bytes, so two more bytes fail,
// and the same holds at 48000 Hz. Every failure, including a write error or a curl that fails or
// prints nothing, must leave the directory empty.
TEST_F(Transcribe, FailuresAnswerTheirTextsAndLeaveNoFile) {
  struct Case {
    std::string name;
    std::function<void(Transcribe&)> setup;
    std::string pcm_base64;
    std::optional<std::uint32_t> rate;
    std::string expected;
  };
  const std::string speech = b64(pcm(2000));
  const std::vector<Case> cases = {
      {"invalid character", [](Transcribe&) {}, speech + "!", std::nullopt, "Некорректный base64"},
      {"over the longest recording", [](Transcribe&) {}, b64(pcm(30 * 8000 * 2 + 2)), 8000u,
       std::string(kTooLong)},
      {"over the longest recording at any rate", [](Transcribe&) {}, b64(pcm(30 * 48000 * 2 + 2)),
       48000u, std::string(kTooLong)},
      {"the file cannot be written", [](Transcribe& t) { t.fail_writes_ = true; }, speech,
       std::nullopt, "Не удалось записать аудио-буфер: disk full"},
      {"curl cannot start", [](Transcribe& t) { t.curl_.output.reset(); }, speech, std::nullopt,
       std::string(kSttFailed)},
      {"curl fails (time-out)",
       [](Transcribe& t) {
         t.curl_.output = platform::ProcessOutput{"", 28};
       },
       speech, std::nullopt, std::string(kSttFailed)},
      {"curl ends well with nothing printed",
       [](Transcribe& t) {
         t.curl_.output = platform::ProcessOutput{"", 0};
       },
       speech, std::nullopt, std::string(kSttFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fail_writes_ = false;
    // Each case first restores a fresh runner and a working writer, since the previous case may
    // have changed them.
    curl_ = FakeCurl();
    c.setup(*this);
    const auto answer = transcribe(deps(), {c.pcm_base64, c.rate, std::nullopt});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.expected);
    EXPECT_TRUE(temp_is_empty());
  }
  // 30 s at 8000 Hz is still taken.
  curl_ = FakeCurl();
  EXPECT_TRUE(transcribe(deps(), {b64(pcm(30 * 8000 * 2)), 8000u, std::nullopt}).ok);
}

// A line with an empty result list still counts as an answer, so transcribe succeeds with empty
// text rather than failing.
TEST_F(Transcribe, AnAnswerWithResultsButNoTextIsAnEmptyTranscript) {
  curl_.output = platform::ProcessOutput{"{\"result\":[]}\n", 0};
  const auto answer = transcribe(deps(), {b64(pcm(1000)), std::nullopt, std::nullopt});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "");
}

}  // namespace
}  // namespace tide::speech
