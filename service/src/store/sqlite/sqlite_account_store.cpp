// SQLite implementation of the account tables: on the main store's connection, guarded by the main
// store's mutex, every method one transaction, every value bound as a parameter.
#include "store/sqlite/sqlite_account_store.h"

#include "store/sqlite/statement.h"

namespace tide::svc::sqlite {

namespace {

constexpr const char* kUserCols =
    "id, username, IFNULL(email,''), display_name, password_hash, is_guest, created_at, "
    "totp_secret, totp_enabled, totp_last_step";

User read_user(const Stmt& s) {
  User u;
  u.id = s.text(0);
  u.username = s.text(1);
  u.email = s.text(2);
  u.display_name = s.text(3);
  u.password_hash = s.text(4);
  u.is_guest = s.i64(5) != 0;
  u.created_at = s.i64(6);
  u.totp_secret = s.text(7);
  u.totp_enabled = s.i64(8) != 0;
  u.totp_last_step = s.i64(9);
  return u;
}

constexpr const char* kSessionCols =
    "id, user_id, user_agent, ip, created_at, last_used_at, expires_at, revoked";
Session read_session(const Stmt& s) {
  Session r;
  r.id = s.text(0);
  r.user_id = s.text(1);
  r.user_agent = s.text(2);
  r.ip = s.text(3);
  r.created_at = s.i64(4);
  r.last_used_at = s.i64(5);
  r.expires_at = s.i64(6);
  r.revoked = s.i64(7) != 0;
  return r;
}

class SqliteAccountStore final : public AccountStore {
 public:
  SqliteAccountStore(sqlite3* db, std::mutex& m) : db_(db), m_(m) {}

  // ---- users
  bool create_user(const User& u) override {
    std::lock_guard l(m_);
    Stmt s(db_,
           "INSERT INTO users(id, username, email, display_name, password_hash, is_guest, "
           "created_at) VALUES(?,?,?,?,?,?,?)");
    s.bind(u.id).bind(u.username);
    if (u.email.empty())
      s.bind_null();
    else
      s.bind(u.email);
    s.bind(u.display_name).bind(u.password_hash).bind(u.is_guest).bind(u.created_at);
    return s.exec_unique();
  }
  std::optional<User> user_by_id(const std::string& id) override {
    std::lock_guard l(m_);
    Stmt s(db_, cat({"SELECT ", kUserCols, " FROM users WHERE id=?"}));
    s.bind(id);
    if (!s.step()) return std::nullopt;
    return read_user(s);
  }
  std::optional<User> user_by_login(const std::string& login) override {
    std::lock_guard l(m_);
    Stmt s(db_, cat({"SELECT ", kUserCols, " FROM users WHERE username=? OR email=? LIMIT 1"}));
    s.bind(login).bind(login);
    if (!s.step()) return std::nullopt;
    return read_user(s);
  }
  bool login_taken(const std::string& username, const std::string& email) override {
    std::lock_guard l(m_);
    Stmt s(db_, "SELECT 1 FROM users WHERE username=? OR email=? OR username=? OR email=?");
    s.bind(username).bind(username).bind(email).bind(email);
    return s.step();
  }
  std::vector<User> users_by_ids(const std::vector<std::string>& ids) override {
    std::lock_guard l(m_);
    std::vector<User> out;
    Stmt s(db_,
           cat({"SELECT ", kUserCols, " FROM users WHERE id IN (SELECT value FROM json_each(?))"}));
    s.bind(json_list(ids));
    while (s.step()) out.push_back(read_user(s));
    return out;
  }
  void update_profile(const std::string& id, const std::string& display_name) override {
    std::lock_guard l(m_);
    Stmt(db_, "UPDATE users SET display_name=? WHERE id=?").bind(display_name).bind(id).exec();
  }
  void set_totp(const std::string& id, const std::string& secret, bool enabled) override {
    std::lock_guard l(m_);
    Stmt(db_, "UPDATE users SET totp_secret=?, totp_enabled=? WHERE id=?")
        .bind(secret)
        .bind(enabled)
        .bind(id)
        .exec();
  }
  bool use_totp_step(const std::string& id, std::int64_t step) override {
    std::lock_guard l(m_);
    Stmt s(db_, "UPDATE users SET totp_last_step=? WHERE id=? AND totp_last_step<?");
    s.bind(step).bind(id).bind(step).exec();
    return s.changes() == 1;
  }

