#pragma once
// Friends, friend requests and blocks: each operation checks, stores and announces (FRIEND_UPDATE
// to each side that changed, with that side's own view). Refusals are thrown as Refusal.
#include <boost/json.hpp>
#include <string>

#include "context.h"
#include "friends/rules.h"

namespace tide::svc::friends {

// [{user_id, type, since, user, status?}] of the user's relationships; presence only for friends.
boost::json::array list(Context& ctx, const std::string& user_id);

// The account named `username` (as typed); 404 when there is none.
std::string user_named(Context& ctx, const std::string& username);

// Applies the action of `user_id` to its pair with `other_id`; answers the caller's new view of
// the other ({user_id, type, since, user, status?}).
boost::json::object act(Context& ctx, const std::string& user_id, const std::string& other_id,
                        Action action);

// Whether either user has blocked the other.
bool blocked_between(Context& ctx, const std::string& a, const std::string& b);
// 403 when either has blocked the other: no conversation, message or call between them.
void require_unblocked(Context& ctx, const std::string& a, const std::string& b);

}  // namespace tide::svc::friends
