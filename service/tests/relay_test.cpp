// Relay blobs and the relay key over real HTTP: blobs up to 25 MiB stored by a random id and
// served to any signed-in user as opaque bytes, limits and quotas refusing without storing, and
// the relay key coming from the configured seed or from a fresh one per run.
#include <sodium.h>

#include <string>

#include "relay/operations.h"
#include "support.h"
#include "util/crypto.h"

namespace tide::svc::test {
namespace {

class RelayTest : public ServiceFixture {
 protected:
  void SetUp() override {
    auto s = test_settings();
    s.blob_quota_bytes = 30u << 20;
    start(s);
    anna = register_user("anna");
    boris = register_user("boris");
  }
  Reply upload(const Account& who, const std::string& bytes) {
    return call(
        port, "POST", "/api/v1/p2p/blobs", bytes,
        {{"Authorization", "Bearer " + who.access}, {"Content-Type", "application/octet-stream"}});
  }
  Account anna, boris;
};

TEST_F(RelayTest, BlobsRoundTripToAnySignedInUser) {
  std::string bytes(70000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 256);
  auto up = upload(anna, bytes);
  ASSERT_EQ(up.status, 200) << up.body;
  const auto id = up.str("id");
  EXPECT_TRUE(relay::is_blob_id(id)) << id;
  EXPECT_NE(upload(anna, bytes).str("id"), id);  // ids are random, not derived from the bytes

  auto down = get(port, "/api/v1/p2p/blobs/" + id, boris.access);
  ASSERT_EQ(down.status, 200);
  EXPECT_EQ(down.body, bytes);
  EXPECT_EQ(down.headers["Content-Type"], "application/octet-stream");
  EXPECT_EQ(down.headers["X-Content-Type-Options"], "nosniff");

  EXPECT_EQ(get(port, "/api/v1/p2p/blobs/" + id).status, 401);
  EXPECT_EQ(get(port, "/api/v1/p2p/blobs/0123456789abcdef0123456789abcdef", anna.access).status,
            404);
  for (const char* bad : {"xyz", "0123456789ABCDEF0123456789ABCDEF", "..%2F..%2Fetc%2Fpasswd"})
    EXPECT_EQ(get(port, std::string("/api/v1/p2p/blobs/") + bad, anna.access).status, 400) << bad;
}

TEST_F(RelayTest, SizeLimitsAndQuotaRefuseWithoutStoring) {
  EXPECT_EQ(upload(anna, "").status, 400);
  EXPECT_EQ(call(port, "POST", "/api/v1/p2p/blobs", std::string(1000, 'x')).status, 401);
  // Exactly 25 MiB is accepted, one byte more is not; the usual 1 MiB limit stays elsewhere.
  const std::string largest(relay::kMaxBlobBytes, 'L');
  auto ok = upload(anna, largest);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(get(port, "/api/v1/p2p/blobs/" + ok.str("id"), boris.access).body.size(),
            largest.size());
  EXPECT_EQ(upload(anna, largest + "!").status, 413);
  EXPECT_EQ(call(port, "PATCH", "/api/v1/users/me", std::string(2u << 20, ' '),
                 {{"Authorization", "Bearer " + anna.access}})
                .status,
            413);
  // The quota is 30 MiB: 25 are held, 6 more are refused, and the 5 left still fit exactly, so the
  // refused upload took no room.
  auto over = upload(anna, std::string(6u << 20, 'o'));
  EXPECT_EQ(over.status, 403) << over.body;
  EXPECT_FALSE(over.str("detail").empty());
  EXPECT_EQ(upload(anna, std::string(5u << 20, 'f')).status, 200);
  EXPECT_EQ(upload(anna, "1").status, 403);
  // Another user's room is their own.
  EXPECT_EQ(upload(boris, std::string(6u << 20, 'b')).status, 200);
}

TEST(RelayKey, ComesFromTheConfiguredSeedOrIsFreshPerRun) {
  crypto::init();
  const std::string seed(32, '\x07');
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  const auto expected = crypto::base64url(std::string(reinterpret_cast<char*>(pk), sizeof pk));

  auto key_of = [](Settings s) {
    Service svc(std::move(s));
    const auto port = svc.start();
    auto r = get(port, "/api/v1/relay-key");
    svc.stop();
    EXPECT_EQ(r.status, 200);
    return r.str("public_key");
  };
  auto configured = test_settings();
  const char* argv[] = {"tide-service", "--relay-key", nullptr};
  const std::string flag = crypto::base64url(seed);
  argv[2] = flag.c_str();
  ASSERT_TRUE(parse_settings(3, argv, configured).ok);
  EXPECT_EQ(key_of(configured), expected);
  EXPECT_EQ(key_of(configured), expected);

  const auto first = key_of(test_settings());
  const auto second = key_of(test_settings());
  EXPECT_EQ(crypto::base64url_decode(first)->size(), 32u);
  EXPECT_NE(first, second);
  EXPECT_NE(first, expected);

  Settings bad;
  const char* short_seed[] = {"tide-service", "--relay-key", "AAAA"};
  EXPECT_FALSE(parse_settings(3, short_seed, bad).ok);
}

}  // namespace
}  // namespace tide::svc::test
