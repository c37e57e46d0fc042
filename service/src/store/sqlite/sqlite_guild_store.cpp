// SQLite implementation of the servers: one row per server, channel, role, member, member role,
// overwrite, ban and invite. A server's rows go with it.
#include "store/sqlite/sqlite_guild_store.h"

#include <unordered_map>

#include "store/sqlite/statement.h"

namespace tide::svc::sqlite {

namespace {

// The column order must match the indexes in read_guild and the bind order of the insert in
// create_guild.
constexpr const char* kGuildCols =
    "id, name, owner_id, icon_url, description, allow_guests, created_at";
// allow_guests is read as an integer, and any nonzero value is true.
Guild read_guild(const Stmt& s) {
  return Guild{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.i64(5) != 0, s.i64(6)};
}

// The order matches read_channel and the bind order in upsert_channel.
constexpr const char* kChannelCols =
    "id, guild_id, name, type, position, slowmode_seconds, is_private";
Channel read_channel(const Stmt& s) {
  return Channel{s.text(0),
                 s.text(1),
                 s.text(2),
                 s.text(3),
                 static_cast<int>(s.i64(4)),
                 static_cast<int>(s.i64(5)),
                 s.i64(6) != 0};
}

// The order matches read_role and the bind order in insert_role. permissions is read back as i64
// and cast to the unsigned mask.
constexpr const char* kRoleCols = "id, guild_id, name, permissions, color, position, is_default";
Role read_role(const Stmt& s) {
  return Role{s.text(0),
              s.text(1),
              s.text(2),
              static_cast<std::uint64_t>(s.i64(3)),
              static_cast<std::uint32_t>(s.i64(4)),
              static_cast<int>(s.i64(5)),
              s.i64(6) != 0};
}

// The order matches read_invite and create_invite. Elsewhere, max_uses 0 and expires_at 0 both
// mean no limit.
constexpr const char* kInviteCols =
    "code, guild_id, inviter_id, uses, max_uses, expires_at, created_at";
Invite read_invite(const Stmt& s) {
  return Invite{
      s.text(0), s.text(1), s.text(2), static_cast<int>(s.i64(3)), static_cast<int>(s.i64(4)),
      s.i64(5),  s.i64(6)};
}

// Column 2 (is_role) decides whether the target id goes into role_id or user_id, and the other
// field stays empty. put_overwrite relies on this, because it treats a non-empty role_id as a role
// target.
Overwrite read_overwrite(const Stmt& s) {
  Overwrite o;
  o.channel_id = s.text(0);
  (s.i64(2) ? o.role_id : o.user_id) = s.text(1);
  o.allow = static_cast<std::uint64_t>(s.i64(3));
  o.deny = static_cast<std::uint64_t>(s.i64(4));
  return o;
}

class SqliteGuildStore final : public GuildStore {
 public:
  SqliteGuildStore(sqlite3* db, std::mutex& m) : db_(db), m_(m) {}

