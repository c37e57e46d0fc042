/*
 * Turns the store's records into the JSON objects sent to clients, with one function per kind of
 * record. Optional texts and times go through text_or_null and time_or_null, so that an unset
 * value reaches clients as null. Times that every record has go through iso_time directly.
 * Composite shapes reuse smaller ones: a guild embeds channel() for each channel, and a direct
 * conversation embeds user() without the owner-only fields.
 */
#include "wire/shapes.h"

#include "util/clock.h"

namespace tide::svc::wire {

using boost::json::array;
using boost::json::object;
using boost::json::value;

value text_or_null(const std::string& s) {
  // An empty string stands for "unset", so clients get null rather than "".
  if (s.empty()) return nullptr;
  return value(s);
}

value time_or_null(std::int64_t ms) {
  // Zero and negative millisecond counts both mean "no time". For example, an expires_at of 0 goes
  // out as null, and 1 goes out as a formatted time.
  if (ms <= 0) return nullptr;
  return value(iso_time(ms));
}

object user(const User& u, bool self) {
  // avatar_url is sent as null for every user in this shape.
  object j{{"id", u.id},
           {"username", u.username},
           {"display_name", u.display_name},
           {"avatar_url", nullptr},
           {"is_guest", u.is_guest},
           {"created_at", iso_time(u.created_at)}};
  // The e-mail and the two-factor flag are added only for the user's own view, so other users'
  // shapes never carry them.
  if (self) {
    j["email"] = text_or_null(u.email);
    j["mfa_enabled"] = u.totp_enabled;
  }
  return j;
}

object channel(const Channel& c) {
  return object{{"id", c.id},
                {"guild_id", c.guild_id},
                {"name", c.name},
                {"type", c.type},
                {"position", c.position},
                {"slowmode_seconds", c.slowmode_seconds},
                {"private", c.is_private}};
}

object guild(const Guild& g, std::span<const Channel> channels) {
  array ch;
  // Channels appear in the order of the span the caller passes; no sorting happens here.
  for (const auto& c : channels) ch.push_back(channel(c));
  return object{{"id", g.id},
                {"name", g.name},
                {"owner_id", g.owner_id},
                {"icon_url", text_or_null(g.icon_url)},
                {"description", g.description},
                {"allow_guests", g.allow_guests},
                {"created_at", iso_time(g.created_at)},
                {"channels", ch}};
}

object role(const Role& r) {
  return object{{"id", r.id},
                {"guild_id", r.guild_id},
                {"name", r.name},
                {"permissions", r.permissions},
                {"color", r.color},
                {"position", r.position},
                {"is_default", r.is_default}};
}

object overwrite(const Overwrite& o) {
  object j{{"channel_id", o.channel_id}, {"allow", o.allow}, {"deny", o.deny}};
  // A non-empty role_id takes precedence, and exactly one of role_id and user_id is written, so
  // clients tell the kind of overwrite from which key is present.
  if (!o.role_id.empty())
    j["role_id"] = o.role_id;
  else
    j["user_id"] = o.user_id;
  return j;
}

object member(const Member& m, const User* u) {
  array roles;
  for (const auto& r : m.role_ids) roles.emplace_back(r);
  object j{{"user_id", m.user_id},
           {"role_ids", roles},
           {"timeout_until", time_or_null(m.timeout_until)},
           {"joined_at", iso_time(m.joined_at)}};
  // With a null u, the object has only the membership fields; username, display_name and is_guest
  // are left out entirely rather than sent as null.
  if (u) {
    j["username"] = u->username;
    j["display_name"] = u->display_name;
    j["is_guest"] = u->is_guest;
  }
  return j;
}

object invite(const Invite& i) {
  return object{{"code", i.code},
                {"guild_id", i.guild_id},
                {"inviter_id", i.inviter_id},
                {"uses", i.uses},
                {"max_uses", i.max_uses},
                {"expires_at", time_or_null(i.expires_at)},
                {"created_at", iso_time(i.created_at)}};
}

object ban(const Ban& b) {
  return object{{"user_id", b.user_id},
                {"reason", b.reason},
                {"by", b.by},
                {"created_at", iso_time(b.created_at)}};
}

object direct(const DirectChannel& d, std::span<const User> members) {
  array users;
  // Members are shaped with self set to false, so no e-mail or two-factor state leaks between the
  // people in a conversation.
  for (const auto& u : members) users.push_back(user(u, false));
  array ids;
  for (const auto& m : d.member_ids) ids.emplace_back(m);
  return object{{"id", d.id},
                {"type", d.type},
                {"name", text_or_null(d.name)},
                {"owner_id", d.owner_id},
                {"member_ids", ids},
                {"members", users},
                {"created_at", iso_time(d.created_at)}};
}

object voice_state(const std::string& user_id, const VoiceState* s, const std::string& prev,
                   const std::string& guild_id) {
  // A null s gives channel_id null and every flag false. prev_channel_id still names the channel
  // that was left, or is null when prev is empty.
  return object{{"user_id", user_id},
                {"channel_id", s ? value(s->channel_id) : value(nullptr)},
                {"guild_id", text_or_null(guild_id)},
                {"muted", s && s->muted},
                {"deafened", s && s->deafened},
                {"streaming", s && s->streaming},
                {"camera", s && s->camera},
                {"server_muted", s && s->server_muted},
                {"server_deafened", s && s->server_deafened},
                {"prev_channel_id", text_or_null(prev)}};
}

object box_keys(std::span<const BoxKey> keys) {
  object out;
  for (const auto& k : keys) {
    // Indexing inserts a null value for a new user id, and that null is turned into an empty array
    // before the first push. For example, two keys for "u1" and one for "u2" give {"u1": [k1, k2],
    // "u2": [k3]}, with each list in span order.
    auto& list = out[k.user_id];
    if (!list.is_array()) list = array{};
    list.as_array().push_back(object{{"device_id", k.device_id},
                                     {"box_key", k.box_key},
                                     {"box_sig", k.box_sig},
                                     {"public_key", k.public_key}});
  }
  return out;
}

object mail_page(const MailPage& page) {
  array items;
  for (const auto& m : page.items)
    items.push_back(object{{"id", m.id}, {"from_user", m.from_user}, {"blob", m.blob}});
  return object{{"items", std::move(items)}, {"more", page.more}};
}

object moderation_report(const ModerationReport& r) {
  // text and message_id are optional: a report sent without them, or with empty strings, stores
  // them as null here.
  return object{{"rule", r.rule},
                {"channel_id", r.channel_id},
                {"user_id", r.user_id},
                {"reporter_id", r.reporter_id},
                {"text", text_or_null(r.text)},
                {"message_id", text_or_null(r.message_id)},
                {"created_at", iso_time(r.created_at)}};
}

}  // namespace tide::svc::wire
