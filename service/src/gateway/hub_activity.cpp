// Game activity on the hub: who hears it, when it changes, when it lapses.
#include "context.h"
#include "gateway/hub.h"

namespace tide::svc::gateway {

using boost::json::array;
using boost::json::object;

namespace {
// A null Activity turns game and since into JSON null, which is how a cleared or lapsed activity
// is announced.
object activity_json(const std::string& user_id, const Activity* a) {
  return object{{"user_id", user_id},
                {"game", a ? boost::json::value(a->game) : boost::json::value(nullptr)},
                {"since", a ? boost::json::value(a->since) : boost::json::value(nullptr)}};
}
}  // namespace

// Expects m_ to be held by the caller; it only queues the frame in out, which the caller flushes
// after unlocking.
void Hub::activity_locked(const std::string& user_id, const Activity* a, Outbox& out) {
  auto to = audience_locked(user_id);
  // The user's other sessions show the line in their own panel.
  to.insert(user_id);
  to_users_locked(std::vector<std::string>(to.begin(), to.end()), {},
                  dispatch_frame("ACTIVITY_UPDATE", activity_json(user_id, a)), out);
}

void Hub::set_activity(const std::string& user_id, const std::string& game, std::int64_t since,
                       std::int64_t now) {
  Outbox out;
  {
    std::lock_guard l(m_);
    // Without a session there is nobody to refresh it and no presence it belongs to.
    if (!by_user_.count(user_id)) return;
    // The expiry passed is now plus the TTL on every call, but an announcement goes out only when
    // set returns true.
    if (activities_.set(user_id, game, since, now + ctx_.settings.activity_ttl_ms))
      activity_locked(user_id, activities_.find(user_id), out);
  }
  // The flush runs after the lock is released, even when nothing was queued.
  out.flush();
}

void Hub::clear_activity(const std::string& user_id) {
  Outbox out;
  {
    std::lock_guard l(m_);
    if (activities_.clear(user_id)) activity_locked(user_id, nullptr, out);
  }
  out.flush();
}

void Hub::expire_activities(std::int64_t now) {
  Outbox out;
  {
    std::lock_guard l(m_);
    // Each user returned by expire is announced with a null activity.
    for (const auto& u : activities_.expire(now)) activity_locked(u, nullptr, out);
  }
  out.flush();
}

boost::json::value Hub::activity_of(const std::string& user_id) {
  std::lock_guard l(m_);
  const Activity* a = activities_.find(user_id);
  if (!a) return nullptr;
  return object{{"game", a->game}, {"since", a->since}};
}

array Hub::activities_for(const std::string& user_id, const std::vector<std::string>& guild_ids,
                          const std::vector<std::string>& direct_partners) {
  std::lock_guard l(m_);
  array out;
  // An empty activity store skips the audience computation entirely.
  if (activities_.size() == 0) return out;
  auto users = audience_locked(guild_ids, direct_partners);
  // The connecting user is added so that an activity held through another of its sessions is
  // listed too.
  users.insert(user_id);
  for (const auto& u : users)
    if (const Activity* a = activities_.find(u)) out.push_back(activity_json(u, a));
  return out;
}

}  // namespace tide::svc::gateway
