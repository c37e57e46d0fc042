/*
 * Handles direct conversations and the device keys of the message mesh. Reads check membership and
 * answer 404 either way. Opening a one-to-one first reuses the pair's conversation, while a group
 * normalises its member list. Both hand the new conversation to the store's create_direct along
 * with the caller's quota, so the store decides whether it is over quota when it writes. A
 * conversation that was really created is then sent as DM_CHANNEL_UPDATE to every member. Device
 * keys are checked for form and stored against a per-user quota.
 */
#include "directs/operations.h"

#include <algorithm>
#include <cctype>

#include "auth/tokens.h"
#include "friends/operations.h"
#include "gateway/hub.h"
#include "guilds/rules.h"
#include "util/clock.h"
#include "util/codes.h"
#include "util/crypto.h"
#include "wire/shapes.h"

namespace tide::svc::directs {

namespace {
// Linear search; member lists are bounded by the group quota.
bool has(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}
}  // namespace

// Member profiles come from one batch lookup by the conversation's member ids.
boost::json::object view(Context& ctx, const DirectChannel& d) {
  return wire::direct(d, ctx.store.accounts().users_by_ids(d.member_ids));
}

std::vector<DirectChannel> conversations_of(Context& ctx, const std::string& user_id) {
  return ctx.store.directs().directs_of(user_id);
}

// A missing conversation and one the caller is not in give the same 404, so ids of others'
// conversations cannot be probed.
DirectChannel conversation(Context& ctx, const std::string& user_id, const std::string& id) {
  auto d = ctx.store.directs().direct(id);
  if (!d || !has(d->member_ids, user_id)) throw Refusal(404, reason::conversation_not_found);
  return std::move(*d);
}

// Checks run in order: self, unknown user, block, then reuse. A conversation that already exists
// is returned with created=false and is not announced again.
Opened open_one_to_one(Context& ctx, const std::string& user_id, const std::string& other) {
  auto& store = ctx.store.directs();
  if (other == user_id) throw Refusal(400, reason::self_message);
  if (!ctx.store.accounts().user_by_id(other)) throw Refusal(404, reason::user_not_found);
  friends::require_unblocked(ctx, user_id, other);
  // Kept as a lambda because it runs twice: before creating, and again after losing a creation
  // race.
  const auto existing = [&]() -> std::optional<Opened> {
    if (auto id = store.find_one_to_one(user_id, other))
      if (auto d = store.direct(*id)) return Opened{std::move(*d), false};
    return std::nullopt;
  };
  if (auto found = existing()) return std::move(*found);
  // The conversation is built before the quota is known; create_direct decides, with the limit,
  // whether it may be stored.
  DirectChannel d{auth::new_id(), "dm", "", user_id, {user_id, other}, now_ms()};
  // Only the caller's quota is counted: by the defaults 500 conversations, or 20 for a guest.
  const auto limit = ctx.quotas_of(user_id).conversations;
  switch (store.create_direct(d, limit)) {
    case DirectCreated::over_quota:
      throw over_quota("бесед", limit);
    case DirectCreated::exists:
      // Both sides opened the conversation at once: answer the one that won.
      if (auto found = existing()) return std::move(*found);
      // The race was lost, yet the winner's conversation is not readable yet, so the client is
      // asked to retry.
      throw Refusal(503, reason::try_again);
    case DirectCreated::created:
      break;
  }
  // Reached only on DirectCreated::created, so each conversation is announced once.
  ctx.hub.to_users(d.member_ids, "DM_CHANNEL_UPDATE", view(ctx, d));
  return Opened{std::move(d), true};
}

// The caller is added and the list is sorted and deduplicated, so repeats and the caller's own id
// collapse. For example, others {b, a, b} from caller c give {a, b, c}. Fewer than two left means
// nobody but the caller.
DirectChannel create_group(Context& ctx, const std::string& user_id,
                           std::vector<std::string> others, const std::string& name) {
  const auto& quotas = ctx.quotas_of(user_id);
  std::vector<std::string> members = std::move(others);
  members.push_back(user_id);
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  if (members.size() < 2) throw Refusal(400, reason::group_needs_member);
  // The limit counts the starter. With the default 10, the caller plus 9 others pass and 10 others
  // are refused.
  if (members.size() > static_cast<std::size_t>(quotas.group_members))
    throw Refusal(400, with(reason::group_too_large, quotas.group_members));
  // A shorter batch result means at least one id names no account; all of them answer 404 alike.
  if (ctx.store.accounts().users_by_ids(members).size() != members.size())
    throw Refusal(404, reason::user_not_found);
  // Blocks are checked only between the caller and each member, not among the other members.
  for (const auto& m : members)
    if (m != user_id) friends::require_unblocked(ctx, user_id, m);
  DirectChannel d{auth::new_id(),     "group", guilds::clean_optional_name(name, 100), user_id,
                  std::move(members), now_ms()};
  // Only over_quota is handled here; the quota counted is the caller's.
  if (ctx.store.directs().create_direct(d, quotas.conversations) == DirectCreated::over_quota)
    throw over_quota("бесед", quotas.conversations);
  ctx.hub.to_users(d.member_ids, "DM_CHANNEL_UPDATE", view(ctx, d));
  return d;
}

// The key is kept as the base64url text it came in, once it has been shown to decode to exactly 32
// bytes.
void put_device_key(Context& ctx, const std::string& user_id, const std::string& device_id,
                    const std::string& public_key) {
  if (!codes::is_plain_id(device_id)) throw Refusal(400, reason::device_id_invalid);
  const auto raw = crypto::base64url_decode(public_key);
  if (!raw || raw->size() != 32) throw Refusal(400, reason::device_key_invalid);
  // By the defaults a user may hold 20 device keys and a guest 4; replacing a key is decided by
  // the store.
  const auto limit = ctx.quotas_of(user_id).device_keys;
  if (ctx.store.directs().put_device_key(DeviceKey{user_id, device_id, public_key}, limit) ==
      KeyStored::over_quota)
    throw over_quota("устройств", limit);
}

// The store's lookup takes a list of users; this asks for one.
std::vector<DeviceKey> device_keys(Context& ctx, const std::string& user_id) {
  return ctx.store.directs().device_keys({user_id});
}

}  // namespace tide::svc::directs
