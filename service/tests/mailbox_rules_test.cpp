// The mailbox and relay rules without HTTP: what a box key, a sealed item, a user list and a page
// size may be, who may leave mail for whom, and what reports and blob ids look like.
#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <string>
#include <vector>

#include "guilds/rules.h"
#include "mailbox/rules.h"
#include "relay/operations.h"
#include "util/codes.h"
#include "util/crypto.h"

namespace tide::svc {
namespace {

using mailbox::Audience;

// The generator of P-256, uncompressed: a point every implementation accepts.
const std::string kGenerator = crypto::base64url(std::string(
    "\x04\x6b\x17\xd1\xf2\xe1\x2c\x42\x47\xf8\xbc\xe6\xe5\x63\xa4\x40\xf2\x77\x03\x7d\x81\x2d\xeb"
    "\x33\xa0\xf4\xa1\x39\x45\xd8\x98\xc2\x96\x4f\xe3\x42\xe2\xfe\x1a\x7f\x9b\x8e\xe7\xeb\x4a\x7c"
    "\x0f\x9e\x16\x2b\xce\x33\x57\x6b\x31\x5e\xce\xcb\xb6\x40\x68\x37\xbf\x51\xf5",
    65));

// A device's Ed25519 key pair (libsodium), with the public key and signatures given in base64url
// as a client would send them.
struct DeviceSigner {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  DeviceSigner() {
    crypto::init();
    crypto_sign_keypair(pk, sk);
  }
  std::string public_key() const {
    return crypto::base64url(std::string(reinterpret_cast<const char*>(pk), sizeof pk));
  }
  // Signs with the secret key and returns only the detached 64-byte signature, not the signed
  // text.
  std::string sign(const std::string& text) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), sk);
    return crypto::base64url(std::string(reinterpret_cast<const char*>(sig), sizeof sig));
  }
};

// box_key_problem accepts a box key only when it is an uncompressed P-256 point, and only when the
// device key verifies a signature over box_key_statement for this user, device and box key. Each
// case breaks one of those conditions.
TEST(MailboxRules, BoxKeysMustBeCurvePointsSignedByTheirDevice) {
  const DeviceSigner device, other;
  const std::string good_sig = device.sign(mailbox::box_key_statement("u1", "laptop", kGenerator));
  // The point with its last byte changed is off the curve.
  auto off = *crypto::base64url_decode(kGenerator);
  // Flipping the lowest bit of y gives a 65-byte value that is no longer on the curve. That case
  // is signed correctly, so only the curve check can refuse it.
  off.back() = static_cast<char>(off.back() ^ 1);
  auto compressed = *crypto::base64url_decode(kGenerator);
  // Changing only the prefix byte to 0x02 keeps 65 bytes. The case is refused for not being
  // uncompressed, not for its length.
  compressed[0] = '\x02';
  struct Case {
    const char* name;
    std::string user, box_key, sig, device_key;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"sound", "u1", kGenerator, good_sig, device.public_key(), true},
      {"off the curve", "u1", crypto::base64url(off),
       device.sign(mailbox::box_key_statement("u1", "laptop", crypto::base64url(off))),
       device.public_key(), false},
      {"not uncompressed", "u1", crypto::base64url(compressed), good_sig, device.public_key(),
       false},
      {"not base64url", "u1", kGenerator + "+", good_sig, device.public_key(), false},
      {"signature of another device", "u1", kGenerator, good_sig, other.public_key(), false},
      {"signed for another user", "u2", kGenerator, good_sig, device.public_key(), false},
      {"short signature", "u1", kGenerator, good_sig.substr(0, 40), device.public_key(), false},
  };
  for (const auto& c : cases) {
    // The three braced values are the box key, its signature and the device's public key. The
    // error code is printed only when a case fails.
    const auto problem =
        mailbox::box_key_problem(c.user, "laptop", {c.box_key, c.sig, c.device_key});
    EXPECT_EQ(!problem.has_value(), c.ok)
        << c.name << ": " << (problem ? problem->reason.code : "");
  }
  // The signed text is a fixed tag followed by user, device and box key, each on its own line
  // after a line feed.
  EXPECT_EQ(mailbox::box_key_statement("u", "d", "K"), "corvin-tide/box-key/v1\nu\nd\nK");
}