  // ---- pending registrations
  void put_pending(const PendingRegistration& p) override {
    std::lock_guard l(m_);
    Stmt(db_,
         "INSERT OR REPLACE INTO pending_registrations(email, username, display_name, "
         "password_hash, code_hash, expires_at, resend_at, attempts) VALUES(?,?,?,?,?,?,?,?)")
        .bind(p.email)
        .bind(p.username)
        .bind(p.display_name)
        .bind(p.password_hash)
        .bind(p.code_hash)
        .bind(p.expires_at)
        .bind(p.resend_at)
        .bind(p.attempts)
        .exec();
  }
  std::optional<PendingRegistration> pending(const std::string& email) override {
    std::lock_guard l(m_);
    Stmt s(db_,
           "SELECT email, username, display_name, password_hash, code_hash, expires_at, "
           "resend_at, attempts FROM pending_registrations WHERE email=?");
    s.bind(email);
    if (!s.step()) return std::nullopt;
    PendingRegistration p;
    p.email = s.text(0);
    p.username = s.text(1);
    p.display_name = s.text(2);
    p.password_hash = s.text(3);
    p.code_hash = s.text(4);
    p.expires_at = s.i64(5);
    p.resend_at = s.i64(6);
    p.attempts = static_cast<int>(s.i64(7));
    return p;
  }
  void bump_pending_attempts(const std::string& email) override {
    std::lock_guard l(m_);
    Stmt(db_, "UPDATE pending_registrations SET attempts=attempts+1 WHERE email=?")
        .bind(email)
        .exec();
  }
  void delete_pending(const std::string& email) override {
    std::lock_guard l(m_);
    Stmt(db_, "DELETE FROM pending_registrations WHERE email=?").bind(email).exec();
  }

