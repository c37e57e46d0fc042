#pragma once
// Offline speech recognition. The reference deployment uses Debian's pocketsphinx with whatever
// language models are installed; a language without a model is refused, never guessed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tide::svc::speech {

struct Recognition {
  std::string transcript;  // may be empty: nothing recognisable
  std::optional<double> confidence;
};

class Recogniser {
 public:
  virtual ~Recogniser() = default;
  // Whether a model serves this (already validated) language tag.
  virtual bool supports(std::string_view lang) = 0;
  // Mono 16 kHz samples to text; nullopt when the language has no model or the engine fails.
  virtual std::optional<Recognition> recognise(std::string_view lang,
                                               std::span<const std::int16_t> samples) = 0;
};

// Models are folders under `models`, named by language in lower case ("en-us", or "ru"), each
// laid out as Debian's packages lay them out: the acoustic model in a folder of the same name,
// "<name>.lm.bin" and "cmudict-<name>.dict". A tag is looked up whole, then by its first part.
std::unique_ptr<Recogniser> make_pocketsphinx(std::filesystem::path models);

// The model folder for a tag, or nullopt.
std::optional<std::filesystem::path> model_dir(const std::filesystem::path& models,
                                               std::string_view lang);

}  // namespace tide::svc::speech
