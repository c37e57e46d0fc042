// Changes to the account as a whole: a new password, and deleting the account with what is only
// its own.
#include "accounts/operations.h"
#include "accounts/reauth.h"
#include "accounts/rules.h"
#include "gateway/hub.h"
#include "guilds/operations.h"
#include "util/refusal.h"

namespace tide::svc::accounts {

void change_password(Context& ctx, const auth::Caller& caller, const std::string& current,
                     const std::string& next, const Client& c) {
  // The new password is checked first: a refused one costs no attempt against the old.
  if (auto problem = password_problem(next)) throw Refusal(400, *problem);
  const User u = require_password(ctx, caller, current, c);
  ctx.store.accounts().set_password_hash(u.id, ctx.passwords.hash(next));
  // Whoever else signed in with the old password is signed out; this session stays.
  ctx.hub.revoke_sessions(ctx.store.accounts().revoke_other_sessions(u.id, caller.session_id));
}

void delete_account(Context& ctx, const auth::Caller& caller, const std::string& confirm) {
  if (confirm != kDeleteConfirmation)
    throw Refusal(400, with(reason::delete_confirmation, kDeleteConfirmation));
  const User u = signed_in_user(ctx, caller);
  // Sessions end first, so nothing the account does can race its removal.
  ctx.hub.revoke_sessions(ctx.store.accounts().revoke_all_sessions(u.id));
  for (const auto& g : ctx.store.guilds().guilds_of(u.id)) {
    const auto scope = guilds::member_scope(ctx, u.id, g.id);
    if (g.owner_id == u.id)
      guilds::delete_guild(ctx, scope);
    else
      guilds::leave_guild(ctx, scope);
  }
  ctx.hub.clear_activity(u.id);
  ctx.store.accounts().delete_user(u.id);
}

}  // namespace tide::svc::accounts
