// Servers: channels, roles, members, overwrites, time-outs, bans, invites and the access snapshot.
// Every route checks the caller against the same permission rules the clients evaluate.
#include <algorithm>

#include "auth/permissions.h"
#include "auth/tokens.h"
#include "gateway/hub.h"
#include "http/caller.h"
#include "http/routes.h"
#include "tide/text.h"
#include "util/clock.h"
#include "util/codes.h"
#include "util/crypto.h"

namespace tide::svc::http {

using boost::json::array;
using boost::json::object;

namespace {

constexpr std::int64_t kMaxTimeoutMs = 28LL * 24 * 3600 * 1000;

boost::json::value opt_text(const std::string& s) {
  if (s.empty()) return nullptr;
  return boost::json::value(s);
}

boost::json::value time_or_null(std::int64_t ms) {
  if (ms <= 0) return nullptr;
  return boost::json::value(iso_time(ms));
}

object role_json(const Role& r) {
  return object{{"id", r.id},
                {"guild_id", r.guild_id},
                {"name", r.name},
                {"permissions", r.permissions},
                {"color", r.color},
                {"position", r.position},
                {"is_default", r.is_default}};
}

object overwrite_json(const Overwrite& o) {
  object j{{"channel_id", o.channel_id}, {"allow", o.allow}, {"deny", o.deny}};
  if (!o.role_id.empty())
    j["role_id"] = o.role_id;
  else
    j["user_id"] = o.user_id;
  return j;
}

std::string clean_name(const std::optional<std::string>& raw, std::size_t max_chars,
                       std::string_view what) {
  if (!raw) throw ApiError(400, "Укажите " + std::string(what));
  std::string t(tide::text::trim(*raw));
  if (t.empty()) throw ApiError(400, "Укажите " + std::string(what));
  if (!tide::text::is_valid_utf8(t) || tide::text::utf8_to_utf16(t).size() > max_chars)
    throw ApiError(400, "Слишком длинное название");
  return t;
}

struct Scope {
  auth::Caller caller;
  GuildAccess access;
};

// The caller and the server's access data; 404 for an unknown server, 403 for a non-member.
Scope member_scope(Context& ctx, const Request& r, const std::string& guild_id) {
  Scope s{require_caller(ctx, r), {}};
  auto a = ctx.store.access(guild_id);
  if (!a) throw ApiError(404, "Сервер не найден");
  s.access = std::move(*a);
  if (!perm::find_member(s.access, s.caller.user_id))
    throw ApiError(403, "Вы не участник этого сервера");
  return s;
}

void need(const Scope& s, std::uint64_t bits, const std::string& channel_id = {}) {
  if (!perm::has(s.access, s.caller.user_id, bits, channel_id, now_ms()))
    throw ApiError(403, "Недостаточно прав");
}

void need_over(const Scope& s, const std::string& target) {
  if (!perm::can_act_on(s.access, s.caller.user_id, target))
    throw ApiError(403, "Нельзя действовать над этим участником");
}

const Role* find_role(const GuildAccess& a, const std::string& id) {
  for (const auto& r : a.roles)
    if (r.id == id) return &r;
  return nullptr;
}

std::uint64_t perm_bits(const object& b, std::string_view key, std::uint64_t fallback) {
  auto v = opt_int(b, key);
  if (!v) return fallback;
  if (*v < 0 || static_cast<std::uint64_t>(*v) > perm::ALL)
    throw ApiError(400, "Неизвестные биты прав в «" + std::string(key) + "»");
  return static_cast<std::uint64_t>(*v);
}

void access_changed(Context& ctx, const std::string& guild_id) {
  ctx.hub.to_guild(guild_id, "GUILD_ACCESS_UPDATE", object{{"guild_id", guild_id}});
  ctx.hub.recheck_voice(guild_id);
}

object member_json(const Member& m, const User* u) {
  array roles;
  for (const auto& r : m.role_ids) roles.emplace_back(r);
  object j{{"user_id", m.user_id},
           {"role_ids", roles},
           {"timeout_until", time_or_null(m.timeout_until)},
           {"joined_at", iso_time(m.joined_at)}};
  if (u) {
    j["username"] = u->username;
    j["display_name"] = u->display_name;
    j["is_guest"] = u->is_guest;
  }
  return j;
}

// Codes arrive as typed or scanned; anything outside the issued shape is simply not found.
std::optional<Invite> find_invite(Context& ctx, std::string_view text) {
  const auto key = codes::invite_key(text);
  if (!key) return std::nullopt;
  return ctx.store.invite(*key);
}

object invite_json(const Invite& i) {
  return object{{"code", i.code},
                {"guild_id", i.guild_id},
                {"inviter_id", i.inviter_id},
                {"uses", i.uses},
                {"max_uses", i.max_uses},
                {"expires_at", time_or_null(i.expires_at)},
                {"created_at", iso_time(i.created_at)}};
}

// Channels a member sees.
std::vector<Channel> visible_channels(const GuildAccess& a, const std::string& user_id) {
  std::vector<Channel> out;
  const auto now = now_ms();
  for (const auto& c : a.channels)
    if (perm::has(a, user_id, perm::VIEW_CHANNEL, c.id, now)) out.push_back(c);
  return out;
}

void join_guild(Context& ctx, const std::string& guild_id, const std::string& user_id) {
  if (ctx.store.add_member(guild_id, user_id, now_ms())) {
    ctx.hub.member_added(guild_id, user_id);
    ctx.hub.to_guild(guild_id, "GUILD_MEMBER_ADD",
                     object{{"guild_id", guild_id}, {"user_id", user_id}});
  }
}

void remove_from_guild(Context& ctx, const std::string& guild_id, const std::string& user_id,
                       std::string_view kind) {
  const object ev{{"guild_id", guild_id}, {"user_id", user_id}, {"kind", kind}};
  // The member hears its own removal before it stops hearing the server.
  ctx.hub.to_guild(guild_id, "GUILD_MEMBER_REMOVE", ev);
  ctx.hub.member_removed(guild_id, user_id);
}

}  // namespace

object channel_json(const Channel& c) {
  return object{{"id", c.id},
                {"guild_id", c.guild_id},
                {"name", c.name},
                {"type", c.type},
                {"position", c.position},
                {"slowmode_seconds", c.slowmode_seconds},
                {"private", c.is_private}};
}

object guild_json(const Guild& g, const std::vector<Channel>& channels) {
  array ch;
  for (const auto& c : channels) ch.push_back(channel_json(c));
  return object{{"id", g.id},
                {"name", g.name},
                {"owner_id", g.owner_id},
                {"icon_url", opt_text(g.icon_url)},
                {"description", g.description},
                {"allow_guests", g.allow_guests},
                {"created_at", iso_time(g.created_at)},
                {"channels", ch}};
}

void add_guild_routes(Router& router, Context& ctx) {
  const std::string G = "/api/v1/guilds";

  router.add("POST", G, [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    const auto now = now_ms();
    Guild g;
    g.id = auth::new_id();
    g.name = clean_name(opt_string(b, "name", 400), 100, "название сервера");
    g.description = opt_string(b, "description", 2000).value_or("");
    g.owner_id = c.user_id;
    g.created_at = now;
    Role everyone{auth::new_id(), g.id, "@everyone", perm::DEFAULT_EVERYONE, 0, 0, true};
    std::vector<Channel> channels{Channel{auth::new_id(), g.id, "общий", "text", 0, 0, false},
                                  Channel{auth::new_id(), g.id, "Голосовой", "voice", 1, 0, false}};
    ctx.store.create_guild(g, everyone, channels);
    ctx.hub.member_added(g.id, c.user_id);
    const object j = guild_json(g, channels);
    ctx.hub.to_user(c.user_id, "GUILD_CREATE", j);
    return Response::json(201, j);
  });

  router.add("GET", G, [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    array out;
    for (const auto& g : ctx.store.guilds_of(c.user_id)) {
      auto a = ctx.store.access(g.id);
      if (a) out.push_back(guild_json(g, visible_channels(*a, c.user_id)));
    }
    return Response::json(out);
  });

  router.add("GET", G + "/{}", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    object j = guild_json(s.access.guild, visible_channels(s.access, s.caller.user_id));
    j["member_count"] = static_cast<std::int64_t>(s.access.members.size());
    j["permissions"] = perm::base(s.access, s.caller.user_id);
    return Response::json(j);
  });

