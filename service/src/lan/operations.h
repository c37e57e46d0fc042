#pragma once
// LAN rooms of voice channels: each operation checks the caller against the channel's server,
// stores the change and announces LAN_UPDATE {channel_id, room} (room null once it is gone) to the
// room's members before and after the change and to whoever sits in the channel's voice.
// Refusals are thrown as Refusal.
#include <boost/json.hpp>
#include <optional>
#include <string>

#include "context.h"
#include "store/lan_store.h"

namespace tide::svc::lan {

// {id, name, subnet, listen_port, creator_id, channel_id, members: [{user_id, name, ip,
// public_key, endpoint}]}, endpoint null when unknown.
boost::json::object view(Context& ctx, const LanRoom& room);

// The voice channel's room or null; the caller must see the channel.
boost::json::value room_of_channel(Context& ctx, const std::string& user_id,
                                   const std::string& channel_id);
// The channel's room, made now (true) unless it had one (false); the caller must be able to
// enter the channel's voice.
std::pair<boost::json::object, bool> create(Context& ctx, const std::string& user_id,
                                            const std::string& channel_id,
                                            const std::optional<std::string>& name);
struct Joined {
  boost::json::object room;
  std::string ip;
};
// Joins (or renews the key and endpoint of a member already in it) with the member's own key and
// the endpoint as typed.
Joined join(Context& ctx, const std::string& user_id, const std::string& room_id,
            const std::string& public_key, const std::optional<std::string>& endpoint);
// The room after the caller left it (leaving a room one is not in changes nothing).
boost::json::object leave(Context& ctx, const std::string& user_id, const std::string& room_id);
// Its creator, or whoever may manage the channel, removes the room.
void remove(Context& ctx, const std::string& user_id, const std::string& room_id);

// The server's side: a member that left or was put out of the server leaves its rooms there; a
// deleted channel or server takes its rooms along.
void member_gone(Context& ctx, const std::string& guild_id, const std::string& user_id);
void channel_gone(Context& ctx, const std::string& channel_id);
void guild_gone(Context& ctx, const std::string& guild_id);

}  // namespace tide::svc::lan
