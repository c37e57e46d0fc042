#pragma once
// The soundpad library: each user's own sounds (audio bytes with the type found in them, a name, a
// volume) in the user's order. Every method is one transaction and only ever touches the rows of
// the user it is given, so one user can neither see nor change another's sounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tide::svc {

struct Sound {
  std::string id, user_id, name, content_type;
  double volume = 1.0;
  std::int64_t size = 0;  // bytes of audio
  std::int64_t created_at = 0;
};

struct SoundAudio {
  std::string content_type, bytes;
};

class SoundpadStore {
 public:
  virtual ~SoundpadStore() = default;

  // The user's sounds in the user's order (without their audio).
  virtual std::vector<Sound> sounds(const std::string& user_id) = 0;
  virtual std::optional<SoundAudio> sound_audio(const std::string& user_id,
                                                const std::string& id) = 0;
  // Appends the sound at the end of the user's order; false when the user already has
  // `max_per_user` sounds (nothing is stored then).
  virtual bool add_sound(const Sound& s, std::string_view bytes, std::size_t max_per_user) = 0;
  // Changes what is given; nullopt when the user has no such sound.
  virtual std::optional<Sound> update_sound(const std::string& user_id, const std::string& id,
                                            const std::optional<std::string>& name,
                                            std::optional<double> volume) = 0;
  virtual bool delete_sound(const std::string& user_id, const std::string& id) = 0;
  // Sets the order; false (and nothing changed) unless `ids` is exactly the user's sound ids, each
  // once.
  virtual bool reorder_sounds(const std::string& user_id, const std::vector<std::string>& ids) = 0;
};

}  // namespace tide::svc
