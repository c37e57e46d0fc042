// Every sign-in flow over real HTTP against a running service, with its failures.
#include <cctype>
#include <regex>
#include <thread>

#include "auth/tokens.h"
#include "support.h"
#include "tide/text.h"
#include "util/crypto.h"
#include "util/qr.h"

namespace tide::svc::test {
namespace {

// AuthTest adds nothing to ServiceFixture, so each test uses the fixture's running service and
// reaches it only over HTTP on port; tests that need other settings call service->stop() and then
// start() with an edited copy of test_settings().
class AuthTest : public ServiceFixture {};

// Local accounts end to end: the options route reports local sign-in, registration yields tokens,
// the profile echoes the name and id, and duplicate, weak and wrong-credential requests each get
// their own status.
TEST_F(AuthTest, RegisterLoginAndProfile) {
  auto opts = get(port, "/api/v1/auth/options");
  EXPECT_EQ(opts.status, 200);
  EXPECT_EQ(opts.json().at("local_auth"), true);

  const auto a = register_user("alice");
  ASSERT_FALSE(a.access.empty());
  auto me = get(port, "/api/v1/users/me", a.access);
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(me.str("username"), "alice");
  EXPECT_EQ(me.str("id"), a.id);

  // Taken name or e-mail, case-insensitively.
  auto dup =
      call_json(port, "POST", "/api/v1/auth/register",
                object{{"username", "ALICE"}, {"email", "x@y.z"}, {"password", "password1"}});
  // The duplicate differs from "alice" only in letter case and brings a new e-mail, so the 409 can
  // only come from the case-insensitive name check.
  EXPECT_EQ(dup.status, 409);
  auto weak = call_json(port, "POST", "/api/v1/auth/register",
                        object{{"username", "bob"}, {"email", "b@y.z"}, {"password", "short"}});
  // "short" has five characters while "password1" is accepted, so some length or strength rule
  // lies between the two.
  EXPECT_EQ(weak.status, 400);

  // The login field takes an e-mail in place of a name; register_user must have given alice this
  // address and the password password1, since the sign-in succeeds.
  auto ok =
      call_json(port, "POST", "/api/v1/auth/login",
                object{{"email_or_username", "alice@example.test"}, {"password", "password1"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.str("user_id"), a.id);
  auto bad = call_json(port, "POST", "/api/v1/auth/login",
                       object{{"email_or_username", "alice"}, {"password", "wrong-password"}});
  // A known name with a wrong password and an unknown name both answer 401, so the status does not
  // reveal which part was wrong.
  EXPECT_EQ(bad.status, 401);
  EXPECT_FALSE(bad.str("detail").empty());
  auto nobody = call_json(port, "POST", "/api/v1/auth/login",
                          object{{"email_or_username", "nobody"}, {"password", "password1"}});
  EXPECT_EQ(nobody.status, 401);

  // Without a token, with a garbage token.
  EXPECT_EQ(get(port, "/api/v1/users/me").status, 401);
  // A malformed bearer token is refused the same way as no token at all.
  EXPECT_EQ(get(port, "/api/v1/users/me", "garbage").status, 401);
}

// Five failed sign-ins for carol use up her allowance; the sixth attempt is refused even though
// its password is right.
TEST_F(AuthTest, FailedSignInsAreRateLimited) {
  register_user("carol");
  int last = 0;
  // Only the status of the last loop pass is kept, so the test pins that the fifth failure is
  // still an ordinary 401 and not yet limited.
  for (int i = 0; i < 5; ++i)
    last = call_json(port, "POST", "/api/v1/auth/login",
                     object{{"email_or_username", "carol"}, {"password", "nope-nope"}})
               .status;
  EXPECT_EQ(last, 401);
  auto limited = call_json(port, "POST", "/api/v1/auth/login",
                           object{{"email_or_username", "carol"}, {"password", "password1"}});
  // The limit is checked before the password: the correct password1 still gets 429, with a
  // positive retry_after.
  EXPECT_EQ(limited.status, 429);
  EXPECT_TRUE(limited.json().at("retry_after").as_int64() > 0);
}

// Each refresh spends its token and issues a new one; reusing a spent token revokes the whole
// chain, and logout ends one session including its access token.
TEST_F(AuthTest, RefreshRotatesAndLogoutEndsTheSession) {
  const auto a = register_user("dave");
  auto r1 = call_json(port, "POST", "/api/v1/auth/refresh", object{{"refresh_token", a.refresh}});
  ASSERT_EQ(r1.status, 200) << r1.body;
  // The rotated refresh token must differ from the one just spent, and the access token issued
  // alongside it must work at once.
  const auto refresh2 = r1.str("refresh_token");
  EXPECT_NE(refresh2, a.refresh);
  EXPECT_EQ(get(port, "/api/v1/users/me", r1.str("access_token")).status, 200);

  // The new refresh token works once.
  auto r2 = call_json(port, "POST", "/api/v1/auth/refresh", object{{"refresh_token", refresh2}});
  // First use of refresh2 succeeds; the second use of the same token on the next line is the
  // replay that gets 401.
  ASSERT_EQ(r2.status, 200);
  EXPECT_EQ(
      call_json(port, "POST", "/api/v1/auth/refresh", object{{"refresh_token", refresh2}}).status,
      401);
  // Replaying a used token ends the session: the latest token is dead as well.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/refresh",
                      object{{"refresh_token", r2.str("refresh_token")}})
                .status,
            401);

  // A fresh session: logout, then its refresh token answers 401 and its access token too.
  auto s = call_json(port, "POST", "/api/v1/auth/login",
                     object{{"email_or_username", "dave"}, {"password", "password1"}});
  ASSERT_EQ(s.status, 200);
  // Logout names the session by its refresh token in the body and authenticates with that
  // session's access token in the header.
  auto out = call_json(port, "POST", "/api/v1/auth/logout",
                       object{{"refresh_token", s.str("refresh_token")}}, s.str("access_token"));
  EXPECT_EQ(out.status, 204);
  // 204 means no content: the reply body must be empty.
  EXPECT_TRUE(out.body.empty());
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/refresh",
                      object{{"refresh_token", s.str("refresh_token")}})
                .status,
            401);
  // The access token dies with its session at logout, not only when its lifetime runs out.
  EXPECT_EQ(get(port, "/api/v1/users/me", s.str("access_token")).status, 401);
}

