// SQLite implementation of the account tables: on the main store's connection, guarded by the main
// store's mutex, every method one transaction, every value bound as a parameter.
#include "store/sqlite/sqlite_account_store.h"

#include <utility>

#include "store/sqlite/statement.h"

namespace tide::svc::sqlite {

namespace {

// The column order here is the order read_user expects. IFNULL turns a NULL email, which is how an
// empty email is stored, back into an empty string.
constexpr const char* kUserCols =
    "id, username, IFNULL(email,''), display_name, password_hash, is_guest, created_at, "
    "totp_secret, totp_enabled, totp_last_step";

// Positions 0 to 9 follow kUserCols exactly; integer flags read as true for any nonzero value.
User read_user(const Stmt& s) {
  return User{s.text(0),     s.text(1), s.text(2), s.text(3),     s.text(4),
              s.i64(5) != 0, s.i64(6),  s.text(7), s.i64(8) != 0, s.i64(9)};
}

// The refresh hashes are never selected, so a Session read here never carries them.
constexpr const char* kSessionCols =
    "id, user_id, user_agent, ip, created_at, last_used_at, expires_at, revoked";
Session read_session(const Stmt& s) {
  return Session{s.text(0), s.text(1), s.text(2), s.text(3),
                 s.i64(4),  s.i64(5),  s.i64(6),  s.i64(7) != 0};
}

class SqliteAccountStore final : public AccountStore {
 public:
  // Keeps the connection pointer and a reference to the shared mutex and owns neither, so both
  // must outlive the store.
  SqliteAccountStore(sqlite3* db, std::mutex& m) : db_(db), m_(m) {}

  // ---- users
  bool create_user(const User& u) override {
    // Every public method takes this mutex first, which serialises all use of the shared
    // connection with the other stores built on it.
    std::lock_guard l(m_);
    Stmt s(db_,
           "INSERT INTO users(id, username, email, display_name, password_hash, is_guest, "
           "created_at) VALUES(?,?,?,?,?,?,?)");
    s.bind(u.id).bind(u.username);
    // An empty email is stored as NULL so that any number of users without an email fit the UNIQUE
    // email column.
    if (u.email.empty())
      s.bind_null();
    else
      s.bind(u.email);
    s.bind_all(u.display_name, u.password_hash, u.is_guest, u.created_at);
    // The id, username and email columns are unique, and exec_unique's result is what the caller
    // gets.
    return s.exec_unique();
  }
  std::optional<User> user_by_id(const std::string& id) override {
    std::lock_guard l(m_);
    return one(db_, cat({"SELECT ", kUserCols, " FROM users WHERE id=?"}), read_user, id);
  }
  std::optional<User> user_by_login(const std::string& login) override {
    std::lock_guard l(m_);
    // Both columns are COLLATE NOCASE, so a login of "Alice" matches a username or email stored as
    // "alice".
    return one(db_, cat({"SELECT ", kUserCols, " FROM users WHERE username=? OR email=? LIMIT 1"}),
               read_user, login, login);
  }
  bool login_taken(const std::string& username, const std::string& email) override {
    std::lock_guard l(m_);
    // The username is checked against both columns and so is the email, so a new username equal to
    // someone's email counts as taken. An empty email matches no stored email, because those are
    // NULL.
    return one(db_, "SELECT 1 FROM users WHERE username=? OR email=? OR username=? OR email=?",
               i64_0, username, username, email, email)
        .has_value();
  }
  std::vector<User> users_by_ids(const std::vector<std::string>& ids) override {
    std::lock_guard l(m_);
    // The ids travel as one JSON array parameter and json_each expands it. Unknown ids are
    // skipped, duplicates give one row, and the rows come back in no set order.
    return all(
        db_,
        cat({"SELECT ", kUserCols, " FROM users WHERE id IN (SELECT value FROM json_each(?))"}),
        read_user, json_list(ids));
  }
  void update_profile(const std::string& id, const std::string& display_name) override {
    std::lock_guard l(m_);
    run(db_, "UPDATE users SET display_name=? WHERE id=?", display_name, id);
  }
  void set_password_hash(const std::string& id, const std::string& hash) override {
    std::lock_guard l(m_);
    run(db_, "UPDATE users SET password_hash=? WHERE id=?", hash, id);
  }
  bool make_full_account(const std::string& id, const std::string& username,
                         const std::string& email, const std::string& password_hash) override {
    std::lock_guard l(m_);
    Stmt s(db_,
           "UPDATE users SET username=?, email=?, password_hash=?, is_guest=0 "
           "WHERE id=? AND is_guest=1");
    s.bind_all(username, email, password_hash, id);
    // True only when the row was still a guest and exactly one row changed, so an unknown id or an
    // account that is already full gives false.
    return s.exec_unique() && s.changes() == 1;
  }
  void delete_user(const std::string& id) override {
    std::lock_guard l(m_);
    // All deletions commit together or not at all. ?1 lets the single bound id appear twice in the
    // relationships statement, and overwrites are removed only where the id is a user target, not
    // a role.
    Tx tx(db_);
    for (const char* sql : {
             "DELETE FROM access_tokens WHERE user_id=?1",
             "DELETE FROM sessions WHERE user_id=?1",
             "DELETE FROM mfa_tickets WHERE user_id=?1",
             "DELETE FROM recovery_codes WHERE user_id=?1",
             "DELETE FROM trusted_devices WHERE user_id=?1",
             "DELETE FROM qr_logins WHERE user_id=?1",
             "DELETE FROM user_settings WHERE user_id=?1",
             "DELETE FROM device_keys WHERE user_id=?1",
             "DELETE FROM box_keys WHERE user_id=?1",
             "DELETE FROM mail_items WHERE to_user=?1",
             "DELETE FROM relay_blobs WHERE user_id=?1",
             "DELETE FROM soundpad_sounds WHERE user_id=?1",
             "DELETE FROM member_roles WHERE user_id=?1",
             "DELETE FROM members WHERE user_id=?1",
             "DELETE FROM overwrites WHERE target_id=?1 AND is_role=0",
             "DELETE FROM direct_members WHERE user_id=?1",
             "DELETE FROM relationships WHERE user_id=?1 OR other_id=?1",
             "DELETE FROM directs WHERE NOT EXISTS (SELECT 1 FROM direct_members m WHERE "
             "m.channel_id=directs.id)",
             "DELETE FROM users WHERE id=?1",
         })
      run(db_, sql, id);
    tx.commit();
  }
  void set_totp(const std::string& id, const std::string& secret, bool enabled) override {
    std::lock_guard l(m_);
    run(db_, "UPDATE users SET totp_secret=?, totp_enabled=? WHERE id=?", secret, enabled, id);
  }
  bool use_totp_step(const std::string& id, std::int64_t step) override {
    std::lock_guard l(m_);
    // Only a strictly higher step is accepted. With totp_last_step 100, step 100 changes no row
    // and returns false, while 101 stores 101 and returns true.
    return run(db_, "UPDATE users SET totp_last_step=? WHERE id=? AND totp_last_step<?", step, id,
               step) == 1;
  }