TEST(MailboxRules, UserListsAreDeduplicatedAndCapped) {
  struct Case {
    std::string query;
    std::optional<std::vector<std::string>> out;
  };
  // The loop puts u0..u99 into `hundred` and only u100 into `hundred_one`. `hundred_one` then
  // becomes 101 distinct names.
  std::string hundred, hundred_one;
  for (int i = 0; i < 101; ++i) {
    (i < 100 ? hundred : hundred_one) += "u" + std::to_string(i) + ",";
  }
  hundred_one = hundred + hundred_one;
  // Empty pieces are dropped, repeats keep the first occurrence in order, and any name with a
  // space or path characters refuses the whole list.
  const std::vector<Case> cases = {
      {"", std::vector<std::string>{}},
      {"a,b", std::vector<std::string>{"a", "b"}},
      {"a,,b,a,", std::vector<std::string>{"a", "b"}},
      {"a,b c", std::nullopt},
      {"a,../b", std::nullopt},
      {hundred_one, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mailbox::user_list(c.query), c.out) << c.query;
  // Repeats do not count twice against the cap.
  EXPECT_EQ(mailbox::user_list(hundred + hundred), mailbox::user_list(hundred));
  // 200 entries with only 100 distinct names give the same 100 as the plain list, so the cap
  // counts distinct users.
  EXPECT_EQ(mailbox::user_list(hundred)->size(), 100u);
}

TEST(MailboxRules, BlobsAndPageSizes) {
  // Blobs must be unpadded base64url: '-' and '_' are allowed, while '+', '/' and '=' are not.
  EXPECT_FALSE(mailbox::blob_problem("AQID-_az"));
  EXPECT_TRUE(mailbox::blob_problem(""));
  EXPECT_TRUE(mailbox::blob_problem("AQID+/=="));
  // Five characters leave a group of one, which no byte count can produce: 5 % 4 == 1.
  EXPECT_TRUE(mailbox::blob_problem("AQIDA"));  // a length no encoding has
  // The size limit includes kMaxBlobChars itself and refuses one character more.
  EXPECT_FALSE(mailbox::blob_problem(std::string(mailbox::kMaxBlobChars, 'A')));
  EXPECT_TRUE(mailbox::blob_problem(std::string(mailbox::kMaxBlobChars + 1, 'A')));

  // With no `limit` the page size is 200. A given value must be plain decimal in 1..200, and
  // anything else gives nullopt.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::size_t>>> limits = {
      {std::nullopt, 200},   {"1", 1},
      {"200", 200},          {"0", std::nullopt},
      {"201", std::nullopt}, {"-1", std::nullopt},
      {"5x", std::nullopt},  {"", std::nullopt}};
  for (const auto& [raw, n] : limits)
    EXPECT_EQ(mailbox::fetch_limit(raw), n) << raw.value_or("(none)");
}

TEST(MailboxRules, WhoMayLeaveMailForWhom) {
  // The default Audience is treated as `self`, so only mail from a user to that same user is
  // allowed.
  const Audience self{};
  const Audience direct{Audience::Kind::direct, {"anna", "boris"}};
  const Audience server{Audience::Kind::server, {"anna", "boris", "carl"}};
  struct Case {
    const Audience* a;
    const char *from, *to;
    bool ok;
  };
  // For direct and server audiences, both sender and recipient must be in the listed users.
  // Sending to oneself within such an audience is allowed.
  const std::vector<Case> cases = {
      {&self, "anna", "anna", true},    {&self, "anna", "boris", false},
      {&direct, "anna", "boris", true}, {&direct, "anna", "anna", true},
      {&direct, "anna", "carl", false}, {&direct, "carl", "anna", false},
      {&server, "carl", "anna", true},  {&server, "dora", "anna", false},
      {&server, "anna", "dora", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mailbox::may_mail(*c.a, c.from, c.to), c.ok) << c.from << " -> " << c.to;
}

TEST(MailboxRules, IdsReportsAndBlobs) {
  for (const char* id : {"laptop", "a-b_c", "ABC123"}) EXPECT_TRUE(codes::is_plain_id(id)) << id;
  // Plain ids are 1..64 characters of letters, digits, '-' and '_'. Dots, slashes and spaces are
  // all refused.
  for (const std::string& id : {std::string(), std::string(65, 'a'), std::string("a/b"),
                                std::string("a b"), std::string("a.b")})
    EXPECT_FALSE(codes::is_plain_id(id)) << id;

  for (const char* rule : {"illegal", "words", "links", "mentions", "spam"})
    EXPECT_TRUE(guilds::is_automod_rule(rule)) << rule;
  // Rule names match exactly: case and trailing spaces count.
  for (const char* rule : {"", "Spam", "block", "spam "})
    EXPECT_FALSE(guilds::is_automod_rule(rule)) << rule;

  EXPECT_TRUE(relay::is_blob_id("0123456789abcdef0123456789abcdef"));
  // A blob id is exactly 32 lowercase hex characters. Upper case, 31 or 33 characters, a 'g', or a
  // path of the right length are all refused.
  for (const std::string& id :
       {std::string("0123456789ABCDEF0123456789abcdef"), std::string(31, 'a'), std::string(33, 'a'),
        std::string("0123456789abcdef0123456789abcdeg"),
        std::string("../../../../../../../etc/passwd0")})
    EXPECT_FALSE(relay::is_blob_id(id)) << id;
}

}  // namespace
}  // namespace tide::svc
