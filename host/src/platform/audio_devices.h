#pragma once
// The system's recording devices and its default recording device per role: read through the
// device enumerator, changed through the audio policy. On Linux the same over the PulseAudio
// protocol, where one default source stands for both roles.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tide::platform {

// The system's values, so that they can be handed to it unchanged.
enum class AudioRole : int { console = 0, communications = 2 };

struct CaptureDevice {
  std::string id;    // never empty
  std::string name;  // the friendly name; empty when it cannot be read
};

// A value, or the system's text for why there is none.
template <class T>
using Fallible = std::variant<T, std::string>;

class CaptureEndpoints {
 public:
  virtual ~CaptureEndpoints() = default;
  // The default recording device for the role; nullopt when there is none.
  virtual std::optional<CaptureDevice> default_capture(AudioRole role) = 0;
  // The active recording devices in the system's order; devices without an id are left out.
  virtual std::vector<CaptureDevice> active_captures() = 0;
};

class DefaultCaptureSetter {
 public:
  virtual ~DefaultCaptureSetter() = default;
  // Makes the device the default recording device for the role: nullopt on success, else the
  // system's error text.
  virtual std::optional<std::string> set_default_capture(std::string_view id, AudioRole role) = 0;
};

class AudioDevices {
 public:
  virtual ~AudioDevices() = default;
  // Each opened object keeps what it needs (the thread's COM apartment, a server connection) for
  // as long as it lives; open and use it on one thread.
  virtual Fallible<std::unique_ptr<CaptureEndpoints>> open_endpoints() = 0;
  virtual Fallible<std::unique_ptr<DefaultCaptureSetter>> open_policy() = 0;
};

std::unique_ptr<AudioDevices> make_audio_devices();

}  // namespace tide::platform
