// The small schemes the service implements, checked against their published definitions.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <string>

#include "auth/tokens.h"
#include "config.h"
#include "http/loopback.h"
#include "util/clock.h"
#include "util/codes.h"
#include "util/crypto.h"

namespace tide::svc {
namespace {

TEST(Totp, MatchesTheReferenceVectors) {
  crypto::init();
  // RFC 6238 appendix B, SHA-1 secret, the last six digits of the eight-digit codes.
  const std::string secret = "12345678901234567890";
  const struct {
    std::int64_t t;
    const char* code;
  } cases[] = {{59, "287082"},
               {1111111109, "081804"},
               {1111111111, "050471"},
               {1234567890, "005924"},
               {2000000000, "279037"}};
  for (const auto& c : cases) EXPECT_EQ(auth::totp_code(secret, c.t / 30), c.code) << c.t;
  EXPECT_TRUE(auth::totp_match(secret, "050471", 1111111111LL * 1000));
  // One step of drift either way is accepted, two are not.
  EXPECT_TRUE(auth::totp_match(secret, "050471", (1111111111LL + 30) * 1000));
  EXPECT_FALSE(auth::totp_match(secret, "050471", (1111111111LL + 90) * 1000));
  EXPECT_FALSE(auth::totp_match(secret, "05047", 1111111111LL * 1000));
}

TEST(Turn, CredentialFollowsTheRestScheme) {
  crypto::init();
  const auto c = auth::turn_credential("relay-secret", "u42", 1800000000);
  EXPECT_EQ(c.username, "1800000000:u42");
  // base64(HMAC-SHA1("relay-secret", "1800000000:u42")), computed independently.
  EXPECT_EQ(c.credential, "EOtN4vlKfwi0vZpdNEbJ1Jn7EoM=");
}

TEST(ProofOfWork, CountsLeadingZeroBitsOfTheDigest) {
  crypto::init();
  EXPECT_EQ(crypto::leading_zero_bits(std::string("\x00\x00\x10", 3)), 19);
  EXPECT_EQ(crypto::leading_zero_bits(std::string("\x80", 1)), 0);
  EXPECT_TRUE(auth::pow_ok("anything", "0", 0));
  // SHA-256("abc:4959") starts with 13 zero bits and is the first nonce with at least 12.
  EXPECT_TRUE(auth::pow_ok("abc", "4959", 12));
  EXPECT_TRUE(auth::pow_ok("abc", "4959", 13));
  EXPECT_FALSE(auth::pow_ok("abc", "4959", 14));
  EXPECT_FALSE(auth::pow_ok("abc", "4958", 12));
  for (const char* bad : {"", "-1", "12a", "04959", "123456789012345678901"})
    EXPECT_FALSE(auth::pow_ok("abc", bad, 0)) << bad;
}

TEST(SigninToken, VerifiesOnlyUntamperedUnexpiredTokens) {
  crypto::init();
  Settings s;
  s.signin_secret = "k1";
  const auto token = auth::make_signin_token(s, "user1", 1000);
  EXPECT_EQ(auth::verify_signin_token(s, token, 1000).value_or(""), "user1");
  EXPECT_FALSE(auth::verify_signin_token(s, token, 1000 + s.signin_token_ttl_s * 1000));
  std::string tampered = token;
  tampered[0] = tampered[0] == 'u' ? 'v' : 'u';
  EXPECT_FALSE(auth::verify_signin_token(s, tampered, 1000));
  Settings other = s;
  other.signin_secret = "k2";
  EXPECT_FALSE(auth::verify_signin_token(other, token, 1000));
}

TEST(Codes, InviteCodesAreIssuedAndReadInOneCase) {
  crypto::init();
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto code = codes::new_invite_code();
    ASSERT_EQ(code.size(), 8u);
    for (char c : code) ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << code;
    EXPECT_EQ(codes::invite_key(code), code);
    seen.insert(code);
  }
  EXPECT_EQ(seen.size(), 200u);
  const struct {
    const char* text;
    std::optional<std::string> key;
  } cases[] = {{"abCD12", "ABCD12"},
               {"ABCD", "ABCD"},
               {"abcdefghijklmnop", "ABCDEFGHIJKLMNOP"},
               {"abc", std::nullopt},
               {"abcdefghijklmnopq", std::nullopt},
               {"ab-cd_ef", std::nullopt},
               {"abcd/../x", std::nullopt},
               {"abcd\xd0\x96", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(codes::invite_key(c.text), c.key) << c.text;
}

TEST(Codes, QrIdsAreVersion4Uuids) {
  crypto::init();
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto id = codes::new_qr_id();
    ASSERT_TRUE(std::regex_match(id, v4)) << id;
    EXPECT_EQ(codes::qr_key(id), id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  const struct {
    const char* text;
    std::optional<std::string> key;
  } cases[] = {{"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e"},
               {"0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
               {"0f8fad5bd9cb469fa16570867728950e", std::nullopt},
               {"0f8fad5b-d9cb-469f-a165-70867728950", std::nullopt},
               {"0f8fad5b-d9cb-469f-a165-70867728950e0", std::nullopt},
               {"0f8fad5b-d9cb-469f-a165_70867728950e", std::nullopt},
               {"0g8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
               {"0123456789abcdef0123", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(codes::qr_key(c.text), c.key) << c.text;
}

TEST(Passwords, Argon2idRoundTrip) {
  crypto::init();
  const auto h = crypto::password_hash("correct horse", crypto::HashCost::min);
  EXPECT_EQ(h.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(crypto::password_verify("correct horse", h));
  EXPECT_FALSE(crypto::password_verify("correct hors", h));
  EXPECT_FALSE(crypto::password_verify("x", ""));
}

TEST(Clock, IsoTimesRoundTrip) {
  for (std::int64_t ms : {0LL, 951782400123LL, 1765765693000LL, 4102444800000LL})
    EXPECT_EQ(parse_iso_time(iso_time(ms)).value_or(-1), ms) << iso_time(ms);
  EXPECT_EQ(parse_iso_time("2000-02-29T00:00:00+03:00").value_or(-1), 951771600000LL);
  for (const char* bad : {"", "2000-13-01T00:00:00Z", "2000-01-01", "2000-01-01T00:00:00Zjunk"})
    EXPECT_FALSE(parse_iso_time(bad)) << bad;
}

TEST(SigninSite, AcceptsOnlyLoopbackRedirects) {
  const struct {
    const char* uri;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:5000/auth/callback", true},
      {"http://localhost:1/x", true},
      {"http://[::1]:65535/cb", true},
      {"https://127.0.0.1:5000/cb", false},
      {"http://127.0.0.1/cb", false},
      {"http://127.0.0.1:0/cb", false},
      {"http://127.0.0.1:99999/cb", false},
      {"http://evil.example:5000/cb", false},
      {"http://127.0.0.1:5000@evil.example/cb", false},
      {"http://127.0.0.1.evil.example:5000/cb", false},
      {"http://127.0.0.1:5000\\@evil/cb", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::loopback_redirect(c.uri), c.ok) << c.uri;
}

TEST(Settings, FlagsOverrideAndValidate) {
  Settings s;
  const char* argv[] = {
      "tide-service", "--listen",   "0.0.0.0:9000", "--guests", "off", "--turn-url",
      "turn:a:3478",  "--turn-url", "turns:b:443",  "--epoch",  "7"};
  auto r = parse_settings(11, argv, s);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(s.listen_host, "0.0.0.0");
  EXPECT_EQ(s.listen_port, 9000);
  EXPECT_FALSE(s.allow_guests);
  EXPECT_EQ(s.turn_urls, (std::vector<std::string>{"turn:a:3478", "turns:b:443"}));
  EXPECT_EQ(s.epoch, 7);
  Settings bad;
  const char* argv2[] = {"tide-service", "--listen", "nope"};
  EXPECT_FALSE(parse_settings(3, argv2, bad).ok);
  const char* argv3[] = {"tide-service", "--no-such-flag", "1"};
  EXPECT_FALSE(parse_settings(3, argv3, bad).ok);
}

TEST(Settings, QuotasForUsersAndGuestsApart) {
  Settings s;
  const char* argv[] = {"tide-service", "--quota-guilds", "3", "--guest-quota-device-keys", "1"};
  auto r = parse_settings(5, argv, s);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(s.quotas_for(false).guilds, 3);
  EXPECT_EQ(s.quotas_for(true).guilds, Settings{}.guest_quotas.guilds);
  EXPECT_EQ(s.quotas_for(true).device_keys, 1);
  EXPECT_EQ(s.quotas_for(false).device_keys, Settings{}.quotas.device_keys);
  for (const char* bad : {"-1", "many", "1000001"}) {
    Settings t;
    const char* argv2[] = {"tide-service", "--guest-quota-conversations", bad};
    EXPECT_FALSE(parse_settings(3, argv2, t).ok) << bad;
  }
}

}  // namespace
}  // namespace tide::svc