// Registration opens one session and the extra login opens a second; logout-all must end both,
// including the caller's own.
TEST_F(AuthTest, SessionsListAndLogoutAll) {
  const auto a = register_user("erin");
  auto second = call_json(port, "POST", "/api/v1/auth/login",
                          object{{"email_or_username", "erin"}, {"password", "password1"}});
  auto list = get(port, "/api/v1/auth/sessions", a.access);
  ASSERT_EQ(list.status, 200);
  // Exactly two entries: one from register_user, one from the login on the line above.
  ASSERT_EQ(list.json().as_array().size(), 2u);
  int current = 0;
  const auto sessions = list.json();
  // Counts entries flagged current; only the session whose access token made the request should
  // carry the flag.
  for (const auto& s : sessions.as_array()) current += s.at("current").as_bool() ? 1 : 0;
  EXPECT_EQ(current, 1);
  // Sent through plain call with a literal "{}" body and a hand-built Authorization header, not
  // through call_json.
  EXPECT_EQ(
      call(port, "POST", "/api/v1/auth/logout-all", "{}", {{"Authorization", "Bearer " + a.access}})
          .status,
      204);
  // The other session's refresh token no longer works after logout-all.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/refresh",
                      object{{"refresh_token", second.str("refresh_token")}})
                .status,
            401);
  // The caller's own access token is revoked too, not left to expire.
  EXPECT_EQ(get(port, "/api/v1/users/me", a.access).status, 401);
}

