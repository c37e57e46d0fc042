// SQLite implementation of the store: one connection guarded by a mutex, every method one
// transaction, every value bound as a parameter.
#include <sqlite3.h>

#include <boost/json.hpp>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "store/sqlite/sqlite_account_store.h"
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
    accounts_ = sqlite::make_account_store(db_, m_);
    soundpad_ = sqlite::make_soundpad_store(db_, m_);
  }
  ~SqliteStore() override { sqlite3_close(db_); }
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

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

  AccountStore& accounts() override { return *accounts_; }
  SoundpadStore& soundpad() override { return *soundpad_; }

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
  std::unique_ptr<AccountStore> accounts_;
  std::unique_ptr<SoundpadStore> soundpad_;
};

}  // namespace

std::unique_ptr<Store> open_sqlite_store(const std::string& path) {
  return std::make_unique<SqliteStore>(path);
}

}  // namespace tide::svc
