/*
 * Turns a request's bearer token into the caller, mapping expired, revoked and unknown tokens to
 * distinct 401 reasons, and describes the sender for account operations.
 */
#include "http/caller.h"

namespace tide::svc::http {

auth::Caller require_caller(Context& ctx, const Request& r) {
  auth::Caller c;
  switch (auth::check_access(ctx, r.bearer(), c)) {
    case auth::TokenState::ok:
      return c;
    case auth::TokenState::expired:
      throw ApiError(401, reason::token_expired);
    case auth::TokenState::revoked:
      throw ApiError(401, reason::session_revoked);
    case auth::TokenState::unknown:
      // An unknown token falls through to the generic unauthorized reason below.
      break;
  }
  throw ApiError(401, reason::unauthorized);
}

accounts::Client client_of(const Request& r) {
  // The user agent is cut to its first 200 characters.
  return accounts::Client{r.remote, r.header("user-agent").substr(0, 200),
                          r.header("x-trusted-device")};
}

}  // namespace tide::svc::http
