// Transcription end to end on this machine: speech synthesised by espeak-ng goes through
// `corvin-tide --invoke transcribe_pcm_l16`, curl and the reference service's offline recogniser,
// and comes back as text. The word error rate is printed; the synthetic voice is far from what
// the recogniser's model was trained on, so the bound is loose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/deep_link_registration.h"
#include "platform/paths.h"
#include "speech/transcribe.h"
#include "tide/base64.h"
#include "tide/json.h"

// The process environment: run copies it into each child before appending extra variables, and the
// service receives it whole.
extern char** environ;

namespace tide::speech {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// exit_code stays -1 when the pipes or the spawn fail, or when the child does not exit normally,
// e.g. when a signal kills it.
struct Finished {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with extra environment variables and `input` on its standard input.
Finished run(std::vector<std::string> argv, const std::vector<std::string>& extra_env,
             const std::string& input = {}) {
  // The pipes are made close-on-exec so the parent's ends do not reach the child. The dup2 actions
  // make fresh descriptors 0, 1 and 2 without that flag, so the child keeps only those three ends.
  int in[2], out[2], err[2];
  // If any pipe cannot be made, a default Finished with exit code -1 and empty output is returned.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> env_text;
  // The child gets the whole current environment with extra_env appended as NAME=value entries.
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env, args;
  // env and args point into env_text and argv, which must stay alive through posix_spawnp. data()
  // gives the writable char* that the argument arrays need.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH, so curl and espeak-ng can be named without a directory.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Finished r;
  // When the spawn fails, the parent's remaining ends are closed and exit_code stays -1.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return r;
  }
  // Input is written on its own thread while stdout is read here and stderr on a third. A child
  // that blocks on one pipe therefore cannot stall the others. Closing the write end gives the
  // child end of file.
  std::thread writer([fd = in[1], &input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const auto n = ::write(fd, input.data() + done, input.size() - done);
      // A failed or zero write ends writing; the descriptor is still closed.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  std::thread err_reader([fd = err[0], &r] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) r.err.append(buf, n);
    ::close(fd);
  });
  char buf[16384];
  // Reading stops at end of file, which comes when every holder of the child's stdout has closed
  // it.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, n);
  ::close(out[0]);
  // Both threads are joined before waitpid, so r.err is complete and input is no longer referenced
  // when r is returned.
  writer.join();
  err_reader.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only a normal exit gives a code; a signal gives -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

struct Pcm {
  std::string bytes;  // 16-bit little-endian mono
  // 0 means no fmt chunk came before the data chunk.
  std::uint32_t rate = 0;
};

// The samples of a RIFF/WAVE file as espeak-ng writes it (16-bit mono PCM).
std::optional<Pcm> wav_samples(const std::string& wav) {
  // The 12-byte RIFF header is required: "RIFF", a 32-bit size, then "WAVE".
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0)
    return std::nullopt;
  // Reads a little-endian 32-bit value at byte offset at; callers check that four bytes are there.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24;
  };
  Pcm pcm;
  // Walks the chunks: each has a 4-byte id, a 4-byte size, then a body padded to an even length.
  // The loop needs a full 8-byte chunk header to continue.
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::string id = wav.substr(at, 4);
    std::uint32_t size = u32(at + 4);
    // The sample rate sits four bytes into the fmt body, after the format and channel fields.
    if (id == "fmt " && at + 16 <= wav.size()) pcm.rate = u32(at + 12);
    if (id == "data") {
      // Written to a pipe, the header cannot know the length: the data runs to the end.
      if (size == 0 || size == 0xFFFFFFFF || at + 8 + size > wav.size())
        size = static_cast<std::uint32_t>(wav.size() - at - 8);
      // Clearing the low bit drops a trailing odd byte, so only whole 16-bit samples remain.
      pcm.bytes = wav.substr(at + 8, size & ~1u);
      // A data chunk that comes before any fmt chunk gives nullopt.
      return pcm.rate ? std::optional<Pcm>(pcm) : std::nullopt;
    }
    // An odd size also skips its pad byte. A size that runs past the end moves at beyond the
    // buffer and ends the loop.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// Lower-cased runs of letters and apostrophes; any other character ends a word. So "Hello, world!"
// gives hello and world, and "don't" stays one word.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string w;
  for (const char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!w.empty()) {
      out.push_back(std::move(w));
      w.clear();
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

// Word-level edit distance over the reference length.
double word_error_rate(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  std::vector<std::size_t> row(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hyp.size(); ++j) {
      const std::size_t up = row[j];
      // row[j]+1 drops a reference word, row[j-1]+1 adds a hypothesis word, and diag costs 0 for a
      // match or 1 for a substitution.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return static_cast<double>(row[hyp.size()]) / static_cast<double>(ref.size());
}

// Starts the service binary with a random key file, an in-memory database and a port the system
// chooses. It then waits for the port file; running() is false if the service never wrote a port
// or exited first.
class ServiceUnderTest {
 public:
  ServiceUnderTest() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("ct-stt-e2e-" + std::to_string(rd()));
    fs::create_directories(dir_);
    key_ = "stt-" + std::to_string(rd()) + std::to_string(rd());
    // The service learns the key only from this file; requests carry it in the URL.
    platform::write_private_file(dir_ / "key", key_);
    const fs::path bin =
        platform::current_executable().parent_path().parent_path() / "service" / "tide-service";
    std::vector<std::string> args = {bin.string(),
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--db",
                                     ":memory:",
                                     "--port-file",
                                     (dir_ / "port").string(),
                                     "--threads",
                                     "2",
                                     "--speech-key-file",
                                     (dir_ / "key").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (dir_ / "service.log").string();
    // stdout goes to service.log in the temporary directory and stderr is duplicated onto it; the
    // log goes when the directory is removed.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Polls every 20 ms for up to 120 s. A missing or zero port keeps waiting, and a child that
    // has exited ends the wait with pid_ set to -1.
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      std::ifstream f(dir_ / "port");
      if (f >> port_ && port_ > 0) break;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  // SIGKILL, then waitpid to reap the child before the directory is removed.
  ~ServiceUnderTest() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Not copyable, so the child is killed and the directory removed exactly once.
  ServiceUnderTest(const ServiceUnderTest&) = delete;
  ServiceUnderTest& operator=(const ServiceUnderTest&) = delete;

  bool running() const { return pid_ > 0 && port_ > 0; }
  std::string site() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& key() const { return key_; }

 private:
  fs::path dir_;
  std::string key_;
  pid_t pid_ = -1;
  unsigned port_ = 0;
};

// One service is shared by every test of the suite. SetUpTestSuite creates it and
// TearDownTestSuite deletes it, and SetUp fails each test if it is not running.
class TranscribeEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new ServiceUnderTest();
    // Without a running service the warm-up is skipped. The warm-up sends 3200 zero bytes, which
    // at rate 16000 and two bytes per sample is 100 ms of silence.
    if (!service_->running()) return;
    // The first request loads the language model, which on a busy machine takes longer than the
    // upload's 20-second limit: load it once, without a limit, before the tests.
    run({"curl", "-sS", "-X", "POST", "-H", "Content-Type: audio/l16; rate=16000", "--data-binary",
         "@-",
         service_->site() + "/speech-api/v2/recognize?client=chromium&lang=en-US&key=" +
             service_->key() + "&pFilter=0"},
        {}, std::string(3200, '\0'));
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(service_->running()) << "the reference service did not start";
  }

  // Runs the host binary that sits next to this test with --invoke transcribe_pcm_l16 and "-",
  // writing the serialized args to its stdin. The site and key travel in environment variables, so
  // a test can pass a wrong key.
  static Finished invoke(const boost::json::object& args, const std::string& key) {
    const fs::path bin = platform::current_executable().parent_path() / "corvin-tide";
    return run({bin.string(), "--invoke", "transcribe_pcm_l16", "-"},
               {"CORVIN_TIDE_SPEECH_SITE=" + service_->site(), "CORVIN_TIDE_SPEECH_KEY=" + key},
               boost::json::serialize(args));
  }
  static Finished invoke(const boost::json::object& args) { return invoke(args, service_->key()); }

  // espeak-ng writes a WAVE file to stdout. On failure the expectations record it and an empty Pcm
  // comes back, which the size assertion in the test then rejects.
  static Pcm speak(const std::string& sentence) {
    const Finished wav = run({"espeak-ng", "-v", "en-us", "-s", "140", "--stdout", sentence}, {});
    EXPECT_EQ(wav.exit_code, 0) << wav.err;
    auto pcm = wav_samples(wav.out);
    EXPECT_TRUE(pcm) << "espeak-ng gave no WAVE data";
    return pcm.value_or(Pcm{});
  }

  static inline ServiceUnderTest* service_ = nullptr;
};

// Each sentence is spoken and sent with its own sample rate and lang, then scored. At least one
// reference word must come back and the rate must stay below 1.0. The rate is recorded as a
// property named after the word count, e.g. wer_2_words.
TEST_F(TranscribeEndToEnd, SpokenEnglishComesBackAsText) {
  for (const std::string sentence :
       {"hello world", "please call me when you get back home from work"}) {
    SCOPED_TRACE(sentence);
    const Pcm pcm = speak(sentence);
    ASSERT_GT(pcm.bytes.size(), kMinSpeechBytes);
    // espeak-ng speaks at 22050 Hz: the service resamples to its model's rate.
    const Finished r = invoke({{"pcmBase64", base64::encode(std::string_view(pcm.bytes))},
                               {"sampleRate", pcm.rate},
                               {"lang", "en-US"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto answer = json::parse(r.out);
    ASSERT_TRUE(answer && answer->is_string()) << r.out;
    const auto ref = words(sentence);
    const auto hyp = words(std::string(answer->get_string()));
    const double wer = word_error_rate(ref, hyp);
    std::cout << "[ speech ] \"" << sentence << "\" -> \"" << std::string(answer->get_string())
              << "\"  WER " << wer << '\n';
    RecordProperty("wer_" + std::to_string(ref.size()) + "_words", std::to_string(wer));
    // Some of the spoken words must come back.
    EXPECT_TRUE(std::any_of(ref.begin(), ref.end(), [&](const std::string& w) {
      return std::find(hyp.begin(), hyp.end(), w) != hyp.end();
    })) << "no spoken word recognised";
    EXPECT_LT(wer, 1.0);
  }
}

// 639 bytes at 16000 Hz is under the 640 bytes of 20 ms, so even a key the service does not know
// passes. 64000 bytes with no sampleRate is two seconds at 16000 Hz. 31 * 16000 * 2 bytes is 31 s
// at that rate, which is over the length limit. A number for pcmBase64 fails with an error that
// names the field.
TEST_F(TranscribeEndToEnd, SilenceAndBadInputGetTheirAnswers) {
  // Under 20 ms: answered at once, without the service.
  Finished r =
      invoke({{"pcmBase64", base64::encode(std::string(639, '\0'))}, {"sampleRate", 16000}},
             "no-key-needed");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The answer is printed as a JSON string followed by a newline.
  EXPECT_EQ(r.out, "\"[Без речи / тишина]\"\n");
  // Two seconds of silence reach the recogniser, which hears nothing: an empty transcript.
  r = invoke({{"pcmBase64", base64::encode(std::string(64000, '\0'))}, {"lang", "en-US"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\"\"\n");

  // "*" belongs to neither base64 alphabet, so decoding fails and the exit code is 1.
  r = invoke({{"pcmBase64", "AAAA*AAA"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Некорректный base64\n");
  r = invoke({{"pcmBase64", base64::encode(std::string(31 * 16000 * 2, '\0'))}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, std::string(kTooLong) + "\n");
  r = invoke({{"pcmBase64", 5}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("pcmBase64"), std::string::npos) << r.err;
}

// A key the service refuses ends as the general failure text with exit code 1.
TEST_F(TranscribeEndToEnd, AWrongKeyIsRefused) {
  const Finished r = invoke(
      {{"pcmBase64", base64::encode(std::string(6400, '\0'))}, {"lang", "en-US"}}, "not-the-key");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, std::string(kSttFailed) + "\n");
}

}  // namespace
}  // namespace tide::speech
