#pragma once
// Checks the account operations share before they change what protects an account.
#include <optional>
#include <string>

#include "accounts/operations.h"

namespace tide::svc::accounts {

// The caller's account; 401 when it is gone.
User signed_in_user(Context& ctx, const auth::Caller& caller);

// Changes to the protection ask for the password again, under growing delays per account and
// address (a stolen access token alone changes nothing). The account, or 400/429.
User require_password(Context& ctx, const auth::Caller& caller,
                      const std::optional<std::string>& password, const Client& c);

}  // namespace tide::svc::accounts
