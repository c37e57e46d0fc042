// SQLite implementation of the soundpad library. The audio lives in a BLOB column and is only read
// by the one query that serves it; listings never touch it.
#include "store/sqlite/sqlite_soundpad_store.h"

#include <set>
#include <utility>

#include "store/sqlite/statement.h"

namespace tide::svc::sqlite {

namespace {

// Every public method holds the shared mutex for its whole run. Methods that read and then write
// do the work in one immediate transaction, so a count, a check and the write cannot interleave
// with another call on the connection. Listings and updates select kCols, which read_sound maps by
// column position. Every query filters on user_id as well as id, so a call naming another user's
// sound finds no row. The position column orders the list: add_sound appends after the current
// maximum and reorder_sounds renumbers from zero.
constexpr const char* kCols = "id, user_id, name, volume, content_type, size, created_at";

// Indexes follow kCols, not the argument order: the fourth argument is column 4 (content_type) and
// the fifth is column 3 (volume), so changing kCols means changing these indexes too.
Sound read_sound(const Stmt& s) {
  return Sound{s.text(0), s.text(1), s.text(2), s.text(4), s.f64(3), s.i64(5), s.i64(6)};
}

class SqliteSoundpadStore final : public SoundpadStore {
 public:
  SqliteSoundpadStore(sqlite3* db, std::mutex& m) : db_(db), m_(m) {}

  std::vector<Sound> sounds(const std::string& user_id) override {
    std::lock_guard l(m_);
    return sounds_unlocked(user_id);
  }

  std::optional<SoundAudio> sound_audio(const std::string& user_id,
                                        const std::string& id) override {
    std::lock_guard l(m_);
    return one(
        db_, "SELECT content_type, data FROM soundpad_sounds WHERE id=? AND user_id=?",
        [](const Stmt& s) {
          return SoundAudio{s.text(0), s.blob(1)};
        },
        id, user_id);
  }

  // The count and the largest position are read in the same transaction as the insert, so two adds
  // cannot both pass the limit or take the same position. With no rows, IFNULL gives -1 and the
  // first sound gets position 0; with positions 0..2 the next gets 3. At the limit it answers
  // false, and the transaction rolls back when tx is destroyed.
  bool add_sound(const Sound& snd, std::string_view bytes, std::size_t max_per_user) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    // An aggregate always answers one row.
    const auto [count, last] =
        one(
            db_, "SELECT COUNT(*), IFNULL(MAX(position), -1) FROM soundpad_sounds WHERE user_id=?",
            [](const Stmt& s) {
              return std::pair{s.i64(0), s.i64(1)};
            },
            snd.user_id)
            .value();
    if (static_cast<std::size_t>(count) >= max_per_user) return false;
    Stmt(db_,
         "INSERT INTO soundpad_sounds(id, user_id, name, volume, content_type, size, position, "
         "created_at, data) VALUES(?,?,?,?,?,?,?,?,?)")
        .bind_all(snd.id, snd.user_id, snd.name, snd.volume, snd.content_type,
                  static_cast<std::int64_t>(bytes.size()), last + 1, snd.created_at)
        .bind_blob(bytes)
        .exec();
    tx.commit();
    return true;
  }

  // Each field that is present gets its own UPDATE, then the row is read back. The transaction
  // commits only when that row exists, so an unknown id, or another user's id, changes nothing and
  // answers nullopt. With both fields absent it only reads the row.
  std::optional<Sound> update_sound(const std::string& user_id, const std::string& id,
                                    const std::optional<std::string>& name,
                                    std::optional<double> volume) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    if (name)
      run(db_, "UPDATE soundpad_sounds SET name=? WHERE id=? AND user_id=?", *name, id, user_id);
    if (volume)
      run(db_, "UPDATE soundpad_sounds SET volume=? WHERE id=? AND user_id=?", *volume, id,
          user_id);
    auto out = one(db_, cat({"SELECT ", kCols, " FROM soundpad_sounds WHERE id=? AND user_id=?"}),
                   read_sound, id, user_id);
    if (out) tx.commit();
    return out;
  }

  bool delete_sound(const std::string& user_id, const std::string& id) override {
    std::lock_guard l(m_);
    // True only when exactly one row was removed; an unknown id or another user's sound answers
    // false.
    return run(db_, "DELETE FROM soundpad_sounds WHERE id=? AND user_id=?", id, user_id) == 1;
  }

  // The list must name each of the user's sounds exactly once. A duplicate makes the set smaller
  // than the vector, and a missing or foreign id makes the sets differ; both answer false with
  // nothing written. Having {a,b,c}, the list [c,a,b] sets c=0, a=1, b=2, while [c,a,a] or [c,a]
  // fail.
  bool reorder_sounds(const std::string& user_id, const std::vector<std::string>& ids) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    std::set<std::string> have;
    for (const auto& s : sounds_unlocked(user_id)) have.insert(s.id);
    const std::set<std::string> given(ids.begin(), ids.end());
    if (given.size() != ids.size() || given != have) return false;
    std::int64_t position = 0;
    for (const auto& id : ids)
      run(db_, "UPDATE soundpad_sounds SET position=? WHERE id=? AND user_id=?", position++, id,
          user_id);
    tx.commit();
    return true;
  }

 private:
  // The caller must already hold m_, as reorder_sounds does inside its lock and transaction. Equal
  // positions fall back to creation time, then id, so the order is always fully determined.
  std::vector<Sound> sounds_unlocked(const std::string& user_id) {
    return all(db_,
               cat({"SELECT ", kCols,
                    " FROM soundpad_sounds WHERE user_id=? ORDER BY position, created_at, id"}),
               read_sound, user_id);
  }

  sqlite3* db_;
  // A reference to the owning store's mutex, shared with the other per-aggregate stores on the
  // same connection.
  std::mutex& m_;
};

}  // namespace

std::unique_ptr<SoundpadStore> make_soundpad_store(sqlite3* db, std::mutex& m) {
  return std::make_unique<SqliteSoundpadStore>(db, m);
}

}  // namespace tide::svc::sqlite
