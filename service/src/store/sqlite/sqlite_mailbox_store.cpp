// SQLite implementation of the mailbox and the relay blobs. A box key remembers the device key
// that signed it and is joined against the device's current key, so replacing a device key retires
// its box key without either store knowing of the other.
#include "store/sqlite/sqlite_mailbox_store.h"

#include <map>
#include <utility>

#include "store/sqlite/statement.h"

namespace tide::svc::sqlite {

namespace {

// A box key is returned only while the device key that signed it is still the device's current
// key. Replacing the device key makes the join fail, and old box keys drop out without being
// deleted. The trailing space lets callers append a WHERE clause.
constexpr const char* kLiveBoxKeys =
    "SELECT b.user_id, b.device_id, b.box_key, b.box_sig, d.public_key FROM box_keys b JOIN "
    "device_keys d ON d.user_id=b.user_id AND d.device_id=b.device_id AND "
    "d.public_key=b.signed_key ";

// The fifth field is the device's current public key from device_keys.
BoxKey read_box_key(const Stmt& s) {
  return BoxKey{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)};
}

MailItem read_item(const Stmt& s) {
  return MailItem{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5), s.i64(6)};
}

class SqliteMailboxStore final : public MailboxStore {
 public:
  SqliteMailboxStore(sqlite3* db, std::mutex& m) : db_(db), m_(m) {}