// With access_ttl_s of 1, sleeping 1300 ms leaves a 300 ms margin past expiry; the refresh token
// must outlive it.
TEST_F(AuthTest, AccessTokensExpire) {
  auto s = test_settings();
  s.access_ttl_s = 1;
  service->stop();
  start(s);
  const auto a = register_user("frank");
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  auto me = get(port, "/api/v1/users/me", a.access);
  EXPECT_EQ(me.status, 401);
  // The code token_expired tells an expired token apart from an invalid one, which is what lets a
  // client decide to refresh.
  EXPECT_EQ(me.str("code"), "token_expired");
  // The refresh token from registration still works after its access token lapsed, and the new
  // access token is accepted.
  auto r = call_json(port, "POST", "/api/v1/auth/refresh", object{{"refresh_token", a.refresh}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(get(port, "/api/v1/users/me", r.str("access_token")).status, 200);
}

// With email_verification on, registration only sends a code; the account exists after the code is
// verified, and each code works once.
TEST_F(AuthTest, EmailVerificationFlow) {
  auto s = test_settings();
  s.email_verification = true;
  service->stop();
  start(s);
  const object body{
      {"username", "gina"}, {"email", "Gina@Example.test"}, {"password", "password1"}};
  auto r = call_json(port, "POST", "/api/v1/auth/register", body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("verification_required"), true);
  // The mixed-case address comes back lower-cased, and later lookups use that form.
  EXPECT_EQ(r.str("email"), "gina@example.test");
  // The test mailer keeps the last code sent to each address; it must be six characters.
  const auto code = mailer->code_for("gina@example.test");
  ASSERT_EQ(code.size(), 6u);
  // Not an account yet.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/login",
                      object{{"email_or_username", "gina"}, {"password", "password1"}})
                .status,
            401);
  // Resend is throttled.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/register/resend",
                      object{{"email", "gina@example.test"}})
                .status,
            429);
  // Picks a code guaranteed to differ from the real one: if the real code happens to be 000000,
  // 111111 is used instead.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  auto bad = call_json(port, "POST", "/api/v1/auth/register/verify",
                       object{{"email", "gina@example.test"}, {"code", wrong}});
  // A wrong code is refused without using up the right one, since the next verify succeeds.
  EXPECT_EQ(bad.status, 400);
  auto good = call_json(port, "POST", "/api/v1/auth/register/verify",
                        object{{"email", "gina@example.test"}, {"code", code}});
  ASSERT_EQ(good.status, 200) << good.body;
  // Successful verification signs the user in directly, returning an access token.
  EXPECT_FALSE(good.str("access_token").empty());
  // The code worked once.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/register/verify",
                      object{{"email", "gina@example.test"}, {"code", code}})
                .status,
            400);
}

// Returns the first decimal nonce, counting up from 0, that auth::pow_ok accepts for this
// challenge and difficulty; it loops until one is found, so its running time grows with
// difficulty.
std::string solve(const std::string& challenge, int difficulty) {
  for (int n = 0;; ++n)
    if (auth::pow_ok(challenge, std::to_string(n), difficulty)) return std::to_string(n);
}

// Guest sign-in needs a server challenge plus a nonce meeting its difficulty; each challenge is
// spent by its first attempt, whether that attempt passes or fails.
TEST_F(AuthTest, GuestSignInChecksTheProofOfWork) {
  auto ch = get(port, "/api/v1/auth/guest/challenge");
  ASSERT_EQ(ch.status, 200);
  const auto challenge = ch.str("challenge");
  const int difficulty = static_cast<int>(ch.json().at("difficulty").as_int64());
  // The test settings make the service ask for difficulty 4.
  EXPECT_EQ(difficulty, 4);
  // A nonce that does not meet the difficulty fails, and uses the challenge up.
  std::string bad;
  // Searches upward from 0 for the first nonce that fails the check, so the request below is
  // surely a bad proof.
  for (int n = 0; bad.empty(); ++n)
    if (!auth::pow_ok(challenge, std::to_string(n), difficulty)) bad = std::to_string(n);
  auto r = call_json(port, "POST", "/api/v1/auth/guest",
                     object{{"challenge", challenge}, {"nonce", bad}});
  EXPECT_EQ(r.status, 400);
  // A correct nonce for the same challenge is refused after the failed try: the failure spent the
  // challenge.
  auto again = call_json(port, "POST", "/api/v1/auth/guest",
                         object{{"challenge", challenge}, {"nonce", solve(challenge, difficulty)}});
  EXPECT_EQ(again.status, 400);

  // A fresh challenge is needed for the successful sign-in.
  auto ch2 = get(port, "/api/v1/auth/guest/challenge");
  const auto c2 = ch2.str("challenge");
  auto ok = call_json(
      port, "POST", "/api/v1/auth/guest",
      object{
          {"challenge", c2}, {"nonce", solve(c2, difficulty)}, {"display_name", "  Гость Петя "}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto me = get(port, "/api/v1/users/me", ok.str("access_token"));
  EXPECT_EQ(me.json().at("is_guest"), true);
  // The display name is stored with its surrounding spaces trimmed; non-ASCII letters are kept as
  // they are.
  EXPECT_EQ(me.str("display_name"), "Гость Петя");
  // Single use.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/guest",
                      object{{"challenge", c2}, {"nonce", solve(c2, difficulty)}})
                .status,
            400);
  // A challenge the server never issued is refused with 400, like a spent one.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/guest",
                      object{{"challenge", "made-up"}, {"nonce", "0"}})
                .status,
            400);
}

