#pragma once
// The storage interface of the service: one interface per aggregate, all on the same database.
// Every method is one transaction; implementations are thread-safe. SQLite (store/sqlite) is the
// default; a PostgreSQL implementation can follow for deployments on several machines.
#include <memory>
#include <stdexcept>
#include <string>

#include "store/account_store.h"
#include "store/direct_store.h"
#include "store/friend_store.h"
#include "store/guild_store.h"
#include "store/lan_store.h"
#include "store/mailbox_store.h"
#include "store/soundpad_store.h"

namespace tide::svc {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  virtual ~Store() = default;

  // Accounts: users, sign-in state and per-user preferences.
  virtual AccountStore& accounts() = 0;
  // Servers, and conversations with device keys.
  virtual GuildStore& guilds() = 0;
  virtual DirectStore& directs() = 0;
  // Each user's soundpad library.
  virtual SoundpadStore& soundpad() = 0;
  // Box keys, the offline mailbox and relay blobs of the message mesh.
  virtual MailboxStore& mailbox() = 0;
  // Friends, friend requests and blocks.
  virtual FriendStore& friends() = 0;
  // LAN rooms of voice channels and their members.
  virtual LanStore& lan() = 0;
};

// Opens the SQLite store (a file path or ":memory:").
std::unique_ptr<Store> open_sqlite_store(const std::string& path);

}  // namespace tide::svc
