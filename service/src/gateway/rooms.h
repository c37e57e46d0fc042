#pragma once
// Signalling rooms and voice states: voice channels, direct calls ("call:<conversation id>") and
// the message-mesh rooms named by a server or conversation id; who sits in each, the relay of
// signals between two seats of one room, and the voice state of each user.
// `check` reads the store and may run anywhere; the rest is guarded by the hub's lock.
#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "gateway/access_cache.h"
#include "gateway/registry.h"
#include "wire/shapes.h"

namespace tide::svc {
struct Context;
}

namespace tide::svc::gateway {

using VoiceState = wire::VoiceState;

class Rooms {
 public:
  enum class Kind { none, guild_mesh, direct_mesh, voice, call };
  struct Check {
    Kind kind = Kind::none;
    std::string guild_id, direct_id;
    std::vector<std::string> direct_members;
    // Why not, when kind is none: a machine word the client maps to its notice (unknown_room,
    // not_member, not_voice, no_connect, timed_out, full) and a text for logs.
    std::string code, error;
    std::int64_t timeout_until = 0;  // with timed_out
  };
  // Seats of one voice room: the mesh carries at most this many people.
  static constexpr std::size_t kVoiceSeats = 13;

  Rooms(Context& ctx, AccessCache& access) : ctx_(ctx), access_(access) {}

  // Whether and as what the user may enter the room.
  Check check(const std::string& user_id, const std::string& room_id);

  // The voice room has no seat left for the user (who is not already in it).
  bool full(const std::string& room_id, const std::string& user_id) const;
  // One voice room at a time per connection; another connection of the same user takes the
  // seat over.
  void join(const Registry& reg, const Registry::Entry& who, const std::string& room_id,
            const Check& rc, Outbox& out);
  void leave(const Registry& reg, const Registry::Entry& who, const std::string& room_id,
             Outbox& out);
  void leave_all(const Registry& reg, const Registry::Entry& who, Outbox& out);
  // The user leaves the server's rooms and its voice (removed from it, or it was deleted).
  void leave_guild(const Registry& reg, const std::string& user_id, const std::string& guild_id,
                   Outbox& out);
  // The user leaves the conversation's message room, its call and the call's voice (the
  // conversation was closed to it, for example by a block).
  void leave_direct(const Registry& reg, const std::string& user_id, const std::string& direct_id,
                    Outbox& out);
  // Where a signal from `from` to user `to` goes: only between two seats of the same room, and
  // only from the seat the sender holds; null otherwise.
  std::shared_ptr<Conn> peer(Conn* from, const std::string& from_user, const std::string& room_id,
                             const std::string& to) const;

  // VOICE_STATE to the servers and call members concerned and to the user; null leaves voice.
  void set_voice(const Registry& reg, const std::string& user_id, const VoiceState* next,
                 Outbox& out);
  // Voice in a direct call: the call's audience is known even before anyone joined its room.
  void set_call_voice(const Registry& reg, const std::string& user_id, const Check& rc,
                      const VoiceState& next, Outbox& out);
  bool in_voice(const std::string& user_id) const { return voice_.count(user_id) != 0; }
  // Someone other than the user sits in the conversation's call.
  bool call_active(const std::string& direct_id, const std::string& user_id) const;
  // CALL_STATE of every active call of the user's conversations, to that connection.
  void call_sync(const Registry::Entry& who, Outbox& out) const;
  // A moderator's mute and deafen of a member in the server's voice, kept across the member's
  // joins and leaves until lifted or the member leaves the server; announced when in voice.
  void set_server_voice(const Registry& reg, const std::string& guild_id,
                        const std::string& user_id, bool mute, bool deafen, Outbox& out);
  // A deleted channel: everybody in its room and in its voice goes.
  void close_channel(const Registry& reg, const std::string& channel_id, Outbox& out);
  // Puts whoever lost CONNECT out of the server's voice rooms and voice.
  void recheck(const Registry& reg, const std::string& guild_id, const GuildAccess& a,
               std::int64_t now, Outbox& out);
  boost::json::array voice_states_of(const std::vector<std::string>& guild_ids) const;

 private:
  struct Room {
    std::string guild_id, direct_id;  // owner of the room
    bool voice = false;               // voice channel or direct call
    bool call = false;
    std::vector<std::string> direct_members;                         // members of the conversation
    std::unordered_map<std::string, std::shared_ptr<Conn>> members;  // user id -> seat
  };
  void call_state(const Registry& reg, const std::string& room_id, const Room& room,
                  Outbox& out) const;

  Context& ctx_;
  AccessCache& access_;
  std::unordered_map<std::string, Room> rooms_;
  std::unordered_map<Conn*, std::set<std::string>> joined_;  // the rooms each connection sits in
  std::unordered_map<std::string, VoiceState> voice_;        // user id -> state
  struct ServerVoice {
    bool mute = false, deafen = false;
  };
  std::map<std::pair<std::string, std::string>, ServerVoice> server_voice_;  // (guild, user)
};

}  // namespace tide::svc::gateway
