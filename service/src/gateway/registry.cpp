/*
 * Keeps five maps in step: connection to entry, user to connections, server to online users, and
 * each user's servers and partners. add and remove maintain the first two and report a user's
 * first and last connection. forget clears the servers and partners later, so the order is remove,
 * announce the departure, then forget. Server sets are dropped when they empty, so online_members
 * returns null rather than an empty set. The fan-out calls only append to an Outbox, and lookups
 * for unknown users return references to shared empty vectors.
 */
#include "gateway/registry.h"

#include <algorithm>

namespace tide::svc::gateway {

namespace {
// Lookups for unknown users return references to these, so a returned reference always points at a
// live vector.
const std::vector<std::string> kNone;
const std::vector<std::shared_ptr<Conn>> kNoConns;
}  // namespace

bool Registry::add(const std::shared_ptr<Conn>& c, const std::string& user_id,
                   const std::string& session_id, const std::vector<std::string>& guild_ids,
                   const std::vector<std::string>& partners) {
  // The entry is keyed by the raw pointer so that find and remove work from a bare Conn*; the
  // entry's shared_ptr holds a reference to the connection while it is registered.
  entries_[c.get()] = Entry{c, user_id, session_id};
  auto& conns = by_user_[user_id];
  conns.push_back(c);
  user_guilds_[user_id] = guild_ids;
  user_partners_[user_id] = partners;
  for (const auto& g : guild_ids) guild_online_[g].insert(user_id);
  // This is true only when the list had been empty before the push, that is, when the user has
  // just come online.
  return conns.size() == 1;
}

bool Registry::remove(Conn* c) {
  auto it = entries_.find(c);
  if (it == entries_.end()) return false;
  // Copied because erasing the entry destroys the string it would otherwise refer to.
  const std::string user = it->second.user_id;
  entries_.erase(it);
  auto ui = by_user_.find(user);
  if (ui == by_user_.end()) return false;
  auto& conns = ui->second;
  conns.erase(std::remove_if(conns.begin(), conns.end(),
                             [c](const std::shared_ptr<Conn>& x) { return x.get() == c; }),
              conns.end());
  // Another connection remains, so the user is still online.
  if (!conns.empty()) return false;
  // Only the connection list is dropped; servers and partners stay until forget.
  by_user_.erase(ui);
  return true;
}

void Registry::add_partner(const std::string& user_id, const std::string& other) {
  // An offline user gets no list here; add gives it fresh lists on its next connection.
  if (!online(user_id)) return;
  auto& list = user_partners_[user_id];
  // Duplicates are skipped, so a partner added twice appears once.
  if (std::find(list.begin(), list.end(), other) == list.end()) list.push_back(other);
}

void Registry::forget(const std::string& user_id) {
  if (auto gs = user_guilds_.find(user_id); gs != user_guilds_.end()) {
    for (const auto& g : gs->second) {
      auto gi = guild_online_.find(g);
      if (gi == guild_online_.end()) continue;
      gi->second.erase(user_id);
      // Emptied sets are erased so that online_members returns null for a server with no one
      // online.
      if (gi->second.empty()) guild_online_.erase(gi);
    }
    user_guilds_.erase(gs);
  }
  user_partners_.erase(user_id);
}

// The pointer stays valid until that connection's entry is erased.
const Registry::Entry* Registry::find(Conn* c) const {
  auto it = entries_.find(c);
  return it == entries_.end() ? nullptr : &it->second;
}

const std::vector<std::shared_ptr<Conn>>& Registry::conns_of(const std::string& user_id) const {
  auto it = by_user_.find(user_id);
  return it == by_user_.end() ? kNoConns : it->second;
}

const std::unordered_set<std::string>* Registry::online_members(const std::string& guild_id) const {
  auto it = guild_online_.find(guild_id);
  return it == guild_online_.end() ? nullptr : &it->second;
}

const std::vector<std::string>& Registry::guilds_of(const std::string& user_id) const {
  auto it = user_guilds_.find(user_id);
  return it == user_guilds_.end() ? kNone : it->second;
}

const std::vector<std::string>& Registry::partners_of(const std::string& user_id) const {
  auto it = user_partners_.find(user_id);
  return it == user_partners_.end() ? kNone : it->second;
}

void Registry::subscribe(const std::string& guild_id, const std::string& user_id) {
  if (!online(user_id)) return;
  auto& gs = user_guilds_[user_id];
  // Same duplicate rule as add_partner; inserting into the set twice has no effect.
  if (std::find(gs.begin(), gs.end(), guild_id) == gs.end()) gs.push_back(guild_id);
  guild_online_[guild_id].insert(user_id);
}

// No online check is made: whatever is recorded for the user is removed, and an emptied server set
// is dropped.
void Registry::unsubscribe(const std::string& guild_id, const std::string& user_id) {
  if (auto gs = user_guilds_.find(user_id); gs != user_guilds_.end())
    gs->second.erase(std::remove(gs->second.begin(), gs->second.end(), guild_id), gs->second.end());
  if (auto gi = guild_online_.find(guild_id); gi != guild_online_.end()) {
    gi->second.erase(user_id);
    if (gi->second.empty()) guild_online_.erase(gi);
  }
}

void Registry::to_user(const std::string& user_id, const Frame& f, Outbox& out) const {
  auto it = by_user_.find(user_id);
  if (it == by_user_.end()) return;
  // Each connection gets the same shared frame, so a user with three sessions costs three Outbox
  // items but only one serialisation.
  for (const auto& c : it->second) out.add(c, f);
}

void Registry::to_guild(const std::string& guild_id, const Frame& f, Outbox& out) const {
  const auto* members = online_members(guild_id);
  if (!members) return;
  // One slot is reserved per online member; users with several connections can still make the
  // vector grow.
  out.reserve(members->size());
  for (const auto& u : *members) to_user(u, f, out);
}

std::vector<std::shared_ptr<Conn>> Registry::with_sessions(
    const std::vector<std::string>& ids) const {
  std::vector<std::shared_ptr<Conn>> out;
  // Scans every connection and compares its session id with each id in the list.
  for (const auto& [ptr, e] : entries_)
    if (std::find(ids.begin(), ids.end(), e.session_id) != ids.end()) out.push_back(e.conn);
  return out;
}

}  // namespace tide::svc::gateway
