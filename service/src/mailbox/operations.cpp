/*
 * Handles the device mailbox: publishing signed box keys for a user's devices, looking up others'
 * box keys, leaving encrypted items for recipients' devices in a channel, fetching one device's
 * mail and deleting mail once read. send validates every item and the channel's audience before
 * anything is stored, hands the batch to the store with the quota and retention cut-off, then
 * notifies each recipient over the hub. The cut-off from live_since is passed to the store both
 * when adding and when fetching.
 */
#include "mailbox/operations.h"

#include <algorithm>
#include <map>
#include <optional>

#include "auth/tokens.h"
#include "friends/operations.h"
#include "gateway/hub.h"
#include "mailbox/rules.h"
#include "util/clock.h"
#include "util/codes.h"
#include "util/refusal.h"

namespace tide::svc::mailbox {

namespace {

std::int64_t live_since(const Context& ctx, std::int64_t now) {
  // With a retention of 86400 s the cut-off lies 86,400,000 ms before now.
  return now - ctx.settings.mail_retention_s * 1000;
}

// Who is in the channel mail is left in; 404 for a channel that is neither a conversation nor a
// server channel, 403 when the sender is not in it.
Audience audience_of(Context& ctx, const std::string& user_id, const std::string& channel_id) {
  // The self channel has no audience to look up; a default Audience is returned.
  if (channel_id == kSelfChannel) return Audience{};
  if (auto d = ctx.store.directs().direct(channel_id)) {
    const bool one_to_one = d->type == "dm" && d->member_ids.size() == 2;
    Audience a{Audience::Kind::direct, std::move(d->member_ids)};
    // The sender must be among the conversation's members; otherwise the answer is 404, as for an
    // unknown channel.
    if (!may_mail(a, user_id, user_id)) throw Refusal(404, reason::channel_not_found);
    // A block closes a one-to-one conversation both ways.
    if (one_to_one)
      for (const auto& m : a.members)
        if (m != user_id) friends::require_unblocked(ctx, user_id, m);
    return a;
  }
  if (auto c = ctx.store.guilds().channel(channel_id)) {
    Audience a{Audience::Kind::server, {}};
    // A server channel's audience is every member in the server's access record; a missing record
    // leaves the list empty.
    if (auto access = ctx.store.guilds().access(c->guild_id))
      for (auto& m : access->members) a.members.push_back(std::move(m.user_id));
    if (!may_mail(a, user_id, user_id)) throw Refusal(404, reason::channel_not_found);
    return a;
  }
  throw Refusal(404, reason::channel_not_found);
}

// One of the user's published devices; 404 otherwise.
DeviceKey device_of(Context& ctx, const std::string& user_id, const std::string& device_id) {
  if (!codes::is_plain_id(device_id)) throw Refusal(404, reason::device_not_found);
  // The device must be among the user's published device keys; its entry is returned so its public
  // key can be checked against.
  for (auto& k : ctx.store.directs().device_keys({user_id}))
    if (k.device_id == device_id) return std::move(k);
  throw Refusal(404, reason::device_not_found);
}

}  // namespace

void put_box_key(Context& ctx, const std::string& user_id, const std::string& device_id,
                 const std::string& box_key, const std::string& box_sig) {
  const auto device = device_of(ctx, user_id, device_id);
  // The box key is checked against the device's current public key, and that same key is stored
  // with it.
  if (auto problem = box_key_problem(user_id, device_id, {box_key, box_sig, device.public_key}))
    throw Refusal(400, *problem);
  // The device key may have been replaced since it was read: then nothing is stored.
  if (!ctx.store.mailbox().put_box_key(
          BoxKey{user_id, device_id, box_key, box_sig, device.public_key}))
    throw Refusal(409, reason::device_key_changed);
}

std::vector<BoxKey> box_keys(Context& ctx, const std::string& user_id, std::string_view users) {
  const auto ids = user_list(users);
  if (!ids) throw Refusal(400, with(reason::users_list_invalid, kMaxUsersPerLookup));
  // An empty list answers without touching the store.
  if (ids->empty()) return {};
  return ctx.store.mailbox().box_keys(user_id, *ids);
}

void send(Context& ctx, const std::string& user_id, const std::string& channel_id,
          const std::vector<Outgoing>& items) {
  if (items.empty()) throw Refusal(400, reason::items_empty);
  if (items.size() > kMaxItemsPerPost)
    throw Refusal(400, with(reason::items_limit, kMaxItemsPerPost));
  // Shape checks run for every item before the audience lookup, so a malformed request is refused
  // without reading the store.
  if (channel_id.empty() || channel_id.size() > 64) throw Refusal(400, reason::channel_id_invalid);
  for (const auto& it : items) {
    if (!codes::is_plain_id(it.to_user) || !codes::is_plain_id(it.to_dev))
      throw Refusal(400, reason::recipient_invalid);
    if (auto problem = blob_problem(it.blob)) throw Refusal(400, *problem);
  }
  const Audience audience = audience_of(ctx, user_id, channel_id);
  // Every recipient must be in the channel's audience; a single outsider refuses the whole batch
  // with 403.
  for (const auto& it : items)
    if (!may_mail(audience, user_id, it.to_user))
      throw Refusal(403, reason::recipient_not_in_channel);

  const std::int64_t now = now_ms();
  std::vector<MailItem> stored;
  stored.reserve(items.size());
  // Each item gets its own id, and all share one timestamp.
  for (const auto& it : items)
    stored.push_back(
        MailItem{auth::new_id(), it.to_user, it.to_dev, user_id, channel_id, it.blob, now});
  const MailQuota quota{ctx.settings.mail_quota_items, ctx.settings.mail_quota_bytes};
  const auto outcome = ctx.store.mailbox().add_mail(stored, quota, live_since(ctx, now));
  // A refused batch names the recipient and device the store reported, so the client can tell
  // which one failed.
  switch (outcome.result) {
    case MailStored::unknown_device:
      throw Refusal(404, reason::device_not_found,
                    {{"user_id", outcome.to_user}, {"device_id", outcome.to_dev}});
    case MailStored::full:
      throw Refusal(507, reason::mailbox_full,
                    {{"user_id", outcome.to_user}, {"device_id", outcome.to_dev}});
    case MailStored::stored:
      break;
  }
  // One notice per recipient, naming its devices that got mail.
  std::map<std::string, boost::json::array> devices;
  // Devices are gathered per recipient without repeats; each list holds at least one device, so
  // front() is valid, with "dev" naming the first and "devs" listing all.
  for (const auto& it : items) {
    auto& list = devices[it.to_user];
    if (std::find(list.begin(), list.end(), boost::json::value(it.to_dev)) == list.end())
      list.emplace_back(it.to_dev);
  }
  for (auto& [user, list] : devices)
    ctx.hub.to_user(user, "MAIL_NEW", boost::json::object{{"dev", list.front()}, {"devs", list}});
}

MailPage fetch(Context& ctx, const std::string& user_id, const std::string& device_id,
               const std::optional<std::string>& limit) {
  // An unparsable or out-of-range limit is refused with 400 before the device is looked up.
  const auto n = fetch_limit(limit);
  if (!n) throw Refusal(400, with(reason::fetch_limit_range, kMaxFetch));
  // Only the user's own published device may fetch its mail.
  device_of(ctx, user_id, device_id);
  return ctx.store.mailbox().mail_for(user_id, device_id, *n, live_since(ctx, now_ms()));
}

std::size_t acknowledge(Context& ctx, const std::string& user_id,
                        const std::vector<std::string>& ids) {
  if (ids.size() > kMaxAckIds) throw Refusal(400, with(reason::ids_limit, kMaxAckIds));
  // An empty list deletes nothing and skips the store; the store is given the caller's user id
  // along with the ids.
  if (ids.empty()) return 0;
  return ctx.store.mailbox().delete_mail(user_id, ids);
}

}  // namespace tide::svc::mailbox