  // ---- sessions
  void create_session(const Session& x, const std::string& refresh_hash) override {
    std::lock_guard l(m_);
    Stmt(db_,
         "INSERT INTO sessions(id, user_id, refresh_hash, user_agent, ip, created_at, "
         "last_used_at, expires_at) VALUES(?,?,?,?,?,?,?,?)")
        .bind(x.id)
        .bind(x.user_id)
        .bind(refresh_hash)
        .bind(x.user_agent)
        .bind(x.ip)
        .bind(x.created_at)
        .bind(x.last_used_at)
        .bind(x.expires_at)
        .exec();
  }
  RefreshResult rotate_refresh(const std::string& old_hash, const std::string& new_hash,
                               std::int64_t now, std::int64_t new_expiry) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    RefreshResult r;
    {
      Stmt s(db_, cat({"SELECT ", kSessionCols, " FROM sessions WHERE refresh_hash=?"}));
      s.bind(old_hash);
      if (s.step()) r.session = read_session(s);
    }
    if (!r.session.id.empty()) {
      if (r.session.revoked || r.session.expires_at <= now) return r;  // unknown
      Stmt(db_,
           "UPDATE sessions SET prev_refresh_hash=refresh_hash, refresh_hash=?, last_used_at=?, "
           "expires_at=? WHERE id=?")
          .bind(new_hash)
          .bind(now)
          .bind(new_expiry)
          .bind(r.session.id)
          .exec();
      tx.commit();
      r.outcome = RefreshOutcome::rotated;
      return r;
    }
    // A refresh token that was already exchanged: whoever holds it is not the session's owner
    // (or is replaying), so the whole session ends.
    {
      Stmt s(db_, cat({"SELECT ", kSessionCols, " FROM sessions WHERE prev_refresh_hash=?"}));
      s.bind(old_hash);
      if (s.step()) r.session = read_session(s);
    }
    if (!r.session.id.empty()) {
      Stmt(db_, "UPDATE sessions SET revoked=1 WHERE id=?").bind(r.session.id).exec();
      Stmt(db_, "DELETE FROM access_tokens WHERE session_id=?").bind(r.session.id).exec();
      tx.commit();
      r.outcome = RefreshOutcome::reused;
    }
    return r;
  }
  std::optional<Session> session_by_refresh(const std::string& hash) override {
    std::lock_guard l(m_);
    Stmt s(db_, cat({"SELECT ", kSessionCols, " FROM sessions WHERE refresh_hash=?"}));
    s.bind(hash);
    if (!s.step()) return std::nullopt;
    return read_session(s);
  }
  void add_access_token(const std::string& hash, const std::string& session_id,
                        const std::string& user_id, std::int64_t expires_at) override {
    std::lock_guard l(m_);
    Stmt(db_, "INSERT INTO access_tokens(hash, session_id, user_id, expires_at) VALUES(?,?,?,?)")
        .bind(hash)
        .bind(session_id)
        .bind(user_id)
        .bind(expires_at)
        .exec();
  }
  std::optional<AccessToken> access_token(const std::string& hash) override {
    std::lock_guard l(m_);
    Stmt s(db_,
           "SELECT a.user_id, a.session_id, a.expires_at, IFNULL(s.revoked, 1) FROM "
           "access_tokens a LEFT JOIN sessions s ON s.id=a.session_id WHERE a.hash=?");
    s.bind(hash);
    if (!s.step()) return std::nullopt;
    AccessToken t;
    t.user_id = s.text(0);
    t.session_id = s.text(1);
    t.expires_at = s.i64(2);
    t.session_revoked = s.i64(3) != 0;
    return t;
  }
  std::vector<Session> sessions_of(const std::string& user_id) override {
    std::lock_guard l(m_);
    std::vector<Session> out;
    Stmt s(db_, cat({"SELECT ", kSessionCols,
                     " FROM sessions WHERE user_id=? AND revoked=0 ORDER BY created_at"}));
    s.bind(user_id);
    while (s.step()) out.push_back(read_session(s));
    return out;
  }
  bool revoke_session(const std::string& user_id, const std::string& session_id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    Stmt s(db_, "UPDATE sessions SET revoked=1 WHERE id=? AND user_id=? AND revoked=0");
    s.bind(session_id).bind(user_id).exec();
    const bool changed = s.changes() == 1;
    // Access tokens stay (marked through their session) so that the gateway can tell a revoked
    // session from an unknown token.
    tx.commit();
    return changed;
  }
  std::vector<std::string> revoke_all_sessions(const std::string& user_id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    std::vector<std::string> ids;
    {
      Stmt s(db_, "SELECT id FROM sessions WHERE user_id=? AND revoked=0");
      s.bind(user_id);
      while (s.step()) ids.push_back(s.text(0));
    }
    Stmt(db_, "UPDATE sessions SET revoked=1 WHERE user_id=?").bind(user_id).exec();
    tx.commit();
    return ids;
  }
  void prune(std::int64_t now) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    Stmt(db_, "DELETE FROM access_tokens WHERE expires_at<?").bind(now - 86400000).exec();
    Stmt(db_, "DELETE FROM once_values WHERE expires_at<?").bind(now).exec();
    Stmt(db_, "DELETE FROM mfa_tickets WHERE expires_at<?").bind(now).exec();
    Stmt(db_, "DELETE FROM qr_logins WHERE expires_at<?").bind(now - 3600000).exec();
    Stmt(db_, "DELETE FROM pending_registrations WHERE expires_at<?").bind(now).exec();
    tx.commit();
  }

