#include "hotkeys/commands.h"

namespace tide::hotkeys {
namespace {

// A record missing a field, or of the wrong type, refuses the whole list, so the previous list
// stays in force.
std::vector<HotkeyRecord> decode_records(const shell::Args& a) {
  const auto& v = a.value("hotkeys");
  if (!v.is_array()) a.fail_invalid("hotkeys", shell::type_reason(v, "a sequence"));
  std::vector<HotkeyRecord> records;
  records.reserve(v.get_array().size());
  for (const auto& item : v.get_array()) {
    if (!item.is_object())
      a.fail_invalid("hotkeys", shell::type_reason(item, "struct SoundpadHotkey"));
    const auto& o = item.get_object();
    try {
      records.push_back(
          {shell::field_string(o, "id"), shell::field_u32(o, "mods"), shell::field_u32(o, "vk")});
    } catch (const shell::ArgumentError& e) {
      a.fail_invalid("hotkeys", e.what());
    }
  }
  return records;
}

// Arming keys that can never be seen would leave the web client waiting for events that never come;
// refusing sends it to the shell's global shortcuts instead. Switching off always succeeds.
std::optional<shell::CommandResult> refuse_if_blind(HotkeyService& service, bool arming) {
  if (!arming) return std::nullopt;
  if (auto reason = service.unavailable_reason()) return shell::CommandResult::fail(*reason);
  return std::nullopt;
}

}  // namespace

void register_commands(shell::CommandTable& table, HotkeyService& service) {
  table.add("set_ptt_hotkey", shell::RunOn::main,
            [&service](const shell::Args& a) -> shell::CommandBody {
              const std::uint32_t vk = a.u32("vk");
              return [&service, vk](shell::CallContext& ctx) {
                if (auto refused = refuse_if_blind(service, vk != 0)) return *refused;
                service.set_ptt(vk, ctx.app);
                return shell::CommandResult::ok(nullptr);
              };
            });
  table.add("set_soundpad_hotkeys", shell::RunOn::main,
            [&service](const shell::Args& a) -> shell::CommandBody {
              return [&service, records = decode_records(a)](shell::CallContext& ctx) {
                if (auto refused = refuse_if_blind(service, !records.empty())) return *refused;
                service.set_soundpad(records, ctx.app);
                return shell::CommandResult::ok(nullptr);
              };
            });
  table.add("set_voice_toggle_hotkeys", shell::RunOn::main,
            [&service](const shell::Args& a) -> shell::CommandBody {
              return [&service, records = decode_records(a)](shell::CallContext& ctx) {
                if (auto refused = refuse_if_blind(service, !records.empty())) return *refused;
                service.set_voice_toggles(records, ctx.app);
                return shell::CommandResult::ok(true);
              };
            });
}

}  // namespace tide::hotkeys
