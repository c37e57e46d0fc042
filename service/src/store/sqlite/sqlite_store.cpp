// SQLite implementation of the store: one connection guarded by one mutex, shared by the
// per-aggregate stores; every method one transaction, every value bound as a parameter.
#include <sqlite3.h>

#include <mutex>

#include "store/sqlite/schema.h"
#include "store/sqlite/sqlite_account_store.h"
#include "store/sqlite/sqlite_direct_store.h"
#include "store/sqlite/sqlite_friend_store.h"
#include "store/sqlite/sqlite_guild_store.h"
#include "store/sqlite/sqlite_lan_store.h"
#include "store/sqlite/sqlite_mailbox_store.h"
#include "store/sqlite/sqlite_soundpad_store.h"
#include "store/sqlite/statement.h"
#include "store/store.h"

namespace tide::svc {

namespace {

// Opens one SQLite connection, configures it and migrates the schema, then hands that connection
// and this mutex to seven per-aggregate stores, which the accessors return by reference. The
// aggregate stores hold only the raw handle and a mutex reference owned here, so they live no
// longer than this object. Construction either yields a migrated, ready store or throws with the
// connection already closed.
class SqliteStore final : public Store {
 public:
  explicit SqliteStore(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      // sqlite3_open_v2 can return a handle even on failure; it carries the error message and
      // still must be closed. A null handle means allocation failed.
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StoreError("cannot open " + path + ": " + msg);
    }
    try {
      // Waits up to five seconds on a locked database before a statement fails as busy.
      sqlite3_busy_timeout(db_, 5000);
      if (path != ":memory:")
        sqlite::exec_sql(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
      sqlite::exec_sql(db_, "PRAGMA foreign_keys=ON;");
      sqlite::migrate(db_);
    } catch (...) {
      sqlite3_close(db_);
      throw;
    }
    accounts_ = sqlite::make_account_store(db_, m_);
    soundpad_ = sqlite::make_soundpad_store(db_, m_);
    guilds_ = sqlite::make_guild_store(db_, m_);
    directs_ = sqlite::make_direct_store(db_, m_);
    mailbox_ = sqlite::make_mailbox_store(db_, m_);
    friends_ = sqlite::make_friend_store(db_, m_);
    lan_ = sqlite::make_lan_store(db_, m_);
  }
  ~SqliteStore() override { sqlite3_close(db_); }
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  AccountStore& accounts() override { return *accounts_; }
  SoundpadStore& soundpad() override { return *soundpad_; }
  GuildStore& guilds() override { return *guilds_; }
  DirectStore& directs() override { return *directs_; }
  MailboxStore& mailbox() override { return *mailbox_; }
  FriendStore& friends() override { return *friends_; }
  LanStore& lan() override { return *lan_; }

 private:
  // The one lock every aggregate store takes around its statements and transactions.
  std::mutex m_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<AccountStore> accounts_;
  std::unique_ptr<SoundpadStore> soundpad_;
  std::unique_ptr<GuildStore> guilds_;
  std::unique_ptr<DirectStore> directs_;
  std::unique_ptr<MailboxStore> mailbox_;
  std::unique_ptr<FriendStore> friends_;
  std::unique_ptr<LanStore> lan_;
};

}  // namespace

std::unique_ptr<Store> open_sqlite_store(const std::string& path) {
  return std::make_unique<SqliteStore>(path);
}

}  // namespace tide::svc
