#pragma once
// The account operations: each loads what it needs, checks it against the rules, stores the
// outcome and announces it (session ends reach the gateway). They take plain values and answer
// the JSON the clients expect; a refusal is an Refusal with the status and the text shown.
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "auth/tokens.h"
#include "context.h"

namespace tide::svc::accounts {

using boost::json::array;
using boost::json::object;

// Who is asking, as far as the account rules care.
struct Client {
  std::string address;         // the client's address (behind a trusted proxy: the forwarded one)
  std::string user_agent;      // shown in the session list
  std::string trusted_device;  // a trusted-device token, when the client sent one
};

// ---- signing in (sign_in.cpp)
// Checks a login (name or e-mail) and password under the growing delays of the account and
// address pair and of the address; the user, or 401/429.
User check_credentials(Context& ctx, const std::string& login, const std::string& password,
                       const Client& c);
// A grant for the user, or 403 "mfa_required" with a ticket when two-factor confirmation is on and
// the client holds no trusted-device token of the user.
object sign_in(Context& ctx, const User& u, const Client& c);
// The grant of browser and account sign-in: `sign_in` plus an account token that ends the session
// it came with.
object account_grant(Context& ctx, const User& u, const Client& c);
// Account sign-in with a token of the sign-in web site, which works once.
object account_grant_for_token(Context& ctx, const std::string& token, const Client& c);

// ---- registration (registration.cpp)
struct Registration {
  std::string username, email, password;
  std::optional<std::string> display_name;
};
// A grant, or {verification_required} when new accounts confirm their e-mail first.
object register_account(Context& ctx, const Registration& form, const Client& c);
object verify_registration(Context& ctx, const std::string& email, const std::string& code,
                           const Client& c);
object resend_registration_code(Context& ctx, const std::string& email);

struct GuestSignIn {
  std::string challenge, nonce;
  std::optional<std::string> display_name, invite_code;
};
object guest_challenge(Context& ctx);
object guest_sign_in(Context& ctx, const GuestSignIn& form, const Client& c);

// A signed-in guest becomes a full account under the same id (servers and friends stay). With
// e-mail verification on, the answer is {verification_required} and the change waits for the code.
struct GuestUpgrade {
  std::string username, email, password;
};
object guest_upgrade(Context& ctx, const auth::Caller& caller, const GuestUpgrade& form,
                     const Client& c);
object guest_upgrade_verify(Context& ctx, const auth::Caller& caller, const std::string& code);

// ---- sessions (sessions.cpp)
object refresh(Context& ctx, const std::string& refresh_token);
// Ends whatever session each given credential belongs to; unknown ones are ignored.
void logout(Context& ctx, const std::optional<std::string>& refresh_token,
            std::string_view access_token, std::string_view account_token);
void logout_all(Context& ctx, const auth::Caller& caller);
array sessions(Context& ctx, const auth::Caller& caller);
void end_session(Context& ctx, const auth::Caller& caller, const std::string& session_id);

// ---- the account as a whole (account.cpp)
// The text a user types to confirm deleting the account.
inline constexpr std::string_view kDeleteConfirmation = "УДАЛИТЬ";
// Checks the current password (growing delays like sign-in), applies the password rules to the
// new one, stores it and ends the user's other sessions.
void change_password(Context& ctx, const auth::Caller& caller, const std::string& current,
                     const std::string& next, const Client& c);
// With the exact confirmation text: ends every session, deletes the servers the user owns (and
// leaves the others), then the account and what is only its own. 400 for another text.
void delete_account(Context& ctx, const auth::Caller& caller, const std::string& confirm);

// ---- a forgotten password (password_reset.cpp)
// Sends a code to the address when it belongs to an account; answers the same either way.
object request_password_reset(Context& ctx, const std::string& email, const Client& c);
// With the newest code (five tries, ten minutes): sets the password under the registration rules
// and ends every session of the account.
void confirm_password_reset(Context& ctx, const std::string& email, const std::string& code,
                            const std::string& password);

// ---- QR sign-in (qr_login.cpp): the desktop shows a code, a signed-in phone approves it.
object qr_start(Context& ctx, const Client& c);
object qr_status(Context& ctx, std::string_view id, const std::string& client_secret,
                 const Client& c);
object qr_preview(Context& ctx, std::string_view id);
object qr_decide(Context& ctx, const auth::Caller& caller, std::string_view id, bool approve);

// ---- two-factor confirmation (mfa.cpp)
struct MfaAnswer {
  std::string ticket;
  std::optional<std::string> code, recovery_code;
  bool other_method = false;  // an e-mail or messenger code, which this service does not offer
  bool trust_device = true;
  std::string device_kind = "desktop";
};
object mfa_verify(Context& ctx, const MfaAnswer& answer, const Client& c);
object mfa_status(Context& ctx, const auth::Caller& caller);
object mfa_setup(Context& ctx, const auth::Caller& caller,
                 const std::optional<std::string>& password, const Client& c);
object mfa_enable(Context& ctx, const auth::Caller& caller, const std::string& code);
void mfa_disable(Context& ctx, const auth::Caller& caller,
                 const std::optional<std::string>& password, const Client& c);
object mfa_new_recovery_codes(Context& ctx, const auth::Caller& caller,
                              const std::optional<std::string>& password, const Client& c);
array trusted_devices(Context& ctx, const auth::Caller& caller);
void forget_trusted_device(Context& ctx, const auth::Caller& caller, const std::string& id);
void forget_trusted_devices(Context& ctx, const auth::Caller& caller);

}  // namespace tide::svc::accounts
