// Speech recognition endpoints: what they check before any audio reaches the recogniser, and the
// pure pieces around it (content type, resampling, answer lines, model lookup).
#include <filesystem>
#include <fstream>
#include <random>

#include "speech/audio.h"
#include "speech/recogniser.h"
#include "support.h"

namespace tide::svc::test {
namespace {

namespace fs = std::filesystem;
const std::string kKey = "speech-test-key";

// Parsing ignores case and finds the rate among other parameters. Rates just outside 8000–48000, a
// rate that is not a number, a missing rate and other media types give nullopt.
TEST(SpeechAudio, ContentTypeRates) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"audio/l16; rate=16000", 16000u},
      {"Audio/L16;rate=44100", 44100u},
      {"audio/l16; channels=1; rate=8000", 8000u},
      {"audio/l16; rate=7999", std::nullopt},
      {"audio/l16; rate=48001", std::nullopt},
      {"audio/l16; rate=16k", std::nullopt},
      {"audio/l16", std::nullopt},
      {"audio/wav; rate=16000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [type, rate] : cases) EXPECT_EQ(speech::l16_rate(type), rate) << type;
}

TEST(SpeechAudio, SamplesAndResampling) {
  // An odd byte count cannot form whole samples, so the result is empty.
  EXPECT_FALSE(speech::l16_samples("abc"));
  // Samples are read as little-endian signed 16-bit pairs, giving 1, -1 and -32768.
  EXPECT_EQ(*speech::l16_samples(std::string("\x01\x00\xff\xff\x00\x80", 6)),
            (std::vector<std::int16_t>{1, -1, -32768}));
  // A ramp of 4800 samples at 48000 Hz becomes 4800 × 16000 / 48000 = 1600 samples. Every third
  // sample is kept, so down[100] is 300.
  std::vector<std::int16_t> ramp(4800);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i);
  const auto down = speech::to_model_rate(ramp, 48000);
  ASSERT_EQ(down.size(), 1600u);
  EXPECT_EQ(down[100], 300);
  // Doubling 8000 Hz to 16000 Hz turns {0, 100} into {0, 50, 100}, with the new sample
  // interpolated between its neighbours. Input already at 16000 Hz comes back unchanged.
  EXPECT_EQ(speech::to_model_rate({0, 100}, 8000), (std::vector<std::int16_t>{0, 50, 100}));
  EXPECT_EQ(speech::to_model_rate(ramp, 16000), ramp);
}

TEST(SpeechAudio, AnswerLinesAndLanguageTags) {
  // Output is always at least the empty result line. A transcript adds a second line with its
  // confidence, 0.75 written as 7.5E-1.
  EXPECT_EQ(speech::recognition_lines("", 0.5), "{\"result\":[]}\n");
  EXPECT_EQ(speech::recognition_lines("hello world", 0.75),
            "{\"result\":[]}\n{\"result\":[{\"alternative\":[{\"transcript\":\"hello world\","
            "\"confidence\":7.5E-1}],\"final\":true}],\"result_index\":0}\n");
  EXPECT_TRUE(speech::valid_language_tag("en-US"));
  // Tags with a path separator, an underscore, a space, or no characters at all are refused.
  for (const char* bad : {"", "../en-us", "en_US", "en us", "a/b"}) {
    EXPECT_FALSE(speech::valid_language_tag(bad)) << bad;
  }
}

TEST(SpeechModels, LookedUpWholeThenByLanguage) {
  std::random_device rd;
  // A random suffix keeps parallel runs apart. Cleanup removes the directory even when an
  // assertion ends the test early.
  const fs::path models = fs::temp_directory_path() / ("ct-models-" + std::to_string(rd()));
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{models};
  // A model directory counts as one when it holds a .lm.bin file. "de" has only a subdirectory.
  for (const std::string name : {"en-us", "ru"}) {
    fs::create_directories(models / name / name);
    std::ofstream(models / name / (name + ".lm.bin")) << "lm";
    std::ofstream(models / name / ("cmudict-" + name + ".dict")) << "dict";
  }
  fs::create_directories(models / "de" / "de");  // no language model: not a model
  // The whole tag is tried in lower case first, then its language part alone. en-GB fails because
  // there is no "en" directory.
  EXPECT_EQ(speech::model_dir(models, "en-US"), models / "en-us");
  EXPECT_EQ(speech::model_dir(models, "ru-RU"), models / "ru");
  EXPECT_EQ(speech::model_dir(models, "ru"), models / "ru");
  EXPECT_FALSE(speech::model_dir(models, "en-GB"));
  EXPECT_FALSE(speech::model_dir(models, "de-DE"));
}

