/*
 * Switches the system's default capture device for both the console and communications roles to
 * the cable output, and switches it back. set_default reads the on-disk record, takes a DeviceView
 * through look, and lets decide pick an Action. Only then does it open the policy, to run restore,
 * save_and_switch, or both in that order. The record is written before any default changes and
 * deleted only after both roles are back, so a record on disk means the cable may still be the
 * default. restore_at_exit runs the same restore.
 */
#include "audiodev/gamemic/game_mic.h"

#include "audiodev/gamemic/cable.h"

namespace tide::audiodev::gamemic {
namespace {

using platform::AudioRole;

constexpr std::string_view kNoCable = "Кабель не найден. Установите драйвер и перезагрузите ПК.";
constexpr std::string_view kApplied =
    "CABLE Output назначен микрофоном Windows, пока Tide запущен.";
constexpr std::string_view kRestored = "Прежний микрофон возвращён.";
constexpr std::string_view kNoPrevious =
    "Не найден прежний микрофон, который можно вернуть после выхода.";
constexpr std::string_view kSwitchFailed = "Не удалось переключить микрофон Windows: ";
constexpr std::string_view kNoEnumerator = "Список аудиоустройств недоступен: ";
constexpr std::string_view kNoPolicy = "Не удалось открыть политику аудио Windows: ";

using Outcome = std::optional<std::string>;  // an error text, or nothing on success

// One snapshot: both role defaults, the active capture list, and the first cable output in that
// list, so cable is empty when no active device matches.
DeviceView look(platform::CaptureEndpoints& endpoints) {
  DeviceView v;
  v.console_default = endpoints.default_capture(AudioRole::console);
  v.communications_default = endpoints.default_capture(AudioRole::communications);
  v.active = endpoints.active_captures();
  v.cable = find_cable(v.active);
  return v;
}

// A role with no default never counts as already being the cable.
bool is_default(const std::optional<platform::CaptureDevice>& d, const std::string& id) {
  return d && d->id == id;
}

// Restores both roles from the record; the record goes only once both are back.
Outcome restore(platform::DefaultCaptureSetter& policy, const MicRecord& record,
                const std::filesystem::path& path) {
  // Console goes first, and if it fails communications is not tried and the record stays, so a
  // later call or exit can retry.
  if (auto e = policy.set_default_capture(record.console_id, AudioRole::console))
    return std::string(kSwitchFailed) + *e;
  if (auto e = policy.set_default_capture(record.communications_id, AudioRole::communications))
    return std::string(kSwitchFailed) + *e;
  // delete_record ignores errors, so a file that cannot be removed is read again next time.
  delete_record(path);
  return std::nullopt;
}

// Needs view.cable to hold a value: decide only yields apply when it does, and restore_then_apply
// checks again after its fresh look.
Outcome save_and_switch(platform::DefaultCaptureSetter& policy, const DeviceView& view,
                        const std::filesystem::path& path) {
  // Example: console default is the user's mic "A" and communications default is the cable; then
  // console_id is "A" and communications_id is the first other active non-cable device, or empty.
  MicRecord record{device_to_remember(view.console_default, view.active),
                   device_to_remember(view.communications_default, view.active), view.cable->id};
  // With nothing to give back, the switch is refused, so the cable never becomes the default
  // without a way back.
  if (record.console_id.empty() && record.communications_id.empty())
    return std::string(kNoPrevious);
  // An empty role borrows the other's id, so {"", "B"} becomes {"B", "B"}.
  if (record.console_id.empty()) record.console_id = record.communications_id;
  if (record.communications_id.empty()) record.communications_id = record.console_id;
  // The record is saved before anything is switched; if saving fails, no default has changed.
  if (auto e = write_record(path, record)) return e;

  // If the console switch fails, communications is not tried and the code goes straight to the
  // rollback below.
  auto failure = policy.set_default_capture(record.cable_id, AudioRole::console);
  if (!failure) failure = policy.set_default_capture(record.cable_id, AudioRole::communications);
  if (!failure) return std::nullopt;
  // Never leave the cable as the default without a record to undo it: the record goes only when
  // both roles are back.
  if (!policy.set_default_capture(record.console_id, AudioRole::console) &&
      !policy.set_default_capture(record.communications_id, AudioRole::communications))
    delete_record(path);
  // The switch failure is reported even when the rollback worked. If the rollback failed, the
  // record stays for a later restore.
  return std::string(kSwitchFailed) + *failure;
}

}  // namespace

// These names go into the answer's "action" field.
std::string_view action_name(Action a) {
  switch (a) {
    case Action::apply:
      return "apply";
    case Action::restore:
      return "restore";
    case Action::restore_then_apply:
      return "restore-then-apply";
    case Action::nothing:
      break;
  }
  return "nothing";
}

// Examples: no record, enabled, no cable gives nothing (set_default then reports kNoCable). A
// record exists, enabled, cable present, but only the console default is the cable:
// restore_then_apply. Any record while disabled or cable-less: restore.
Action decide(bool has_record, bool enabled, const DeviceView& view) {
  const bool want_cable = enabled && view.cable.has_value();
  if (!has_record) return want_cable ? Action::apply : Action::nothing;
  if (!want_cable) return Action::restore;
  const bool already = is_default(view.console_default, view.cable->id) &&
                       is_default(view.communications_default, view.cable->id);
  return already ? Action::nothing : Action::restore_then_apply;
}

std::string device_to_remember(const std::optional<platform::CaptureDevice>& role_default,
                               std::span<const platform::CaptureDevice> active) {
  // A role without a default remembers nothing: the caller then gives it the other role's device.
  if (!role_default) return {};
  // A default with an empty id or a cable name is passed over. The scan then takes the first
  // active device with an id, other than that default, that is not a cable.
  if (!role_default->id.empty() && !is_cable_output(role_default->name)) return role_default->id;
  for (const auto& d : active)
    if (!d.id.empty() && d.id != role_default->id && !is_cable_output(d.name)) return d.id;
  return {};
}

std::variant<GameMicAnswer, std::string> GameMic::set_default(bool enabled) {
  // A read error such as a corrupt file fails the command before any device is touched; NoRecord
  // leaves record null.
  auto read = read_record(record_path_);
  if (auto* e = std::get_if<RecordError>(&read)) return e->text;
  const MicRecord* record = std::get_if<MicRecord>(&read);

  auto endpoints = audio_.open_endpoints();
  if (auto* e = std::get_if<std::string>(&endpoints)) return std::string(kNoEnumerator) + *e;
  auto& devices = *std::get<std::unique_ptr<platform::CaptureEndpoints>>(endpoints);
  DeviceView view = look(devices);

  const Action action = decide(record != nullptr, enabled, view);
  // ok is false only when the user asked for the cable, none exists and nothing of ours needs
  // undoing. Otherwise nothing means already applied or nothing to undo.
  if (action == Action::nothing) {
    if (!record && enabled && !view.cable)
      return GameMicAnswer{false, action, std::string(kNoCable)};
    return GameMicAnswer{true, action, ""};
  }

  // The policy is opened only when a default will actually change.
  auto opened = audio_.open_policy();
  if (auto* e = std::get_if<std::string>(&opened)) return std::string(kNoPolicy) + *e;
  auto& policy = *std::get<std::unique_ptr<platform::DefaultCaptureSetter>>(opened);

  Outcome failure;
  switch (action) {
    case Action::apply:
      failure = save_and_switch(policy, view, record_path_);
      break;
    case Action::restore:
      failure = restore(policy, *record, record_path_);
      break;
    case Action::restore_then_apply:
      // Restoring first makes the new record hold the user's devices, not the cable. The fresh
      // look is needed because the defaults just changed. If the cable is gone by then, the user's
      // devices stay restored and no record remains.
      failure = restore(policy, *record, record_path_);
      if (failure) break;
      view = look(devices);
      if (!view.cable) return std::string("Кабель не найден.");
      failure = save_and_switch(policy, view, record_path_);
      break;
    case Action::nothing:
      break;
  }
  if (failure) return *failure;
  // Only restore reports kRestored; apply and restore_then_apply both report kApplied.
  return GameMicAnswer{true, action, std::string(action == Action::restore ? kRestored : kApplied)};
}

void GameMic::restore_at_exit() {
  const auto read = read_record(record_path_);
  const auto* record = std::get_if<MicRecord>(&read);
  // A corrupt record is treated like none here and left on disk.
  if (!record) return;
  auto opened = audio_.open_policy();
  if (auto* policy = std::get_if<std::unique_ptr<platform::DefaultCaptureSetter>>(&opened))
    (void)restore(**policy, *record, record_path_);
}

}  // namespace tide::audiodev::gamemic