// A guest's access token, signed in through the proof of work.
std::string guest_token(std::uint16_t port) {
  // Fetches a challenge, solves it with solve and returns the guest's access token; a failed
  // sign-in is only recorded with EXPECT, so the caller still gets whatever str returns.
  auto ch = get(port, "/api/v1/auth/guest/challenge");
  const auto c = ch.str("challenge");
  const int difficulty = static_cast<int>(ch.json().at("difficulty").as_int64());
  auto r = call_json(port, "POST", "/api/v1/auth/guest",
                     object{{"challenge", c}, {"nonce", solve(c, difficulty)}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.str("access_token");
}

// A guest upgrades in place: with verification on, only the latest mailed code completes it, and
// the user id stays the same.
TEST_F(AuthTest, GuestUpgradeNeedsTheLatestCodeAndKeepsTheId) {
  auto s = test_settings();
  s.email_verification = true;
  service->stop();
  start(s);
  const auto guest = guest_token(port);
  const auto id = get(port, "/api/v1/users/me", guest).str("id");
  const object form{
      {"username", "hanna"}, {"email", "Hanna@Example.test"}, {"password", "password1"}};
  // Only a signed-in guest can ask.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/guest/upgrade", form).status, 401);
  // The first request only mails a code; the account is still a guest until verify succeeds.
  auto first = call_json(port, "POST", "/api/v1/auth/guest/upgrade", form, guest);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json().at("verification_required"), true);
  const auto old_code = mailer->code_for("hanna@example.test");
  auto second = call_json(port, "POST", "/api/v1/auth/guest/upgrade", form, guest);
  ASSERT_EQ(second.status, 200) << second.body;
  // The second request mails a new code that replaces the first; both are read from the test
  // mailer.
  const auto code = mailer->code_for("hanna@example.test");
  // Two random codes can coincide, and then the old code is also the valid one, so the
  // replaced-code check runs only when they differ.
  if (old_code != code) {
    // The first code was replaced by the second request.
    EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/guest/upgrade/verify",
                        object{{"code", old_code}}, guest)
                  .status,
              400);
  }
  // The same trick as in registration: a code that cannot equal the real one.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  EXPECT_EQ(
      call_json(port, "POST", "/api/v1/auth/guest/upgrade/verify", object{{"code", wrong}}, guest)
          .status,
      400);
  // Still a guest, and no password sign-in yet.
  EXPECT_EQ(get(port, "/api/v1/users/me", guest).json().at("is_guest"), true);
  // Before verification the chosen name gives no password sign-in.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/login",
                      object{{"email_or_username", "hanna"}, {"password", "password1"}})
                .status,
            401);
  auto ok =
      call_json(port, "POST", "/api/v1/auth/guest/upgrade/verify", object{{"code", code}}, guest);
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto me = get(port, "/api/v1/users/me", guest);
  EXPECT_EQ(me.json().at("is_guest"), false);
  // The upgraded account keeps the guest's id; only is_guest and the username change.
  EXPECT_EQ(me.str("id"), id);
  EXPECT_EQ(me.str("username"), "hanna");
  auto login =
      call_json(port, "POST", "/api/v1/auth/login",
                object{{"email_or_username", "hanna@example.test"}, {"password", "password1"}});
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(login.str("user_id"), id);
  // Once full, the account cannot be upgraded again, and the code is used up.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/guest/upgrade", form, guest).status, 400);
  // The verified code cannot be used a second time.
  EXPECT_EQ(
      call_json(port, "POST", "/api/v1/auth/guest/upgrade/verify", object{{"code", code}}, guest)
          .status,
      400);
}

