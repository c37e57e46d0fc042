#pragma once
// The connection registry: who is connected, with which session, which servers each user hears
// and who its conversation partners are; the fan-out of one frame to users or to a server.
// Not thread-safe: the hub guards it with its lock.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gateway/outbox.h"

namespace tide::svc::gateway {

class Registry {
 public:
  struct Entry {
    std::shared_ptr<Conn> conn;
    std::string user_id, session_id;
  };

  // true when it is the user's first connection. The servers and partners replace the user's.
  bool add(const std::shared_ptr<Conn>& c, const std::string& user_id,
           const std::string& session_id, const std::vector<std::string>& guild_ids,
           const std::vector<std::string>& partners);
  // true when it was the user's last connection; its servers and partners stay known until
  // `forget`, so that the goodbyes still find their audience.
  bool remove(Conn* c);
  void forget(const std::string& user_id);

  const Entry* find(Conn* c) const;
  const std::vector<std::shared_ptr<Conn>>& conns_of(const std::string& user_id) const;
  bool online(const std::string& user_id) const { return by_user_.count(user_id) != 0; }
  std::size_t size() const { return entries_.size(); }

  // Online users of a server (null when none); the servers and partners of an online user.
  const std::unordered_set<std::string>* online_members(const std::string& guild_id) const;
  const std::vector<std::string>& guilds_of(const std::string& user_id) const;
  const std::vector<std::string>& partners_of(const std::string& user_id) const;
  // A member that joined or left a server while online starts or stops hearing it.
  void subscribe(const std::string& guild_id, const std::string& user_id);
  void unsubscribe(const std::string& guild_id, const std::string& user_id);
  // An online user starts hearing of `other` as a partner (a new friend); no-op when offline.
  void add_partner(const std::string& user_id, const std::string& other);

  // Fan-out: every connection of the users gets the same frame.
  void to_user(const std::string& user_id, const Frame& f, Outbox& out) const;
  template <class Users>
  void to_users(const Users& users, const Frame& f, Outbox& out, std::string_view skip = {}) const {
    for (const auto& u : users)
      if (u != skip) to_user(u, f, out);
  }
  void to_guild(const std::string& guild_id, const Frame& f, Outbox& out) const;

  std::vector<std::shared_ptr<Conn>> with_sessions(const std::vector<std::string>& ids) const;

 private:
  std::unordered_map<Conn*, Entry> entries_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Conn>>> by_user_;
  std::unordered_map<std::string, std::unordered_set<std::string>> guild_online_;
  std::unordered_map<std::string, std::vector<std::string>> user_guilds_;
  std::unordered_map<std::string, std::vector<std::string>> user_partners_;
};

}  // namespace tide::svc::gateway