// This fixture calls start() itself instead of the base SetUp, so the service starts once, with
// the key set.
class SpeechRoutes : public ServiceFixture {
 protected:
  void SetUp() override {
    Settings s = test_settings();
    s.speech_key = kKey;
    start(s);
  }
  Reply recognize(const std::string& query, const std::string& type, const std::string& body) {
    // The caller's query sits between fixed client and pFilter parameters, matching the request
    // shape of the recognition endpoint.
    return call(port, "POST", "/speech-api/v2/recognize?client=chromium&" + query + "&pFilter=0",
                body, {{"Content-Type", type}});
  }
};

// Each refusal is a non-2xx status with no "result" in the body, so no recognition output was
// produced.
TEST_F(SpeechRoutes, RefusedBeforeAnyAudioIsDecoded) {
  const std::string audio(3200, '\0');
  const std::string l16 = "audio/l16; rate=16000";
  struct Case {
    std::string name, query, type, body;
    int status;
  };
  const std::vector<Case> cases = {
      {"no key", "lang=en-US", l16, audio, 403},
      {"a wrong key", "lang=en-US&key=guess", l16, audio, 403},
      {"not L16", "lang=en-US&key=" + kKey, "audio/wav", audio, 415},
      {"a rate out of range", "lang=en-US&key=" + kKey, "audio/l16; rate=96000", audio, 415},
      {"a language without a model", "lang=xx-YY&key=" + kKey, l16, audio, 400},
      {"a language tag that is a path", "lang=..%2F..%2Ftmp&key=" + kKey, l16, audio, 400},
      {"an odd number of bytes", "lang=en-US&key=" + kKey, l16, audio + "x", 400},
      {"no audio", "lang=en-US&key=" + kKey, l16, "", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = recognize(c.query, c.type, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body.find("\"result\""), std::string::npos) << r.body;
  }
}

// Without a token the API route answers 401. Signed in, each malformed body answers 400.
TEST_F(SpeechRoutes, TheApiRouteWantsASignedInCallerAndValidInput) {
  const object body{{"pcm_base64", "AAAA"}, {"sample_rate", 16000}, {"lang", "en-US"}};
  EXPECT_EQ(call_json(port, "POST", "/api/v1/voice/transcribe", body).status, 401);
  const auto who = register_user("speaker");
  struct Case {
    std::string name;
    object body;
  };
  const std::vector<Case> cases = {
      {"not base64", {{"pcm_base64", "**"}, {"lang", "en-US"}}},
      {"no audio", {{"lang", "en-US"}}},
      {"a rate out of range", {{"pcm_base64", "AAAA"}, {"sample_rate", 4000}, {"lang", "en-US"}}},
      {"a language without a model", {{"pcm_base64", "AAAA"}, {"lang", "xx"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = call_json(port, "POST", "/api/v1/voice/transcribe", c.body, who.access);
    EXPECT_EQ(r.status, 400) << r.body;
  }
}

// A deployment that configured no key offers no recognition, not recognition for everybody.
class SpeechWithoutKey : public ServiceFixture {};

TEST_F(SpeechWithoutKey, TheRecognitionEndpointIsClosed) {
  // An empty key and a missing key are both refused with 403, because test_settings sets no
  // speech_key.
  for (const std::string query : {"lang=en-US&key=", "lang=en-US"}) {
    const auto r = call(port, "POST", "/speech-api/v2/recognize?" + query, std::string(3200, '\0'),
                        {{"Content-Type", "audio/l16; rate=16000"}});
    EXPECT_EQ(r.status, 403) << query << ": " << r.body;
  }
}

}  // namespace
}  // namespace tide::svc::test