  router.add("PATCH", G + "/{}", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::ADMINISTRATOR);
    const auto b = body_object(r);
    Guild g = s.access.guild;
    if (b.contains("name"))
      g.name = clean_name(opt_string(b, "name", 400), 100, "название сервера");
    if (auto d = opt_string(b, "description", 2000)) g.description = *d;
    if (auto i = opt_string(b, "icon_url", 2000)) g.icon_url = *i;
    ctx.store.update_guild(g);
    object ev = guild_json(g, {});
    ev.erase("channels");
    ev["guild_id"] = g.id;
    ctx.hub.to_guild(g.id, "GUILD_UPDATE", ev);
    return Response::json(guild_json(g, visible_channels(s.access, s.caller.user_id)));
  });

  router.add("DELETE", G + "/{}", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    if (s.access.guild.owner_id != s.caller.user_id)
      throw ApiError(403, "Удалить сервер может только владелец");
    ctx.store.delete_guild(p[0]);
    ctx.hub.guild_deleted(
        p[0], object{{"guild_id", p[0]}, {"name", s.access.guild.name}, {"by", s.caller.user_id}});
    return Response::no_content();
  });

  router.add("POST", G + "/{}/leave", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    if (s.access.guild.owner_id == s.caller.user_id)
      throw ApiError(400, "Владелец не может покинуть сервер — передайте его или удалите");
    ctx.store.remove_member(p[0], s.caller.user_id);
    remove_from_guild(ctx, p[0], s.caller.user_id, "leave");
    return Response::no_content();
  });

  router.add("GET", G + "/{}/access", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    const auto& a = s.access;
    std::vector<std::string> ids;
    for (const auto& m : a.members) ids.push_back(m.user_id);
    std::unordered_map<std::string, array> keys;
    for (const auto& k : ctx.store.device_keys(ids))
      keys[k.user_id].push_back(object{{"device_id", k.device_id}, {"public_key", k.public_key}});
    array roles, members, overwrites, channels;
    for (const auto& role : a.roles) roles.push_back(role_json(role));
    for (const auto& m : a.members) {
      array rids;
      for (const auto& id : m.role_ids) rids.emplace_back(id);
      auto k = keys.find(m.user_id);
      members.push_back(object{{"user_id", m.user_id},
                               {"role_ids", rids},
                               {"timeout_until", time_or_null(m.timeout_until)},
                               {"keys", k == keys.end() ? array{} : k->second},
                               {"join_sound", nullptr}});
    }
    for (const auto& o : a.overwrites) overwrites.push_back(overwrite_json(o));
    for (const auto& c : a.channels) channels.push_back(channel_json(c));
    return Response::json(object{
        {"guild_id", a.guild.id},
        {"owner_id", a.guild.owner_id},
        {"roles", roles},
        {"members", members},
        {"overwrites", overwrites},
        {"channels", channels},
        {"automod", object{{"enabled", false}, {"exempt_role_ids", array{}}, {"rules", object{}}}},
        {"purges", array{}}});
  });

  router.add("GET", G + "/{}/guest-access", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    return Response::json(object{{"allow_guests", s.access.guild.allow_guests}});
  });
  router.add("PUT", G + "/{}/guest-access", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::ADMINISTRATOR);
    const auto allow = opt_bool(body_object(r), "allow_guests");
    if (!allow) throw ApiError(400, "Поле «allow_guests» обязательно");
    Guild g = s.access.guild;
    g.allow_guests = *allow;
    ctx.store.update_guild(g);
    ctx.hub.to_guild(g.id, "GUILD_UPDATE",
                     object{{"guild_id", g.id}, {"id", g.id}, {"allow_guests", g.allow_guests}});
    return Response::json(object{{"allow_guests", g.allow_guests}});
  });

  // ---- channels
  router.add("GET", G + "/{}/channels", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    array out;
    for (const auto& c : visible_channels(s.access, s.caller.user_id))
      out.push_back(channel_json(c));
    return Response::json(out);
  });

  router.add("POST", G + "/{}/channels", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::MANAGE_CHANNELS);
    const auto b = body_object(r);
    Channel c;
    c.id = auth::new_id();
    c.guild_id = p[0];
    c.name = clean_name(opt_string(b, "name", 400), 100, "название канала");
    c.type = opt_string(b, "type", 16).value_or("text");
    if (c.type != "text" && c.type != "voice") throw ApiError(400, "Тип канала: text или voice");
    c.is_private = opt_bool(b, "private").value_or(false);
    const auto slow = opt_int(b, "slowmode_seconds").value_or(0);
    if (slow < 0 || slow > 21600) throw ApiError(400, "Медленный режим: 0–21600 секунд");
    c.slowmode_seconds = static_cast<int>(slow);
    c.position = static_cast<int>(
        opt_int(b, "position").value_or(static_cast<std::int64_t>(s.access.channels.size())));
    ctx.store.put_channel(c);
    if (c.is_private) {
      // A private channel hides itself from the default role.
      for (const auto& role : s.access.roles)
        if (role.is_default)
          ctx.store.put_overwrite(Overwrite{c.id, role.id, {}, 0, perm::VIEW_CHANNEL});
    }
    ctx.hub.to_guild(p[0], "CHANNEL_CREATE", channel_json(c));
    access_changed(ctx, p[0]);
    return Response::json(201, channel_json(c));
  });

  router.add("PATCH", "/api/v1/channels/{}", [&ctx](const Request& r, const Params& p) {
    auto ch = ctx.store.channel(p[0]);
    if (!ch) throw ApiError(404, "Канал не найден");
    const auto s = member_scope(ctx, r, ch->guild_id);
    need(s, perm::MANAGE_CHANNELS, ch->id);
    const auto b = body_object(r);
    if (b.contains("name"))
      ch->name = clean_name(opt_string(b, "name", 400), 100, "название канала");
    if (auto slow = opt_int(b, "slowmode_seconds")) {
      if (*slow < 0 || *slow > 21600) throw ApiError(400, "Медленный режим: 0–21600 секунд");
      ch->slowmode_seconds = static_cast<int>(*slow);
    }
    if (auto pos = opt_int(b, "position")) ch->position = static_cast<int>(*pos);
    ctx.store.put_channel(*ch);
    ctx.hub.to_guild(ch->guild_id, "CHANNEL_UPDATE", channel_json(*ch));
    access_changed(ctx, ch->guild_id);
    return Response::json(channel_json(*ch));
  });

  router.add("DELETE", "/api/v1/channels/{}", [&ctx](const Request& r, const Params& p) {
    auto ch = ctx.store.channel(p[0]);
    if (!ch) throw ApiError(404, "Канал не найден");
    const auto s = member_scope(ctx, r, ch->guild_id);
    need(s, perm::MANAGE_CHANNELS, ch->id);
    ctx.store.delete_channel(ch->id);
    ctx.hub.to_guild(ch->guild_id, "CHANNEL_DELETE",
                     object{{"guild_id", ch->guild_id}, {"id", ch->id}, {"channel_id", ch->id}});
    access_changed(ctx, ch->guild_id);
    return Response::no_content();
  });

  // ---- channel overwrites: target is a role id or a user id
  router.add(
      "PUT", "/api/v1/channels/{}/permissions/{}", [&ctx](const Request& r, const Params& p) {
        auto ch = ctx.store.channel(p[0]);
        if (!ch) throw ApiError(404, "Канал не найден");
        const auto s = member_scope(ctx, r, ch->guild_id);
        need(s, perm::MANAGE_ROLES, ch->id);
        const auto b = body_object(r);
        const auto type =
            opt_string(b, "type", 16).value_or(find_role(s.access, p[1]) ? "role" : "member");
        Overwrite o{ch->id, {}, {}, perm_bits(b, "allow", 0), perm_bits(b, "deny", 0)};
        if (type == "role") {
          if (!find_role(s.access, p[1])) throw ApiError(404, "Роль не найдена");
          o.role_id = p[1];
        } else if (type == "member" || type == "user") {
          if (!perm::find_member(s.access, p[1])) throw ApiError(404, "Участник не найден");
          o.user_id = p[1];
        } else {
          throw ApiError(400, "Тип: role или member");
        }
        // Nobody hands out rights they do not hold themselves.
        const auto mine = perm::base(s.access, s.caller.user_id);
        if ((o.allow | o.deny) & ~mine)
          throw ApiError(403, "Нельзя менять права, которых у вас нет");
        ctx.store.put_overwrite(o);
        access_changed(ctx, ch->guild_id);
        return Response::json(overwrite_json(o));
      });

  router.add("DELETE", "/api/v1/channels/{}/permissions/{}",
             [&ctx](const Request& r, const Params& p) {
               auto ch = ctx.store.channel(p[0]);
               if (!ch) throw ApiError(404, "Канал не найден");
               const auto s = member_scope(ctx, r, ch->guild_id);
               need(s, perm::MANAGE_ROLES, ch->id);
               if (!ctx.store.delete_overwrite(ch->id, p[1]))
                 throw ApiError(404, "Настройка не найдена");
               access_changed(ctx, ch->guild_id);
               return Response::no_content();
             });

  // ---- roles
  router.add("GET", G + "/{}/roles", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    array out;
    for (const auto& role : s.access.roles) out.push_back(role_json(role));
    return Response::json(out);
  });

  router.add("POST", G + "/{}/roles", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::MANAGE_ROLES);
    const auto b = body_object(r);
    const int my_rank = perm::rank(s.access, s.caller.user_id);
    Role role;
    role.id = auth::new_id();
    role.guild_id = p[0];
    role.name = clean_name(opt_string(b, "name", 400), 100, "название роли");
    role.permissions = perm_bits(b, "permissions", 0);
    const auto color = opt_int(b, "color").value_or(0);
    if (color < 0 || color > 0xffffff) throw ApiError(400, "Цвет: 0–16777215");
    role.color = static_cast<std::uint32_t>(color);
    int top = 0;
    for (const auto& x : s.access.roles) top = std::max(top, x.position);
    const auto pos = opt_int(b, "position").value_or(std::min<std::int64_t>(top + 1, my_rank - 1));
    if (pos < 1 || pos >= my_rank) throw ApiError(403, "Роль должна быть ниже вашей");
    role.position = static_cast<int>(pos);
    if (role.permissions & ~perm::base(s.access, s.caller.user_id))
      throw ApiError(403, "Нельзя выдать права, которых у вас нет");
    ctx.store.put_role(role);
    access_changed(ctx, p[0]);
    return Response::json(201, role_json(role));
  });

  router.add("PATCH", G + "/{}/roles/{}", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::MANAGE_ROLES);
    const Role* found = find_role(s.access, p[1]);
    if (!found) throw ApiError(404, "Роль не найдена");
    Role role = *found;
    const int my_rank = perm::rank(s.access, s.caller.user_id);
    if (!role.is_default && role.position >= my_rank)
      throw ApiError(403, "Роль должна быть ниже вашей");
    const auto b = body_object(r);
    if (b.contains("name"))
      role.name = clean_name(opt_string(b, "name", 400), 100, "название роли");
    const auto mine = perm::base(s.access, s.caller.user_id);
    if (b.contains("permissions")) {
      const auto next = perm_bits(b, "permissions", role.permissions);
      if ((next ^ role.permissions) & ~mine)
        throw ApiError(403, "Нельзя менять права, которых у вас нет");
      role.permissions = next;
    }
    if (auto color = opt_int(b, "color")) {
      if (*color < 0 || *color > 0xffffff) throw ApiError(400, "Цвет: 0–16777215");
      role.color = static_cast<std::uint32_t>(*color);
    }
    if (auto pos = opt_int(b, "position"); pos && !role.is_default) {
      if (*pos < 1 || *pos >= my_rank) throw ApiError(403, "Роль должна быть ниже вашей");
      role.position = static_cast<int>(*pos);
    }
    ctx.store.put_role(role);
    access_changed(ctx, p[0]);
    return Response::json(role_json(role));
  });

  router.add("DELETE", G + "/{}/roles/{}", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::MANAGE_ROLES);
    const Role* role = find_role(s.access, p[1]);
    if (!role) throw ApiError(404, "Роль не найдена");
    if (role->is_default) throw ApiError(400, "Роль по умолчанию удалить нельзя");
    if (role->position >= perm::rank(s.access, s.caller.user_id))
      throw ApiError(403, "Роль должна быть ниже вашей");
    ctx.store.delete_role(role->id);
    access_changed(ctx, p[0]);
    return Response::no_content();
  });

  // ---- members
  router.add("GET", G + "/{}/members", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    std::vector<std::string> ids;
    for (const auto& m : s.access.members) ids.push_back(m.user_id);
    std::unordered_map<std::string, User> users;
    for (auto& u : ctx.store.accounts().users_by_ids(ids)) users.emplace(u.id, std::move(u));
    array out;
    for (const auto& m : s.access.members) {
      auto it = users.find(m.user_id);
      object j = member_json(m, it == users.end() ? nullptr : &it->second);
      j["online"] = ctx.hub.online(m.user_id);
      j["activity"] = ctx.hub.activity_of(m.user_id);
      out.push_back(std::move(j));
    }
    return Response::json(out);
  });

  auto set_roles = [&ctx](const Scope& s, const std::string& guild_id, const std::string& target,
                          std::vector<std::string> next) {
    const Member* m = perm::find_member(s.access, target);
    if (!m) throw ApiError(404, "Участник не найден");
    const int my_rank = perm::rank(s.access, s.caller.user_id);
    if (target != s.caller.user_id && target == s.access.guild.owner_id)
      throw ApiError(403, "Нельзя менять роли владельца");
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    // Every role that is added or removed must rank below the actor.
    std::vector<std::string> changed;
    std::set_symmetric_difference(next.begin(), next.end(), m->role_ids.begin(), m->role_ids.end(),
                                  std::back_inserter(changed));
    for (const auto& id : changed) {
      const Role* role = find_role(s.access, id);
      if (!role || role->is_default) throw ApiError(404, "Роль не найдена");
      if (role->position >= my_rank) throw ApiError(403, "Роль должна быть ниже вашей");
    }
    ctx.store.set_member_roles(guild_id, target, next);
    access_changed(ctx, guild_id);
  };

  router.add("PATCH", G + "/{}/members/{}", [&ctx, set_roles](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::MANAGE_ROLES);
    const auto b = body_object(r);
    const auto* ids = b.if_contains("role_ids");
    if (!ids || !ids->is_array()) throw ApiError(400, "Поле «role_ids» должно быть списком");
    std::vector<std::string> next;
    for (const auto& v : ids->get_array()) {
      if (!v.is_string() || v.get_string().size() > 64) throw ApiError(400, "Неверный id роли");
      next.emplace_back(v.get_string());
    }
    set_roles(s, p[0], p[1], std::move(next));
    auto m = ctx.store.member(p[0], p[1]);
    return Response::json(member_json(*m, nullptr));
  });

  router.add("PUT", G + "/{}/members/{}/roles/{}",
             [&ctx, set_roles](const Request& r, const Params& p) {
               const auto s = member_scope(ctx, r, p[0]);
               need(s, perm::MANAGE_ROLES);
               const Member* m = perm::find_member(s.access, p[1]);
               if (!m) throw ApiError(404, "Участник не найден");
               auto next = m->role_ids;
               next.push_back(p[2]);
               set_roles(s, p[0], p[1], next);
               return Response::no_content();
             });

  router.add("DELETE", G + "/{}/members/{}/roles/{}",
             [&ctx, set_roles](const Request& r, const Params& p) {
               const auto s = member_scope(ctx, r, p[0]);
               need(s, perm::MANAGE_ROLES);
               const Member* m = perm::find_member(s.access, p[1]);
               if (!m) throw ApiError(404, "Участник не найден");
               auto next = m->role_ids;
               next.erase(std::remove(next.begin(), next.end(), p[2]), next.end());
               set_roles(s, p[0], p[1], next);
               return Response::no_content();
             });

  router.add("DELETE", G + "/{}/members/{}", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::KICK_MEMBERS);
    if (!perm::find_member(s.access, p[1])) throw ApiError(404, "Участник не найден");
    need_over(s, p[1]);
    ctx.store.remove_member(p[0], p[1]);
    remove_from_guild(ctx, p[0], p[1], "kick");
    return Response::no_content();
  });

  router.add("PUT", G + "/{}/members/{}/timeout", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::MODERATE_MEMBERS);
    if (!perm::find_member(s.access, p[1])) throw ApiError(404, "Участник не найден");
    need_over(s, p[1]);
    const auto b = body_object(r);
    const auto now = now_ms();
    std::int64_t until = 0;
    if (auto t = opt_string(b, "until", 64)) {
      auto parsed = parse_iso_time(*t);
      if (!parsed) throw ApiError(400, "Неверное время «until»");
      until = *parsed;
    } else if (auto d = opt_int(b, "duration_seconds")) {
      if (*d <= 0 || *d > kMaxTimeoutMs / 1000) throw ApiError(400, "Длительность: до 28 дней");
      until = now + *d * 1000;
    } else {
      throw ApiError(400, "Укажите «until» или «duration_seconds»");
    }
    if (until <= now || until > now + kMaxTimeoutMs)
      throw ApiError(400, "Тайм-аут: до 28 дней вперёд");
    ctx.store.set_timeout(p[0], p[1], until);
    ctx.hub.to_guild(
        p[0], "GUILD_MEMBER_TIMEOUT",
        object{{"guild_id", p[0]}, {"user_id", p[1]}, {"timeout_until", iso_time(until)}});
    ctx.hub.recheck_voice(p[0]);
    return Response::json(object{{"user_id", p[1]}, {"timeout_until", iso_time(until)}});
  });

  router.add("DELETE", G + "/{}/members/{}/timeout", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::MODERATE_MEMBERS);
    if (!perm::find_member(s.access, p[1])) throw ApiError(404, "Участник не найден");
    need_over(s, p[1]);
    ctx.store.set_timeout(p[0], p[1], 0);
    ctx.hub.invalidate(p[0]);
    ctx.hub.to_guild(p[0], "GUILD_MEMBER_TIMEOUT",
                     object{{"guild_id", p[0]}, {"user_id", p[1]}, {"timeout_until", nullptr}});
    return Response::no_content();
  });

  // ---- bans
  router.add("GET", G + "/{}/bans", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::BAN_MEMBERS);
    array out;
    for (const auto& b : ctx.store.bans_of(p[0]))
      out.push_back(object{{"user_id", b.user_id},
                           {"reason", b.reason},
                           {"by", b.by},
                           {"created_at", iso_time(b.created_at)}});
    return Response::json(out);
  });

  router.add("PUT", G + "/{}/bans/{}", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::BAN_MEMBERS);
    need_over(s, p[1]);
    if (!ctx.store.accounts().user_by_id(p[1])) throw ApiError(404, "Пользователь не найден");
    const auto b = body_object(r);
    const bool was_member = perm::find_member(s.access, p[1]) != nullptr;
    ctx.store.add_ban(
        Ban{p[0], p[1], opt_string(b, "reason", 512).value_or(""), s.caller.user_id, now_ms()});
    if (was_member) remove_from_guild(ctx, p[0], p[1], "ban");
    return Response::no_content();
  });

  router.add("DELETE", G + "/{}/bans/{}", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::BAN_MEMBERS);
    if (!ctx.store.remove_ban(p[0], p[1])) throw ApiError(404, "Блокировка не найдена");
    return Response::no_content();
  });

  // ---- invites
  router.add("GET", G + "/{}/invites", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::MANAGE_CHANNELS);
    array out;
    for (const auto& i : ctx.store.invites_of(p[0])) out.push_back(invite_json(i));
    return Response::json(out);
  });

  router.add("POST", G + "/{}/invites", [&ctx](const Request& r, const Params& p) {
    const auto s = member_scope(ctx, r, p[0]);
    need(s, perm::VIEW_CHANNEL);
    const auto b = body_object(r);
    const auto now = now_ms();
    Invite i;
    i.code = codes::new_invite_code();
    i.guild_id = p[0];
    i.inviter_id = s.caller.user_id;
    const auto max_uses = opt_int(b, "max_uses").value_or(0);
    if (max_uses < 0 || max_uses > 100000) throw ApiError(400, "max_uses: 0–100000");
    i.max_uses = static_cast<int>(max_uses);
    const auto expires_in = opt_int(b, "expires_in").value_or(7 * 24 * 3600);
    if (expires_in < 0 || expires_in > 365LL * 24 * 3600)
      throw ApiError(400, "expires_in: до года");
    i.expires_at = expires_in == 0 ? 0 : now + expires_in * 1000;
    i.created_at = now;
    ctx.store.create_invite(i);
    return Response::json(201, invite_json(i));
  });

  router.add("GET", "/api/v1/invites/{}", [&ctx](const Request&, const Params& p) {
    auto i = find_invite(ctx, p[0]);
    const auto now = now_ms();
    if (!i || (i->expires_at && i->expires_at <= now) || (i->max_uses && i->uses >= i->max_uses))
      throw ApiError(404, "Приглашение недействительно");
    auto a = ctx.store.access(i->guild_id);
    if (!a) throw ApiError(404, "Приглашение недействительно");
    object j = invite_json(*i);
    j["guild"] = object{{"id", a->guild.id},
                        {"name", a->guild.name},
                        {"icon_url", opt_text(a->guild.icon_url)},
                        {"description", a->guild.description},
                        {"member_count", static_cast<std::int64_t>(a->members.size())},
                        {"allow_guests", a->guild.allow_guests}};
    return Response::json(j);
  });

  auto join = [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    auto i = find_invite(ctx, p[0]);
    if (!i) throw ApiError(404, "Приглашение недействительно");
    auto g = ctx.store.guild(i->guild_id);
    if (!g) throw ApiError(404, "Приглашение недействительно");
    if (ctx.store.is_banned(g->id, c.user_id))
      throw ApiError(403, "Вы заблокированы на этом сервере");
    auto u = ctx.store.accounts().user_by_id(c.user_id);
    if (u && u->is_guest && !g->allow_guests)
      throw ApiError(403, "Этот сервер не принимает гостей");
    if (!ctx.store.member(g->id, c.user_id)) {
      if (!ctx.store.use_invite(i->code, now_ms()))
        throw ApiError(404, "Приглашение недействительно");
      join_guild(ctx, g->id, c.user_id);
    }
    auto a = ctx.store.access(g->id);
    return Response::json(
        guild_json(*g, a ? visible_channels(*a, c.user_id) : std::vector<Channel>{}));
  };
  router.add("POST", "/api/v1/invites/{}", join);
  router.add("POST", "/api/v1/invites/{}/join", join);

  router.add("DELETE", "/api/v1/invites/{}", [&ctx](const Request& r, const Params& p) {
    auto i = find_invite(ctx, p[0]);
    if (!i) throw ApiError(404, "Приглашение не найдено");
    const auto s = member_scope(ctx, r, i->guild_id);
    if (i->inviter_id != s.caller.user_id) need(s, perm::MANAGE_CHANNELS);
    ctx.store.delete_invite(i->code);
    return Response::no_content();
  });
}

}  // namespace tide::svc::http
