// The account routes under abuse: floods of sign-ups, probes for which accounts exist, password
// guessing against someone else's account, and names that would mislead others.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "context.h"
#include "support.h"
#include "util/crypto.h"

namespace tide::svc::test {
namespace {

using accounts::Passwords;

// SetUp is left empty so each test starts the service itself through start_with, with its own
// settings and password scheme.
class AccountSecurityTest : public ServiceFixture {
 protected:
  void SetUp() override {}
  // Starts the service with its password scheme replaced first.
  void start_with(Settings s, Passwords::Scheme scheme) {
    auto m = std::make_unique<RecordingMailer>();
    // The raw pointer stays usable only while service owns the mailer it was moved into.
    mailer = m.get();
    service = std::make_unique<Service>(std::move(s), std::move(m));
    // The scheme is replaced before start(), so every hash and verification the running service
    // performs goes through it.
    service->context().passwords.use(std::move(scheme));
    port = service->start();
  }
  // The forwarded address counts only when the settings trust the test client's peer, as
  // behind_proxy arranges.
  Reply register_from(const std::string& name, const std::string& address) {
    return call_json(
        port, "POST", "/api/v1/auth/register",
        object{{"username", name}, {"email", name + "@example.test"}, {"password", "password1"}},
        {}, {{"X-Forwarded-For", address}});
  }
  Reply login_from(const std::string& login, const std::string& password,
                   const std::string& address) {
    return call_json(port, "POST", "/api/v1/auth/login",
                     object{{"email_or_username", login}, {"password", password}}, {},
                     {{"X-Forwarded-For", address}});
  }
};

Settings behind_proxy() {
  Settings s = test_settings();
  s.trusted_proxies = {"127.0.0.1"};
  return s;
}

Passwords::Scheme cheap() {
  // The minimum cost keeps hashing fast in tests while using the same algorithm as the service.
  return accounts::argon2id(crypto::HashCost::min);
}

TEST_F(AccountSecurityTest, RegistrationsAreLimitedPerAddress) {
  Settings s = behind_proxy();
  s.registrations_per_address = 3;
  start_with(s, cheap());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(register_from("flood" + std::to_string(i), "198.51.100.1").status, 200);
  // With a limit of 3, the fourth sign-up from one address gets 429 with a positive retry_after in
  // the body.
  const auto refused = register_from("flood3", "198.51.100.1");
  EXPECT_EQ(refused.status, 429) << refused.body;
  EXPECT_FALSE(refused.str("detail").empty());
  EXPECT_GT(refused.json().at("retry_after").as_int64(), 0);
  // Nothing was created for the refused one, and another address is not affected.
  EXPECT_EQ(login_from("flood3", "password1", "198.51.100.2").status, 401);
  EXPECT_EQ(register_from("flood3", "198.51.100.2").status, 200);
}

// Holds every password hash until released, and tells when one has started.
class HashGate {
 public:
  Passwords::Scheme scheme() {
    auto inner = cheap();
    // Only hashing is gated; verification passes through unchanged. Each hash counts itself and
    // notifies before it waits, so wait_entered can see that a hash has started while it is still
    // blocked.
    return Passwords::Scheme{[this, inner](std::string_view p) {
                               {
                                 std::unique_lock l(m_);
                                 ++entered_;
                                 cv_.notify_all();
                                 // wait releases m_ while blocked, so release() can take the lock
                                 // and open the gate.
                                 cv_.wait(l, [this] { return open_; });
                               }
                               return inner.hash(p);
                             },
                             inner.verify};
  }
  bool wait_entered(int n) {
    std::unique_lock l(m_);
    // Gives up after kWait and returns false, so a hash that never starts fails the test instead
    // of hanging it.
    return cv_.wait_for(l, kWait, [&] { return entered_ >= n; });
  }
  void release() {
    std::lock_guard l(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

TEST_F(AccountSecurityTest, HashingRunsOnItsOwnBoundedPool) {
  Settings s = test_settings();
  s.threads = 2;
  s.hash_threads = 1;
  // With one hashing thread and a queue of one, the third concurrent sign-up has no place and must
  // be refused at once.
  s.hash_queue = 1;
  HashGate gate;
  start_with(s, gate.scheme());

  // Three sign-ups while hashing is held: one hashes, one waits in the queue, one is refused.
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> statuses;
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i)
    clients.emplace_back([&, i] {
      const int status = call_json(port, "POST", "/api/v1/auth/register",
                                   object{{"username", "busy" + std::to_string(i)},
                                          {"email", "busy" + std::to_string(i) + "@example.test"},
                                          {"password", "password1"}})
                             .status;
      std::lock_guard l(m);
      statuses.push_back(status);
      cv.notify_all();
    });
  // Once the first hash has started, the only status that can already exist is the refused one.
  // The other two requests stay stuck until the gate opens.
  ASSERT_TRUE(gate.wait_entered(1));
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, kWait, [&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, std::vector<int>{503});
  }
  // Other routes answer while the hashing pool is full.
  EXPECT_EQ(get(port, "/readyz").status, 200);
  EXPECT_EQ(get(port, "/api/v1/auth/options").status, 200);

  gate.release();
  for (auto& t : clients) t.join();
  std::sort(statuses.begin(), statuses.end());
  // After release, the hashing and the queued sign-ups both succeed. Sorting removes the
  // dependence on which thread finished first.
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 503}));
}

