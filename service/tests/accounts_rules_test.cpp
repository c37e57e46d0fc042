// The account rules as tables: names, passwords, display names, growing delays and the client's
// address behind a proxy.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "accounts/limits.h"
#include "accounts/rules.h"

namespace tide::svc::accounts {
namespace {

TEST(AccountRules, UsernamesAndEmailAddresses) {
  const struct {
    const char* text;
    bool username, email;
  } cases[] = {
      {"al", true, false},
      {"a", false, false},
      {"alice_01.x-y", true, false},
      {"abcdefghijabcdefghijabcdefghij12", true, false},
      {"abcdefghijabcdefghijabcdefghij123", false, false},
      {"alice smith", false, false},
      {"алиса", false, false},
      {"a@b", false, true},
      {"alice@example.test", false, true},
      {"@example.test", false, false},
      {"alice@", false, false},
      {"a@b@c", false, false},
      {"a b@c.d", false, false},
      {"a\tb@c.d", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_username(c.text), c.username) << c.text;
    EXPECT_EQ(valid_email(c.text), c.email) << c.text;
  }
  EXPECT_FALSE(valid_email(std::string(250, 'a') + "@b.cd"));
}

TEST(AccountRules, Passwords) {
  EXPECT_TRUE(password_problem("short7!").has_value());
  EXPECT_FALSE(password_problem("eight888").has_value());
  EXPECT_FALSE(password_problem(std::string(256, 'p')).has_value());
  EXPECT_TRUE(password_problem(std::string(257, 'p')).has_value());
}

TEST(AccountRules, DisplayNamesOthersSee) {
  std::string sixteen_octopi;
  for (int i = 0; i < 16; ++i) sixteen_octopi += "🐙";
  const struct {
    std::string name;
    std::size_t max;
    bool ok;
  } cases[] = {
      {"Алиса", 32, true},
      {"Alice 🐙", 32, true},
      {"", 32, false},
      {std::string(32, 'a'), 32, true},
      {std::string(33, 'a'), 32, false},
      {std::string(33, 'a'), 64, true},
      {"Ali\x01"
       "ce",
       32, false},
      {"Ali\nce", 32, false},
      {"Ali\x7f"
       "ce",
       32, false},
      {"Ali\xc2\x85"
       "ce",
       32, false},              // NEL, a C1 control
      {"\xff\xfe", 32, false},  // not UTF-8
      // Characters outside the BMP take two UTF-16 units each.
      {sixteen_octopi, 32, true},
      {sixteen_octopi + "a", 32, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!display_name_problem(c.name, c.max).has_value(), c.ok) << c.name;
}

TEST(AccountRules, PasswordResetCodes) {
  const ResetCode waiting{"right", 0, 600000};
  const struct {
    const char* name;
    int attempts;
    std::string given;
    std::int64_t now;
    ResetCheck expected;
  } cases[] = {
      {"right code in time", 0, "right", 0, ResetCheck::accepted},
      {"right code, last moment", 0, "right", 599999, ResetCheck::accepted},
      {"right code after ten minutes", 0, "right", 600000, ResetCheck::expired},
      {"wrong code", 0, "wrong", 1000, ResetCheck::wrong},
      {"right code on the fifth try", 4, "right", 1000, ResetCheck::accepted},
      {"right code after five wrong ones", 5, "right", 1000, ResetCheck::used_up},
      {"empty code", 0, "", 1000, ResetCheck::wrong},
  };
  for (const auto& c : cases) {
    ResetCode w = waiting;
    w.attempts = c.attempts;
    EXPECT_EQ(check_reset_code(w, c.given, c.now), c.expected) << c.name;
  }
}

TEST(AccountRules, BackoffDelaysGrowAndAreForgotten) {
  const BackoffRule rule{3, 1000, 8000, 60000};
  const struct {
    int failures;
    std::int64_t delay;
  } delays[] = {{0, 0}, {2, 0}, {3, 1000}, {4, 2000}, {5, 4000}, {6, 8000}, {7, 8000}, {60, 8000}};
  for (const auto& d : delays) EXPECT_EQ(backoff_delay_ms(d.failures, rule), d.delay) << d.failures;

  FailureRecord r;
  for (int i = 0; i < 4; ++i) r = after_failure(r, 100000, rule);
  EXPECT_EQ(r.failures, 4);
  EXPECT_EQ(backoff_wait_ms(r, 100000, rule), 2000);
  EXPECT_EQ(backoff_wait_ms(r, 101500, rule), 500);
  EXPECT_EQ(backoff_wait_ms(r, 102000, rule), 0);
  // After a quiet hour the key starts afresh.
  EXPECT_EQ(backoff_wait_ms(r, 100000 + 60000, rule), 0);
  EXPECT_EQ(after_failure(r, 100000 + 60000, rule).failures, 1);
  // The count stops growing long after the cap.
  for (int i = 0; i < 1000; ++i) r = after_failure(r, 100000, rule);
  EXPECT_LT(r.failures, 100);
  EXPECT_EQ(backoff_wait_ms(r, 100000, rule), 8000);
}

TEST(AccountRules, BackoffKeepsKeysApart) {
  Backoff b(BackoffRule{2, 10000, 60000, 3600000});
  for (int i = 0; i < 5; ++i) b.fail("login:alice|10.0.0.66", 1000);
  EXPECT_GT(b.retry_after_s("login:alice|10.0.0.66", 1000), 0);
  // The owner at another address is not slowed down by someone else's failures.
  EXPECT_EQ(b.retry_after_s("login:alice|10.0.0.7", 1000), 0);
  b.clear("login:alice|10.0.0.66");
  EXPECT_EQ(b.retry_after_s("login:alice|10.0.0.66", 1000), 0);
}

TEST(AccountRules, AdmissionRefusesBeyondItsLimit) {
  Admission a(2);
  EXPECT_TRUE(a.try_enter());
  EXPECT_TRUE(a.try_enter());
  EXPECT_FALSE(a.try_enter());
  EXPECT_EQ(a.load(), 2);
  a.leave();
  EXPECT_TRUE(a.try_enter());
}

TEST(AccountRules, ClientAddressBehindATrustedProxy) {
  const std::vector<std::string> none;
  const std::vector<std::string> proxy = {"10.0.0.1"};
  const std::vector<std::string> two = {"10.0.0.1", "10.0.0.2"};
  const struct {
    const char* peer;
    const char* header;
    const std::vector<std::string>* trusted;
    const char* client;
  } cases[] = {
      // Not behind a proxy (the default): the header is whatever the client made up.
      {"203.0.113.9", "198.51.100.1", &none, "203.0.113.9"},
      {"10.0.0.1", "198.51.100.1", &none, "10.0.0.1"},
      // Behind one: only the configured proxy is believed.
      {"10.0.0.1", "198.51.100.1", &proxy, "198.51.100.1"},
      {"203.0.113.9", "198.51.100.1", &proxy, "203.0.113.9"},
      {"10.0.0.1", "", &proxy, "10.0.0.1"},
      // The client may prepend anything; the entry the proxy added is the last one.
      {"10.0.0.1", "1.2.3.4, 198.51.100.1", &proxy, "198.51.100.1"},
      {"10.0.0.1", "1.2.3.4,198.51.100.1 ", &proxy, "198.51.100.1"},
      // Chains of trusted proxies are walked from the nearest hop.
      {"10.0.0.1", "1.2.3.4, 198.51.100.1, 10.0.0.2", &two, "198.51.100.1"},
      {"10.0.0.1", "10.0.0.2", &two, "10.0.0.2"},
      // Garbage stops the walk at the last address that can be believed.
      {"10.0.0.1", "198.51.100.1, not-an-address", &proxy, "10.0.0.1"},
      {"10.0.0.1", "unknown", &proxy, "10.0.0.1"},
      // Forms of the same address.
      {"::ffff:10.0.0.1", "2001:db8::1", &proxy, "2001:db8::1"},
      {"::ffff:203.0.113.9", "198.51.100.1", &proxy, "203.0.113.9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client_address(c.peer, c.header, *c.trusted), c.client)
        << c.peer << " / " << c.header;
  EXPECT_EQ(client_address("10.0.0.1", std::string(5000, '1'), proxy), "10.0.0.1");
}

}  // namespace
}  // namespace tide::svc::accounts
