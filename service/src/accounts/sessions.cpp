// Sessions: refreshing, listing and ending them. An ended session also closes its gateway
// connections.
#include "accounts/operations.h"
#include "gateway/hub.h"
#include "util/clock.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/refusal.h"

namespace tide::svc::accounts {

namespace {

void end(Context& ctx, const std::string& user_id, const std::string& session_id) {
  // The hub is told only when the store revoked a session of this user, so a session id of another
  // user is left alone.
  if (ctx.store.accounts().revoke_session(user_id, session_id))
    ctx.hub.revoke_sessions({session_id});
}

}  // namespace

object refresh(Context& ctx, const std::string& refresh_token) {
  const std::int64_t now = now_ms();
  const std::string next = crypto::random_token(32);
  // The presented token is looked up by its hash and replaced in one store call; the new one lasts
  // refresh_ttl_s seconds from now.
  auto res =
      ctx.store.accounts().rotate_refresh(auth::token_hash(refresh_token), auth::token_hash(next),
                                          now, now + ctx.settings.refresh_ttl_s * 1000);
  // A reused refresh token ends its session in the store, as the log line records; the hub closes
  // that session's connections and the caller still gets 401 below.
  if (res.outcome == RefreshOutcome::reused) {
    log::line("refresh token reused; session " + res.session.id + " ended");
    ctx.hub.revoke_sessions({res.session.id});
  }
  // Every outcome other than rotated, unknown tokens included, answers 401.
  if (res.outcome != RefreshOutcome::rotated) throw Refusal(401, reason::session_ended);
  auto u = ctx.store.accounts().user_by_id(res.session.user_id);
  if (!u) throw Refusal(401, reason::session_ended);
  std::int64_t expires_in = 0;
  // issue_access fills expires_in through its reference argument.
  const std::string access = auth::issue_access(ctx, res.session.id, u->id, expires_in);
  return object{{"access_token", access},
                {"refresh_token", next},
                {"user_id", u->id},
                {"username", u->username},
                {"expires_in", expires_in}};
}

// Each token is tried on its own; a missing, invalid or already ended one is skipped, so logout
// never refuses.
void logout(Context& ctx, const std::optional<std::string>& refresh_token,
            std::string_view access_token, std::string_view account_token) {
  if (refresh_token) {
    if (auto s = ctx.store.accounts().session_by_refresh(auth::token_hash(*refresh_token)))
      end(ctx, s->user_id, s->id);
  }
  auth::Caller c;
  if (auth::check_access(ctx, access_token, c) == auth::TokenState::ok)
    end(ctx, c.user_id, c.session_id);
  // An account token over 512 bytes is neither hashed nor looked up.
  if (!account_token.empty() && account_token.size() <= 512) {
    // take_once both finds and consumes the token's record under kind "corvin"; its value is the
    // user id and the session id, split at the first space.
    if (auto owner =
            ctx.store.accounts().take_once("corvin", auth::token_hash(account_token), now_ms())) {
      const auto sp = owner->find(' ');
      if (sp != std::string::npos) end(ctx, owner->substr(0, sp), owner->substr(sp + 1));
    }
  }
}

void logout_all(Context& ctx, const auth::Caller& caller) {
  // revoke_all_sessions returns the ids it ended, and the hub disconnects exactly those.
  ctx.hub.revoke_sessions(ctx.store.accounts().revoke_all_sessions(caller.user_id));
}

array sessions(Context& ctx, const auth::Caller& caller) {
  array out;
  for (const auto& s : ctx.store.accounts().sessions_of(caller.user_id))
    out.push_back(object{{"id", s.id},
                         {"created_at", iso_time(s.created_at)},
                         {"last_used_at", iso_time(s.last_used_at)},
                         {"user_agent", s.user_agent},
                         {"ip", s.ip},
                         {"current", s.id == caller.session_id}});
  return out;
}

void end_session(Context& ctx, const auth::Caller& caller, const std::string& session_id) {
  // Revocation is limited to the caller's own sessions, so another user's session id answers 404.
  if (!ctx.store.accounts().revoke_session(caller.user_id, session_id))
    throw Refusal(404, reason::session_not_found);
  ctx.hub.revoke_sessions({session_id});
}

}  // namespace tide::svc::accounts