  // The count of guilds this owner has and the inserts run in one transaction under the mutex, so
  // two creates cannot both pass the cap. With max_owned 3 and 3 guilds owned it returns false
  // before inserting anything, and max_owned 0 always returns false.
  bool create_guild(const Guild& g, const Role& default_role, const std::vector<Channel>& channels,
                    std::size_t max_owned) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    const auto owned = one(db_, "SELECT COUNT(*) FROM guilds WHERE owner_id=?", i64_0, g.owner_id);
    if (static_cast<std::size_t>(owned.value_or(0)) >= max_owned) return false;
    run(db_, cat({"INSERT INTO guilds(", kGuildCols, ") VALUES(?,?,?,?,?,?,?)"}), g.id, g.name,
        g.owner_id, g.icon_url, g.description, g.allow_guests, g.created_at);
    insert_role(default_role);
    for (const auto& c : channels) upsert_channel(c);
    // The owner becomes the first member, with no timeout and joined at the guild's creation time.
    run(db_, "INSERT INTO members(guild_id, user_id, timeout_until, joined_at) VALUES(?,?,0,?)",
        g.id, g.owner_id, g.created_at);
    tx.commit();
    return true;
  }
  std::optional<Guild> guild(const std::string& id) override {
    std::lock_guard l(m_);
    return guild_unlocked(id);
  }
  // Reaches guilds through the user's membership rows, so a guild the user owns but has left is
  // not listed. Guilds come in order of joining.
  std::vector<Guild> guilds_of(const std::string& user_id) override {
    std::lock_guard l(m_);
    return all(db_,
               cat({"SELECT g.", kGuildCols,
                    " FROM guilds g JOIN members m ON m.guild_id=g.id WHERE m.user_id=? "
                    "ORDER BY m.joined_at, g.id"}),
               read_guild, user_id);
  }
  // created_at is not written, so it keeps its first value. The owner can be changed here.
  void update_guild(const Guild& g) override {
    std::lock_guard l(m_);
    run(db_,
        "UPDATE guilds SET name=?, owner_id=?, icon_url=?, description=?, allow_guests=? "
        "WHERE id=?",
        g.name, g.owner_id, g.icon_url, g.description, g.allow_guests, g.id);
  }
  // Removes the guild row and then every dependent table keyed by guild_id, the moderation log
  // included, in one transaction.
  void delete_guild(const std::string& id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    run(db_, "DELETE FROM guilds WHERE id=?", id);
    for (const char* table : {"channels", "roles", "members", "member_roles", "overwrites", "bans",
                              "invites", "moderation_log"})
      run(db_, cat({"DELETE FROM ", table, " WHERE guild_id=?"}), id);
    tx.commit();
  }
  // Builds one snapshot of the guild, its roles, members with their role ids, overwrites and
  // channels under a single hold of the lock. It returns nullopt if the guild row is missing.
  std::optional<GuildAccess> access(const std::string& guild_id) override {
    std::lock_guard l(m_);
    auto g = guild_unlocked(guild_id);
    if (!g) return std::nullopt;
    GuildAccess a;
    a.guild = std::move(*g);
    a.roles =
        all(db_, cat({"SELECT ", kRoleCols, " FROM roles WHERE guild_id=? ORDER BY position, id"}),
            read_role, guild_id);
    a.members = all(
        db_,
        "SELECT user_id, timeout_until, joined_at FROM members WHERE guild_id=? ORDER BY "
        "joined_at, user_id",
        [&](const Stmt& s) {
          return Member{guild_id, s.text(0), {}, s.i64(1), s.i64(2)};
        },
        guild_id);
    {
      // The pointers stay valid because a.members is not resized after this point. member_roles
      // rows for users with no membership row are skipped.
      std::unordered_map<std::string, Member*> by_id;
      for (auto& m : a.members) by_id[m.user_id] = &m;
      // Ordering by role_id gives each member a sorted role_ids list, the same order member()
      // returns.
      Stmt s(db_, "SELECT user_id, role_id FROM member_roles WHERE guild_id=? ORDER BY role_id");
      s.bind(guild_id);
      while (s.step()) {
        auto it = by_id.find(s.text(0));
        if (it != by_id.end()) it->second->role_ids.push_back(s.text(1));
      }
    }
    a.overwrites = all(db_,
                       "SELECT channel_id, target_id, is_role, allow, deny FROM overwrites WHERE "
                       "guild_id=? ORDER BY channel_id, target_id",
                       read_overwrite, guild_id);
    a.channels = channels_unlocked(guild_id);
    return a;
  }

  std::vector<Channel> channels_of(const std::string& guild_id) override {
    std::lock_guard l(m_);
    return channels_unlocked(guild_id);
  }
  std::optional<Channel> channel(const std::string& id) override {
    std::lock_guard l(m_);
    return one(db_, cat({"SELECT ", kChannelCols, " FROM channels WHERE id=?"}), read_channel, id);
  }
  void put_channel(const Channel& c) override {
    std::lock_guard l(m_);
    upsert_channel(c);
  }
  // The channel's overwrites are removed with it in the same transaction.
  void delete_channel(const std::string& id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    run(db_, "DELETE FROM channels WHERE id=?", id);
    run(db_, "DELETE FROM overwrites WHERE channel_id=?", id);
    tx.commit();
  }

  std::optional<Role> role(const std::string& id) override {
    std::lock_guard l(m_);
    return one(db_, cat({"SELECT ", kRoleCols, " FROM roles WHERE id=?"}), read_role, id);
  }
  // insert_role uses INSERT OR REPLACE, so an existing id is overwritten.
  void put_role(const Role& r) override {
    std::lock_guard l(m_);
    insert_role(r);
  }
  // Removes the role from every member and drops overwrites that target it as a role. User
  // overwrites with the same target id are kept because of is_role=1.
  void delete_role(const std::string& id) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    run(db_, "DELETE FROM roles WHERE id=?", id);
    run(db_, "DELETE FROM member_roles WHERE role_id=?", id);
    run(db_, "DELETE FROM overwrites WHERE target_id=? AND is_role=1", id);
    tx.commit();
  }

