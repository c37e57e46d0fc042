#pragma once
// LAN rooms of voice channels: one room per channel at most, each in its own numbered slot (its
// subnet and listen port follow from the slot), and its members with the address number each
// holds inside the room's subnet. Every method is one transaction.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tide::svc {

struct LanMember {
  std::string user_id;
  int host = 0;            // last part of the member's address, unique in its room
  std::string public_key;  // the member's tunnel key, standard base64 of 32 bytes
  std::string endpoint;    // "host:port" others reach it at; empty when unknown
  std::int64_t joined_at = 0;
};

struct LanRoom {
  std::string id, channel_id, guild_id, name, creator_id;
  int slot = 0;  // unique among all rooms
  std::int64_t created_at = 0;
  std::vector<LanMember> members;  // by address
};

class LanStore {
 public:
  virtual ~LanStore() = default;

  virtual std::optional<LanRoom> room(const std::string& id) = 0;
  virtual std::optional<LanRoom> room_of_channel(const std::string& channel_id) = 0;
  // The channel's room when it has one (false), or `draft` stored in the slot `pick` chooses
  // from the slots other rooms hold (true). `pick` may throw to store nothing.
  virtual std::pair<LanRoom, bool> create_room(
      const LanRoom& draft, const std::function<int(const std::vector<int>& taken)>& pick) = 0;
  // Adds the member, or renews the key and endpoint of one already in the room, at the address
  // `place` chooses from the room as it stands; `place` may throw to change nothing. The room
  // after, or nullopt when there is no such room.
  virtual std::optional<LanRoom> join(const std::string& room_id, const LanMember& m,
                                      const std::function<int(const LanRoom& before)>& place) = 0;
  // Whether the user was in the room.
  virtual bool leave(const std::string& room_id, const std::string& user_id) = 0;
  virtual bool delete_room(const std::string& room_id) = 0;
  // The rooms of the server's channels the user is in (before it leaves them); it leaves them.
  virtual std::vector<LanRoom> leave_guild_rooms(const std::string& guild_id,
                                                 const std::string& user_id) = 0;
  // Removes the channel's room, answering it as it was.
  virtual std::optional<LanRoom> delete_channel_room(const std::string& channel_id) = 0;
  virtual void delete_guild_rooms(const std::string& guild_id) = 0;
};

}  // namespace tide::svc
