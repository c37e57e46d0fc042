#pragma once
// What a member can do to a server: each operation loads what it needs, checks it against the rules
// (guilds/rules.h), stores the change and announces it through the gateway hub. Inputs arrive
// decoded but unchecked; refusals are thrown as Refusal.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "store/store.h"

namespace tide::svc::guilds {

// The caller and the server's access data; 404 for an unknown server, 403 for a non-member.
struct Scope {
  std::string user_id;
  GuildAccess access;
};
Scope member_scope(Context& ctx, const std::string& user_id, const std::string& guild_id);
// 403 unless the caller holds every bit (in the channel when one is given).
void need(const Scope& s, std::uint64_t bits, const std::string& channel_id = {});
// The channels of a server the user sees.
std::vector<Channel> visible_channels(const GuildAccess& a, const std::string& user_id);

struct GuildDraft {
  std::optional<std::string> name, description, icon_url;
};
struct GuildWithChannels {
  Guild guild;
  std::vector<Channel> channels;
};
GuildWithChannels create_guild(Context& ctx, const std::string& user_id, const GuildDraft& d);
Guild update_guild(Context& ctx, const Scope& s, const GuildDraft& d);
void delete_guild(Context& ctx, const Scope& s);
void leave_guild(Context& ctx, const Scope& s);
Guild set_guest_access(Context& ctx, const Scope& s, bool allow);

struct ChannelDraft {
  std::optional<std::string> name, type;
  std::optional<bool> is_private;
  std::optional<std::int64_t> slowmode_seconds, position;
};
Channel create_channel(Context& ctx, const Scope& s, const ChannelDraft& d);
// The channel's server scope, loaded by channel id (404 for an unknown channel).
struct ChannelScope {
  Channel channel;
  Scope scope;
};
ChannelScope channel_scope(Context& ctx, const std::string& user_id, const std::string& channel_id);
Channel update_channel(Context& ctx, const ChannelScope& cs, const ChannelDraft& d);
void delete_channel(Context& ctx, const ChannelScope& cs);

// `type` "role", "member" (or "user"); without it the target's kind is looked up.
Overwrite put_overwrite(Context& ctx, const ChannelScope& cs, const std::string& target,
                        const std::optional<std::string>& type, std::uint64_t allow,
                        std::uint64_t deny);
void delete_overwrite(Context& ctx, const ChannelScope& cs, const std::string& target);

struct RoleDraft {
  std::optional<std::string> name;
  std::optional<std::uint64_t> permissions;
  std::optional<std::int64_t> color, position;
};
Role create_role(Context& ctx, const Scope& s, const RoleDraft& d);
Role update_role(Context& ctx, const Scope& s, const std::string& role_id, const RoleDraft& d);
void delete_role(Context& ctx, const Scope& s, const std::string& role_id);

Member set_member_roles(Context& ctx, const Scope& s, const std::string& target,
                        std::vector<std::string> role_ids);
void add_member_role(Context& ctx, const Scope& s, const std::string& target,
                     const std::string& role_id);
void remove_member_role(Context& ctx, const Scope& s, const std::string& target,
                        const std::string& role_id);

void kick(Context& ctx, const Scope& s, const std::string& target);
// Either an end time or a duration; at most 28 days ahead. Returns the end time.
std::int64_t time_out(Context& ctx, const Scope& s, const std::string& target,
                      std::optional<std::int64_t> until, std::optional<std::int64_t> seconds);
void end_time_out(Context& ctx, const Scope& s, const std::string& target);

// A moderator's server mute and deafen (MODERATE_MEMBERS, over a member of lower rank): the
// member's client mutes its microphone or its sound while in the server's voice.
struct ServerVoice {
  bool mute = false, deafen = false;
};
void server_voice(Context& ctx, const Scope& s, const std::string& target,
                  const ServerVoice& flags);

std::vector<Ban> bans(Context& ctx, const Scope& s);
void ban(Context& ctx, const Scope& s, const std::string& target, const std::string& reason);
void unban(Context& ctx, const Scope& s, const std::string& target);

std::vector<Invite> invites(Context& ctx, const Scope& s);
Invite create_invite(Context& ctx, const Scope& s, std::int64_t max_uses,
                     std::int64_t expires_in_s);
// An invite that can still be used, with its server; 404 otherwise.
struct InvitePreview {
  Invite invite;
  GuildAccess access;
};
InvitePreview preview_invite(Context& ctx, std::string_view code);
// Joins the invite's server (a member already in it stays, without using the invite).
GuildWithChannels join_by_invite(Context& ctx, const std::string& user_id, std::string_view code);
void delete_invite(Context& ctx, const std::string& user_id, std::string_view code);

// An auto-moderation hit a moderator's client saw in a channel of the server, kept in the
// server's moderation log. The reporter needs MODERATE_MEMBERS; the author is a member.
struct AutomodHit {
  std::string rule, channel_id, user_id, text, message_id;
};
void report_automod(Context& ctx, const Scope& s, const AutomodHit& hit);
// A moderator deleted or pinned someone's message in a channel: kept in the server's log with the
// auto-moderation reports. Deleting needs MANAGE_MESSAGES, pinning PIN_MESSAGES or MANAGE_MESSAGES.
struct MessageModeration {
  std::string action, message_id, author_id;
};
void log_message_moderation(Context& ctx, const ChannelScope& cs, const MessageModeration& m);
// The newest reports first (MODERATE_MEMBERS).
std::vector<ModerationReport> moderation_reports(Context& ctx, const Scope& s);

}  // namespace tide::svc::guilds
