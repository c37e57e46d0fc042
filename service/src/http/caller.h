#pragma once
#include "accounts/operations.h"
#include "auth/tokens.h"
#include "http/types.h"

namespace tide::svc::http {

// The caller of an API route from its bearer token; 401 with a code the client acts on otherwise.
auth::Caller require_caller(Context& ctx, const Request& r);
// The request's sender as the account operations see it.
accounts::Client client_of(const Request& r);

}  // namespace tide::svc::http