// Under the default settings (no e-mail verification) a guest upgrade takes effect at once, but
// names still have to be free and valid.
TEST_F(AuthTest, GuestUpgradeRefusesTakenNamesAndFullAccounts) {
  const auto taken = register_user("ivan");
  const auto guest = guest_token(port);
  // A taken username gives 409 even though the e-mail is new.
  EXPECT_EQ(
      call_json(
          port, "POST", "/api/v1/auth/guest/upgrade",
          object{{"username", "ivan"}, {"email", "other@example.test"}, {"password", "password1"}},
          guest)
          .status,
      409);
  // The one-character username "x" is refused as invalid input, not as a conflict.
  EXPECT_EQ(
      call_json(port, "POST", "/api/v1/auth/guest/upgrade",
                object{{"username", "x"}, {"email", "x@example.test"}, {"password", "password1"}},
                guest)
          .status,
      400);
  // A full account has nothing to upgrade.
  EXPECT_EQ(
      call_json(
          port, "POST", "/api/v1/auth/guest/upgrade",
          object{{"username", "ivan2"}, {"email", "i2@example.test"}, {"password", "password1"}},
          taken.access)
          .status,
      400);
  // Without e-mail verification the upgrade is immediate.
  auto ok = call_json(
      port, "POST", "/api/v1/auth/guest/upgrade",
      object{{"username", "jana"}, {"email", "jana@example.test"}, {"password", "password1"}},
      guest);
  // No verification step here: the reply alone turns the guest into a full account.
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(get(port, "/api/v1/users/me", guest).json().at("is_guest"), false);
}

// With allow_guests off, even asking for a challenge is forbidden.
TEST_F(AuthTest, GuestsCanBeSwitchedOff) {
  auto s = test_settings();
  s.allow_guests = false;
  service->stop();
  start(s);
  EXPECT_EQ(get(port, "/api/v1/auth/guest/challenge").status, 403);
}

// Holds the decoded shared secret and derives codes the way an authenticator app would.
struct Totp {
  std::string secret_raw;
  std::string code(std::int64_t offset_steps = 0) const {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The time step is whole seconds divided by 30, plus an offset; at 95 s, for example, the step
    // is 3, and code(1) gives step 4.
    return auth::totp_code(secret_raw, now / 30 + offset_steps);
  }
};

// Fixture for two-factor tests; recovery holds the codes returned by the most recent enable.
class MfaTest : public ServiceFixture {
 protected:
  // Sets up 2FA with the password, decodes the base32 secret from the reply, enables it with the
  // current code and stores the recovery codes; that code's time step counts as used from then on.
  Totp enable(const Account& a) {
    auto setup = call_json(port, "POST", "/api/v1/auth/2fa/setup",
                           object{{"password", "password1"}}, a.access);
    EXPECT_EQ(setup.status, 200) << setup.body;
    Totp t{crypto::base32_decode(setup.str("secret")).value_or("")};
    auto en =
        call_json(port, "POST", "/api/v1/auth/2fa/enable", object{{"code", t.code()}}, a.access);
    EXPECT_EQ(en.status, 200) << en.body;
    recovery = en.json().at("recovery_codes").as_array();
    return t;
  }
  // Signs in as "hank" with password1; it uses call with a serialized body so that extra headers
  // such as X-Trusted-Device can be sent.
  Reply login(const std::map<std::string, std::string>& headers = {}) {
    return call(
        port, "POST", "/api/v1/auth/login",
        boost::json::serialize(object{{"email_or_username", "hank"}, {"password", "password1"}}),
        headers);
  }
  boost::json::array recovery;
};

