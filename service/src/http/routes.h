#pragma once
#include <boost/json.hpp>

#include "context.h"
#include "http/router.h"

namespace tide::svc::http {

void add_auth_routes(Router& r, Context& ctx);
void add_mfa_routes(Router& r, Context& ctx);
void add_signin_site(Router& r, Context& ctx);
void add_guild_routes(Router& r, Context& ctx);
void add_misc_routes(Router& r, Context& ctx);
void add_soundpad_routes(Router& r, Context& ctx);

// Shapes shared by the routes and the gateway's READY.
boost::json::object user_json(const User& u, bool self);
boost::json::object guild_json(const Guild& g, const std::vector<Channel>& channels);
boost::json::object channel_json(const Channel& c);
boost::json::object direct_json(Context& ctx, const DirectChannel& d);

}  // namespace tide::svc::http