// Counts verifications and remembers the hash each one used.
struct VerifyLog {
  std::mutex m;
  std::vector<std::string> hashes;
  Passwords::Scheme scheme() {
    auto inner = cheap();
    // Hashing is passed through; each verification records the encoded hash it was checked
    // against.
    return Passwords::Scheme{inner.hash, [this, inner](std::string_view p, std::string_view h) {
                               {
                                 std::lock_guard l(m);
                                 hashes.emplace_back(h);
                               }
                               return inner.verify(p, h);
                             }};
  }
  std::vector<std::string> taken() {
    std::lock_guard l(m);
    // Returns the recorded hashes and empties the list, so each call sees only the verifications
    // since the last call.
    return std::exchange(hashes, {});
  }
};

// The parameters of an encoded hash ("$argon2id$v=19$m=...,t=...,p=...$"), without salt and hash.
std::string cost_of(const std::string& encoded) {
  // The last "$" precedes the hash and the one before it precedes the salt. For example,
  // "$argon2id$v=19$m=M,t=T,p=P$SALT$HASH" gives "$argon2id$v=19$m=M,t=T,p=P".
  const auto salt = encoded.rfind('$', encoded.rfind('$') - 1);
  return encoded.substr(0, salt);
}

TEST_F(AccountSecurityTest, UnknownLoginsCostAsMuchAsWrongPasswords) {
  VerifyLog log;
  start_with(test_settings(), log.scheme());
  register_user("dora");
  auto wrong = call_json(port, "POST", "/api/v1/auth/login",
                         object{{"email_or_username", "dora"}, {"password", "wrong-one"}});
  EXPECT_EQ(wrong.status, 401);
  const auto real = log.taken();
  ASSERT_EQ(real.size(), 1u);

  // Each unknown login, whether a name, an e-mail or a guest-like name, must run exactly one
  // verification at the real hash's cost against a hash other than dora's. It must also return the
  // same detail as a wrong password.
  for (const char* nobody : {"nobody", "nobody@example.test", "guest-00000"}) {
    auto r = call_json(port, "POST", "/api/v1/auth/login",
                       object{{"email_or_username", nobody}, {"password", "wrong-one"}});
    EXPECT_EQ(r.status, 401) << nobody;
    EXPECT_EQ(r.str("detail"), wrong.str("detail"));
    const auto used = log.taken();
    ASSERT_EQ(used.size(), 1u) << nobody;
    EXPECT_EQ(cost_of(used[0]), cost_of(real[0])) << used[0];
    EXPECT_NE(used[0], real[0]);
  }
}

