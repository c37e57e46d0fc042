// Sign-in, registration, refresh, sign-out, sessions, guests, browser sign-in tokens and QR: each
// route decodes its request, calls the account operation and encodes the answer.
#include "accounts/operations.h"
#include "http/caller.h"
#include "http/routes.h"

namespace tide::svc::http {

using boost::json::object;

namespace {

// The account a sign-in form names, once its password is right.
User checked_credentials(Context& ctx, const object& b, std::string_view login_field,
                         const accounts::Client& client) {
  // The sign-in name is bounded at 254 characters and the password at 1024, so an oversized form
  // is refused before any password work starts; only after both are read does check_credentials
  // compare them.
  const auto login = req_string(b, login_field, 254);
  const auto password = req_string(b, "password", 1024);
  return accounts::check_credentials(ctx, login, password, client);
}

}  // namespace

// Every route below but the account deletion at the end sits under this prefix.
void add_auth_routes(Router& router, Context& ctx) {
  const std::string A = "/api/v1/auth";

  // Needs no caller and reads only settings; "corvin" follows local_accounts, and "qr" is reported
  // true whatever the settings say.
  router.add("GET", A + "/options", [&ctx](const Request&, const Params&) {
    return Response::json(object{{"local_auth", ctx.settings.local_accounts},
                                 {"guests", ctx.settings.allow_guests},
                                 {"registration", ctx.settings.registration_open},
                                 {"email_verification", ctx.settings.email_verification},
                                 {"qr", true},
                                 {"corvin", ctx.settings.local_accounts}});
  });

  // The local_accounts gate runs before the body is read, so a service with local sign-in off
  // refuses without parsing anything. The route runs on the hashing lane because checking the
  // password hashes it. One client value feeds both the credential check and the sign-in.
  router.add(
      "POST", A + "/login",
      [&ctx](const Request& r, const Params&) {
        if (!ctx.settings.local_accounts) throw ApiError(403, reason::local_sign_in_disabled);
        const auto client = client_of(r);
        return Response::json(accounts::sign_in(
            ctx, checked_credentials(ctx, body_object(r), "email_or_username", client), client));
      },
      Lane::hashing);

  // A token in the body is tried first and answers without the local_accounts gate, so token
  // grants keep working when local sign-in is off. Only the password path is gated, and it names
  // its login field "email" rather than "email_or_username".
  router.add(
      "POST", A + "/corvin",
      [&ctx](const Request& r, const Params&) {
        const auto b = body_object(r);
        const auto client = client_of(r);
        if (auto token = opt_string(b, "token", 1024))
          return Response::json(accounts::account_grant_for_token(ctx, *token, client));
        if (!ctx.settings.local_accounts) throw ApiError(403, reason::sign_in_disabled);
        return Response::json(
            accounts::account_grant(ctx, checked_credentials(ctx, b, "email", client), client));
      },
      Lane::hashing);

  // Registration needs both local accounts and open registration. It stays on the hashing lane
  // since the account's password is hashed at creation.
  router.add(
      "POST", A + "/register",
      [&ctx](const Request& r, const Params&) {
        if (!ctx.settings.local_accounts || !ctx.settings.registration_open)
          throw ApiError(403, reason::registration_closed);
        const auto b = body_object(r);
        accounts::Registration form;
        form.username = req_string(b, "username", 64);
        form.email = req_string(b, "email", 254);
        form.password = req_string(b, "password", 1024);
        form.display_name = opt_string(b, "display_name", 64);
        opt_string(b, "signup_source", 256);
        return Response::json(accounts::register_account(ctx, form, client_of(r)));
      },
      Lane::hashing);

  // Verification checks a short code rather than a password, so it stays on the request workers.
  router.add("POST", A + "/register/verify", [&ctx](const Request& r, const Params&) {
    const auto b = body_object(r);
    const auto email = req_string(b, "email", 254);
    const auto code = req_string(b, "code", 16);
    return Response::json(accounts::verify_registration(ctx, email, code, client_of(r)));
  });

  router.add("POST", A + "/register/resend", [&ctx](const Request& r, const Params&) {
    const auto b = body_object(r);
    return Response::json(accounts::resend_registration_code(ctx, req_string(b, "email", 254)));
  });

  // Asking for a reset hashes nothing and runs on the workers; the confirm step below sets a new
  // password and so takes the hashing lane.
  router.add("POST", A + "/password-reset/request", [&ctx](const Request& r, const Params&) {
    return Response::json(accounts::request_password_reset(
        ctx, req_string(body_object(r), "email", 254), client_of(r)));
  });

  router.add(
      "POST", A + "/password-reset/confirm",
      [&ctx](const Request& r, const Params&) {
        const auto b = body_object(r);
        const auto email = req_string(b, "email", 254);
        const auto code = req_string(b, "code", 16);
        const auto password = req_string(b, "password", 1024);
        // The operation returns nothing, so the route answers a fixed {"ok": true}.
        accounts::confirm_password_reset(ctx, email, code, password);
        return Response::json(object{{"ok", true}});
      },
      Lane::hashing);

  router.add("POST", A + "/refresh", [&ctx](const Request& r, const Params&) {
    const auto b = body_object(r);
    const auto refresh = req_string(b, "refresh_token", 512);
    opt_string(b, "corvin_token", 1024);
    return Response::json(accounts::refresh(ctx, refresh));
  });

  // No caller is required: the optional refresh token, the bearer token and the x-corvin-token
  // header are passed on as found, and the operation decides what each ends.
  router.add("POST", A + "/logout", [&ctx](const Request& r, const Params&) {
    const auto b = body_object(r);
    accounts::logout(ctx, opt_string(b, "refresh_token", 512), r.bearer(),
                     r.header("x-corvin-token"));
    return Response::no_content();
  });

  // Unlike logout, this needs a signed-in caller, whose identity picks the sessions to end.
  router.add("POST", A + "/logout-all", [&ctx](const Request& r, const Params&) {
    accounts::logout_all(ctx, require_caller(ctx, r));
    return Response::no_content();
  });

  router.add("GET", A + "/sessions", [&ctx](const Request& r, const Params&) {
    return Response::json(accounts::sessions(ctx, require_caller(ctx, r)));
  });

  // p[0] is the session id from the "{}" segment; end_session receives the caller as well as the
  // id.
  router.add("DELETE", A + "/sessions/{}", [&ctx](const Request& r, const Params& p) {
    accounts::end_session(ctx, require_caller(ctx, r), p[0]);
    return Response::no_content();
  });

  // Guests prove a little work instead of an account.
  router.add("GET", A + "/guest/challenge", [&ctx](const Request&, const Params&) {
    // The challenge is handed out without a caller or a settings check; the allow_guests gate is
    // applied when the solved challenge comes back to POST /guest.
    return Response::json(accounts::guest_challenge(ctx));
  });

  // The caller is resolved before the body is read, so an unauthenticated request fails without
  // parsing. It runs on the hashing lane because the new account's password is set here.
  router.add(
      "POST", A + "/guest/upgrade",
      [&ctx](const Request& r, const Params&) {
        const auto caller = require_caller(ctx, r);
        const auto b = body_object(r);
        accounts::GuestUpgrade form;
        form.username = req_string(b, "username", 64);
        form.email = req_string(b, "email", 254);
        form.password = req_string(b, "password", 1024);
        return Response::json(accounts::guest_upgrade(ctx, caller, form, client_of(r)));
      },
      Lane::hashing);

  router.add("POST", A + "/guest/upgrade/verify", [&ctx](const Request& r, const Params&) {
    const auto caller = require_caller(ctx, r);
    const auto code = req_string(body_object(r), "code", 16);
    return Response::json(accounts::guest_upgrade_verify(ctx, caller, code));
  });

  // challenge is the value from /guest/challenge and nonce the work the client did on it; both are
  // bounded before guest_sign_in checks them.
  router.add("POST", A + "/guest", [&ctx](const Request& r, const Params&) {
    if (!ctx.settings.allow_guests) throw ApiError(403, reason::guests_disabled);
    const auto b = body_object(r);
    accounts::GuestSignIn form;
    form.challenge = req_string(b, "challenge", 64);
    form.nonce = req_string(b, "nonce", 32);
    form.display_name = opt_string(b, "display_name", 128);
    form.invite_code = opt_string(b, "invite_code", 64);
    return Response::json(accounts::guest_sign_in(ctx, form, client_of(r)));
  });

  // Starting and polling a QR sign-in need no caller: the waiting device proves itself with id and
  // client_secret. Preview, approve and deny are for a signed-in caller.
  router.add("POST", A + "/qr/start", [&ctx](const Request& r, const Params&) {
    return Response::json(accounts::qr_start(ctx, client_of(r)));
  });

  router.add("POST", A + "/qr/status", [&ctx](const Request& r, const Params&) {
    const auto b = body_object(r);
    const auto id = req_string(b, "id", 64);
    const auto secret = req_string(b, "client_secret", 128);
    return Response::json(accounts::qr_status(ctx, id, secret, client_of(r)));
  });

  router.add("GET", A + "/qr/{}/preview", [&ctx](const Request& r, const Params& p) {
    require_caller(ctx, r);
    return Response::json(accounts::qr_preview(ctx, p[0]));
  });

  // One handler serves both paths; approve is captured by value so each lambda keeps its own flag
  // after the loop variable is gone.
  for (const bool approve : {true, false}) {
    router.add(
        "POST", A + "/qr/{}/" + (approve ? "approve" : "deny"),
        [&ctx, approve](const Request& r, const Params& p) {
          return Response::json(accounts::qr_decide(ctx, require_caller(ctx, r), p[0], approve));
        });
  }

  // Both passwords are hashed or checked here, so the route is on the hashing lane.
  router.add(
      "POST", A + "/change-password",
      [&ctx](const Request& r, const Params&) {
        const auto c = require_caller(ctx, r);
        const auto b = body_object(r);
        const auto current = req_string(b, "current_password", 1024);
        const auto next = req_string(b, "new_password", 1024);
        accounts::change_password(ctx, c, current, next, client_of(r));
        return Response::no_content();
      },
      Lane::hashing);

  // This path lies outside the auth prefix; the confirm string, bounded at 64 characters, is
  // passed to delete_account to check.
  router.add("POST", "/api/v1/users/me/delete", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    accounts::delete_account(ctx, c, req_string(body_object(r), "confirm", 64));
    return Response::no_content();
  });
}

}  // namespace tide::svc::http
