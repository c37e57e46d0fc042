// SQLite implementation of direct conversations and device keys. A one-to-one conversation has a
// unique pair key, so two users opening one at once end with a single conversation.
#include "store/sqlite/sqlite_direct_store.h"

#include "store/sqlite/statement.h"

namespace tide::svc::sqlite {

namespace {

// Sorting the two ids makes the key independent of argument order: ("u2","u1") and ("u1","u2")
// both give "u1|u2".
std::string pair_key(const std::string& a, const std::string& b) {
  return a < b ? a + "|" + b : b + "|" + a;
}

DirectChannel read_direct(const Stmt& s) {
  // Members are left empty here; fill_members loads them.
  return DirectChannel{s.text(0), s.text(1), s.text(2), s.text(3), {}, s.i64(4)};
}

class SqliteDirectStore final : public DirectStore {
 public:
  SqliteDirectStore(sqlite3* db, std::mutex& m) : db_(db), m_(m) {}

  DirectCreated create_direct(const DirectChannel& d, std::size_t max_owned) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    // The count and the insert run in one locked transaction, so concurrent creations cannot
    // exceed max_owned; max_owned 0 always gives over_quota.
    const auto owned = one(db_, "SELECT COUNT(*) FROM directs WHERE owner_id=?", i64_0, d.owner_id);
    if (static_cast<std::size_t>(owned.value_or(0)) >= max_owned) return DirectCreated::over_quota;
    Stmt s(db_,
           "INSERT INTO directs(id, type, name, owner_id, pair_key, created_at) "
           "VALUES(?,?,?,?,?,?)");
    s.bind_all(d.id, d.type, d.name, d.owner_id);
    // Only a dm with exactly two members gets a pair key; every other conversation binds NULL,
    // which the UNIQUE pair_key column does not compare.
    if (d.type == "dm" && d.member_ids.size() == 2)
      s.bind(pair_key(d.member_ids[0], d.member_ids[1]));
    else
      s.bind_null();
    s.bind(d.created_at);
    // A second one-to-one for the same pair hits the unique pair key and returns exists before any
    // member row is written.
    if (!s.exec_unique()) return DirectCreated::exists;
    for (const auto& m : d.member_ids)
      run(db_, "INSERT OR IGNORE INTO direct_members(channel_id, user_id) VALUES(?,?)", d.id, m);
    tx.commit();
    return DirectCreated::created;
  }
  std::optional<DirectChannel> direct(const std::string& id) override {
    std::lock_guard l(m_);
    auto d = one(db_, "SELECT id, type, name, owner_id, created_at FROM directs WHERE id=?",
                 read_direct, id);
    if (d) fill_members(*d);
    return d;
  }
  std::vector<DirectChannel> directs_of(const std::string& user_id) override {
    std::lock_guard l(m_);
    auto out = all(db_,
                   "SELECT d.id, d.type, d.name, d.owner_id, d.created_at FROM directs d JOIN "
                   "direct_members m ON m.channel_id=d.id WHERE m.user_id=? ORDER BY "
                   "d.created_at, d.id",
                   read_direct, user_id);
    for (auto& d : out) fill_members(d);
    return out;
  }
  std::optional<std::string> find_one_to_one(const std::string& a, const std::string& b) override {
    std::lock_guard l(m_);
    return one(db_, "SELECT id FROM directs WHERE pair_key=?", text_0, pair_key(a, b));
  }

  KeyStored put_device_key(const DeviceKey& k, std::size_t max_per_user) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    // A device that already has a key only gets its key replaced, so it never counts against the
    // quota. With max_per_user 3 and three devices stored, a fourth device is refused while any of
    // the three can still update.
    const bool known = one(db_, "SELECT 1 FROM device_keys WHERE user_id=? AND device_id=?", i64_0,
                           k.user_id, k.device_id)
                           .has_value();
    if (!known) {
      const auto n = one(db_, "SELECT COUNT(*) FROM device_keys WHERE user_id=?", i64_0, k.user_id);
      if (static_cast<std::size_t>(n.value_or(0)) >= max_per_user) return KeyStored::over_quota;
    }
    run(db_,
        "INSERT INTO device_keys(user_id, device_id, public_key) VALUES(?,?,?) ON "
        "CONFLICT(user_id, device_id) DO UPDATE SET public_key=excluded.public_key",
        k.user_id, k.device_id, k.public_key);
    tx.commit();
    return KeyStored::stored;
  }
  std::vector<DeviceKey> device_keys(const std::vector<std::string>& user_ids) override {
    std::lock_guard l(m_);
    return all(
        db_,
        "SELECT user_id, device_id, public_key FROM device_keys WHERE user_id IN (SELECT value "
        "FROM json_each(?)) ORDER BY user_id, device_id",
        [](const Stmt& s) {
          return DeviceKey{s.text(0), s.text(1), s.text(2)};
        },
        json_list(user_ids));
  }

 private:
  void fill_members(DirectChannel& d) {
    // The caller holds the lock. Members are sorted by user id, so a conversation's member list
    // keeps the same order on every read.
    d.member_ids =
        all(db_, "SELECT user_id FROM direct_members WHERE channel_id=? ORDER BY user_id", text_0,
            d.id);
  }

  sqlite3* db_;
  std::mutex& m_;
};

}  // namespace

std::unique_ptr<DirectStore> make_direct_store(sqlite3* db, std::mutex& m) {
  return std::make_unique<SqliteDirectStore>(db, m);
}

}  // namespace tide::svc::sqlite
