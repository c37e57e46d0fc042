// SQLite implementation of LAN rooms: a row per room and a row per member; the unique slot and the
// unique (room, host) pair keep two rooms off one subnet and two members off one address even if
// a caller's choice were wrong.
#include "store/sqlite/sqlite_lan_store.h"

#include "store/sqlite/statement.h"

namespace tide::svc::sqlite {

namespace {

// The trailing space lets each caller append a WHERE clause through cat.
constexpr const char* kRoomColumns =
    "SELECT id, channel_id, guild_id, name, creator_id, slot, created_at FROM lan_rooms ";

// members is left empty, and load() fills it.
LanRoom read_room(const Stmt& s) {
  LanRoom r;
  r.id = s.text(0);
  r.channel_id = s.text(1);
  r.guild_id = s.text(2);
  r.name = s.text(3);
  r.creator_id = s.text(4);
  r.slot = static_cast<int>(s.i64(5));
  r.created_at = s.i64(6);
  return r;
}

class SqliteLanStore final : public LanStore {
 public:
  SqliteLanStore(sqlite3* db, std::mutex& m) : db_(db), m_(m) {}

  std::optional<LanRoom> room(const std::string& id) override {
    std::lock_guard l(m_);
    return load(cat({kRoomColumns, "WHERE id=?"}), id);
  }

  // create_room refuses a second room for a channel while it holds the lock, so this matches at
  // most the one room it made.
  std::optional<LanRoom> room_of_channel(const std::string& channel_id) override {
    std::lock_guard l(m_);
    return load(cat({kRoomColumns, "WHERE channel_id=?"}), channel_id);
  }

  // One room per channel: if the channel already has a room, that room comes back with false and
  // nothing is written. pick sees the slots of every room in every guild, in ascending order, for
  // example [0, 1, 3]. Its result is inserted in the same transaction, so no other create can take
  // that slot in between.
  std::pair<LanRoom, bool> create_room(
      const LanRoom& draft,
      const std::function<int(const std::vector<int>& taken)>& pick) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    if (auto existing = load(cat({kRoomColumns, "WHERE channel_id=?"}), draft.channel_id))
      return {std::move(*existing), false};
    const auto taken = all(db_, "SELECT slot FROM lan_rooms ORDER BY slot",
                           [](const Stmt& s) { return static_cast<int>(s.i64(0)); });
    LanRoom r = draft;
    r.slot = pick(taken);
    // A new room starts with no members even if the draft listed some.
    r.members.clear();
    run(db_,
        "INSERT INTO lan_rooms(id, channel_id, guild_id, name, creator_id, slot, created_at) "
        "VALUES(?,?,?,?,?,?,?)",
        r.id, r.channel_id, r.guild_id, r.name, r.creator_id, r.slot, r.created_at);
    tx.commit();
    return {std::move(r), true};
  }

  // place sees the room with its current members. If the user is already in the room, the conflict
  // clause keeps their old host and joined_at and updates only the public key and endpoint. The
  // room is reloaded after the write so the returned members include this one.
  std::optional<LanRoom> join(const std::string& room_id, const LanMember& m,
                              const std::function<int(const LanRoom& before)>& place) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    auto before = load(cat({kRoomColumns, "WHERE id=?"}), room_id);
    if (!before) return std::nullopt;
    const int host = place(*before);
    run(db_,
        "INSERT INTO lan_members(room_id, user_id, host, public_key, endpoint, joined_at) "
        "VALUES(?,?,?,?,?,?) ON CONFLICT(room_id, user_id) DO UPDATE SET "
        "public_key=excluded.public_key, endpoint=excluded.endpoint",
        room_id, m.user_id, host, m.public_key, m.endpoint, m.joined_at);
    auto after = load(cat({kRoomColumns, "WHERE id=?"}), room_id);
    tx.commit();
    return after;
  }

  // True if a membership row was removed. The room is kept even when it ends up empty.
  bool leave(const std::string& room_id, const std::string& user_id) override {
    std::lock_guard l(m_);
    return run(db_, "DELETE FROM lan_members WHERE room_id=? AND user_id=?", room_id, user_id) > 0;
  }

  // Members are removed first and then the room. The result tells whether the room existed.
  bool delete_room(const std::string& room_id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    run(db_, "DELETE FROM lan_members WHERE room_id=?", room_id);
    const bool gone = run(db_, "DELETE FROM lan_rooms WHERE id=?", room_id) > 0;
    tx.commit();
    return gone;
  }

  // The rooms are loaded before the memberships are deleted, so each returned room still lists the
  // leaving user and its other members as they were.
  std::vector<LanRoom> leave_guild_rooms(const std::string& guild_id,
                                         const std::string& user_id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    const auto ids = all(db_,
                         "SELECT r.id FROM lan_rooms r JOIN lan_members m ON m.room_id=r.id "
                         "WHERE r.guild_id=? AND m.user_id=?",
                         text_0, guild_id, user_id);
    std::vector<LanRoom> out;
    for (const auto& id : ids)
      if (auto r = load(cat({kRoomColumns, "WHERE id=?"}), id)) out.push_back(std::move(*r));
    // One delete covers every room of the guild, and this user's other memberships are kept.
    run(db_,
        "DELETE FROM lan_members WHERE user_id=? AND room_id IN "
        "(SELECT id FROM lan_rooms WHERE guild_id=?)",
        user_id, guild_id);
    tx.commit();
    return out;
  }

  // Returns the room as it was before deletion, members included, or nullopt if the channel had
  // none. Nothing is deleted in that case.
  std::optional<LanRoom> delete_channel_room(const std::string& channel_id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    auto r = load(cat({kRoomColumns, "WHERE channel_id=?"}), channel_id);
    if (r) {
      run(db_, "DELETE FROM lan_members WHERE room_id=?", r->id);
      run(db_, "DELETE FROM lan_rooms WHERE id=?", r->id);
    }
    tx.commit();
    return r;
  }

  // Members of the guild's rooms go first, then the rooms.
  void delete_guild_rooms(const std::string& guild_id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    run(db_, "DELETE FROM lan_members WHERE room_id IN (SELECT id FROM lan_rooms WHERE guild_id=?)",
        guild_id);
    run(db_, "DELETE FROM lan_rooms WHERE guild_id=?", guild_id);
    tx.commit();
  }

 private:
  // The room with its members; the caller holds the lock.
  std::optional<LanRoom> load(const std::string& sql, const std::string& key) {
    // sql must have exactly one placeholder, bound to key. Members are ordered by host.
    auto r = one(db_, sql, read_room, key);
    if (!r) return std::nullopt;
    r->members = all(
        db_,
        "SELECT user_id, host, public_key, endpoint, joined_at FROM lan_members WHERE room_id=? "
        "ORDER BY host",
        [](const Stmt& s) {
          return LanMember{s.text(0), static_cast<int>(s.i64(1)), s.text(2), s.text(3), s.i64(4)};
        },
        r->id);
    return r;
  }

  sqlite3* db_;
  std::mutex& m_;
};

}  // namespace

std::unique_ptr<LanStore> make_lan_store(sqlite3* db, std::mutex& m) {
  return std::make_unique<SqliteLanStore>(db, m);
}

}  // namespace tide::svc::sqlite
