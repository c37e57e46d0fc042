#pragma once
#include <boost/json.hpp>
#include <string>

#include "context.h"
#include "http/types.h"

namespace tide::svc::http {

// Checks a login (name or e-mail) and password under the failure limits; the user, or 401/429.
User check_credentials(Context& ctx, const std::string& login, const std::string& password,
                       const Request& r);
// A grant for the user, or 403 "mfa_required" with a ticket when two-factor confirmation is on and
// the request carries no trusted-device token of the user.
boost::json::object sign_in(Context& ctx, const User& u, const Request& r);

}  // namespace tide::svc::http