  // ---- pending registrations
  void put_pending(const PendingRegistration& p) override {
    std::lock_guard l(m_);
    // Keyed by email, so a new registration for the same email replaces the old row, including its
    // code hash and attempts.
    run(db_,
        "INSERT OR REPLACE INTO pending_registrations(email, username, display_name, "
        "password_hash, code_hash, expires_at, resend_at, attempts) VALUES(?,?,?,?,?,?,?,?)",
        p.email, p.username, p.display_name, p.password_hash, p.code_hash, p.expires_at,
        p.resend_at, p.attempts);
  }
  std::optional<PendingRegistration> pending(const std::string& email) override {
    std::lock_guard l(m_);
    return one(
        db_,
        "SELECT email, username, display_name, password_hash, code_hash, expires_at, "
        "resend_at, attempts FROM pending_registrations WHERE email=?",
        [](const Stmt& s) {
          return PendingRegistration{s.text(0), s.text(1), s.text(2), s.text(3),
                                     s.text(4), s.i64(5),  s.i64(6),  static_cast<int>(s.i64(7))};
        },
        email);
  }
  void bump_pending_attempts(const std::string& email) override {
    std::lock_guard l(m_);
    // An unknown email changes nothing.
    run(db_, "UPDATE pending_registrations SET attempts=attempts+1 WHERE email=?", email);
  }
  void delete_pending(const std::string& email) override {
    std::lock_guard l(m_);
    run(db_, "DELETE FROM pending_registrations WHERE email=?", email);
  }