TEST_F(AccountSecurityTest, GuessingDelaysTheGuesserNotTheOwner) {
  start_with(behind_proxy(), cheap());
  register_user("erin");
  int last = 0;
  // Six wrong passwords from one forwarded address are enough to reach 429 by the last attempt.
  for (int i = 0; i < 6; ++i) last = login_from("erin", "nope-nope", "198.51.100.66").status;
  EXPECT_EQ(last, 429);
  // The guesser stays delayed even with the right password.
  EXPECT_EQ(login_from("erin", "password1", "198.51.100.66").status, 429);
  // The owner, from elsewhere, signs in at once.
  const auto owner = login_from("erin", "password1", "198.51.100.7");
  EXPECT_EQ(owner.status, 200) << owner.body;
  // The session shows the forwarded address.
  auto sessions = get(port, "/api/v1/auth/sessions", owner.str("access_token"));
  ASSERT_EQ(sessions.status, 200);
  bool seen = false;
  const auto list = sessions.json();
  // The session list must show the forwarded address, not the proxy's loopback address.
  for (const auto& s : list.as_array()) seen = seen || s.at("ip") == "198.51.100.7";
  EXPECT_TRUE(seen) << sessions.body;
}

TEST_F(AccountSecurityTest, ForwardingHeaderIsIgnoredUnlessConfigured) {
  start_with(test_settings(), cheap());
  const auto r = register_from("frank", "198.51.100.9");
  ASSERT_EQ(r.status, 200);
  auto sessions = get(port, "/api/v1/auth/sessions", r.str("access_token"));
  ASSERT_EQ(sessions.status, 200);
  ASSERT_EQ(sessions.json().as_array().size(), 1u);
  // Without trusted proxies the header is ignored, and the session records the real peer.
  EXPECT_EQ(sessions.json().as_array()[0].at("ip"), "127.0.0.1");
  // A guesser cannot dodge the delays by making up addresses.
  for (int i = 0; i < 6; ++i) login_from("frank", "nope-nope", "203.0.113." + std::to_string(i));
  EXPECT_EQ(login_from("frank", "nope-nope", "203.0.113.99").status, 429);
}

TEST_F(AccountSecurityTest, NamesOthersSeeCarryNoControlCharacters) {
  start_with(test_settings(), cheap());
  const auto a = register_user("grace");
  const std::string bad =
      "Gr\x01"
      "ace";
  auto profile =
      call_json(port, "PATCH", "/api/v1/users/me", object{{"display_name", bad}}, a.access);
  EXPECT_EQ(profile.status, 400) << profile.body;
  // The refused update leaves the display name as it was, here the name given at sign-up.
  EXPECT_EQ(get(port, "/api/v1/users/me", a.access).str("display_name"), "grace");
  auto reg = call_json(port, "POST", "/api/v1/auth/register",
                       object{{"username", "heidi"},
                              {"email", "heidi@example.test"},
                              {"password", "password1"},
                              {"display_name", "Hei\ndi"}});
  EXPECT_EQ(reg.status, 400) << reg.body;
  EXPECT_EQ(reg.str("detail"), "Имя содержит недопустимые символы");
  auto challenge = get(port, "/api/v1/auth/guest/challenge");
  // Guest sign-up applies the same rule. Registration and guest sign-up must both answer with the
  // same detail.
  auto guest = call_json(port, "POST", "/api/v1/auth/guest",
                         object{{"challenge", challenge.str("challenge")},
                                {"nonce", "1"},
                                {"display_name",
                                 "Gu\x7f"
                                 "est"}});
  EXPECT_EQ(guest.status, 400) << guest.body;
  EXPECT_EQ(guest.str("detail"), "Имя содержит недопустимые символы");
  // Ordinary names still pass.
  EXPECT_EQ(
      call_json(port, "PATCH", "/api/v1/users/me", object{{"display_name", "Грейс 🐙"}}, a.access)
          .status,
      200);
}

}  // namespace
}  // namespace tide::svc::test
