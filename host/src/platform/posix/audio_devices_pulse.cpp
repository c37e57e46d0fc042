// Recording devices over the PulseAudio protocol. The server has one default source for every
// purpose, so both roles read and set that one. Monitors of playback devices are sources too, but
// not microphones: they are never offered as a device to give back.
#include <pulse/pulseaudio.h>

#include "platform/audio_devices.h"
#include "platform/posix/pulse_client.h"

namespace tide::platform {
namespace {

using posix::PulseClient;

// Opens one client under a fixed client name; a failure comes back as its error text, a success as
// the owned client.
Fallible<std::unique_ptr<PulseClient>> connect() {
  auto c = PulseClient::connect("Corvin Tide game microphone");
  if (auto* why = std::get_if<std::string>(&c)) return *why;
  return std::move(std::get<std::unique_ptr<PulseClient>>(c));
}

class PulseEndpoints final : public CaptureEndpoints {
 public:
  explicit PulseEndpoints(std::unique_ptr<PulseClient> c) : client_(std::move(c)) {}

  // The role is unused. The description comes from the source list, and a default that names no
  // listed source is returned with its name and an empty description.
  std::optional<CaptureDevice> default_capture(AudioRole) override {
    const auto name = client_->default_source();
    if (!name) return std::nullopt;
    for (const auto& s : client_->sources())
      if (s.name == *name) return CaptureDevice{s.name, s.description};
    return CaptureDevice{*name, {}};
  }

  // Skips monitor sources and any source without a name.
  std::vector<CaptureDevice> active_captures() override {
    std::vector<CaptureDevice> out;
    for (auto& s : client_->sources())
      if (!s.monitor && !s.name.empty())
        out.push_back({std::move(s.name), std::move(s.description)});
    return out;
  }

 private:
  std::unique_ptr<PulseClient> client_;
};

class PulsePolicy final : public DefaultCaptureSetter {
 public:
  explicit PulsePolicy(std::unique_ptr<PulseClient> c) : client_(std::move(c)) {}
  // The role is unused; the client's nullopt or error text is passed back unchanged.
  std::optional<std::string> set_default_capture(std::string_view id, AudioRole) override {
    return client_->set_default_source(id);
  }

 private:
  std::unique_ptr<PulseClient> client_;
};

class PulseAudioDevices final : public AudioDevices {
 public:
  // Each open call makes its own connection, so the endpoints object and the policy object each
  // own a separate client and can outlive one another.
  Fallible<std::unique_ptr<CaptureEndpoints>> open_endpoints() override {
    auto c = connect();
    if (auto* why = std::get_if<std::string>(&c)) return *why;
    return std::unique_ptr<CaptureEndpoints>(
        std::make_unique<PulseEndpoints>(std::move(std::get<std::unique_ptr<PulseClient>>(c))));
  }
  Fallible<std::unique_ptr<DefaultCaptureSetter>> open_policy() override {
    auto c = connect();
    if (auto* why = std::get_if<std::string>(&c)) return *why;
    return std::unique_ptr<DefaultCaptureSetter>(
        std::make_unique<PulsePolicy>(std::move(std::get<std::unique_ptr<PulseClient>>(c))));
  }
};

}  // namespace

// The factory holds no connection; nothing reaches the server until open_endpoints or open_policy
// is called.
std::unique_ptr<AudioDevices> make_audio_devices() {
  return std::make_unique<PulseAudioDevices>();
}

}  // namespace tide::platform
