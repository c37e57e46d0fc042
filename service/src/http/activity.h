#pragma once
// The user's game activity: the route that posts it, and the visibility preference that the
// profile routes read and change.
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "context.h"
#include "http/router.h"

namespace tide::svc::http {

void add_activity_routes(Router& r, Context& ctx);

// "all" (the default) or "none".
std::string activity_visibility(Context& ctx, const std::string& user_id);
// The "activity_visibility" field of a profile change, if present; 400 on a bad value.
std::optional<std::string> read_activity_visibility(const boost::json::object& body);
// Stores it; "none" takes the user's activity away from everyone at once.
void set_activity_visibility(Context& ctx, const std::string& user_id, const std::string& value);
// The user's own profile as the user sees it: user_json plus the preferences above.
boost::json::object self_json(Context& ctx, const User& u);

// The display name of a game as posted, cleaned: trimmed, valid UTF-8 without control characters,
// 1 to 128 characters. nullopt when it is not acceptable.
std::optional<std::string> clean_game_name(std::string_view raw);

}  // namespace tide::svc::http
