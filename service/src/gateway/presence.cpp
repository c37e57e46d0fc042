/*
 * Works out who hears a user's presence and game activity, and queues the matching frames into an
 * Outbox. The audience comes from the Registry: online members of each of the user's servers,
 * except servers above the fan-out limit, plus the user's conversation partners. Activity changes
 * go through ActivityRegistry. An ACTIVITY_UPDATE is queued only when a set or clear reports a
 * change, or when an activity expires, and it goes to the audience and to the user's own sessions.
 * Nothing is sent here; frames wait in the Outbox until the caller flushes it.
 */
#include "gateway/presence.h"

namespace tide::svc::gateway {

using boost::json::array;
using boost::json::object;

namespace {
// Above this many online members a server's presence changes are not pushed: clients read the
// member list instead, so one connect does not become thousands of frames.
constexpr std::size_t kPresenceFanoutLimit = 1000;

// A null `a` gives game and since as JSON null, which is how a cleared or expired activity is
// announced.
object activity_json(const std::string& user_id, const Activity* a) {
  return object{{"user_id", user_id},
                {"game", a ? boost::json::value(a->game) : boost::json::value(nullptr)},
                {"since", a ? boost::json::value(a->since) : boost::json::value(nullptr)}};
}
}  // namespace

// A server with no online member adds nobody, and so does one with more than kPresenceFanoutLimit
// online: 1001 is skipped, 1000 is kept. Partners are added whether or not they are online; when
// frames go out, to_user skips users without connections. The user itself is not removed here.
std::unordered_set<std::string> Presence::audience(const Registry& reg,
                                                   const std::vector<std::string>& guild_ids,
                                                   const std::vector<std::string>& partners) {
  std::unordered_set<std::string> to;
  for (const auto& g : guild_ids) {
    const auto* members = reg.online_members(g);
    if (!members || members->size() > kPresenceFanoutLimit) continue;
    to.insert(members->begin(), members->end());
  }
  to.insert(partners.begin(), partners.end());
  return to;
}

// Reads the lists stored in the registry, so the user must still be known there (before forget).
// The user itself is erased so that it never receives its own presence.
std::unordered_set<std::string> Presence::audience(const Registry& reg,
                                                   const std::string& user_id) {
  auto to = audience(reg, reg.guilds_of(user_id), reg.partners_of(user_id));
  to.erase(user_id);
  return to;
}

void Presence::announce(const Registry& reg, const std::string& user_id, std::string_view status,
                        Outbox& out) {
  // Static because it needs no activity state, only the registry's lists for the user.
  reg.to_users(audience(reg, user_id),
               dispatch_frame("PRESENCE_UPDATE", object{{"user_id", user_id}, {"status", status}}),
               out);
}

void Presence::announce_activity(const Registry& reg, const std::string& user_id, const Activity* a,
                                 Outbox& out) const {
  auto to = audience(reg, user_id);
  // The user's other sessions show the line in their own panel.
  to.insert(user_id);
  reg.to_users(to, dispatch_frame("ACTIVITY_UPDATE", activity_json(user_id, a)), out);
}

void Presence::set_activity(const Registry& reg, const std::string& user_id,
                            const std::string& game, std::int64_t since, std::int64_t expires_at,
                            Outbox& out) {
  // Without a session there is nobody to refresh it and no presence it belongs to.
  if (!reg.online(user_id)) return;
  // Only a change reported by the activity registry is announced. The activity is read back from
  // it, so the frame carries the stored values.
  if (activities_.set(user_id, game, since, expires_at))
    announce_activity(reg, user_id, activities_.find(user_id), out);
}

void Presence::clear_activity(const Registry& reg, const std::string& user_id, Outbox& out) {
  // Nothing is sent when there was no activity to clear.
  if (activities_.clear(user_id)) announce_activity(reg, user_id, nullptr, out);
}

void Presence::expire(const Registry& reg, std::int64_t now, Outbox& out) {
  // Each user whose activity ran out by `now` gets a null activity announced.
  for (const auto& u : activities_.expire(now)) announce_activity(reg, u, nullptr, out);
}

boost::json::value Presence::activity_of(const std::string& user_id) const {
  const Activity* a = activities_.find(user_id);
  if (!a) return nullptr;
  return object{{"game", a->game}, {"since", a->since}};
}

// The server and partner lists are passed in rather than read from the registry, so this works for
// a session whose lists are not registered yet.
array Presence::activities_for(const Registry& reg, const std::string& user_id,
                               const std::vector<std::string>& guild_ids,
                               const std::vector<std::string>& partners) const {
  array out;
  // With no activities stored at all, the audience is never computed.
  if (activities_.size() == 0) return out;
  auto users = audience(reg, guild_ids, partners);
  // The first audience form keeps the user if its own servers list it; inserting it makes sure the
  // user's own activity is always included.
  users.insert(user_id);
  for (const auto& u : users)
    if (const Activity* a = activities_.find(u)) out.push_back(activity_json(u, a));
  return out;
}

}  // namespace tide::svc::gateway
