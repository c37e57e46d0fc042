// Two-factor confirmation with an authenticator app: the sign-in step and its management. Each
// route decodes its request, calls the account operation and encodes the answer.
#include "accounts/operations.h"
#include "http/caller.h"
#include "http/routes.h"

namespace tide::svc::http {

using boost::json::object;

// Registers every two-factor route on the router; each handler holds ctx by reference, so ctx must
// outlive the router's handlers.
void add_mfa_routes(Router& router, Context& ctx) {
  const std::string A = "/api/v1/auth/2fa";

  // Verify needs no signed-in caller: the pending sign-in is named by the mfa_token ticket from
  // the body, and client_of(r) passes the request's client details to mfa_verify.
  router.add("POST", A + "/verify", [&ctx](const Request& r, const Params&) {
    const auto b = body_object(r);
    accounts::MfaAnswer answer;
    answer.ticket = req_string(b, "mfa_token", 256);
    answer.code = opt_string(b, "code", 16);
    answer.recovery_code = opt_string(b, "recovery_code", 64);
    // An omitted trust_device counts as true, so the device is trusted unless the client opts out;
    // an omitted device_kind becomes desktop.
    answer.trust_device = opt_bool(b, "trust_device").value_or(true);
    answer.device_kind = opt_string(b, "device_kind", 32).value_or("desktop");
    // Only the presence of an email or Telegram answer field is recorded, whatever its value; what
    // that means is decided inside mfa_verify.
    answer.other_method =
        b.contains("email_code") || b.contains("telegram_code") || b.contains("telegram_ok");
    return Response::json(accounts::mfa_verify(ctx, answer, client_of(r)));
  });

  // Email and Telegram confirmation are not offered: these two paths always answer 400 with a
  // reason, and the wait route below always reports expired rather than an error.
  router.add("POST", A + "/email/resend", [](const Request&, const Params&) -> Response {
    throw ApiError(400, reason::email_mfa_unavailable);
  });
  router.add("POST", A + "/telegram/send-code", [](const Request&, const Params&) -> Response {
    throw ApiError(400, reason::telegram_mfa_unavailable);
  });
  router.add("GET", A + "/telegram/wait", [](const Request&, const Params&) -> Response {
    return Response::json(object{{"status", "expired"}});
  });

  router.add("GET", A + "/status", [&ctx](const Request& r, const Params&) {
    return Response::json(accounts::mfa_status(ctx, require_caller(ctx, r)));
  });

  // The routes that check the password again run where passwords are hashed.
  router.add(
      "POST", A + "/setup",
      [&ctx](const Request& r, const Params&) {
        const auto c = require_caller(ctx, r);
        // The password is read as optional, at most 1024 characters; whether it must be present is
        // decided by mfa_setup, not here.
        const auto password = opt_string(body_object(r), "password", 1024);
        return Response::json(accounts::mfa_setup(ctx, c, password, client_of(r)));
      },
      Lane::hashing);

  router.add("POST", A + "/enable", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    // Enable takes no password and runs on the default lane; the code is required and at most 16
    // characters.
    const auto code = req_string(body_object(r), "code", 16);
    return Response::json(accounts::mfa_enable(ctx, c, code));
  });

  router.add(
      "POST", A + "/disable",
      [&ctx](const Request& r, const Params&) {
        const auto c = require_caller(ctx, r);
        const auto password = opt_string(body_object(r), "password", 1024);
        accounts::mfa_disable(ctx, c, password, client_of(r));
        return Response::no_content();
      },
      Lane::hashing);

  router.add(
      "POST", A + "/recovery-codes",
      [&ctx](const Request& r, const Params&) {
        const auto c = require_caller(ctx, r);
        // A missing password is passed on as empty, and mfa_new_recovery_codes decides whether
        // that is acceptable.
        const auto password = opt_string(body_object(r), "password", 1024);
        return Response::json(accounts::mfa_new_recovery_codes(ctx, c, password, client_of(r)));
      },
      Lane::hashing);

  router.add("GET", A + "/devices", [&ctx](const Request& r, const Params&) {
    return Response::json(accounts::trusted_devices(ctx, require_caller(ctx, r)));
  });
  // With an id in the path one trusted device is forgotten; the route without an id below forgets
  // all of the caller's trusted devices.
  router.add("DELETE", A + "/devices/{}", [&ctx](const Request& r, const Params& p) {
    accounts::forget_trusted_device(ctx, require_caller(ctx, r), p[0]);
    return Response::no_content();
  });
  router.add("DELETE", A + "/devices", [&ctx](const Request& r, const Params&) {
    accounts::forget_trusted_devices(ctx, require_caller(ctx, r));
    return Response::no_content();
  });
}

}  // namespace tide::svc::http
