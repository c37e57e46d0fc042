#pragma once
// The JSON shapes that the API and the gateway both send, in one place so that a server, a member
// or a conversation looks the same in a route's answer, in READY and in every event.
#include <boost/json.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "store/store.h"

namespace tide::svc::wire {

// Null for an empty text or a time of 0, else the value.
boost::json::value text_or_null(const std::string& s);
boost::json::value time_or_null(std::int64_t ms);

// `self` adds what only the user sees (e-mail, two-factor state).
boost::json::object user(const User& u, bool self);
boost::json::object guild(const Guild& g, std::span<const Channel> channels);
boost::json::object channel(const Channel& c);
boost::json::object role(const Role& r);
boost::json::object overwrite(const Overwrite& o);
// With the user's names when `u` is given (the member list), without them in events.
boost::json::object member(const Member& m, const User* u);
boost::json::object invite(const Invite& i);
boost::json::object ban(const Ban& b);
// `members` are the users of the conversation as far as they still exist.
boost::json::object direct(const DirectChannel& d, std::span<const User> members);
// The mailbox directory: {user id: [{device_id, box_key, box_sig, public_key}]}.
boost::json::object box_keys(std::span<const BoxKey> keys);
// A page of mail: {items: [{id, from_user, blob}], more}.
boost::json::object mail_page(const MailPage& page);
boost::json::object moderation_report(const ModerationReport& r);
struct VoiceState {
  std::string guild_id, channel_id;  // channel "call:<conversation id>" for direct calls
  bool muted = false, deafened = false, streaming = false, camera = false;
  // Set by the server's moderators, not by the user's own client.
  bool server_muted = false, server_deafened = false;
};
// A user's voice state; `s` null when the user left voice. `prev` is the channel it left.
boost::json::object voice_state(const std::string& user_id, const VoiceState* s,
                                const std::string& prev, const std::string& guild_id);

}  // namespace tide::svc::wire