  // ---- sessions
  void create_session(const Session& x, const std::string& refresh_hash) override {
    std::lock_guard l(m_);
    run(db_,
        "INSERT INTO sessions(id, user_id, refresh_hash, user_agent, ip, created_at, "
        "last_used_at, expires_at) VALUES(?,?,?,?,?,?,?,?)",
        x.id, x.user_id, refresh_hash, x.user_agent, x.ip, x.created_at, x.last_used_at,
        x.expires_at);
  }
  RefreshResult rotate_refresh(const std::string& old_hash, const std::string& new_hash,
                               std::int64_t now, std::int64_t new_expiry) override {
    std::lock_guard l(m_);
    // The lookups and the writes share one transaction, so two refreshes with the same token
    // cannot both rotate it.
    Tx tx(db_);
    RefreshResult r;
    if (auto s = session_where("refresh_hash=?", old_hash)) {
      r.session = std::move(*s);
      // Returns the session with the outcome left at its default and nothing written, since the
      // transaction is never committed.
      if (r.session.revoked || r.session.expires_at <= now) return r;  // unknown
      // Keeps the presented hash as prev_refresh_hash. After A is rotated to B, presenting A again
      // takes the reuse path below; after B is rotated to C, A matches neither column and is
      // unknown.
      run(db_,
          "UPDATE sessions SET prev_refresh_hash=refresh_hash, refresh_hash=?, last_used_at=?, "
          "expires_at=? WHERE id=?",
          new_hash, now, new_expiry, r.session.id);
      tx.commit();
      r.outcome = RefreshOutcome::rotated;
      return r;
    }
    // A refresh token that was already exchanged: whoever holds it is not the session's owner
    // (or is replaying), so the whole session ends.
    if (auto s = session_where("prev_refresh_hash=?", old_hash)) {
      r.session = std::move(*s);
      // Revokes the session and drops its access tokens in the same transaction, so the reuse
      // outcome never leaves usable tokens behind.
      run(db_, "UPDATE sessions SET revoked=1 WHERE id=?", r.session.id);
      run(db_, "DELETE FROM access_tokens WHERE session_id=?", r.session.id);
      tx.commit();
      r.outcome = RefreshOutcome::reused;
    }
    // With neither hash matched, nothing is found and the default outcome is returned.
    return r;
  }
  std::optional<Session> session_by_refresh(const std::string& hash) override {
    std::lock_guard l(m_);
    // Finds the session even when it is revoked or expired; callers check those fields.
    return session_where("refresh_hash=?", hash);
  }
  void add_access_token(const std::string& hash, const std::string& session_id,
                        const std::string& user_id, std::int64_t expires_at) override {
    std::lock_guard l(m_);
    run(db_, "INSERT INTO access_tokens(hash, session_id, user_id, expires_at) VALUES(?,?,?,?)",
        hash, session_id, user_id, expires_at);
  }
  std::optional<AccessToken> access_token(const std::string& hash) override {
    std::lock_guard l(m_);
    // The LEFT JOIN with IFNULL(s.revoked, 1) reports a token whose session row is gone as revoked
    // rather than dropping it.
    return one(
        db_,
        "SELECT a.user_id, a.session_id, a.expires_at, IFNULL(s.revoked, 1) FROM "
        "access_tokens a LEFT JOIN sessions s ON s.id=a.session_id WHERE a.hash=?",
        [](const Stmt& s) {
          return AccessToken{s.text(0), s.text(1), s.i64(2), s.i64(3) != 0};
        },
        hash);
  }
  std::vector<Session> sessions_of(const std::string& user_id) override {
    std::lock_guard l(m_);
    // Revoked sessions are left out, but expired ones are not filtered here.
    return all(db_,
               cat({"SELECT ", kSessionCols,
                    " FROM sessions WHERE user_id=? AND revoked=0 ORDER BY created_at"}),
               read_session, user_id);
  }
  bool revoke_session(const std::string& user_id, const std::string& session_id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    // True only when the session was active and belongs to this user, so another user's session id
    // or a repeat call gives false.
    const bool changed =
        run(db_, "UPDATE sessions SET revoked=1 WHERE id=? AND user_id=? AND revoked=0", session_id,
            user_id) == 1;
    // Access tokens stay (marked through their session) so that the gateway can tell a revoked
    // session from an unknown token.
    tx.commit();
    return changed;
  }
  std::vector<std::string> revoke_all_sessions(const std::string& user_id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    // The ids are read before the update so the result lists only sessions that were active; the
    // update also rewrites rows that were already revoked.
    auto ids = all(db_, "SELECT id FROM sessions WHERE user_id=? AND revoked=0", text_0, user_id);
    run(db_, "UPDATE sessions SET revoked=1 WHERE user_id=?", user_id);
    tx.commit();
    return ids;
  }
  std::vector<std::string> revoke_other_sessions(const std::string& user_id,
                                                 const std::string& keep) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    // If keep is not one of this user's sessions, every one of the user's sessions is revoked.
    auto ids = all(db_, "SELECT id FROM sessions WHERE user_id=? AND revoked=0 AND id<>?", text_0,
                   user_id, keep);
    run(db_, "UPDATE sessions SET revoked=1 WHERE user_id=? AND id<>?", user_id, keep);
    tx.commit();
    return ids;
  }
  void prune(std::int64_t now) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    // Access tokens stay 86400000 past their expiry and QR logins 3600000 past theirs; the other
    // kinds go once their expiry is before now.
    run(db_, "DELETE FROM access_tokens WHERE expires_at<?", now - 86400000);
    run(db_, "DELETE FROM once_values WHERE expires_at<?", now);
    run(db_, "DELETE FROM mfa_tickets WHERE expires_at<?", now);
    run(db_, "DELETE FROM qr_logins WHERE expires_at<?", now - 3600000);
    run(db_, "DELETE FROM pending_registrations WHERE expires_at<?", now);
    tx.commit();
  }

