// SQLite implementation of the store: one connection guarded by a mutex, every method one
// transaction, every value bound as a parameter.
#include <sqlite3.h>

#include <boost/json.hpp>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "store/sqlite/sqlite_soundpad_store.h"
#include "store/sqlite/statement.h"
#include "store/store.h"

namespace tide::svc {

namespace {

using sqlite::exec_sql;
using sqlite::Stmt;
using sqlite::Tx;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE COLLATE NOCASE, email TEXT UNIQUE COLLATE NOCASE,
  display_name TEXT NOT NULL, password_hash TEXT NOT NULL, is_guest INTEGER NOT NULL,
  created_at INTEGER NOT NULL, totp_secret TEXT NOT NULL DEFAULT '',
  totp_enabled INTEGER NOT NULL DEFAULT 0, totp_last_step INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS pending_registrations (
  email TEXT PRIMARY KEY COLLATE NOCASE, username TEXT NOT NULL, display_name TEXT NOT NULL,
  password_hash TEXT NOT NULL, code_hash TEXT NOT NULL, expires_at INTEGER NOT NULL,
  resend_at INTEGER NOT NULL, attempts INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, refresh_hash TEXT UNIQUE, prev_refresh_hash TEXT,
  user_agent TEXT NOT NULL, ip TEXT NOT NULL, created_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL, expires_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);
CREATE INDEX IF NOT EXISTS sessions_prev ON sessions(prev_refresh_hash);
CREATE TABLE IF NOT EXISTS access_tokens (
  hash TEXT PRIMARY KEY, session_id TEXT NOT NULL, user_id TEXT NOT NULL, expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS access_tokens_session ON access_tokens(session_id);
CREATE TABLE IF NOT EXISTS mfa_tickets (
  hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, expires_at INTEGER NOT NULL, attempts INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS recovery_codes (
  user_id TEXT NOT NULL, hash TEXT NOT NULL, PRIMARY KEY (user_id, hash));
CREATE TABLE IF NOT EXISTS trusted_devices (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, token_hash TEXT NOT NULL, kind TEXT NOT NULL,
  created_at INTEGER NOT NULL, last_used_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS once_values (
  kind TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, expires_at INTEGER NOT NULL,
  PRIMARY KEY (kind, key));
CREATE TABLE IF NOT EXISTS qr_logins (
  id TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, status TEXT NOT NULL, user_id TEXT NOT NULL,
  ip TEXT NOT NULL, user_agent TEXT NOT NULL, created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS guilds (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, owner_id TEXT NOT NULL, icon_url TEXT NOT NULL,
  description TEXT NOT NULL, allow_guests INTEGER NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS channels (
  id TEXT PRIMARY KEY, guild_id TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL,
  position INTEGER NOT NULL, slowmode_seconds INTEGER NOT NULL, is_private INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS channels_guild ON channels(guild_id);
CREATE TABLE IF NOT EXISTS roles (
  id TEXT PRIMARY KEY, guild_id TEXT NOT NULL, name TEXT NOT NULL, permissions INTEGER NOT NULL,
  color INTEGER NOT NULL, position INTEGER NOT NULL, is_default INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS roles_guild ON roles(guild_id);
CREATE TABLE IF NOT EXISTS members (
  guild_id TEXT NOT NULL, user_id TEXT NOT NULL, timeout_until INTEGER NOT NULL,
  joined_at INTEGER NOT NULL, PRIMARY KEY (guild_id, user_id));
CREATE INDEX IF NOT EXISTS members_user ON members(user_id);
CREATE TABLE IF NOT EXISTS member_roles (
  guild_id TEXT NOT NULL, user_id TEXT NOT NULL, role_id TEXT NOT NULL,
  PRIMARY KEY (guild_id, user_id, role_id));
CREATE TABLE IF NOT EXISTS overwrites (
  channel_id TEXT NOT NULL, guild_id TEXT NOT NULL, target_id TEXT NOT NULL, is_role INTEGER NOT NULL,
  allow INTEGER NOT NULL, deny INTEGER NOT NULL, PRIMARY KEY (channel_id, target_id));
CREATE INDEX IF NOT EXISTS overwrites_guild ON overwrites(guild_id);
CREATE TABLE IF NOT EXISTS bans (
  guild_id TEXT NOT NULL, user_id TEXT NOT NULL, reason TEXT NOT NULL, by_id TEXT NOT NULL,
  created_at INTEGER NOT NULL, PRIMARY KEY (guild_id, user_id));
CREATE TABLE IF NOT EXISTS invites (
  code TEXT PRIMARY KEY, guild_id TEXT NOT NULL, inviter_id TEXT NOT NULL, uses INTEGER NOT NULL,
  max_uses INTEGER NOT NULL, expires_at INTEGER NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS device_keys (
  device_id TEXT PRIMARY KEY, user_id TEXT NOT NULL, public_key TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS device_keys_user ON device_keys(user_id);
CREATE TABLE IF NOT EXISTS directs (
  id TEXT PRIMARY KEY, type TEXT NOT NULL, name TEXT NOT NULL, owner_id TEXT NOT NULL,
  pair_key TEXT UNIQUE, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS direct_members (
  channel_id TEXT NOT NULL, user_id TEXT NOT NULL, PRIMARY KEY (channel_id, user_id));
CREATE INDEX IF NOT EXISTS direct_members_user ON direct_members(user_id);
CREATE TABLE IF NOT EXISTS user_settings (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, key TEXT NOT NULL,
  value TEXT NOT NULL, PRIMARY KEY (user_id, key));
)sql";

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

constexpr const char* kGuildCols =
    "id, name, owner_id, icon_url, description, allow_guests, created_at";
Guild read_guild(const Stmt& s) {
  Guild g;
  g.id = s.text(0);
  g.name = s.text(1);
  g.owner_id = s.text(2);
  g.icon_url = s.text(3);
  g.description = s.text(4);
  g.allow_guests = s.i64(5) != 0;
  g.created_at = s.i64(6);
  return g;
}

constexpr const char* kChannelCols =
    "id, guild_id, name, type, position, slowmode_seconds, is_private";
Channel read_channel(const Stmt& s) {
  Channel c;
  c.id = s.text(0);
  c.guild_id = s.text(1);
  c.name = s.text(2);
  c.type = s.text(3);
  c.position = static_cast<int>(s.i64(4));
  c.slowmode_seconds = static_cast<int>(s.i64(5));
  c.is_private = s.i64(6) != 0;
  return c;
}

constexpr const char* kRoleCols = "id, guild_id, name, permissions, color, position, is_default";
Role read_role(const Stmt& s) {
  Role r;
  r.id = s.text(0);
  r.guild_id = s.text(1);
  r.name = s.text(2);
  r.permissions = static_cast<std::uint64_t>(s.i64(3));
  r.color = static_cast<std::uint32_t>(s.i64(4));
  r.position = static_cast<int>(s.i64(5));
  r.is_default = s.i64(6) != 0;
  return r;
}

constexpr const char* kInviteCols =
    "code, guild_id, inviter_id, uses, max_uses, expires_at, created_at";
Invite read_invite(const Stmt& s) {
  Invite i;
  i.code = s.text(0);
  i.guild_id = s.text(1);
  i.inviter_id = s.text(2);
  i.uses = static_cast<int>(s.i64(3));
  i.max_uses = static_cast<int>(s.i64(4));
  i.expires_at = s.i64(5);
  i.created_at = s.i64(6);
  return i;
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StoreError("cannot open " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, 5000);
    if (path != ":memory:") exec_sql(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    exec_sql(db_, "PRAGMA foreign_keys=ON;");
    exec_sql(db_, kSchema);
    soundpad_ = sqlite::make_soundpad_store(db_, m_);
  }
  ~SqliteStore() override { sqlite3_close(db_); }
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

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

  // ---- servers
  void create_guild(const Guild& g, const Role& default_role,
                    const std::vector<Channel>& channels) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    Stmt(db_, cat({"INSERT INTO guilds(", kGuildCols, ") VALUES(?,?,?,?,?,?,?)"}))
        .bind(g.id)
        .bind(g.name)
        .bind(g.owner_id)
        .bind(g.icon_url)
        .bind(g.description)
        .bind(g.allow_guests)
        .bind(g.created_at)
        .exec();
    insert_role(default_role);
    for (const auto& c : channels) upsert_channel(c);
    Stmt(db_, "INSERT INTO members(guild_id, user_id, timeout_until, joined_at) VALUES(?,?,0,?)")
        .bind(g.id)
        .bind(g.owner_id)
        .bind(g.created_at)
        .exec();
    tx.commit();
  }
  std::optional<Guild> guild(const std::string& id) override {
    std::lock_guard l(m_);
    return guild_unlocked(id);
  }
  std::vector<Guild> guilds_of(const std::string& user_id) override {
    std::lock_guard l(m_);
    std::vector<Guild> out;
    Stmt s(db_, cat({"SELECT g.", kGuildCols,
                     " FROM guilds g JOIN members m ON m.guild_id=g.id WHERE m.user_id=? "
                     "ORDER BY m.joined_at, g.id"}));
    s.bind(user_id);
    while (s.step()) out.push_back(read_guild(s));
    return out;
  }
  void update_guild(const Guild& g) override {
    std::lock_guard l(m_);
    Stmt(db_,
         "UPDATE guilds SET name=?, owner_id=?, icon_url=?, description=?, allow_guests=? "
         "WHERE id=?")
        .bind(g.name)
        .bind(g.owner_id)
        .bind(g.icon_url)
        .bind(g.description)
        .bind(g.allow_guests)
        .bind(g.id)
        .exec();
  }
  void delete_guild(const std::string& id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    for (const char* sql :
         {"DELETE FROM guilds WHERE id=?", "DELETE FROM channels WHERE guild_id=?",
          "DELETE FROM roles WHERE guild_id=?", "DELETE FROM members WHERE guild_id=?",
          "DELETE FROM member_roles WHERE guild_id=?", "DELETE FROM overwrites WHERE guild_id=?",
          "DELETE FROM bans WHERE guild_id=?", "DELETE FROM invites WHERE guild_id=?"})
      Stmt(db_, sql).bind(id).exec();
    tx.commit();
  }
  std::optional<GuildAccess> access(const std::string& guild_id) override {
    std::lock_guard l(m_);
    auto g = guild_unlocked(guild_id);
    if (!g) return std::nullopt;
    GuildAccess a;
    a.guild = std::move(*g);
    {
      Stmt s(db_,
             cat({"SELECT ", kRoleCols, " FROM roles WHERE guild_id=? ORDER BY position, id"}));
      s.bind(guild_id);
      while (s.step()) a.roles.push_back(read_role(s));
    }
    {
      Stmt s(db_,
             "SELECT user_id, timeout_until, joined_at FROM members WHERE guild_id=? ORDER BY "
             "joined_at, user_id");
      s.bind(guild_id);
      while (s.step()) {
        Member m;
        m.guild_id = guild_id;
        m.user_id = s.text(0);
        m.timeout_until = s.i64(1);
        m.joined_at = s.i64(2);
        a.members.push_back(std::move(m));
      }
    }
    {
      Stmt s(db_, "SELECT user_id, role_id FROM member_roles WHERE guild_id=? ORDER BY role_id");
      s.bind(guild_id);
      std::unordered_map<std::string, Member*> by_id;
      for (auto& m : a.members) by_id[m.user_id] = &m;
      while (s.step()) {
        auto it = by_id.find(s.text(0));
        if (it != by_id.end()) it->second->role_ids.push_back(s.text(1));
      }
    }
    {
      Stmt s(db_,
             "SELECT channel_id, target_id, is_role, allow, deny FROM overwrites WHERE "
             "guild_id=? ORDER BY channel_id, target_id");
      s.bind(guild_id);
      while (s.step()) a.overwrites.push_back(read_overwrite(s));
    }
    a.channels = channels_unlocked(guild_id);
    return a;
  }

  std::vector<Channel> channels_of(const std::string& guild_id) override {
    std::lock_guard l(m_);
    return channels_unlocked(guild_id);
  }
  std::optional<Channel> channel(const std::string& id) override {
    std::lock_guard l(m_);
    Stmt s(db_, cat({"SELECT ", kChannelCols, " FROM channels WHERE id=?"}));
    s.bind(id);
    if (!s.step()) return std::nullopt;
    return read_channel(s);
  }
  void put_channel(const Channel& c) override {
    std::lock_guard l(m_);
    upsert_channel(c);
  }
  void delete_channel(const std::string& id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    Stmt(db_, "DELETE FROM channels WHERE id=?").bind(id).exec();
    Stmt(db_, "DELETE FROM overwrites WHERE channel_id=?").bind(id).exec();
    tx.commit();
  }

  std::optional<Role> role(const std::string& id) override {
    std::lock_guard l(m_);
    Stmt s(db_, cat({"SELECT ", kRoleCols, " FROM roles WHERE id=?"}));
    s.bind(id);
    if (!s.step()) return std::nullopt;
    return read_role(s);
  }
  void put_role(const Role& r) override {
    std::lock_guard l(m_);
    insert_role(r);
  }
  void delete_role(const std::string& id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    Stmt(db_, "DELETE FROM roles WHERE id=?").bind(id).exec();
    Stmt(db_, "DELETE FROM member_roles WHERE role_id=?").bind(id).exec();
    Stmt(db_, "DELETE FROM overwrites WHERE target_id=? AND is_role=1").bind(id).exec();
    tx.commit();
  }

  std::optional<Member> member(const std::string& guild_id, const std::string& user_id) override {
    std::lock_guard l(m_);
    Stmt s(db_, "SELECT timeout_until, joined_at FROM members WHERE guild_id=? AND user_id=?");
    s.bind(guild_id).bind(user_id);
    if (!s.step()) return std::nullopt;
    Member m;
    m.guild_id = guild_id;
    m.user_id = user_id;
    m.timeout_until = s.i64(0);
    m.joined_at = s.i64(1);
    Stmt r(db_, "SELECT role_id FROM member_roles WHERE guild_id=? AND user_id=? ORDER BY role_id");
    r.bind(guild_id).bind(user_id);
    while (r.step()) m.role_ids.push_back(r.text(0));
    return m;
  }
  bool add_member(const std::string& guild_id, const std::string& user_id,
                  std::int64_t now) override {
    std::lock_guard l(m_);
    return Stmt(db_,
                "INSERT INTO members(guild_id, user_id, timeout_until, joined_at) VALUES(?,?,0,?)")
        .bind(guild_id)
        .bind(user_id)
        .bind(now)
        .exec_unique();
  }
  bool remove_member(const std::string& guild_id, const std::string& user_id) override {
    std::lock_guard l(m_);
    return remove_member_unlocked(guild_id, user_id);
  }
  void set_member_roles(const std::string& guild_id, const std::string& user_id,
                        const std::vector<std::string>& role_ids) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    Stmt(db_, "DELETE FROM member_roles WHERE guild_id=? AND user_id=?")
        .bind(guild_id)
        .bind(user_id)
        .exec();
    for (const auto& r : role_ids)
      Stmt(db_, "INSERT OR IGNORE INTO member_roles(guild_id, user_id, role_id) VALUES(?,?,?)")
          .bind(guild_id)
          .bind(user_id)
          .bind(r)
          .exec();
    tx.commit();
  }
  void set_timeout(const std::string& guild_id, const std::string& user_id,
                   std::int64_t until) override {
    std::lock_guard l(m_);
    Stmt(db_, "UPDATE members SET timeout_until=? WHERE guild_id=? AND user_id=?")
        .bind(until)
        .bind(guild_id)
        .bind(user_id)
        .exec();
  }

  void put_overwrite(const Overwrite& o) override {
    std::lock_guard l(m_);
    std::string guild_id;
    {
      Stmt s(db_, "SELECT guild_id FROM channels WHERE id=?");
      s.bind(o.channel_id);
      if (!s.step()) throw StoreError("overwrite for an unknown channel");
      guild_id = s.text(0);
    }
    const bool is_role = !o.role_id.empty();
    Stmt(db_,
         "INSERT OR REPLACE INTO overwrites(channel_id, guild_id, target_id, is_role, allow, "
         "deny) VALUES(?,?,?,?,?,?)")
        .bind(o.channel_id)
        .bind(guild_id)
        .bind(is_role ? o.role_id : o.user_id)
        .bind(is_role)
        .bind(o.allow)
        .bind(o.deny)
        .exec();
  }
  bool delete_overwrite(const std::string& channel_id, const std::string& target_id) override {
    std::lock_guard l(m_);
    Stmt s(db_, "DELETE FROM overwrites WHERE channel_id=? AND target_id=?");
    s.bind(channel_id).bind(target_id).exec();
    return s.changes() == 1;
  }

  void add_ban(const Ban& b) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    Stmt(db_,
         "INSERT OR REPLACE INTO bans(guild_id, user_id, reason, by_id, created_at) "
         "VALUES(?,?,?,?,?)")
        .bind(b.guild_id)
        .bind(b.user_id)
        .bind(b.reason)
        .bind(b.by)
        .bind(b.created_at)
        .exec();
    remove_member_unlocked(b.guild_id, b.user_id);
    tx.commit();
  }
  bool remove_ban(const std::string& guild_id, const std::string& user_id) override {
    std::lock_guard l(m_);
    Stmt s(db_, "DELETE FROM bans WHERE guild_id=? AND user_id=?");
    s.bind(guild_id).bind(user_id).exec();
    return s.changes() == 1;
  }
  bool is_banned(const std::string& guild_id, const std::string& user_id) override {
    std::lock_guard l(m_);
    Stmt s(db_, "SELECT 1 FROM bans WHERE guild_id=? AND user_id=?");
    s.bind(guild_id).bind(user_id);
    return s.step();
  }
  std::vector<Ban> bans_of(const std::string& guild_id) override {
    std::lock_guard l(m_);
    std::vector<Ban> out;
    Stmt s(db_,
           "SELECT user_id, reason, by_id, created_at FROM bans WHERE guild_id=? ORDER BY "
           "created_at");
    s.bind(guild_id);
    while (s.step()) out.push_back(Ban{guild_id, s.text(0), s.text(1), s.text(2), s.i64(3)});
    return out;
  }

  void create_invite(const Invite& i) override {
    std::lock_guard l(m_);
    Stmt(db_, cat({"INSERT INTO invites(", kInviteCols, ") VALUES(?,?,?,?,?,?,?)"}))
        .bind(i.code)
        .bind(i.guild_id)
        .bind(i.inviter_id)
        .bind(i.uses)
        .bind(i.max_uses)
        .bind(i.expires_at)
        .bind(i.created_at)
        .exec();
  }
  std::optional<Invite> invite(const std::string& code) override {
    std::lock_guard l(m_);
    Stmt s(db_, cat({"SELECT ", kInviteCols, " FROM invites WHERE code=?"}));
    s.bind(code);
    if (!s.step()) return std::nullopt;
    return read_invite(s);
  }
  bool use_invite(const std::string& code, std::int64_t now) override {
    std::lock_guard l(m_);
    Stmt s(db_,
           "UPDATE invites SET uses=uses+1 WHERE code=? AND (max_uses=0 OR uses<max_uses) AND "
           "(expires_at=0 OR expires_at>?)");
    s.bind(code).bind(now).exec();
    return s.changes() == 1;
  }
  std::vector<Invite> invites_of(const std::string& guild_id) override {
    std::lock_guard l(m_);
    std::vector<Invite> out;
    Stmt s(db_,
           cat({"SELECT ", kInviteCols, " FROM invites WHERE guild_id=? ORDER BY created_at"}));
    s.bind(guild_id);
    while (s.step()) out.push_back(read_invite(s));
    return out;
  }
  bool delete_invite(const std::string& code) override {
    std::lock_guard l(m_);
    Stmt s(db_, "DELETE FROM invites WHERE code=?");
    s.bind(code).exec();
    return s.changes() == 1;
  }

  bool put_device_key(const DeviceKey& k) override {
    std::lock_guard l(m_);
    Stmt s(db_,
           "INSERT INTO device_keys(device_id, user_id, public_key) VALUES(?,?,?) ON "
           "CONFLICT(device_id) DO UPDATE SET public_key=excluded.public_key WHERE "
           "device_keys.user_id=excluded.user_id");
    s.bind(k.device_id).bind(k.user_id).bind(k.public_key).exec();
    return s.changes() == 1;
  }
  std::vector<DeviceKey> device_keys(const std::vector<std::string>& user_ids) override {
    std::lock_guard l(m_);
    std::vector<DeviceKey> out;
    Stmt s(db_,
           "SELECT user_id, device_id, public_key FROM device_keys WHERE user_id IN (SELECT "
           "value FROM json_each(?)) ORDER BY user_id, device_id");
    s.bind(json_list(user_ids));
    while (s.step()) out.push_back(DeviceKey{s.text(0), s.text(1), s.text(2)});
    return out;
  }

  void create_direct(const DirectChannel& d) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    Stmt s(db_,
           "INSERT INTO directs(id, type, name, owner_id, pair_key, created_at) "
           "VALUES(?,?,?,?,?,?)");
    s.bind(d.id).bind(d.type).bind(d.name).bind(d.owner_id);
    if (d.type == "dm" && d.member_ids.size() == 2)
      s.bind(pair_key(d.member_ids[0], d.member_ids[1]));
    else
      s.bind_null();
    s.bind(d.created_at);
    if (!s.exec_unique()) throw StoreError("conversation exists");
    for (const auto& m : d.member_ids)
      Stmt(db_, "INSERT OR IGNORE INTO direct_members(channel_id, user_id) VALUES(?,?)")
          .bind(d.id)
          .bind(m)
          .exec();
    tx.commit();
  }
  std::optional<DirectChannel> direct(const std::string& id) override {
    std::lock_guard l(m_);
    Stmt s(db_, "SELECT id, type, name, owner_id, created_at FROM directs WHERE id=?");
    s.bind(id);
    if (!s.step()) return std::nullopt;
    DirectChannel d = read_direct(s);
    fill_direct_members(d);
    return d;
  }
  std::vector<DirectChannel> directs_of(const std::string& user_id) override {
    std::lock_guard l(m_);
    std::vector<DirectChannel> out;
    Stmt s(db_,
           "SELECT d.id, d.type, d.name, d.owner_id, d.created_at FROM directs d JOIN "
           "direct_members m ON m.channel_id=d.id WHERE m.user_id=? ORDER BY d.created_at, d.id");
    s.bind(user_id);
    while (s.step()) out.push_back(read_direct(s));
    for (auto& d : out) fill_direct_members(d);
    return out;
  }
  std::optional<std::string> find_one_to_one(const std::string& a, const std::string& b) override {
    std::lock_guard l(m_);
    Stmt s(db_, "SELECT id FROM directs WHERE pair_key=?");
    s.bind(pair_key(a, b));
    if (!s.step()) return std::nullopt;
    return s.text(0);
  }

  SoundpadStore& soundpad() override { return *soundpad_; }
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
  static std::string json_list(const std::vector<std::string>& ids) {
    boost::json::array a;
    for (const auto& i : ids) a.emplace_back(i);
    return boost::json::serialize(a);
  }
  static std::string pair_key(const std::string& a, const std::string& b) {
    return a < b ? a + "|" + b : b + "|" + a;
  }
  static DirectChannel read_direct(const Stmt& s) {
    DirectChannel d;
    d.id = s.text(0);
    d.type = s.text(1);
    d.name = s.text(2);
    d.owner_id = s.text(3);
    d.created_at = s.i64(4);
    return d;
  }
  void fill_direct_members(DirectChannel& d) {
    Stmt s(db_, "SELECT user_id FROM direct_members WHERE channel_id=? ORDER BY user_id");
    s.bind(d.id);
    while (s.step()) d.member_ids.push_back(s.text(0));
  }
  static Overwrite read_overwrite(const Stmt& s) {
    Overwrite o;
    o.channel_id = s.text(0);
    (s.i64(2) ? o.role_id : o.user_id) = s.text(1);
    o.allow = static_cast<std::uint64_t>(s.i64(3));
    o.deny = static_cast<std::uint64_t>(s.i64(4));
    return o;
  }
  std::optional<Guild> guild_unlocked(const std::string& id) {
    Stmt s(db_, cat({"SELECT ", kGuildCols, " FROM guilds WHERE id=?"}));
    s.bind(id);
    if (!s.step()) return std::nullopt;
    return read_guild(s);
  }
  std::vector<Channel> channels_unlocked(const std::string& guild_id) {
    std::vector<Channel> out;
    Stmt s(db_,
           cat({"SELECT ", kChannelCols, " FROM channels WHERE guild_id=? ORDER BY position, id"}));
    s.bind(guild_id);
    while (s.step()) out.push_back(read_channel(s));
    return out;
  }
  void upsert_channel(const Channel& c) {
    Stmt(db_, cat({"INSERT OR REPLACE INTO channels(", kChannelCols, ") VALUES(?,?,?,?,?,?,?)"}))
        .bind(c.id)
        .bind(c.guild_id)
        .bind(c.name)
        .bind(c.type)
        .bind(c.position)
        .bind(c.slowmode_seconds)
        .bind(c.is_private)
        .exec();
  }
  void insert_role(const Role& r) {
    Stmt(db_, cat({"INSERT OR REPLACE INTO roles(", kRoleCols, ") VALUES(?,?,?,?,?,?,?)"}))
        .bind(r.id)
        .bind(r.guild_id)
        .bind(r.name)
        .bind(r.permissions)
        .bind(r.color)
        .bind(r.position)
        .bind(r.is_default)
        .exec();
  }
  bool remove_member_unlocked(const std::string& guild_id, const std::string& user_id) {
    Stmt s(db_, "DELETE FROM members WHERE guild_id=? AND user_id=?");
    s.bind(guild_id).bind(user_id).exec();
    const bool removed = s.changes() == 1;
    Stmt(db_, "DELETE FROM member_roles WHERE guild_id=? AND user_id=?")
        .bind(guild_id)
        .bind(user_id)
        .exec();
    Stmt(db_, "DELETE FROM overwrites WHERE guild_id=? AND target_id=? AND is_role=0")
        .bind(guild_id)
        .bind(user_id)
        .exec();
    return removed;
  }

  std::mutex m_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<SoundpadStore> soundpad_;
};

}  // namespace

std::unique_ptr<Store> open_sqlite_store(const std::string& path) {
  return std::make_unique<SqliteStore>(path);
}

}  // namespace tide::svc
