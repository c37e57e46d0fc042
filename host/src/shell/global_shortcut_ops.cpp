/*
 * Lets pages register system-wide shortcuts owned by their window label and turns each press or
 * release into an event sent to that window. registered_, guarded by mu_, maps each accelerator to
 * its owning label and the text the page gave. It is checked before the system is touched and read
 * again when the system calls fire. Calls to system_ are made outside the lock.
 */
#include "shell/global_shortcut_ops.h"

#include <vector>

#include "tide/text.h"

namespace tide::shell {
namespace {

// More than a client could sensibly hold; keeps one call from pinning the system's tables.
constexpr std::size_t kMaxPerCall = 64;
// This cap covers all windows together and is checked in add against the current count plus the
// request.
constexpr std::size_t kMaxRegistered = 256;

struct Parsed {
  platform::Accelerator accel;
  std::string text;
};

// Every entry is read and checked before anything is touched.
std::variant<std::vector<Parsed>, std::string> read_list(const boost::json::object& args) {
  const auto* v = args.if_contains("shortcuts");
  if (!v) return std::string("missing required key shortcuts");
  if (!v->is_array()) return std::string("invalid args `shortcuts`: expected an array of strings");
  const auto& array = v->get_array();
  // The size cap is checked before any entry is parsed, so a list of 65 fails without parsing.
  if (array.size() > kMaxPerCall) return std::string("too many shortcuts in one call");
  std::vector<Parsed> out;
  for (const auto& item : array) {
    if (!item.is_string())
      return std::string("invalid args `shortcuts`: expected an array of strings");
    const std::string_view raw(item.get_string());
    auto parsed = platform::parse_accelerator(raw);
    if (auto* e = std::get_if<std::string>(&parsed)) return std::move(*e);
    // The accelerator is the map key; the trimmed raw text is what events and errors show.
    out.push_back({std::get<platform::Accelerator>(parsed), std::string(text::trim(raw))});
  }
  return out;
}

}  // namespace

GlobalShortcutOps::GlobalShortcutOps(platform::GlobalShortcuts& system, EmitTo emit_to)
    : system_(system), emit_to_(std::move(emit_to)) {}

GlobalShortcutOps::~GlobalShortcutOps() {
  drop_all();
}

CommandResult GlobalShortcutOps::call(const std::string& label, std::string_view op,
                                      const boost::json::object& args) {
  if (op == "global-shortcut:register") return add(label, args);
  if (op == "global-shortcut:unregister") return remove(label, args);
  if (op == "global-shortcut:unregister-all") {
    drop_window(label);
    return CommandResult::ok();
  }
  if (op == "global-shortcut:is-registered") {
    const auto* v = args.if_contains("shortcut");
    if (!v) return CommandResult::fail("missing required key shortcut");
    if (!v->is_string()) return CommandResult::fail("invalid args `shortcut`: expected a string");
    auto parsed = platform::parse_accelerator(v->get_string());
    if (auto* e = std::get_if<std::string>(&parsed)) return CommandResult::fail(*e);
    std::lock_guard lock(mu_);
    return CommandResult::ok(registered_.contains(std::get<platform::Accelerator>(parsed)));
  }
  // Any other op is refused, with its own name in the text.
  return CommandResult::fail(std::string(op) + " is not available on this front end");
}

CommandResult GlobalShortcutOps::add(const std::string& label, const boost::json::object& args) {
  auto list = read_list(args);
  if (auto* e = std::get_if<std::string>(&list)) return CommandResult::fail(*e);
  auto& wanted = std::get<std::vector<Parsed>>(list);
  {
    // A window may register again what it holds (its page reloaded before the old one was seen
    // gone); another window's shortcut is refused.
    std::lock_guard lock(mu_);
    // Entries this window already holds are counted again: with 250 registered, a request for 10
    // exceeds 256 even if some of them are already held.
    if (registered_.size() + wanted.size() > kMaxRegistered)
      return CommandResult::fail("too many global shortcuts");
    for (const auto& w : wanted) {
      auto it = registered_.find(w.accel);
      if (it != registered_.end() && it->second.label != label)
        return CommandResult::fail("`" + w.text + "` is already registered");
    }
  }
  // All or nothing: a refusal gives back what this call took.
  std::vector<platform::Accelerator> taken;
  for (const auto& w : wanted) {
    {
      std::lock_guard lock(mu_);
      auto it = registered_.find(w.accel);
      if (it != registered_.end()) {
        // An entry already in the map only has its text updated; the system is not asked to add it
        // again.
        it->second.text = w.text;
        continue;
      }
      // The entry is recorded before system_.add, so a press that arrives at once finds its
      // registration in fire.
      registered_[w.accel] = {label, w.text};
    }
    auto error = system_.add(
        w.accel, [this, accel = w.accel](platform::ShortcutState s) { fire(accel, s); });
    if (error) {
      {
        std::lock_guard lock(mu_);
        registered_.erase(w.accel);
      }
      // The rollback releases only the accelerators this call added to the system; entries whose
      // text was only updated stay.
      for (const auto& a : taken) release(a);
      return CommandResult::fail("`" + w.text + "`: " + *error);
    }
    taken.push_back(w.accel);
  }
  return CommandResult::ok();
}

CommandResult GlobalShortcutOps::remove(const std::string& label, const boost::json::object& args) {
  auto list = read_list(args);
  if (auto* e = std::get_if<std::string>(&list)) return CommandResult::fail(*e);
  for (const auto& w : std::get<std::vector<Parsed>>(list)) {
    {
      // Another window's shortcut is not this page's to give back.
      std::lock_guard lock(mu_);
      auto it = registered_.find(w.accel);
      // Unknown shortcuts and those of other windows are skipped silently, and the call still
      // answers ok.
      if (it == registered_.end() || it->second.label != label) continue;
    }
    release(w.accel);
  }
  return CommandResult::ok();
}

void GlobalShortcutOps::release(const platform::Accelerator& accel) {
  // system_.remove is called without holding mu_.
  system_.remove(accel);
  std::lock_guard lock(mu_);
  registered_.erase(accel);
}

void GlobalShortcutOps::drop_window(std::string_view label) {
  std::vector<platform::Accelerator> owned;
  {
    std::lock_guard lock(mu_);
    // Owned accelerators are collected under the lock and released after it, because release takes
    // mu_ itself.
    for (const auto& [accel, r] : registered_)
      if (r.label == label) owned.push_back(accel);
  }
  for (const auto& a : owned) release(a);
}

void GlobalShortcutOps::drop_all() {
  system_.remove_all();
  std::lock_guard lock(mu_);
  registered_.clear();
}

void GlobalShortcutOps::fire(const platform::Accelerator& accel, platform::ShortcutState state) {
  Registration r;
  {
    std::lock_guard lock(mu_);
    auto it = registered_.find(accel);
    // A callback for an accelerator that has already been released sends nothing.
    if (it == registered_.end()) return;
    r = it->second;
  }
  // The event is sent after the lock is dropped, using the copied registration.
  emit_to_(r.label, kShortcutEvent,
           boost::json::object{
               {"shortcut", r.text},
               {"state", state == platform::ShortcutState::pressed ? "Pressed" : "Released"}});
}

}  // namespace tide::shell