// With 2FA on, login returns a ticket instead of tokens; a TOTP or recovery code redeems it,
// optionally marking the device as trusted.
TEST_F(MfaTest, TotpChallengeVerifyAndTrustedDevice) {
  const auto a = register_user("hank");
  EXPECT_EQ(
      call_json(port, "POST", "/api/v1/auth/2fa/setup", object{{"password", "wrong-one"}}, a.access)
          .status,
      400);
  const auto totp = enable(a);
  // Enabling hands out ten recovery codes.
  ASSERT_EQ(recovery.size(), 10u);

  auto r = login();
  // The 403 carries code mfa_required and a one-time mfa_token ticket to redeem.
  ASSERT_EQ(r.status, 403) << r.body;
  EXPECT_EQ(r.str("code"), "mfa_required");
  const auto ticket = r.str("mfa_token");
  ASSERT_FALSE(ticket.empty());

  // A wrong code, then the right one (the enabling code's step is used, so take the next step).
  auto wrong = call_json(port, "POST", "/api/v1/auth/2fa/verify",
                         object{{"mfa_token", ticket}, {"code", "000000"}});
  // A wrong code answers 401; the ticket survives it, since the next verify with the same ticket
  // succeeds.
  EXPECT_EQ(wrong.status, 401);
  auto ok =
      call_json(port, "POST", "/api/v1/auth/2fa/verify",
                object{{"mfa_token", ticket}, {"code", totp.code(1)}, {"trust_device", true}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  // trust_device true returns a token that later logins present in X-Trusted-Device.
  const auto device = ok.str("trusted_device_token");
  ASSERT_FALSE(device.empty());
  // The ticket is gone; the same code cannot be replayed either.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/2fa/verify",
                      object{{"mfa_token", ticket}, {"code", totp.code(1)}})
                .status,
            401);

  // The trusted device skips the challenge; another device does not.
  EXPECT_EQ(login({{"X-Trusted-Device", device}}).status, 200);
  // An unknown device token falls back to the normal challenge.
  EXPECT_EQ(login({{"X-Trusted-Device", "forged"}}).status, 403);

  // A recovery code works once.
  const std::string rc(recovery[0].as_string());
  // Each login makes a new ticket; the earlier ones were spent by successful verifies.
  auto t2 = login().str("mfa_token");
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/2fa/verify",
                      object{{"mfa_token", t2}, {"recovery_code", rc}, {"trust_device", false}})
                .status,
            200);
  // The same recovery code on a fresh ticket fails: recovery codes are single use.
  auto t3 = login().str("mfa_token");
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/2fa/verify",
                      object{{"mfa_token", t3}, {"recovery_code", rc}})
                .status,
            401);

  auto devices = get(port, "/api/v1/auth/2fa/devices", a.access);
  // Only one device is trusted, because the recovery-code verify passed trust_device false.
  ASSERT_EQ(devices.json().as_array().size(), 1u);
  auto status = get(port, "/api/v1/auth/2fa/status", a.access);
  EXPECT_EQ(status.json().at("enabled"), true);
  // Ten codes minus the one used gives 9 left.
  EXPECT_EQ(status.json().at("recovery_codes_left"), 9);

  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/2fa/disable", object{{"password", "password1"}},
                      a.access)
                .status,
            204);
  // After disabling 2FA a password login gets tokens directly.
  EXPECT_EQ(login().status, 200);
}

// mfa_ttl_s of 1 lets a ticket lapse within the test; separately, five wrong codes lock a ticket.
TEST_F(MfaTest, TicketsExpireAndWrongCodesRunOut) {
  auto s = test_settings();
  s.mfa_ttl_s = 1;
  service->stop();
  start(s);
  const auto a = register_user("hank");
  const auto totp = enable(a);
  auto ticket = login().str("mfa_token");
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  auto late = call_json(port, "POST", "/api/v1/auth/2fa/verify",
                        object{{"mfa_token", ticket}, {"code", totp.code(1)}});
  EXPECT_EQ(late.status, 401);
  // An expired ticket answers mfa_expired, distinct from a wrong code.
  EXPECT_EQ(late.str("code"), "mfa_expired");

  auto t2 = login().str("mfa_token");
  // Five wrong codes on one ticket; their statuses are not checked.
  for (int i = 0; i < 5; ++i)
    call_json(port, "POST", "/api/v1/auth/2fa/verify",
              object{{"mfa_token", t2}, {"code", "000000"}});
  auto spent = call_json(port, "POST", "/api/v1/auth/2fa/verify",
                         object{{"mfa_token", t2}, {"code", totp.code(1)}});
  // After five failures even the correct code is refused with 429.
  EXPECT_EQ(spent.status, 429);
}