  // Two queries, one for the member row and one for its role ids. A missing member skips the
  // second and returns nullopt.
  std::optional<Member> member(const std::string& guild_id, const std::string& user_id) override {
    std::lock_guard l(m_);
    auto m = one(
        db_, "SELECT timeout_until, joined_at FROM members WHERE guild_id=? AND user_id=?",
        [&](const Stmt& s) {
          return Member{guild_id, user_id, {}, s.i64(0), s.i64(1)};
        },
        guild_id, user_id);
    if (m)
      m->role_ids = all(db_,
                        "SELECT role_id FROM member_roles WHERE guild_id=? AND user_id=? ORDER BY "
                        "role_id",
                        text_0, guild_id, user_id);
    return m;
  }
  bool add_member(const std::string& guild_id, const std::string& user_id,
                  std::int64_t now) override {
    std::lock_guard l(m_);
    return Stmt(db_,
                "INSERT INTO members(guild_id, user_id, timeout_until, joined_at) VALUES(?,?,0,?)")
        .bind_all(guild_id, user_id, now)
        .exec_unique();
  }
  bool remove_member(const std::string& guild_id, const std::string& user_id) override {
    std::lock_guard l(m_);
    return remove_member_unlocked(guild_id, user_id);
  }
  // Replaces the whole role set in one transaction. An empty list clears every role, and duplicate
  // ids are dropped by INSERT OR IGNORE.
  void set_member_roles(const std::string& guild_id, const std::string& user_id,
                        const std::vector<std::string>& role_ids) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    run(db_, "DELETE FROM member_roles WHERE guild_id=? AND user_id=?", guild_id, user_id);
    for (const auto& r : role_ids)
      run(db_, "INSERT OR IGNORE INTO member_roles(guild_id, user_id, role_id) VALUES(?,?,?)",
          guild_id, user_id, r);
    tx.commit();
  }
  // If the user is not a member, the update matches no row and nothing changes.
  void set_timeout(const std::string& guild_id, const std::string& user_id,
                   std::int64_t until) override {
    std::lock_guard l(m_);
    run(db_, "UPDATE members SET timeout_until=? WHERE guild_id=? AND user_id=?", until, guild_id,
        user_id);
  }

  // guild_id is taken from the channel row rather than from the caller, so an unknown channel
  // throws StoreError. A non-empty role_id makes this a role overwrite, and otherwise user_id is
  // the target.
  void put_overwrite(const Overwrite& o) override {
    std::lock_guard l(m_);
    const auto guild_id =
        one(db_, "SELECT guild_id FROM channels WHERE id=?", text_0, o.channel_id);
    if (!guild_id) throw StoreError("overwrite for an unknown channel");
    const bool is_role = !o.role_id.empty();
    run(db_,
        "INSERT OR REPLACE INTO overwrites(channel_id, guild_id, target_id, is_role, allow, "
        "deny) VALUES(?,?,?,?,?,?)",
        o.channel_id, *guild_id, is_role ? o.role_id : o.user_id, is_role, o.allow, o.deny);
  }
  // True only when exactly one row was deleted. is_role is not filtered, so any target with this
  // id matches.
  bool delete_overwrite(const std::string& channel_id, const std::string& target_id) override {
    std::lock_guard l(m_);
    return run(db_, "DELETE FROM overwrites WHERE channel_id=? AND target_id=?", channel_id,
               target_id) == 1;
  }

  // Replaces any earlier ban for the pair, then removes the membership, its roles and its user
  // overwrites in the same transaction. This works the same whether or not the user was a member.
  void add_ban(const Ban& b) override {
    std::lock_guard l(m_);
    Tx tx(db_);
    run(db_,
        "INSERT OR REPLACE INTO bans(guild_id, user_id, reason, by_id, created_at) "
        "VALUES(?,?,?,?,?)",
        b.guild_id, b.user_id, b.reason, b.by, b.created_at);
    remove_member_unlocked(b.guild_id, b.user_id);
    tx.commit();
  }
  // True only if a ban row existed and was removed.
  bool remove_ban(const std::string& guild_id, const std::string& user_id) override {
    std::lock_guard l(m_);
    return run(db_, "DELETE FROM bans WHERE guild_id=? AND user_id=?", guild_id, user_id) == 1;
  }
  bool is_banned(const std::string& guild_id, const std::string& user_id) override {
    std::lock_guard l(m_);
    return one(db_, "SELECT 1 FROM bans WHERE guild_id=? AND user_id=?", i64_0, guild_id, user_id)
        .has_value();
  }
  // Bans come oldest first.
  std::vector<Ban> bans_of(const std::string& guild_id) override {
    std::lock_guard l(m_);
    return all(
        db_,
        "SELECT user_id, reason, by_id, created_at FROM bans WHERE guild_id=? ORDER BY created_at",
        [&](const Stmt& s) {
          return Ban{guild_id, s.text(0), s.text(1), s.text(2), s.i64(3)};
        },
        guild_id);
  }

  void create_invite(const Invite& i) override {
    std::lock_guard l(m_);
    run(db_, cat({"INSERT INTO invites(", kInviteCols, ") VALUES(?,?,?,?,?,?,?)"}), i.code,
        i.guild_id, i.inviter_id, i.uses, i.max_uses, i.expires_at, i.created_at);
  }
  std::optional<Invite> invite(const std::string& code) override {
    std::lock_guard l(m_);
    return one(db_, cat({"SELECT ", kInviteCols, " FROM invites WHERE code=?"}), read_invite, code);
  }
  // The check and the increment are one UPDATE, so the limits hold under concurrent use. With
  // max_uses 5 and uses 4 it sets uses to 5 and returns true, and the next call returns false.
  // Expiry is strict: expires_at equal to now is already expired.
  bool use_invite(const std::string& code, std::int64_t now) override {
    std::lock_guard l(m_);
    return run(db_,
               "UPDATE invites SET uses=uses+1 WHERE code=? AND (max_uses=0 OR uses<max_uses) AND "
               "(expires_at=0 OR expires_at>?)",
               code, now) == 1;
  }
  // Invites come oldest first.
  std::vector<Invite> invites_of(const std::string& guild_id) override {
    std::lock_guard l(m_);
    return all(db_,
               cat({"SELECT ", kInviteCols, " FROM invites WHERE guild_id=? ORDER BY created_at"}),
               read_invite, guild_id);
  }
  // False when no invite had this code.
  bool delete_invite(const std::string& code) override {
    std::lock_guard l(m_);
    return run(db_, "DELETE FROM invites WHERE code=?", code) == 1;
  }

  void add_moderation_report(const ModerationReport& r) override {
    std::lock_guard l(m_);
    run(db_,
        "INSERT INTO moderation_log(guild_id, rule, channel_id, user_id, reporter_id, text, "
        "message_id, created_at) VALUES(?,?,?,?,?,?,?,?)",
        r.guild_id, r.rule, r.channel_id, r.user_id, r.reporter_id, r.text, r.message_id,
        r.created_at);
  }
  // Newest first by seq. limit is cast to a signed 64-bit value for binding.
  std::vector<ModerationReport> moderation_reports(const std::string& guild_id,
                                                   std::size_t limit) override {
    std::lock_guard l(m_);
    return all(
        db_,
        "SELECT guild_id, rule, channel_id, user_id, reporter_id, text, message_id, created_at "
        "FROM moderation_log WHERE guild_id=? ORDER BY seq DESC LIMIT ?",
        [](const Stmt& s) {
          return ModerationReport{s.text(0), s.text(1), s.text(2), s.text(3),
                                  s.text(4), s.text(5), s.text(6), s.i64(7)};
        },
        guild_id, static_cast<std::int64_t>(limit));
  }

 private:
  // The caller holds the lock. guild() and access() both use this.
  std::optional<Guild> guild_unlocked(const std::string& id) {
    return one(db_, cat({"SELECT ", kGuildCols, " FROM guilds WHERE id=?"}), read_guild, id);
  }
  // The caller holds the lock. Channels are ordered by position, with id breaking ties.
  std::vector<Channel> channels_unlocked(const std::string& guild_id) {
    return all(
        db_,
        cat({"SELECT ", kChannelCols, " FROM channels WHERE guild_id=? ORDER BY position, id"}),
        read_channel, guild_id);
  }
  // INSERT OR REPLACE, so create_guild and put_channel both insert new channels and overwrite
  // existing ones.
  void upsert_channel(const Channel& c) {
    run(db_, cat({"INSERT OR REPLACE INTO channels(", kChannelCols, ") VALUES(?,?,?,?,?,?,?)"}),
        c.id, c.guild_id, c.name, c.type, c.position, c.slowmode_seconds, c.is_private);
  }
  void insert_role(const Role& r) {
    run(db_, cat({"INSERT OR REPLACE INTO roles(", kRoleCols, ") VALUES(?,?,?,?,?,?,?)"}), r.id,
        r.guild_id, r.name, r.permissions, r.color, r.position, r.is_default);
  }
  // Returns whether a membership row existed. The role and user-overwrite cleanup runs either way,
  // so it also clears rows left without a member.
  bool remove_member_unlocked(const std::string& guild_id, const std::string& user_id) {
    const bool removed =
        run(db_, "DELETE FROM members WHERE guild_id=? AND user_id=?", guild_id, user_id) == 1;
    run(db_, "DELETE FROM member_roles WHERE guild_id=? AND user_id=?", guild_id, user_id);
    run(db_, "DELETE FROM overwrites WHERE guild_id=? AND target_id=? AND is_role=0", guild_id,
        user_id);
    return removed;
  }

  sqlite3* db_;
  std::mutex& m_;
};

}  // namespace

std::unique_ptr<GuildStore> make_guild_store(sqlite3* db, std::mutex& m) {
  return std::make_unique<SqliteGuildStore>(db, m);
}

}  // namespace tide::svc::sqlite
