// QR sign-in: the desktop shows a code, a signed-in phone approves or denies it, the desktop's
// next poll receives the grant once.
#include "accounts/operations.h"
#include "util/clock.h"
#include "util/codes.h"
#include "util/crypto.h"
#include "util/qr.h"
#include "util/refusal.h"

namespace tide::svc::accounts {

namespace {

// Two minutes; qr_start reports this to the client as 120 seconds in expires_in.
constexpr std::int64_t kQrTtlMs = 120000;

// QR ids are UUIDs; links may carry them in either case.
std::string qr_id(std::string_view text) {
  // codes::qr_key yields the normalized key or nothing, so a malformed id is refused with 400
  // before any store lookup.
  auto id = codes::qr_key(text);
  if (!id) throw Refusal(400, reason::qr_id_invalid);
  return *id;
}

}  // namespace

object qr_start(Context& ctx, const Client& c) {
  QrLogin q;
  q.id = codes::new_qr_id();
  // Only the hash of the client secret is stored; the plain secret goes back once, and the desktop
  // must present it on every status poll.
  const std::string secret = crypto::random_token(32);
  q.secret_hash = auth::token_hash(secret);
  q.status = "pending";
  q.ip = c.address;
  // The user agent is cut to 200 bytes before it is stored and later shown by qr_preview.
  q.user_agent = c.user_agent.substr(0, 200);
  q.created_at = now_ms();
  q.expires_at = q.created_at + kQrTtlMs;
  ctx.store.accounts().create_qr(q);
  const std::string url = "corvintide://qr-login/" + q.id;
  return object{{"id", q.id},
                {"client_secret", secret},
                {"qr_svg", qr::svg_for(url)},
                {"url", url},
                {"expires_in", kQrTtlMs / 1000}};
}

object qr_status(Context& ctx, std::string_view id_text, const std::string& client_secret,
                 const Client& c) {
  const auto id = qr_id(id_text);
  auto& store = ctx.store.accounts();
  auto q = store.qr(id);
  // A wrong secret gets the same 404 as an unknown id, so a poll cannot tell the two apart.
  if (!q || !crypto::equal_const_time(auth::token_hash(client_secret), q->secret_hash))
    throw Refusal(404, reason::qr_not_found);
  if (q->status == "pending" && q->expires_at <= now_ms()) {
    // The store change is conditional on the status still being pending; the local copy is set to
    // expired either way.
    store.qr_transition(id, "pending", "expired", "");
    q->status = "expired";
  }
  if (q->status == "approved") {
    // The grant goes out once; a second poll sees "consumed".
    if (!store.qr_transition(id, "approved", "consumed", "")) return object{{"status", "consumed"}};
    auto u = store.user_by_id(q->user_id);
    // If the approving account has been deleted, the poll answers denied and no grant is issued.
    if (!u) return object{{"status", "denied"}};
    // The grant is issued for the phone user's account, but with the desktop's user agent and
    // address.
    object g = auth::issue_grant(ctx, *u, c.user_agent, c.address);
    g["status"] = "approved";
    return g;
  }
  return object{{"status", q->status}};
}

object qr_preview(Context& ctx, std::string_view id_text) {
  auto q = ctx.store.accounts().qr(qr_id(id_text));
  if (!q) throw Refusal(404, reason::qr_not_found);
  std::string status = q->status;
  // Expiry is only reported here; unlike qr_status, the preview writes nothing to the store.
  if (status == "pending" && q->expires_at <= now_ms()) status = "expired";
  return object{{"id", q->id},
                {"status", status},
                {"ip", q->ip},
                {"user_agent", q->user_agent},
                {"created_at", iso_time(q->created_at)},
                {"expires_at", iso_time(q->expires_at)}};
}

object qr_decide(Context& ctx, const auth::Caller& caller, std::string_view id_text, bool approve) {
  const auto id = qr_id(id_text);
  const std::string to = approve ? "approved" : "denied";
  auto q = ctx.store.accounts().qr(id);
  if (!q) throw Refusal(404, reason::qr_not_found);
  // An expired code still reads pending in the store, so the detail may say pending while the
  // refusal is 409.
  if (q->status != "pending" || q->expires_at <= now_ms())
    throw Refusal(409, reason::qr_used, {{"status", q->status}});
  // The transition is conditional on pending, so a decision that races another one loses with 409;
  // the caller's user_id is recorded for qr_status to grant.
  if (!ctx.store.accounts().qr_transition(id, "pending", to, caller.user_id))
    throw Refusal(409, reason::qr_used);
  return object{{"status", to}};
}

}  // namespace tide::svc::accounts