// A desktop app hands a loopback callback to the site's bridge page; a correct password redirects
// there with a one-time token that the corvin route exchanges for a corvin_token.
TEST_F(AuthTest, BrowserSignInThroughTheSite) {
  const auto a = register_user("ivan");
  // The callback is a loopback address; non-loopback targets are refused below.
  const std::string redirect = "http://127.0.0.1:45678/auth/callback";
  const std::string bridge =
      "/auth/desktop-bridge?redirect_uri=" + tide::text::percent_encode(redirect) +
      "&app=tide-desktop";
  auto page = get(port, bridge);
  ASSERT_EQ(page.status, 200);
  // The bridge page serves an HTML form for the password.
  EXPECT_NE(page.body.find("<form"), std::string::npos);
  // The OAuth entry point accepts a next value that points back at the bridge page on this site.
  auto oauth = get(port, "/auth/oauth/github?next=" + tide::text::percent_encode(bridge));
  EXPECT_EQ(oauth.status, 200);
  // A redirect_uri off the loopback host is refused with 400 before any page is shown.
  EXPECT_EQ(get(port, "/auth/desktop-bridge?redirect_uri=" +
                          tide::text::percent_encode("http://evil.example:1/cb"))
                .status,
            400);
  // A next that leaves the site is refused as well.
  EXPECT_EQ(
      get(port, "/auth/oauth/github?next=" + tide::text::percent_encode("https://evil.example/"))
          .status,
      400);

  // Posts the bridge form as urlencoded fields, always as user "ivan", with the given password and
  // redirect target.
  const auto form = [&](const std::string& password, const std::string& to) {
    return call(port, "POST", "/auth/desktop-bridge",
                "login=ivan&password=" + tide::text::percent_encode(password) +
                    "&redirect_uri=" + tide::text::percent_encode(to),
                {{"Content-Type", "application/x-www-form-urlencoded"}});
  };
  EXPECT_EQ(form("wrong-pass", redirect).status, 401);
  // The correct password does not get past a bad redirect target: the check is repeated on POST.
  EXPECT_EQ(form("password1", "http://evil.example:1/cb").status, 400);
  auto done = form("password1", redirect);
  ASSERT_EQ(done.status, 302);
  const auto location = done.headers["Location"];
  // Location must begin exactly with the callback followed by "?token="; rfind at position 0 tests
  // for that prefix.
  ASSERT_EQ(location.rfind(redirect + "?token=", 0), 0u) << location;
  // Adding 7 skips the "?token=" characters; the rest is percent-decoded into the sign-in token.
  const auto token =
      tide::text::percent_decode(location.substr(redirect.size() + 7), true).value_or("");

  // Exchanges the sign-in token for a corvin_token bound to ivan's id.
  auto grant = call_json(port, "POST", "/api/v1/auth/corvin",
                         object{{"token", token}, {"app", "tide-desktop"}});
  ASSERT_EQ(grant.status, 200) << grant.body;
  EXPECT_EQ(grant.str("user_id"), a.id);
  EXPECT_FALSE(grant.str("corvin_token").empty());
  // A sign-in token works once; a forged one never.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/corvin", object{{"token", token}}).status, 401);
  // A token of the right dotted shape that the server did not issue is refused.
  EXPECT_EQ(
      call_json(port, "POST", "/api/v1/auth/corvin", object{{"token", "u.1.2.forged"}}).status,
      401);
  // Account sign-in with a password.
  auto pw = call_json(
      port, "POST", "/api/v1/auth/corvin",
      object{{"email", "ivan@example.test"}, {"password", "password1"}, {"app", "tide-desktop"}});
  // The corvin route also accepts an e-mail and password directly, without the browser step.
  EXPECT_EQ(pw.status, 200);
  EXPECT_FALSE(pw.str("corvin_token").empty());
}

