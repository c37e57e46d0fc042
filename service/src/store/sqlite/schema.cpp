#include "store/sqlite/schema.h"

#include <string>

#include "store/sqlite/statement.h"

namespace tide::svc::sqlite {

namespace {

// The first release's schema, byte for byte in meaning: every table "IF NOT EXISTS", so that a
// database of that release (user_version 0, tables present) is recognised as version 1.
constexpr const char* kVersion1 = R"sql(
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
CREATE TABLE IF NOT EXISTS soundpad_sounds (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, name TEXT NOT NULL, volume REAL NOT NULL,
  content_type TEXT NOT NULL, size INTEGER NOT NULL, position INTEGER NOT NULL,
  created_at INTEGER NOT NULL, data BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS soundpad_sounds_user ON soundpad_sounds(user_id, position);
)sql";

// Device ids belong to their user: the key is the pair. Counting what a user owns (the quotas)
// reads the owner columns.
constexpr const char* kVersion2 = R"sql(
CREATE TABLE device_keys_by_user (
  user_id TEXT NOT NULL, device_id TEXT NOT NULL, public_key TEXT NOT NULL,
  PRIMARY KEY (user_id, device_id));
INSERT INTO device_keys_by_user(user_id, device_id, public_key)
  SELECT user_id, device_id, public_key FROM device_keys;
DROP TABLE device_keys;
ALTER TABLE device_keys_by_user RENAME TO device_keys;
CREATE INDEX guilds_owner ON guilds(owner_id);
CREATE INDEX directs_owner ON directs(owner_id);
)sql";

// The offline mailbox of the message mesh (box keys remember the device key that signed them; mail
// is kept per recipient device in arrival order), the relay blobs of attachments, and the
// auto-moderation reports of each server.
constexpr const char* kVersion3 = R"sql(
CREATE TABLE box_keys (
  user_id TEXT NOT NULL, device_id TEXT NOT NULL, box_key TEXT NOT NULL, box_sig TEXT NOT NULL,
  signed_key TEXT NOT NULL, PRIMARY KEY (user_id, device_id));
CREATE TABLE mail_items (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, to_user TEXT NOT NULL,
  to_dev TEXT NOT NULL, from_user TEXT NOT NULL, channel_id TEXT NOT NULL, blob TEXT NOT NULL,
  size INTEGER NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX mail_items_device ON mail_items(to_user, to_dev, seq);
CREATE INDEX mail_items_created ON mail_items(created_at);
CREATE TABLE relay_blobs (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, size INTEGER NOT NULL, created_at INTEGER NOT NULL,
  data BLOB NOT NULL);
CREATE INDEX relay_blobs_user ON relay_blobs(user_id, created_at);
CREATE INDEX relay_blobs_created ON relay_blobs(created_at);
CREATE TABLE moderation_log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, guild_id TEXT NOT NULL, rule TEXT NOT NULL,
  channel_id TEXT NOT NULL, user_id TEXT NOT NULL, reporter_id TEXT NOT NULL, text TEXT NOT NULL,
  message_id TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX moderation_log_guild ON moderation_log(guild_id, seq);
)sql";

// Relationships between users: one row per side of a pair (friends, a request either way, or the
// blocker's side of a block); the other index finds who holds a row about a user.
constexpr const char* kVersion4 = R"sql(
CREATE TABLE relationships (
  user_id TEXT NOT NULL, other_id TEXT NOT NULL, kind TEXT NOT NULL, since INTEGER NOT NULL,
  PRIMARY KEY (user_id, other_id));
CREATE INDEX relationships_other ON relationships(other_id);
)sql";

// LAN rooms of voice channels: one per channel, each in its own slot (subnet and listen port);
// members hold one address number each inside their room.
constexpr const char* kVersion5 = R"sql(
CREATE TABLE lan_rooms (
  id TEXT PRIMARY KEY, channel_id TEXT NOT NULL UNIQUE, guild_id TEXT NOT NULL, name TEXT NOT NULL,
  creator_id TEXT NOT NULL, slot INTEGER NOT NULL UNIQUE, created_at INTEGER NOT NULL);
CREATE INDEX lan_rooms_guild ON lan_rooms(guild_id);
CREATE TABLE lan_members (
  room_id TEXT NOT NULL, user_id TEXT NOT NULL, host INTEGER NOT NULL, public_key TEXT NOT NULL,
  endpoint TEXT NOT NULL, joined_at INTEGER NOT NULL, PRIMARY KEY (room_id, user_id),
  UNIQUE (room_id, host));
CREATE INDEX lan_members_user ON lan_members(user_id);
)sql";

// Must stay in ascending version order with no gaps: migrate takes the last entry as the newest
// version and applies entries in array order. Version 1 creates all base tables, 2 rekeys
// device_keys by (user_id, device_id) through copy, drop and rename and adds owner indexes, 3 adds
// mailbox, relay and moderation tables, 4 relationships, 5 LAN rooms and members. A new step goes
// at the end with the next number.
constexpr Migration kMigrations[] = {
    {1, kVersion1}, {2, kVersion2}, {3, kVersion3}, {4, kVersion4}, {5, kVersion5}};

}  // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const Migration> migrations() {
  return kMigrations;
}

// On a database that has never set it, SQLite reports 0.
int schema_version(sqlite3* db) {
  Stmt s(db, "PRAGMA user_version");
  s.step();
  return static_cast<int>(s.i64(0));
}

void migrate(sqlite3* db) {
  // Taken from the last entry, so it is 5 with the current table.
  const int newest = kMigrations[std::size(kMigrations) - 1].version;
  // Each pass opens its own transaction, so the steps below a failing one stay committed and a
  // rerun resumes from the stored version.
  for (const auto& m : kMigrations) {
    // Holding the transaction before reading the version means two processes migrating the same
    // file apply each step once.
    Tx tx(db);
    // Read inside the transaction: another process opening the same file waits here.
    const int current = schema_version(db);
    // Checked on every pass, and on the first pass nothing has been written yet. A file stamped 6
    // against this table throws before any step runs.
    if (current > newest)
      throw StoreError("the database was written by a newer release (schema version " +
                       std::to_string(current) + ")");
    // For example, a database at version 3 skips steps 1 to 3 and runs 4 then 5; a first-release
    // database at 0 runs step 1, where every CREATE is a no-op, and then the rest.
    if (m.version <= current) continue;
    // The step text can hold many statements; exec_sql runs them as one script inside the open
    // transaction.
    exec_sql(db, m.sql);
    // Setting user_version is part of the transaction, so the stamp is committed only together
    // with the step's changes.
    exec_sql(db, ("PRAGMA user_version=" + std::to_string(m.version)).c_str());
    // Without a commit the step and its stamp are left uncommitted.
    tx.commit();
  }
}

}  // namespace tide::svc::sqlite
