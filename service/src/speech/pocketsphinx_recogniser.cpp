/*
 * Implements `Recogniser` with pocketsphinx. `model_dir` maps a language tag to a model folder,
 * and `Pocketsphinx` keeps one `Decoder` per folder, loaded on the first request that needs it.
 * There are two locks. The map's lock is held only while finding or loading a decoder. Each
 * decoder's own lock is held while it decodes, so different languages can decode at the same time
 * while requests for one language queue.
 */
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <map>
#include <mutex>
#include <system_error>

#include "speech/recogniser.h"
#include "tide/text.h"

namespace tide::svc::speech {
namespace {

namespace fs = std::filesystem;

struct ConfigFree {
  void operator()(cmd_ln_t* c) const { cmd_ln_free_r(c); }
};
struct DecoderFree {
  void operator()(ps_decoder_t* d) const { ps_free(d); }
};

// One loaded model. The decoder keeps state between calls, so one request at a time uses it.
class Decoder {
 public:
  // The file names follow the folder name, as `model_dir` checks them. For "en-us" these are
  // en-us/en-us, en-us.lm.bin and cmudict-en-us.dict. If `ps_init` fails, the unique_ptr frees the
  // config.
  static std::unique_ptr<Decoder> load(const fs::path& dir) {
    const std::string name = dir.filename().string();
    const std::string hmm = (dir / name).string();
    const std::string lm = (dir / (name + ".lm.bin")).string();
    const std::string dict = (dir / ("cmudict-" + name + ".dict")).string();
    std::unique_ptr<cmd_ln_t, ConfigFree> config(
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                    dict.c_str(), "-logfn", "/dev/null", nullptr));
    if (!config) return nullptr;
    std::unique_ptr<ps_decoder_t, DecoderFree> ps(ps_init(config.get()));
    if (!ps) return nullptr;
    auto d = std::make_unique<Decoder>();
    d->config_ = std::move(config);
    d->ps_ = std::move(ps);
    return d;
  }

  std::optional<Recognition> run(std::span<const std::int16_t> samples) {
    std::lock_guard lock(mutex_);
    // Each call is one complete utterance: start, feed every sample at once with full_utt set,
    // then end. After a processing failure the utterance is still ended, so the next call can
    // start a new one. Empty input skips processing.
    if (ps_start_utt(ps_.get()) < 0) return std::nullopt;
    if (!samples.empty() &&
        ps_process_raw(ps_.get(), samples.data(), samples.size(), FALSE, TRUE) < 0) {
      ps_end_utt(ps_.get());
      return std::nullopt;
    }
    if (ps_end_utt(ps_.get()) < 0) return std::nullopt;
    Recognition r;
    int32 score = 0;
    if (const char* hyp = ps_get_hyp(ps_.get(), &score)) r.transcript = text::trim(hyp);
    if (!r.transcript.empty()) {
      // The hypothesis probability is on the decoder's log scale, and `logmath_exp` brings it back
      // to linear. Values outside (0,1] leave confidence unset.
      const double p = logmath_exp(ps_get_logmath(ps_.get()), ps_get_prob(ps_.get()));
      if (p > 0 && p <= 1) r.confidence = p;
    }
    return r;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<cmd_ln_t, ConfigFree> config_;
  // Declared after `config_`, so the decoder is destroyed before its config.
  std::unique_ptr<ps_decoder_t, DecoderFree> ps_;
};

class Pocketsphinx final : public Recogniser {
 public:
  explicit Pocketsphinx(fs::path models) : models_(std::move(models)) {
    // The engine's own chatter would fill the service log with every model load.
    err_set_logfp(nullptr);
  }

  // Checks only that the model files exist; nothing is loaded.
  bool supports(std::string_view lang) override { return model_dir(models_, lang).has_value(); }

  std::optional<Recognition> recognise(std::string_view lang,
                                       std::span<const std::int16_t> samples) override {
    const auto dir = model_dir(models_, lang);
    if (!dir) return std::nullopt;
    Decoder* decoder = nullptr;
    {
      std::lock_guard lock(mutex_);
      // Keyed by folder, so tags that resolve to the same folder share one decoder. For example,
      // "en-GB" falls back to "en".
      auto& slot = decoders_[dir->string()];
      // Loading takes seconds; it happens once per language for the life of the service.
      if (!slot) slot = Decoder::load(*dir);
      decoder = slot.get();
    }
    if (!decoder) return std::nullopt;
    // Runs outside the map lock. The pointer stays valid because this class never erases entries.
    return decoder->run(samples);
  }

 private:
  fs::path models_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Decoder>> decoders_;
};

}  // namespace

// Tries the lower-cased whole tag, then the part before the first '-'. A tag without '-' is tried
// twice under the same name. Names with any other character are skipped, such as "en_us". The
// error_code overloads keep missing paths from throwing.
std::optional<fs::path> model_dir(const fs::path& models, std::string_view lang) {
  const std::string tag = text::to_lower_ascii(lang);
  for (const std::string& name : {tag, tag.substr(0, tag.find('-'))}) {
    if (name.empty() ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
      continue;
    const fs::path dir = models / name;
    std::error_code ec;
    if (fs::is_directory(dir / name, ec) && fs::is_regular_file(dir / (name + ".lm.bin"), ec) &&
        fs::is_regular_file(dir / ("cmudict-" + name + ".dict"), ec))
      return dir;
  }
  return std::nullopt;
}

std::unique_ptr<Recogniser> make_pocketsphinx(fs::path models) {
  return std::make_unique<Pocketsphinx>(std::move(models));
}

}  // namespace tide::svc::speech
