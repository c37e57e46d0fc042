#pragma once
// The storage interface of the service. Every method is one transaction; implementations are
// thread-safe. SQLite (store/sqlite) is the default; a PostgreSQL implementation can follow for
// deployments on several machines.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/account_store.h"
#include "store/soundpad_store.h"

namespace tide::svc {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

struct DeviceKey {
  std::string user_id, device_id, public_key;
};

// Everything the permission rules look at for one server.
struct GuildAccess {
  Guild guild;
  std::vector<Role> roles;
  std::vector<Member> members;
  std::vector<Overwrite> overwrites;
  std::vector<Channel> channels;
};

struct DirectChannel {
  std::string id, type, name, owner_id;  // type "dm" or "group"
  std::vector<std::string> member_ids;
  std::int64_t created_at = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // Servers.
  virtual void create_guild(const Guild& g, const Role& default_role,
                            const std::vector<Channel>& channels) = 0;  // owner becomes a member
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

  // Device keys of the message mesh.
  virtual bool put_device_key(const DeviceKey& k) = 0;  // false: the device id belongs to another
  virtual std::vector<DeviceKey> device_keys(const std::vector<std::string>& user_ids) = 0;

  // Direct conversations.
  virtual void create_direct(const DirectChannel& d) = 0;
  virtual std::optional<DirectChannel> direct(const std::string& id) = 0;
  virtual std::vector<DirectChannel> directs_of(const std::string& user_id) = 0;
  virtual std::optional<std::string> find_one_to_one(const std::string& a,
                                                     const std::string& b) = 0;

  // Accounts: users, sign-in state and per-user preferences.
  virtual AccountStore& accounts() = 0;
  // Each user's soundpad library.
  virtual SoundpadStore& soundpad() = 0;
};

// Opens the SQLite store (a file path or ":memory:").
std::unique_ptr<Store> open_sqlite_store(const std::string& path);

}  // namespace tide::svc