  // ---- two-factor
  void put_mfa(const std::string& hash, const MfaTicket& t) override {
    std::lock_guard l(m_);
    run(db_, "INSERT INTO mfa_tickets(hash, user_id, expires_at, attempts) VALUES(?,?,?,?)", hash,
        t.user_id, t.expires_at, t.attempts);
  }
  std::optional<MfaTicket> mfa(const std::string& hash) override {
    std::lock_guard l(m_);
    return one(
        db_, "SELECT user_id, expires_at, attempts FROM mfa_tickets WHERE hash=?",
        [](const Stmt& s) {
          return MfaTicket{s.text(0), s.i64(1), static_cast<int>(s.i64(2))};
        },
        hash);
  }
  void bump_mfa_attempts(const std::string& hash) override {
    std::lock_guard l(m_);
    run(db_, "UPDATE mfa_tickets SET attempts=attempts+1 WHERE hash=?", hash);
  }
  void delete_mfa(const std::string& hash) override {
    std::lock_guard l(m_);
    run(db_, "DELETE FROM mfa_tickets WHERE hash=?", hash);
  }
  void set_recovery_codes(const std::string& user_id,
                          const std::vector<std::string>& hashes) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    run(db_, "DELETE FROM recovery_codes WHERE user_id=?", user_id);
    // OR IGNORE drops duplicate hashes, so the stored count can be lower than hashes.size().
    for (const auto& h : hashes)
      run(db_, "INSERT OR IGNORE INTO recovery_codes(user_id, hash) VALUES(?,?)", user_id, h);
    tx.commit();
  }
  bool use_recovery_code(const std::string& user_id, const std::string& hash) override {
    std::lock_guard l(m_);
    // Deleting makes each code usable once: the second use of the same hash deletes nothing and
    // gives false.
    return run(db_, "DELETE FROM recovery_codes WHERE user_id=? AND hash=?", user_id, hash) == 1;
  }
  int recovery_codes_left(const std::string& user_id) override {
    std::lock_guard l(m_);
    // COUNT(*) always yields a row; value_or(0) only covers an empty optional.
    return static_cast<int>(
        one(db_, "SELECT COUNT(*) FROM recovery_codes WHERE user_id=?", i64_0, user_id)
            .value_or(0));
  }
  void add_trusted_device(const TrustedDevice& d) override {
    std::lock_guard l(m_);
    run(db_,
        "INSERT INTO trusted_devices(id, user_id, token_hash, kind, created_at, last_used_at) "
        "VALUES(?,?,?,?,?,?)",
        d.id, d.user_id, d.token_hash, d.kind, d.created_at, d.last_used_at);
  }
  bool trusted_device_valid(const std::string& user_id, const std::string& hash,
                            std::int64_t now) override {
    std::lock_guard l(m_);
    // Matching the user and the hash also records the use; no expiry is checked here.
    return run(db_, "UPDATE trusted_devices SET last_used_at=? WHERE user_id=? AND token_hash=?",
               now, user_id, hash) == 1;
  }
  std::vector<TrustedDevice> trusted_devices(const std::string& user_id) override {
    std::lock_guard l(m_);
    return all(
        db_,
        "SELECT id, user_id, kind, created_at, last_used_at FROM trusted_devices WHERE "
        "user_id=? ORDER BY created_at",
        [](const Stmt& s) {
          // The token hash is never read back.
          return TrustedDevice{s.text(0), s.text(1), {}, s.text(2), s.i64(3), s.i64(4)};
        },
        user_id);
  }
  bool delete_trusted_device(const std::string& user_id, const std::string& id) override {
    std::lock_guard l(m_);
    return run(db_, "DELETE FROM trusted_devices WHERE user_id=? AND id=?", user_id, id) == 1;
  }
  void delete_trusted_devices(const std::string& user_id) override {
    std::lock_guard l(m_);
    run(db_, "DELETE FROM trusted_devices WHERE user_id=?", user_id);
  }

  // ---- single-use values
  bool put_once(const std::string& kind, const std::string& key, const std::string& value,
                std::int64_t expires_at) override {
    std::lock_guard l(m_);
    // The key is (kind, key), and an expired row keeps its pair taken until prune deletes it.
    return Stmt(db_, "INSERT INTO once_values(kind, key, value, expires_at) VALUES(?,?,?,?)")
        .bind_all(kind, key, value, expires_at)
        .exec_unique();
  }
  std::optional<std::string> take_once(const std::string& kind, const std::string& key,
                                       std::int64_t now) override {
    std::lock_guard l(m_);
    // The read and the delete share a transaction, so a value is handed out at most once.
    Tx tx(db_);
    const auto row = one(
        db_, "SELECT value, expires_at FROM once_values WHERE kind=? AND key=?",
        [](const Stmt& s) {
          return std::pair{s.text(0), s.i64(1)};
        },
        kind, key);
    if (!row) return std::nullopt;
    // The row is deleted even when it has expired, so an expired value is consumed as well.
    run(db_, "DELETE FROM once_values WHERE kind=? AND key=?", kind, key);
    tx.commit();
    // Expiry is checked after the commit; expires_at equal to now already counts as expired.
    if (row->second <= now) return std::nullopt;
    return row->first;
  }

  // ---- QR sign-in
  void create_qr(const QrLogin& q) override {
    std::lock_guard l(m_);
    run(db_,
        "INSERT INTO qr_logins(id, secret_hash, status, user_id, ip, user_agent, created_at, "
        "expires_at) VALUES(?,?,?,?,?,?,?,?)",
        q.id, q.secret_hash, q.status, q.user_id, q.ip, q.user_agent, q.created_at, q.expires_at);
  }
  std::optional<QrLogin> qr(const std::string& id) override {
    std::lock_guard l(m_);
    return one(
        db_,
        "SELECT id, secret_hash, status, user_id, ip, user_agent, created_at, expires_at "
        "FROM qr_logins WHERE id=?",
        [](const Stmt& s) {
          return QrLogin{s.text(0), s.text(1), s.text(2), s.text(3),
                         s.text(4), s.text(5), s.i64(6),  s.i64(7)};
        },
        id);
  }
  bool qr_transition(const std::string& id, const std::string& from, const std::string& to,
                     const std::string& user_id) override {
    std::lock_guard l(m_);
    // A compare-and-set: the row changes only if its status still equals from. An empty user_id
    // keeps the stored user_id, and any other value replaces it.
    return run(db_,
               "UPDATE qr_logins SET status=?, user_id=CASE WHEN ?='' THEN user_id ELSE ? END "
               "WHERE id=? AND status=?",
               to, user_id, user_id, id, from) == 1;
  }

  // ---- per-user preferences
  std::optional<std::string> user_setting(const std::string& user_id,
                                          const std::string& key) override {
    std::lock_guard l(m_);
    return one(db_, "SELECT value FROM user_settings WHERE user_id=? AND key=?", text_0, user_id,
               key);
  }
  void set_user_setting(const std::string& user_id, const std::string& key,
                        const std::string& value) override {
    std::lock_guard l(m_);
    // Inserts the pair or overwrites the value of an existing (user_id, key).
    run(db_,
        "INSERT INTO user_settings(user_id, key, value) VALUES(?,?,?) "
        "ON CONFLICT(user_id, key) DO UPDATE SET value=excluded.value",
        user_id, key, value);
  }

 private:
  // The session matched by `where` (one condition on one bound value); the caller holds the lock.
  std::optional<Session> session_where(std::string_view where, const std::string& value) {
    // where is pasted into the SQL text while value is bound, so where must be a fixed condition
    // such as "refresh_hash=?". Callers already hold the lock, and rotate_refresh calls this
    // inside its open transaction.
    return one(db_, cat({"SELECT ", kSessionCols, " FROM sessions WHERE ", where}), read_session,
               value);
  }

  sqlite3* db_;
  std::mutex& m_;
};

}  // namespace

std::unique_ptr<AccountStore> make_account_store(sqlite3* db, std::mutex& m) {
  return std::make_unique<SqliteAccountStore>(db, m);
}

}  // namespace tide::svc::sqlite