// A new device starts a QR request and polls it with its client_secret; a signed-in device
// previews, approves or denies it, and tokens are handed out once.
TEST_F(AuthTest, QrSignInApprovedByASignedInDevice) {
  const auto phone = register_user("judy");
  auto start_r = call(port, "POST", "/api/v1/auth/qr/start", "{}");
  ASSERT_EQ(start_r.status, 200);
  const auto id = start_r.str("id"), secret = start_r.str("client_secret");
  // The id must be a lower-case version-4 UUID: the digit 4 opens the third group and 8, 9, a or b
  // opens the fourth.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  // The link is the corvintide scheme plus the id, and the SVG must equal the QR rendering of
  // exactly that link.
  EXPECT_EQ(start_r.str("url"), "corvintide://qr-login/" + id);
  // The picture is the QR symbol of the link itself.
  EXPECT_EQ(start_r.str("qr_svg"), qr::to_svg(qr::encode(start_r.str("url")).modules));
  // Polling needs both the id and the client_secret; a wrong secret answers 404, not 403.
  const object poll{{"id", id}, {"client_secret", secret}};
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/qr/status", poll).str("status"), "pending");
  EXPECT_EQ(
      call_json(port, "POST", "/api/v1/auth/qr/status", object{{"id", id}, {"client_secret", "x"}})
          .status,
      404);
  // Approving needs a signed-in user.
  EXPECT_EQ(call(port, "POST", "/api/v1/auth/qr/" + id + "/approve", "{}").status, 401);
  // Malformed ids are refused on every route; an upper-cased link still finds the code.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/qr/status",
                      object{{"id", id.substr(0, 20)}, {"client_secret", secret}})
                .status,
            400);
  // Twenty hex digits, an id with one extra digit, and an id with a non-hex first character are
  // each rejected with 400 on preview and on deny.
  for (const auto& bad : {std::string("0123456789abcdef0123"), id + "0", "g" + id.substr(1)}) {
    EXPECT_EQ(get(port, "/api/v1/auth/qr/" + bad + "/preview", phone.access).status, 400) << bad;
    EXPECT_EQ(
        call_json(port, "POST", "/api/v1/auth/qr/" + bad + "/deny", object{}, phone.access).status,
        400)
        << bad;
  }
  std::string upper_id = id;
  // Upper-cases the whole id, the hex letters and the dashes alike, to check that lookup ignores
  // letter case.
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto preview = get(port, "/api/v1/auth/qr/" + upper_id + "/preview", phone.access);
  // The preview answers with the id in its lower-case form.
  EXPECT_EQ(preview.str("id"), id);
  EXPECT_EQ(preview.str("status"), "pending");
  EXPECT_EQ(
      call_json(port, "POST", "/api/v1/auth/qr/" + id + "/approve", object{}, phone.access).status,
      200);
  // Once approved, the poll carries the approving user's id and a working access token.
  auto approved = call_json(port, "POST", "/api/v1/auth/qr/status", poll);
  EXPECT_EQ(approved.str("status"), "approved");
  EXPECT_EQ(approved.str("user_id"), phone.id);
  EXPECT_EQ(get(port, "/api/v1/users/me", approved.str("access_token")).status, 200);
  // The next poll reports consumed: the tokens are delivered to only one poll.
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/qr/status", poll).str("status"), "consumed");

  // A second request, used to check the deny path.
  auto second = call(port, "POST", "/api/v1/auth/qr/start", "{}");
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/qr/" + second.str("id") + "/deny", object{},
                      phone.access)
                .status,
            200);
  // The requesting device learns of the denial through the same status poll.
  EXPECT_EQ(
      call_json(port, "POST", "/api/v1/auth/qr/status",
                object{{"id", second.str("id")}, {"client_secret", second.str("client_secret")}})
          .str("status"),
      "denied");
}

// With TURN servers configured, a signed-in user gets time-limited relay credentials whose
// username is "expiry:user_id".
TEST_F(AuthTest, RelayCredentialsForConfiguredServers) {
  auto s = test_settings();
  // Two URLs, one turn: and one turns:, both listed in a single ice_servers entry.
  s.turn_urls = {"turn:relay.test:3478?transport=udp", "turns:relay.test:443"};
  s.turn_ttl_s = 3600;
  service->stop();
  start(s);
  const auto a = register_user("kim");
  EXPECT_EQ(get(port, "/api/v1/rtc/turn").status, 401);
  auto r = get(port, "/api/v1/rtc/turn", a.access);
  ASSERT_EQ(r.status, 200);
  const auto j = r.json().as_object();
  // ttl echoes turn_ttl_s.
  EXPECT_EQ(j.at("ttl"), 3600);
  const auto& srv = j.at("ice_servers").as_array().at(0).as_object();
  EXPECT_EQ(srv.at("urls").as_array().size(), 2u);
  const std::string user(srv.at("username").as_string());
  const auto colon = user.find(':');
  ASSERT_NE(colon, std::string::npos);
  // The part after the first colon is the requesting user's id.
  EXPECT_EQ(user.substr(colon + 1), a.id);
  // The part before the colon is the expiry in Unix seconds.
  const auto expiry = std::stoll(user.substr(0, colon));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Expiry is about now plus the ttl; 60 s of slack allows for the time between issue and check.
  EXPECT_NEAR(static_cast<double>(expiry - now), 3600.0, 60.0);
  // The credential must match auth::turn_credential computed with the test secret, the user id and
  // the same expiry, so a relay holding that secret can check it.
  EXPECT_EQ(srv.at("credential").as_string(),
            auth::turn_credential("test-turn-secret", a.id, expiry).credential);
}

}  // namespace
}  // namespace tide::svc::test