  // Rejects a box key whose public_key is not the device's current key. Otherwise it upserts,
  // keeping one box key per device and recording that public_key as signed_key.
  bool put_box_key(const BoxKey& k) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    const bool current =
        one(db_, "SELECT 1 FROM device_keys WHERE user_id=? AND device_id=? AND public_key=?",
            i64_0, k.user_id, k.device_id, k.public_key)
            .has_value();
    if (!current) return false;
    run(db_,
        "INSERT INTO box_keys(user_id, device_id, box_key, box_sig, signed_key) VALUES(?,?,?,?,?) "
        "ON CONFLICT(user_id, device_id) DO UPDATE SET box_key=excluded.box_key, "
        "box_sig=excluded.box_sig, signed_key=excluded.signed_key",
        k.user_id, k.device_id, k.box_key, k.box_sig, k.public_key);
    tx.commit();
    return true;
  }

  // ?1 is the requested ids as a JSON list and ?2 is the viewer. A key is returned only for the
  // viewer themself, someone who shares a guild with them, or someone who shares a direct channel
  // with them. Other requested users are left out without error, and an empty list returns
  // nothing.
  std::vector<BoxKey> box_keys(const std::string& viewer,
                               const std::vector<std::string>& user_ids) override {
    std::lock_guard l(m_);
    return all(db_,
               cat({kLiveBoxKeys,
                    "WHERE b.user_id IN (SELECT value FROM json_each(?1)) AND (b.user_id=?2 OR "
                    "EXISTS (SELECT 1 FROM members m1 JOIN members m2 ON m1.guild_id=m2.guild_id "
                    "WHERE m1.user_id=?2 AND m2.user_id=b.user_id) OR EXISTS (SELECT 1 FROM "
                    "direct_members x JOIN direct_members y ON x.channel_id=y.channel_id WHERE "
                    "x.user_id=?2 AND y.user_id=b.user_id)) ORDER BY b.user_id, b.device_id"}),
               read_box_key, json_list(user_ids), viewer);
  }

  MailOutcome add_mail(const std::vector<MailItem>& items, const MailQuota& quota,
                       std::int64_t live_since) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    // What each device receives in this request: items and bytes.
    std::map<std::pair<std::string, std::string>, std::pair<std::size_t, std::size_t>> adding;
    for (const auto& it : items) {
      auto& [n, bytes] = adding[{it.to_user, it.to_dev}];
      ++n;
      bytes += it.blob.size();
    }
    for (const auto& [device, add] : adding) {
      const auto& [user, dev] = device;
      // Every device must have a live box key. The first device without one ends the call before
      // any item is inserted and before commit is reached.
      if (!box_key_unlocked(user, dev)) return {MailStored::unknown_device, user, dev};
      // Mail older than live_since is pruned first, so expired items don't count toward the quota.
      run(db_, "DELETE FROM mail_items WHERE to_user=? AND to_dev=? AND created_at<?", user, dev,
          live_since);
      const auto [count, bytes] =
          one(
              db_,
              "SELECT COUNT(*), IFNULL(SUM(size), 0) FROM mail_items WHERE to_user=? AND to_dev=?",
              [](const Stmt& s) {
                return std::pair{static_cast<std::size_t>(s.i64(0)),
                                 static_cast<std::size_t>(s.i64(1))};
              },
              user, dev)
              .value();
      // The quota is checked for the whole request. With quota.items 100, 99 stored and 2
      // arriving, it returns full. Reaching the limit exactly is allowed.
      if (count + add.first > quota.items || bytes + add.second > quota.bytes)
        return {MailStored::full, user, dev};
    }
    // Inserts happen only after every device has passed, so a request stores all its items or
    // none. size is the blob's byte count.
    for (const auto& it : items)
      run(db_,
          "INSERT INTO mail_items(id, to_user, to_dev, from_user, channel_id, blob, size, "
          "created_at) VALUES(?,?,?,?,?,?,?,?)",
          it.id, it.to_user, it.to_dev, it.from_user, it.channel_id, it.blob,
          static_cast<std::int64_t>(it.blob.size()), it.created_at);
    tx.commit();
    return {};
  }

  MailPage mail_for(const std::string& user_id, const std::string& device_id, std::size_t limit,
                    std::int64_t live_since) override {
    std::lock_guard l(m_);
    MailPage page;
    // One extra row is fetched to learn whether more remain. With limit 50, 51 rows come back, the
    // last is dropped and more is set. Ordering by seq returns items in the order they were
    // inserted. Items older than live_since are hidden even before purge removes them.
    page.items =
        all(db_,
            "SELECT id, to_user, to_dev, from_user, channel_id, blob, created_at FROM "
            "mail_items WHERE to_user=? AND to_dev=? AND created_at>=? ORDER BY seq "
            "LIMIT ?",
            read_item, user_id, device_id, live_since, static_cast<std::int64_t>(limit + 1));
    if (page.items.size() > limit) {
      page.items.pop_back();
      page.more = true;
    }
    return page;
  }

  // Deletes only items addressed to user_id, on any of their devices. Ids that belong to others or
  // don't exist are ignored, and the result is the number of rows deleted.
  std::size_t delete_mail(const std::string& user_id,
                          const std::vector<std::string>& ids) override {
    std::lock_guard l(m_);
    return static_cast<std::size_t>(run(
        db_, "DELETE FROM mail_items WHERE to_user=? AND id IN (SELECT value FROM json_each(?))",
        user_id, json_list(ids)));
  }

  // Only blobs newer than live_since count toward the user's bytes. With 900 held, 200 new and a
  // maximum of 1000, it returns over_quota before the insert. A total equal to the maximum is
  // allowed.
  BlobStored add_blob(const std::string& id, const std::string& user_id, std::string_view bytes,
                      std::int64_t created_at, std::size_t max_user_bytes,
                      std::int64_t live_since) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    const auto held = one(db_,
                          "SELECT IFNULL(SUM(size), 0) FROM relay_blobs WHERE user_id=? AND "
                          "created_at>=?",
                          i64_0, user_id, live_since)
                          .value_or(0);
    if (static_cast<std::size_t>(held) + bytes.size() > max_user_bytes)
      return BlobStored::over_quota;
    Stmt(db_, "INSERT INTO relay_blobs(id, user_id, size, created_at, data) VALUES(?,?,?,?,?)")
        .bind_all(id, user_id, static_cast<std::int64_t>(bytes.size()), created_at)
        .bind_blob(bytes)
        .exec();
    tx.commit();
    return BlobStored::stored;
  }

  // A blob older than live_since reads as missing even before purge deletes it.
  std::optional<std::string> blob(const std::string& id, std::int64_t live_since) override {
    std::lock_guard l(m_);
    return one(
        db_, "SELECT data FROM relay_blobs WHERE id=? AND created_at>=?",
        [](const Stmt& s) { return s.blob(0); }, id, live_since);
  }

  // Mail and blobs have separate cutoffs, and both deletes share one transaction.
  void purge(std::int64_t mail_before, std::int64_t blobs_before) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    run(db_, "DELETE FROM mail_items WHERE created_at<?", mail_before);
    run(db_, "DELETE FROM relay_blobs WHERE created_at<?", blobs_before);
    tx.commit();
  }

 private:
  // The caller holds the lock. Returns nullopt when the device has no box key or its key was
  // signed by a replaced device key.
  std::optional<BoxKey> box_key_unlocked(const std::string& user_id, const std::string& device_id) {
    return one(db_, cat({kLiveBoxKeys, "WHERE b.user_id=? AND b.device_id=?"}), read_box_key,
               user_id, device_id);
  }

  sqlite3* db_;
  std::mutex& m_;
};

}  // namespace

std::unique_ptr<MailboxStore> make_mailbox_store(sqlite3* db, std::mutex& m) {
  return std::make_unique<SqliteMailboxStore>(db, m);
}

}  // namespace tide::svc::sqlite
