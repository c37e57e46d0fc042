/*
 * Validates notification arguments from pages and tracks each shown notice until the system
 * reports how it ended. notify() records a pending entry with a fresh id before asking the
 * attached system, removes it again if showing fails, and returns the id. settle(), called back
 * with the outcome, removes the entry, and for an opened notice brings the window forward and
 * emits an event carrying the saved request. The system pointer and the pending list have separate
 * mutexes, and the destructor detaches the system.
 */
#include "shell/notification_ops.h"

#include <algorithm>
#include <boost/json/serialize.hpp>

namespace tide::shell {
namespace {

// Counts code points by skipping UTF-8 continuation bytes: "é" is two bytes but counts as 1.
std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A control character other than those a body may carry (line breaks, tabs), or any at all.
bool has_control(std::string_view s, bool lines_allowed) {
  for (unsigned char c : s) {
    if (lines_allowed && (c == '\n' || c == '\r' || c == '\t')) continue;
    // DEL counts as a control character as well as everything below space.
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string text_arg(const boost::json::object& args, std::string_view key, bool required,
                     std::size_t max, bool lines_allowed) {
  const auto* v = args.if_contains(key);
  const std::string name(key);
  // An explicit null is treated like a missing key.
  if (!v || v->is_null()) {
    if (required) throw ArgumentError("missing required key " + name);
    return {};
  }
  if (!v->is_string()) throw ArgumentError("invalid args `" + name + "`: expected a string");
  const std::string_view s(v->get_string());
  if (characters(s) > max)
    throw ArgumentError(name + " is longer than " + std::to_string(max) + " characters");
  // The system's notices end a text at a NUL and show other control characters as boxes.
  if (has_control(s, lines_allowed)) throw ArgumentError(name + " holds a control character");
  return std::string(s);
}

}  // namespace

NotificationRequest decode_notification(const boost::json::object& args) {
  NotificationRequest r;
  r.title = text_arg(args, "title", true, kNoticeTitleMax, false);
  // A title of only spaces, e.g. "   ", is rejected; other control characters were already refused
  // above.
  if (r.title.find_first_not_of(' ') == std::string::npos) throw ArgumentError("title is empty");
  r.body = text_arg(args, "body", false, kNoticeBodyMax, true);
  // An explicit null extra passes and is stored as null.
  if (const auto* extra = args.if_contains("extra")) {
    if (!extra->is_null() && !extra->is_object())
      throw ArgumentError("invalid args `extra`: expected an object");
    // The size is measured on the serialized JSON, so whitespace and escaping count.
    if (boost::json::serialize(*extra).size() > kNoticeExtraMax)
      throw ArgumentError("extra is larger than " + std::to_string(kNoticeExtraMax) + " bytes");
    r.extra = *extra;
  }
  return r;
}

NotificationOps::NotificationOps(Routes routes) : routes_(std::move(routes)) {}

NotificationOps::~NotificationOps() {
  attach(nullptr);
}

void NotificationOps::attach(platform::Notifications* system) {
  std::lock_guard lock(system_mu_);
  system_ = system;
}

bool NotificationOps::permission_granted() {
  std::lock_guard lock(system_mu_);
  return system_ && !system_->unavailable();
}

CommandResult NotificationOps::notify(NotificationRequest request) {
  std::uint64_t id = 0;
  {
    // Known before the system is asked: a notice may be opened before `show` returns.
    std::lock_guard lock(pending_mu_);
    id = next_id_++;
    pending_.push_back({id, request});
    // Over the limit, the oldest pending notice is forgotten; its later outcome then takes the
    // not-found path in settle().
    if (pending_.size() > kPendingNoticesMax) pending_.pop_front();
  }
  // With no system attached, notify fails with the unavailable text.
  std::variant<std::uint32_t, std::string> shown = std::string(platform::kNotificationsUnavailable);
  {
    std::lock_guard lock(system_mu_);
    // show() is called under system_mu_, so attach() cannot swap or clear the system during the
    // call.
    if (system_)
      shown = system_->show({request.title, request.body},
                            [this, id](platform::NoticeOutcome o) { settle(id, o); });
  }
  if (auto* error = std::get_if<std::string>(&shown)) {
    std::lock_guard lock(pending_mu_);
    std::erase_if(pending_, [id](const Entry& e) { return e.id == id; });
    return CommandResult::fail(*error);
  }
  return CommandResult::ok(boost::json::object{{"id", id}});
}

boost::json::array NotificationOps::pending() const {
  boost::json::array out;
  std::lock_guard lock(pending_mu_);
  for (const auto& e : pending_)
    out.push_back(
        boost::json::object{{"id", e.id}, {"title", e.request.title}, {"body", e.request.body}});
  return out;
}

void NotificationOps::settle(std::uint64_t id, platform::NoticeOutcome outcome) {
  NotificationRequest request;
  {
    std::lock_guard lock(pending_mu_);
    auto it =
        std::find_if(pending_.begin(), pending_.end(), [id](const Entry& e) { return e.id == id; });
    // An entry missing here was either pushed out as too old or already settled.
    if (it == pending_.end()) {
      // Forgotten as too old: opening it still brings the window forward.
      if (outcome == platform::NoticeOutcome::opened && routes_.bring_forward)
        routes_.bring_forward();
      return;
    }
    request = std::move(it->request);
    pending_.erase(it);
  }
  if (outcome != platform::NoticeOutcome::opened) return;
  if (routes_.bring_forward) routes_.bring_forward();
  if (routes_.emit)
    routes_.emit(kNotificationOpenedEvent, boost::json::object{{"id", id},
                                                               {"title", request.title},
                                                               {"body", request.body},
                                                               {"extra", request.extra}});
}

}  // namespace tide::shell