  // ---- two-factor
  void put_mfa(const std::string& hash, const MfaTicket& t) override {
    std::lock_guard l(m_);
    Stmt(db_, "INSERT INTO mfa_tickets(hash, user_id, expires_at, attempts) VALUES(?,?,?,?)")
        .bind(hash)
        .bind(t.user_id)
        .bind(t.expires_at)
        .bind(t.attempts)
        .exec();
  }
  std::optional<MfaTicket> mfa(const std::string& hash) override {
    std::lock_guard l(m_);
    Stmt s(db_, "SELECT user_id, expires_at, attempts FROM mfa_tickets WHERE hash=?");
    s.bind(hash);
    if (!s.step()) return std::nullopt;
    return MfaTicket{s.text(0), s.i64(1), static_cast<int>(s.i64(2))};
  }
  void bump_mfa_attempts(const std::string& hash) override {
    std::lock_guard l(m_);
    Stmt(db_, "UPDATE mfa_tickets SET attempts=attempts+1 WHERE hash=?").bind(hash).exec();
  }
  void delete_mfa(const std::string& hash) override {
    std::lock_guard l(m_);
    Stmt(db_, "DELETE FROM mfa_tickets WHERE hash=?").bind(hash).exec();
  }
  void set_recovery_codes(const std::string& user_id,
                          const std::vector<std::string>& hashes) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    Stmt(db_, "DELETE FROM recovery_codes WHERE user_id=?").bind(user_id).exec();
    for (const auto& h : hashes)
      Stmt(db_, "INSERT OR IGNORE INTO recovery_codes(user_id, hash) VALUES(?,?)")
          .bind(user_id)
          .bind(h)
          .exec();
    tx.commit();
  }
  bool use_recovery_code(const std::string& user_id, const std::string& hash) override {
    std::lock_guard l(m_);
    Stmt s(db_, "DELETE FROM recovery_codes WHERE user_id=? AND hash=?");
    s.bind(user_id).bind(hash).exec();
    return s.changes() == 1;
  }
  int recovery_codes_left(const std::string& user_id) override {
    std::lock_guard l(m_);
    Stmt s(db_, "SELECT COUNT(*) FROM recovery_codes WHERE user_id=?");
    s.bind(user_id);
    s.step();
    return static_cast<int>(s.i64(0));
  }
  void add_trusted_device(const TrustedDevice& d) override {
    std::lock_guard l(m_);
    Stmt(db_,
         "INSERT INTO trusted_devices(id, user_id, token_hash, kind, created_at, last_used_at) "
         "VALUES(?,?,?,?,?,?)")
        .bind(d.id)
        .bind(d.user_id)
        .bind(d.token_hash)
        .bind(d.kind)
        .bind(d.created_at)
        .bind(d.last_used_at)
        .exec();
  }
  bool trusted_device_valid(const std::string& user_id, const std::string& hash,
                            std::int64_t now) override {
    std::lock_guard l(m_);
    Stmt s(db_, "UPDATE trusted_devices SET last_used_at=? WHERE user_id=? AND token_hash=?");
    s.bind(now).bind(user_id).bind(hash).exec();
    return s.changes() == 1;
  }
  std::vector<TrustedDevice> trusted_devices(const std::string& user_id) override {
    std::lock_guard l(m_);
    std::vector<TrustedDevice> out;
    Stmt s(db_,
           "SELECT id, user_id, kind, created_at, last_used_at FROM trusted_devices WHERE "
           "user_id=? ORDER BY created_at");
    s.bind(user_id);
    while (s.step()) {
      TrustedDevice d;
      d.id = s.text(0);
      d.user_id = s.text(1);
      d.kind = s.text(2);
      d.created_at = s.i64(3);
      d.last_used_at = s.i64(4);
      out.push_back(std::move(d));
    }
    return out;
  }
  bool delete_trusted_device(const std::string& user_id, const std::string& id) override {
    std::lock_guard l(m_);
    Stmt s(db_, "DELETE FROM trusted_devices WHERE user_id=? AND id=?");
    s.bind(user_id).bind(id).exec();
    return s.changes() == 1;
  }
  void delete_trusted_devices(const std::string& user_id) override {
    std::lock_guard l(m_);
    Stmt(db_, "DELETE FROM trusted_devices WHERE user_id=?").bind(user_id).exec();
  }

  // ---- single-use values
  bool put_once(const std::string& kind, const std::string& key, const std::string& value,
                std::int64_t expires_at) override {
    std::lock_guard l(m_);
    return Stmt(db_, "INSERT INTO once_values(kind, key, value, expires_at) VALUES(?,?,?,?)")
        .bind(kind)
        .bind(key)
        .bind(value)
        .bind(expires_at)
        .exec_unique();
  }
  std::optional<std::string> take_once(const std::string& kind, const std::string& key,
                                       std::int64_t now) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    std::optional<std::string> v;
    std::int64_t expires = 0;
    {
      Stmt s(db_, "SELECT value, expires_at FROM once_values WHERE kind=? AND key=?");
      s.bind(kind).bind(key);
      if (s.step()) {
        v = s.text(0);
        expires = s.i64(1);
      }
    }
    if (!v) return std::nullopt;
    Stmt(db_, "DELETE FROM once_values WHERE kind=? AND key=?").bind(kind).bind(key).exec();
    tx.commit();
    if (expires <= now) return std::nullopt;
    return v;
  }

  // ---- QR sign-in
  void create_qr(const QrLogin& q) override {
    std::lock_guard l(m_);
    Stmt(db_,
         "INSERT INTO qr_logins(id, secret_hash, status, user_id, ip, user_agent, created_at, "
         "expires_at) VALUES(?,?,?,?,?,?,?,?)")
        .bind(q.id)
        .bind(q.secret_hash)
        .bind(q.status)
        .bind(q.user_id)
        .bind(q.ip)
        .bind(q.user_agent)
        .bind(q.created_at)
        .bind(q.expires_at)
        .exec();
  }
  std::optional<QrLogin> qr(const std::string& id) override {
    std::lock_guard l(m_);
    Stmt s(db_,
           "SELECT id, secret_hash, status, user_id, ip, user_agent, created_at, expires_at "
           "FROM qr_logins WHERE id=?");
    s.bind(id);
    if (!s.step()) return std::nullopt;
    QrLogin q;
    q.id = s.text(0);
    q.secret_hash = s.text(1);
    q.status = s.text(2);
    q.user_id = s.text(3);
    q.ip = s.text(4);
    q.user_agent = s.text(5);
    q.created_at = s.i64(6);
    q.expires_at = s.i64(7);
    return q;
  }
  bool qr_transition(const std::string& id, const std::string& from, const std::string& to,
                     const std::string& user_id) override {
    std::lock_guard l(m_);
    Stmt s(db_,
           "UPDATE qr_logins SET status=?, user_id=CASE WHEN ?='' THEN user_id ELSE ? END "
           "WHERE id=? AND status=?");
    s.bind(to).bind(user_id).bind(user_id).bind(id).bind(from).exec();
    return s.changes() == 1;
  }

  // ---- per-user preferences
  std::optional<std::string> user_setting(const std::string& user_id,
                                          const std::string& key) override {
    std::lock_guard l(m_);
    Stmt s(db_, "SELECT value FROM user_settings WHERE user_id=? AND key=?");
    s.bind(user_id).bind(key);
    if (!s.step()) return std::nullopt;
    return s.text(0);
  }
  void set_user_setting(const std::string& user_id, const std::string& key,
                        const std::string& value) override {
    std::lock_guard l(m_);
    Stmt(db_,
         "INSERT INTO user_settings(user_id, key, value) VALUES(?,?,?) "
         "ON CONFLICT(user_id, key) DO UPDATE SET value=excluded.value")
        .bind(user_id)
        .bind(key)
        .bind(value)
        .exec();
  }

 private:
  sqlite3* db_;
  std::mutex& m_;
};

}  // namespace

std::unique_ptr<AccountStore> make_account_store(sqlite3* db, std::mutex& m) {
  return std::make_unique<SqliteAccountStore>(db, m);
}

}  // namespace tide::svc::sqlite
