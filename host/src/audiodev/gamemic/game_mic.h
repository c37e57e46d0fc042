#pragma once
// Making the virtual cable's recording side the system's default microphone while the user wants
// it, and giving the user's own microphone back: when the setting goes off, when the cable is gone,
// and when the program ends.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "audiodev/gamemic/record.h"
#include "platform/audio_devices.h"

namespace tide::audiodev::gamemic {

enum class Action { nothing, apply, restore, restore_then_apply };
std::string_view action_name(Action a);

// What the system looks like at one moment.
struct DeviceView {
  std::optional<platform::CaptureDevice> console_default;
  std::optional<platform::CaptureDevice> communications_default;
  std::vector<platform::CaptureDevice> active;
  std::optional<platform::CaptureDevice> cable;
};

Action decide(bool has_record, bool enabled, const DeviceView& view);

// The device to give a role back later: the role's default unless that is a cable, else the first
// other active device that is not one; empty when the role has no default or nothing qualifies.
std::string device_to_remember(const std::optional<platform::CaptureDevice>& role_default,
                               std::span<const platform::CaptureDevice> active);

struct GameMicAnswer {
  bool ok = true;
  Action action = Action::nothing;
  std::string message;
};

class GameMic {
 public:
  GameMic(platform::AudioDevices& audio, std::filesystem::path record_path)
      : audio_(audio), record_path_(std::move(record_path)) {}

  // The command: the answer, or the error text it fails with.
  std::variant<GameMicAnswer, std::string> set_default(bool enabled);
  // At exit: puts the remembered devices back if a record is there; every failure is silent and
  // leaves the record for the next run.
  void restore_at_exit();

  const std::filesystem::path& record_path() const { return record_path_; }

 private:
  platform::AudioDevices& audio_;
  std::filesystem::path record_path_;
};

}  // namespace tide::audiodev::gamemic
