// SQLite implementation of the soundpad library. The audio lives in a BLOB column and is only read
// by the one query that serves it; listings never touch it.
#include "store/sqlite/sqlite_soundpad_store.h"

#include <set>

#include "store/sqlite/statement.h"

namespace tide::svc::sqlite {

namespace {

constexpr const char* kCols = "id, user_id, name, volume, content_type, size, created_at";

Sound read_sound(const Stmt& s) {
  Sound r;
  r.id = s.text(0);
  r.user_id = s.text(1);
  r.name = s.text(2);
  r.volume = s.f64(3);
  r.content_type = s.text(4);
  r.size = s.i64(5);
  r.created_at = s.i64(6);
  return r;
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
    Stmt s(db_, "SELECT content_type, data FROM soundpad_sounds WHERE id=? AND user_id=?");
    s.bind(id).bind(user_id);
    if (!s.step()) return std::nullopt;
    return SoundAudio{s.text(0), s.blob(1)};
  }

  bool add_sound(const Sound& snd, std::string_view bytes, std::size_t max_per_user) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    Stmt count(db_,
               "SELECT COUNT(*), IFNULL(MAX(position), -1) FROM soundpad_sounds WHERE user_id=?");
    count.bind(snd.user_id);
    count.step();
    if (static_cast<std::size_t>(count.i64(0)) >= max_per_user) return false;
    const std::int64_t position = count.i64(1) + 1;
    Stmt(db_,
         "INSERT INTO soundpad_sounds(id, user_id, name, volume, content_type, size, position, "
         "created_at, data) VALUES(?,?,?,?,?,?,?,?,?)")
        .bind(snd.id)
        .bind(snd.user_id)
        .bind(snd.name)
        .bind(snd.volume)
        .bind(snd.content_type)
        .bind(static_cast<std::int64_t>(bytes.size()))
        .bind(position)
        .bind(snd.created_at)
        .bind_blob(bytes)
        .exec();
    tx.commit();
    return true;
  }

  std::optional<Sound> update_sound(const std::string& user_id, const std::string& id,
                                    const std::optional<std::string>& name,
                                    std::optional<double> volume) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    if (name)
      Stmt(db_, "UPDATE soundpad_sounds SET name=? WHERE id=? AND user_id=?")
          .bind(*name)
          .bind(id)
          .bind(user_id)
          .exec();
    if (volume)
      Stmt(db_, "UPDATE soundpad_sounds SET volume=? WHERE id=? AND user_id=?")
          .bind(*volume)
          .bind(id)
          .bind(user_id)
          .exec();
    Stmt s(db_, std::string("SELECT ") + kCols + " FROM soundpad_sounds WHERE id=? AND user_id=?");
    s.bind(id).bind(user_id);
    if (!s.step()) return std::nullopt;
    Sound out = read_sound(s);
    tx.commit();
    return out;
  }

  bool delete_sound(const std::string& user_id, const std::string& id) override {
    std::lock_guard l(m_);
    Stmt s(db_, "DELETE FROM soundpad_sounds WHERE id=? AND user_id=?");
    s.bind(id).bind(user_id).exec();
    return s.changes() == 1;
  }

  bool reorder_sounds(const std::string& user_id, const std::vector<std::string>& ids) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    std::set<std::string> have;
    for (const auto& s : sounds_unlocked(user_id)) have.insert(s.id);
    const std::set<std::string> given(ids.begin(), ids.end());
    if (given.size() != ids.size() || given != have) return false;
    std::int64_t position = 0;
    for (const auto& id : ids)
      Stmt(db_, "UPDATE soundpad_sounds SET position=? WHERE id=? AND user_id=?")
          .bind(position++)
          .bind(id)
          .bind(user_id)
          .exec();
    tx.commit();
    return true;
  }

 private:
  std::vector<Sound> sounds_unlocked(const std::string& user_id) {
    std::vector<Sound> out;
    Stmt s(db_, std::string("SELECT ") + kCols +
                    " FROM soundpad_sounds WHERE user_id=? ORDER BY position, created_at, id");
    s.bind(user_id);
    while (s.step()) out.push_back(read_sound(s));
    return out;
  }

  sqlite3* db_;
  std::mutex& m_;
};

}  // namespace

std::unique_ptr<SoundpadStore> make_soundpad_store(sqlite3* db, std::mutex& m) {
  return std::make_unique<SqliteSoundpadStore>(db, m);
}

}  // namespace tide::svc::sqlite
