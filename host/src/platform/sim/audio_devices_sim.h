/*
 * Simulates capture-device enumeration and default-device setting in memory. Tests fill `active`,
 * `defaults` and the error fields, and the code under test then opens endpoints or a policy
 * object. Both views hold a reference to this object, so they read and change its current state
 * and must not outlive it. Setting a default records the call first, then applies a scripted
 * per-(id, role) failure, an unknown-device failure, or the change.
 */
#pragma once
// An in-memory sound system for the tests: recording devices, a default per role, and failures
// the test chooses.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_devices.h"

namespace tide::platform::sim {

class SimAudioDevices final : public AudioDevices {
 public:
  std::vector<CaptureDevice> active;
  std::map<AudioRole, std::string> defaults;  // absent: the role has no default
  std::optional<std::string> enumerator_error;
  std::optional<std::string> policy_error;
  // Setting this id for this role fails with this text.
  std::map<std::pair<std::string, AudioRole>, std::string> set_errors;
  // Every successful or failed call to set a default, in order.
  std::vector<std::pair<std::string, AudioRole>> set_calls;

  void add(std::string id, std::string name) { active.push_back({std::move(id), std::move(name)}); }
  void set_both(const std::string& id) {
    defaults[AudioRole::console] = id;
    defaults[AudioRole::communications] = id;
  }
  // An absent role yields an empty id, which the endpoints treat as no default, so a role mapped
  // to the empty string also reads as having no default.
  std::string default_of(AudioRole role) const {
    const auto it = defaults.find(role);
    return it == defaults.end() ? std::string() : it->second;
  }

  Fallible<std::unique_ptr<CaptureEndpoints>> open_endpoints() override {
    if (enumerator_error) return *enumerator_error;
    // The derived pointer is converted to the base type first, so the return matches the declared
    // success type.
    return std::unique_ptr<CaptureEndpoints>(std::make_unique<Endpoints>(*this));
  }
  Fallible<std::unique_ptr<DefaultCaptureSetter>> open_policy() override {
    if (policy_error) return *policy_error;
    return std::unique_ptr<DefaultCaptureSetter>(std::make_unique<Policy>(*this));
  }

 private:
  struct Endpoints final : CaptureEndpoints {
    explicit Endpoints(SimAudioDevices& s) : sim(s) {}
    std::optional<CaptureDevice> default_capture(AudioRole role) override {
      const auto id = sim.default_of(role);
      if (id.empty()) return std::nullopt;
      for (const auto& d : sim.active)
        if (d.id == id) return d;
      // A default id that matches no active device still yields a device, with an empty name. For
      // example, defaults[console] = "x" with no "x" in `active` gives {"x", ""}.
      return CaptureDevice{id, ""};
    }
    std::vector<CaptureDevice> active_captures() override { return sim.active; }
    SimAudioDevices& sim;
  };
  struct Policy final : DefaultCaptureSetter {
    explicit Policy(SimAudioDevices& s) : sim(s) {}
    std::optional<std::string> set_default_capture(std::string_view id, AudioRole role) override {
      // Recorded before any check, so failed attempts appear in `set_calls` too.
      sim.set_calls.emplace_back(std::string(id), role);
      const auto failure = sim.set_errors.find({std::string(id), role});
      // A scripted failure applies even to an unknown id, and it leaves `defaults` unchanged.
      if (failure != sim.set_errors.end()) return failure->second;
      bool known = false;
      for (const auto& d : sim.active) known = known || d.id == id;
      // Only ids present in `active` can become defaults; any other id fails with a fixed error
      // text and changes nothing.
      if (!known) return std::string("Element not found. (os error 1168)");
      sim.defaults[role] = std::string(id);
      return std::nullopt;
    }
    SimAudioDevices& sim;
  };
};

}  // namespace tide::platform::sim
