// SQLite implementation of relationships: one row per side of a pair that is not "none".
#include "store/sqlite/sqlite_friend_store.h"

#include "store/sqlite/statement.h"

namespace tide::svc::sqlite {

namespace {

// Maps a kind to the text kept in the kind column, and friends is kept as "friend". The none case
// falls through to "none", but write_side deletes the row for none and never passes it here.
const char* stored(RelationKind k) {
  switch (k) {
    case RelationKind::friends:
      return "friend";
    case RelationKind::incoming:
      return "incoming";
    case RelationKind::outgoing:
      return "outgoing";
    case RelationKind::blocked:
      return "blocked";
    case RelationKind::none:
      break;
  }
  return "none";
}

// Reverses stored(). Any other text becomes none, including the empty string that read_pair gets
// for a missing row.
RelationKind read_kind(const std::string& s) {
  if (s == "friend") return RelationKind::friends;
  if (s == "incoming") return RelationKind::incoming;
  if (s == "outgoing") return RelationKind::outgoing;
  if (s == "blocked") return RelationKind::blocked;
  return RelationKind::none;
}

class SqliteFriendStore final : public FriendStore {
 public:
  SqliteFriendStore(sqlite3* db, std::mutex& m) : db_(db), m_(m) {}

  // Returns only the rows this user holds. Ordering by since and then other_id keeps ties in a
  // stable order.
  std::vector<Relationship> relationships_of(const std::string& user_id) override {
    std::lock_guard l(m_);
    return all(
        db_,
        "SELECT other_id, kind, since FROM relationships WHERE user_id=? ORDER BY since, other_id",
        [](const Stmt& s) {
          return Relationship{s.text(0), read_kind(s.text(1)), s.i64(2)};
        },
        user_id);
  }

  PairState pair(const std::string& user_id, const std::string& other_id) override {
    std::lock_guard l(m_);
    return read_pair(user_id, other_id);
  }

  // Reads the pair, counts the user's rows, asks decide for the new state and writes both sides,
  // all under the mutex and inside one transaction, so decide never sees a state another caller is
  // changing. For example, with before {none, none}, if decide returns {outgoing, incoming}, two
  // rows are inserted and the returned state is {outgoing, incoming}.
  PairState update_pair(
      const std::string& user_id, const std::string& other_id, std::int64_t now,
      const std::function<PairState(const PairState&, const RelationCounts&)>& decide) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    const PairState before = read_pair(user_id, other_id);
    RelationCounts counts;
    // This counts only the user's outgoing rows, and no rows gives 0 through value_or.
    counts.outgoing = static_cast<std::size_t>(
        one(db_, "SELECT COUNT(*) FROM relationships WHERE user_id=? AND kind='outgoing'", i64_0,
            user_id)
            .value_or(0));
    // This counts every row the user holds, of any kind, blocked included.
    counts.total = static_cast<std::size_t>(
        one(db_, "SELECT COUNT(*) FROM relationships WHERE user_id=?", i64_0, user_id).value_or(0));
    const PairState after = decide(before, counts);
    write_side(user_id, other_id, before.mine, after.mine, now);
    write_side(other_id, user_id, before.theirs, after.theirs, now);
    tx.commit();
    return after;
  }

  std::optional<std::string> user_id_by_name(const std::string& username) override {
    std::lock_guard l(m_);
    return one(db_, "SELECT id FROM users WHERE username=?", text_0, username);
  }

 private:
  // Each direction is looked up on its own, and a side with no row reads as none.
  PairState read_pair(const std::string& a, const std::string& b) {
    const auto side = [&](const std::string& from, const std::string& to) {
      return read_kind(one(db_, "SELECT kind FROM relationships WHERE user_id=? AND other_id=?",
                           text_0, from, to)
                           .value_or(""));
    };
    return PairState{side(a, b), side(b, a)};
  }

  // An unchanged side writes nothing. A side moving to none loses its row. Any other change
  // upserts the row and resets since to now, so outgoing turning into friend restarts since at the
  // moment of the change.
  void write_side(const std::string& from, const std::string& to, RelationKind was,
                  RelationKind now_kind, std::int64_t now) {
    if (was == now_kind) return;
    if (now_kind == RelationKind::none) {
      run(db_, "DELETE FROM relationships WHERE user_id=? AND other_id=?", from, to);
      return;
    }
    run(db_,
        "INSERT INTO relationships(user_id, other_id, kind, since) VALUES(?,?,?,?) ON "
        "CONFLICT(user_id, other_id) DO UPDATE SET kind=excluded.kind, since=excluded.since",
        from, to, stored(now_kind), now);
  }

  sqlite3* db_;
  std::mutex& m_;
};

}  // namespace

// The store keeps the raw connection and a reference to the mutex, so both must outlive it.
std::unique_ptr<FriendStore> make_friend_store(sqlite3* db, std::mutex& m) {
  return std::make_unique<SqliteFriendStore>(db, m);
}

}  // namespace tide::svc::sqlite
