#pragma once
// Servers and everything inside one: channels, roles, members and their roles, channel overwrites,
// time-outs, bans, invites, and the access data the permission rules read. Every method is one
// transaction.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tide::svc {

struct Guild {
  std::string id, name, owner_id, icon_url, description;
  bool allow_guests = false;
  std::int64_t created_at = 0;
};

struct Channel {
  std::string id, guild_id, name, type;  // "text" or "voice"
  int position = 0;
  int slowmode_seconds = 0;
  bool is_private = false;
};

struct Role {
  std::string id, guild_id, name;
  std::uint64_t permissions = 0;
  std::uint32_t color = 0;
  int position = 0;
  bool is_default = false;
};

struct Member {
  std::string guild_id, user_id;
  std::vector<std::string> role_ids;
  std::int64_t timeout_until = 0;  // 0: none
  std::int64_t joined_at = 0;
};

struct Overwrite {
  std::string channel_id, role_id, user_id;  // exactly one of role_id / user_id is set
  std::uint64_t allow = 0, deny = 0;
};

struct Ban {
  std::string guild_id, user_id, reason, by;
  std::int64_t created_at = 0;
};

struct Invite {
  std::string code, guild_id, inviter_id;
  int uses = 0, max_uses = 0;  // 0: unlimited
  std::int64_t expires_at = 0, created_at = 0;
};

// An auto-moderation hit a moderator's client reported.
struct ModerationReport {
  std::string guild_id, rule, channel_id, user_id, reporter_id, text, message_id;
  std::int64_t created_at = 0;
};

// Everything the permission rules look at for one server.
struct GuildAccess {
  Guild guild;
  std::vector<Role> roles;
  std::vector<Member> members;
  std::vector<Overwrite> overwrites;
  std::vector<Channel> channels;
};

class GuildStore {
 public:
  virtual ~GuildStore() = default;

  // The owner becomes a member. False (nothing stored) when the owner already owns
  // `max_owned` servers.
  virtual bool create_guild(const Guild& g, const Role& default_role,
                            const std::vector<Channel>& channels, std::size_t max_owned) = 0;
  virtual std::optional<Guild> guild(const std::string& id) = 0;
  virtual std::vector<Guild> guilds_of(const std::string& user_id) = 0;
  virtual void update_guild(const Guild& g) = 0;
  virtual void delete_guild(const std::string& id) = 0;
  virtual std::optional<GuildAccess> access(const std::string& guild_id) = 0;

  virtual std::vector<Channel> channels_of(const std::string& guild_id) = 0;
  virtual std::optional<Channel> channel(const std::string& id) = 0;
  virtual void put_channel(const Channel& c) = 0;  // insert or update
  virtual void delete_channel(const std::string& id) = 0;

  virtual std::optional<Role> role(const std::string& id) = 0;
  virtual void put_role(const Role& r) = 0;
  virtual void delete_role(const std::string& id) = 0;

  virtual std::optional<Member> member(const std::string& guild_id, const std::string& user_id) = 0;
  virtual bool add_member(const std::string& guild_id, const std::string& user_id,
                          std::int64_t now) = 0;  // false: already a member
  virtual bool remove_member(const std::string& guild_id, const std::string& user_id) = 0;
  virtual void set_member_roles(const std::string& guild_id, const std::string& user_id,
                                const std::vector<std::string>& role_ids) = 0;
  virtual void set_timeout(const std::string& guild_id, const std::string& user_id,
                           std::int64_t until) = 0;

  virtual void put_overwrite(const Overwrite& o) = 0;
  virtual bool delete_overwrite(const std::string& channel_id, const std::string& target_id) = 0;

  virtual void add_ban(const Ban& b) = 0;  // also removes the membership
  virtual bool remove_ban(const std::string& guild_id, const std::string& user_id) = 0;
  virtual bool is_banned(const std::string& guild_id, const std::string& user_id) = 0;
  virtual std::vector<Ban> bans_of(const std::string& guild_id) = 0;

  virtual void create_invite(const Invite& i) = 0;
  virtual std::optional<Invite> invite(const std::string& code) = 0;
  // Counts one use when the invite is still valid; false otherwise.
  virtual bool use_invite(const std::string& code, std::int64_t now) = 0;
  virtual std::vector<Invite> invites_of(const std::string& guild_id) = 0;
  virtual bool delete_invite(const std::string& code) = 0;

  virtual void add_moderation_report(const ModerationReport& r) = 0;
  // The newest reports first, at most `limit`.
  virtual std::vector<ModerationReport> moderation_reports(const std::string& guild_id,
                                                           std::size_t limit) = 0;
};

}  // namespace tide::svc
