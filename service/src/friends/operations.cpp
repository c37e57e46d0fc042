/*
 * Drives friendships, friend requests and blocks. act checks the ids and loads both users. It then
 * runs the pure rule next inside the store's update_pair callback, so the pair is read and
 * rewritten together; a Problem is thrown there as a Refusal and leaves the pair unchanged.
 * Afterwards the old and new states of each side are compared, and only a changed side is told,
 * each in its own view. Becoming friends and blocking also reach the hub. list joins the stored
 * rows with one batch of user profiles.
 */
#include "friends/operations.h"

#include "gateway/hub.h"
#include "util/clock.h"
#include "util/codes.h"
#include "util/refusal.h"
#include "wire/shapes.h"

namespace tide::svc::friends {

using boost::json::array;
using boost::json::object;

namespace {

// Presence comes from the hub and is added only for friends, so others never learn whether the
// user is online.
object view(Context& ctx, const User& other, RelationKind kind, std::int64_t since) {
  object j{{"user_id", other.id},
           {"type", kind_name(kind)},
           {"since", wire::time_or_null(since)},
           {"user", wire::user(other, false)}};
  if (kind == RelationKind::friends) j["status"] = ctx.hub.status_of(other.id);
  return j;
}

// Request and block have their own self-refusals; every other action gets the generic one.
Reason self_refusal(Action a) {
  switch (a) {
    case Action::request:
      return reason::self_friend;
    case Action::block:
      return reason::self_block;
    default:
      return reason::self_target;
  }
}

}  // namespace

// Users come back in one batch, then are matched to rows by id. The output keeps the order of the
// rows and drops any row whose user the batch does not return.
array list(Context& ctx, const std::string& user_id) {
  const auto rows = ctx.store.friends().relationships_of(user_id);
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) ids.push_back(r.other_id);
  const auto users = ctx.store.accounts().users_by_ids(ids);
  array out;
  for (const auto& r : rows)
    for (const auto& u : users)
      if (u.id == r.other_id) out.push_back(view(ctx, u, r.kind, r.since));
  return out;
}

// A name that is empty after trimming, over 64 bytes or holds a control character is refused as
// missing with 400.
std::string user_named(Context& ctx, const std::string& username) {
  const auto clean = clean_username(username);
  if (!clean) throw Refusal(400, reason::username_missing);
  auto id = ctx.store.friends().user_id_by_name(*clean);
  if (!id) throw Refusal(404, reason::user_not_found);
  return std::move(*id);
}

object act(Context& ctx, const std::string& user_id, const std::string& other_id, Action action) {
  // A malformed id answers 404 like an unknown user, not 400.
  if (!codes::is_plain_id(other_id)) throw Refusal(404, reason::user_not_found);
  if (other_id == user_id) throw Refusal(400, self_refusal(action));
  const auto me = ctx.store.accounts().user_by_id(user_id);
  const auto other = ctx.store.accounts().user_by_id(other_id);
  // A caller whose account is gone is treated as signed out.
  if (!me) throw Refusal(401, reason::unauthorized);
  if (!other) throw Refusal(404, reason::user_not_found);
  // Defaults: 100 waiting requests, 1000 rows in all.
  const Limits limits;
  PairState before;
  const auto now = now_ms();
  // The callback records the state it saw in `before`, so the comparisons below see exactly what
  // the rule was applied to.
  const PairState after = ctx.store.friends().update_pair(
      user_id, other_id, now, [&](const PairState& current, const RelationCounts& counts) {
        before = current;
        auto outcome = next(current, action, counts, limits);
        if (const auto* p = std::get_if<Problem>(&outcome)) throw Refusal(p->status, p->said);
        return std::get<PairState>(outcome);
      });
  // Each side hears only its own change, with the other party's profile. For example, a request
  // sends the caller "outgoing" and the other "incoming".
  if (after.mine != before.mine)
    ctx.hub.to_user(user_id, "FRIEND_UPDATE", view(ctx, *other, after.mine, now));
  if (after.theirs != before.theirs)
    ctx.hub.to_user(other_id, "FRIEND_UPDATE", view(ctx, *me, after.theirs, now));
  // Sent only on the transition to friends, so a repeated accept sends nothing.
  if (after.mine == RelationKind::friends && before.mine != RelationKind::friends)
    ctx.hub.befriended(user_id, other_id);
  if (after.mine == RelationKind::blocked && before.mine != RelationKind::blocked) {
    // A new block closes the pair's one-to-one conversation in the hub for both; the stored
    // conversation is only looked up here.
    if (auto dm = ctx.store.directs().find_one_to_one(user_id, other_id))
      ctx.hub.direct_closed(*dm, {user_id, other_id});
  }
  // since is now when the caller's side changed and 0 otherwise. A repeated block changes nothing
  // and so gives 0.
  return view(ctx, *other, after.mine, after.mine == before.mine ? 0 : now);
}

// Symmetric: a block held by either side counts.
bool blocked_between(Context& ctx, const std::string& a, const std::string& b) {
  const auto p = ctx.store.friends().pair(a, b);
  return p.mine == RelationKind::blocked || p.theirs == RelationKind::blocked;
}

// The refusal does not say which side holds the block.
void require_unblocked(Context& ctx, const std::string& a, const std::string& b) {
  if (blocked_between(ctx, a, b)) throw Refusal(403, reason::contact_unavailable);
}

}  // namespace tide::svc::friends
