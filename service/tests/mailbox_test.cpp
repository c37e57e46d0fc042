// The offline mailbox over real HTTP and the gateway: box keys vouched for by device keys, the
// directory limited to people who share something, sealed items checked as a whole before any is
// stored, fetched and acknowledged only by their own device, and MAIL_NEW to the recipient only.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <sodium.h>

#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "mailbox/rules.h"
#include "support.h"
#include "util/crypto.h"

namespace tide::svc::test {
namespace {

using boost::json::array;

// k times the generator of P-256, uncompressed and in base64url: distinct valid box keys.
std::string p256_point(unsigned long k) {
  // The point is computed as k times the generator with OpenSSL. The handles are freed by the
  // unique_ptr deleters even on early return.
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> g(
      EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), &EC_GROUP_free);
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> p(EC_POINT_new(g.get()), &EC_POINT_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> n(BN_new(), &BN_free);
  BN_set_word(n.get(), k);
  // Only the generator scalar is given (no point and scalar pair), so the result is k * G.
  EC_POINT_mul(g.get(), p.get(), n.get(), nullptr, nullptr, nullptr);
  std::string out(65, '\0');
  // Uncompressed P-256 is exactly 65 bytes (0x04, x, y), so the buffer is filled completely.
  EC_POINT_point2oct(g.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED,
                     reinterpret_cast<unsigned char*>(out.data()), out.size(), nullptr);
  return crypto::base64url(out);
}

// A device's Ed25519 key pair as a client holds it.
struct Device {
  // `id` is the device id used in the key and mailbox routes. The key pair is made fresh in the
  // constructor, so two Devices with the same id still hold different keys.
  std::string id;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  explicit Device(std::string name) : id(std::move(name)) {
    crypto::init();
    crypto_sign_keypair(pk, sk);
  }
  std::string public_key() const {
    return crypto::base64url(std::string(reinterpret_cast<const char*>(pk), sizeof pk));
  }
  std::string sign(const std::string& text) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), sk);
    return crypto::base64url(std::string(reinterpret_cast<const char*>(sig), sizeof sig));
  }
};

// A sealed box as the service sees it: opaque base64url text.
std::string blob(char fill, std::size_t size = 120) {
  // 'A' through 'Z' are base64url characters, and the default size of 120 is a multiple of 4, so a
  // blob made this way passes the blob checks. The fill character makes each blob easy to
  // identify.
  return std::string(size, fill);
}

object item(const std::string& to_user, const std::string& to_dev, const std::string& b) {
  return object{{"to_user", to_user}, {"to_dev", to_dev}, {"blob", b}};
}

// Four accounts and devices are used. anna and boris share a direct conversation, and carl shares
// nothing until a test adds it. Each device has a published box key.
class MailboxTest : public ServiceFixture {
 protected:
  void SetUp() override {
    auto s = test_settings();
    // A quota of 120 items is enough for the 60-item posts and stays under the cap.
    s.mail_quota_items = 120;
    start(s);
    anna = register_user("anna");
    boris = register_user("boris");
    carl = register_user("carl");
    auto dm = call_json(port, "POST", "/api/v1/dms", object{{"user_id", boris.id}}, anna.access);
    ASSERT_EQ(dm.status, 201) << dm.body;
    direct = dm.str("id");
    // Each device gets its own multiple of G (2, 3, 4, 5), so every published box key is
    // different.
    publish(anna, a1, 2);
    publish(boris, b1, 3);
    publish(boris, b2, 4);
    publish(carl, c1, 5);
  }

  Reply put_device(const Account& who, const Device& d) {
    return call_json(port, "PUT", "/api/v1/users/me/keys/" + d.id,
                     object{{"public_key", d.public_key()}}, who.access);
  }
  Reply put_box(const Account& who, const std::string& device_id, const std::string& box_key,
                const std::string& sig) {
    return call_json(port, "PUT", "/api/v1/users/me/keys/" + device_id + "/box",
                     object{{"box_key", box_key}, {"box_sig", sig}}, who.access);
  }
  std::string box_sig(const Account& who, const Device& d, const std::string& box_key) {
    return d.sign(mailbox::box_key_statement(who.id, d.id, box_key));
  }
  // The device key has to be stored before the box key. The box route checks the signature against
  // it and answers 404 for a device it does not know.
  void publish(const Account& who, const Device& d, unsigned long k) {
    ASSERT_EQ(put_device(who, d).status, 204);
    const auto key = p256_point(k);
    auto r = put_box(who, d.id, key, box_sig(who, d, key));
    ASSERT_EQ(r.status, 204) << r.body;
  }
  Reply send(const Account& from, const std::string& channel, array items) {
    return call_json(port, "POST", "/api/v1/mailbox",
                     object{{"channel_id", channel}, {"items", std::move(items)}}, from.access);
  }
  // `extra` is added to the query as-is, so callers pass text such as "&limit=1".
  Reply fetch(const Account& who, const std::string& dev, const std::string& extra = {}) {
    return get(port, "/api/v1/mailbox?dev=" + dev + extra, who.access);
  }
  // The blobs waiting for a device, oldest first.
  std::vector<std::string> inbox(const Account& who, const std::string& dev) {
    auto r = fetch(who, dev);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    const auto page = r.json();
    for (const auto& i : page.at("items").as_array()) out.emplace_back(i.at("blob").as_string());
    return out;
  }
  std::vector<std::string> ids(const Account& who, const std::string& dev) {
    std::vector<std::string> out;
    const auto page = fetch(who, dev).json();
    for (const auto& i : page.at("items").as_array()) out.emplace_back(i.at("id").as_string());
    return out;
  }
  // An empty object is returned for any reply that is not an object, so the `contains` checks read
  // false instead of throwing.
  object directory(const Account& who, const std::string& users) {
    auto r = get(port, "/api/v1/mailbox/keys?users=" + users, who.access);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().is_object() ? r.json().as_object() : object{};
  }
  std::unique_ptr<WsClient> online(const Account& who) {
    auto ws = std::make_unique<WsClient>(port);
    EXPECT_TRUE(ws->identify(who.access));
    return ws;
  }

  Account anna, boris, carl;
  std::string direct;
  Device a1{"a1"}, b1{"b1"}, b2{"b2"}, c1{"c1"};
};

// Every refused case must give a non-empty `detail`. Someone else's device answers 404, like an
// unknown one, and a bad signature or point answers 400.
TEST_F(MailboxTest, BoxKeysArePublishedOnlyForOwnDevicesWithAVerifiedSignature) {
  const auto key = p256_point(7);
  auto off = *crypto::base64url_decode(key);
  off.back() = static_cast<char>(off.back() ^ 1);
  struct Case {
    const char* name;
    const Account* who;
    std::string device, box_key, sig;
    int status;
  };
  const std::vector<Case> cases = {
      {"unknown device", &anna, "nope", key, box_sig(anna, a1, key), 404},
      {"another user's device", &anna, "b1", key, box_sig(anna, b1, key), 404},
      {"signed by another device", &anna, "a1", key, box_sig(anna, b1, key), 400},
      {"signed for another user", &anna, "a1", key, box_sig(boris, a1, key), 400},
      {"off the curve", &anna, "a1", crypto::base64url(off),
       box_sig(anna, a1, crypto::base64url(off)), 400},
      {"64 bytes too short", &anna, "a1", key, crypto::base64url(std::string(63, 'x')), 400},
  };
  for (const auto& c : cases) {
    auto r = put_box(*c.who, c.device, c.box_key, c.sig);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // Every refused case carries a non-empty `detail`.
    EXPECT_FALSE(r.str("detail").empty()) << c.name;
  }
  // The body is cut off after the first key, so the JSON cannot be parsed and the request is
  // refused with 400.
  auto malformed = call(port, "PUT", "/api/v1/users/me/keys/a1/box", std::string("{\"box_key\":"),
                        {{"Authorization", "Bearer " + anna.access}});
  EXPECT_EQ(malformed.status, 400);
  // Nothing of the refused keys was stored: the directory still has the first key.
  const auto mine = directory(anna, anna.id);
  ASSERT_EQ(mine.at(anna.id).as_array().size(), 1u);
  // The stored key is still p256_point(2) from SetUp, so none of the refused keys above replaced
  // it.
  EXPECT_EQ(mine.at(anna.id).as_array()[0].at("box_key").as_string(), p256_point(2));
  EXPECT_EQ(mine.at(anna.id).as_array()[0].at("public_key").as_string(), a1.public_key());
  // A correctly signed new key for a1 does replace the old one.
  EXPECT_EQ(put_box(anna, "a1", key, box_sig(anna, a1, key)).status, 204);
  EXPECT_EQ(directory(anna, anna.id).at(anna.id).as_array()[0].at("box_key").as_string(), key);
}

TEST_F(MailboxTest, TheDirectoryShowsOnlyPeopleWhoShareSomething) {
  // Anna and Boris share a conversation; Carl shares nothing with either.
  const auto seen = directory(anna, anna.id + "," + boris.id + "," + carl.id);
  // anna can always see her own devices. boris is shown because of the direct conversation.
  EXPECT_TRUE(seen.contains(anna.id));
  ASSERT_TRUE(seen.contains(boris.id));
  EXPECT_FALSE(seen.contains(carl.id));
  const auto& devices = seen.at(boris.id).as_array();
  ASSERT_EQ(devices.size(), 2u);
  // boris's devices are listed b1 then b2, in the order they were published.
  EXPECT_EQ(devices[0].at("device_id").as_string(), "b1");
  EXPECT_EQ(devices[0].at("public_key").as_string(), b1.public_key());
  const auto b1_key = std::string(devices[0].at("box_key").as_string());
  // The directory returns the box signature and device key together, so a reader can check the box
  // key with the same rule the service uses.
  EXPECT_TRUE(mailbox::box_key_problem(boris.id, "b1",
                                       {b1_key, std::string(devices[0].at("box_sig").as_string()),
                                        b1.public_key()}) == std::nullopt);
  // carl shares nothing with either of them, so carl's query comes back empty rather than refused.
  EXPECT_TRUE(directory(carl, anna.id + "," + boris.id).empty());

  // A server shared makes Carl visible.
  const auto g = create_guild(anna);
  join(g, anna, carl);
  // Sharing a guild is enough to make carl visible to anna.
  EXPECT_TRUE(directory(anna, carl.id).contains(carl.id));

  // A device key replaced retires the box key it had signed.
  Device again{"b1"};
  // b1 is put again with a new key pair. Its box key was signed by the old key, so b1 drops out of
  // the directory and only b2 is left.
  ASSERT_EQ(put_device(boris, again).status, 204);
  const auto after = directory(anna, boris.id).at(boris.id).as_array();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].at("device_id").as_string(), "b2");

  std::string many;
  for (int i = 0; i < 101; ++i) many += "u" + std::to_string(i) + ",";
  // 101 distinct users exceed the 100-user cap, so the request is refused with 400.
  EXPECT_EQ(get(port, "/api/v1/mailbox/keys?users=" + many, anna.access).status, 400);
  EXPECT_EQ(get(port, "/api/v1/mailbox/keys?users=" + anna.id).status, 401);
}

// Mail is stored per device and served in the order it was sent. Only the owner of a device can
// remove its items.
TEST_F(MailboxTest, MailIsFetchedInOrderAcknowledgedAndAnnouncedToTheRecipientOnly) {
  auto boris_ws = online(boris);
  auto carl_ws = online(carl);
  // Three items go to b1, b2 and b1.
  ASSERT_EQ(send(anna, direct,
                 array{item(boris.id, "b1", blob('A')), item(boris.id, "b2", blob('B')),
                       item(boris.id, "b1", blob('C'))})
                .status,
            204);
  // One notice for Boris naming both devices.
  auto note = boris_ws->until("MAIL_NEW");
  ASSERT_TRUE(note);
  // The single notice names the first item's device in `dev`. `devs` lists each device once, in
  // first-seen order.
  EXPECT_EQ((*note)["d"].at("dev").as_string(), "b1");
  EXPECT_EQ((*note)["d"].at("devs"), value(array{"b1", "b2"}));
  // Carl hears nothing: the first event he gets after is his own profile change.
  ASSERT_EQ(
      call_json(port, "PATCH", "/api/v1/users/me", object{{"display_name", "Карл"}}, carl.access)
          .status,
      200);
  // carl's first event after the profile change is USER_UPDATE, which shows no MAIL_NEW reached
  // carl's socket before it.
  auto next = carl_ws->next();
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["t"].as_string(), "USER_UPDATE");

  // b1's inbox holds A then C, in sending order, and B is kept apart under b2.
  EXPECT_EQ(inbox(boris, "b1"), (std::vector<std::string>{blob('A'), blob('C')}));
  EXPECT_EQ(inbox(boris, "b2"), (std::vector<std::string>{blob('B')}));
  auto page = fetch(boris, "b1", "&limit=1").json();
  EXPECT_EQ(page.at("items").as_array().size(), 1u);
  EXPECT_EQ(page.at("items").as_array()[0].at("from_user").as_string(), anna.id);
  // `limit=1` leaves C unread, so `more` is true. The full fetch after it gets everything and
  // reports false.
  EXPECT_TRUE(page.at("more").as_bool());
  EXPECT_FALSE(fetch(boris, "b1").json().at("more").as_bool());

  // Anna's own device through "self".
  ASSERT_EQ(send(anna, "self", array{item(anna.id, "a1", blob('S'))}).status, 204);
  // The "self" channel delivers only to the sender's own devices.
  EXPECT_EQ(inbox(anna, "a1"), (std::vector<std::string>{blob('S')}));

  // Acknowledging: foreign and unknown ids are ignored, Boris's own go.
  auto ack_ids = ids(boris, "b1");
  // The list mixes boris's two b1 items, one of anna's items and an id that does not exist.
  ack_ids.push_back(ids(anna, "a1")[0]);
  ack_ids.push_back("no-such-item");
  array as_json;
  for (const auto& i : ack_ids) as_json.emplace_back(i);
  auto by_carl =
      call_json(port, "POST", "/api/v1/mailbox/ack", object{{"ids", as_json}}, carl.access);
  // carl owns none of the ids, so nothing is deleted and the reply is not an error.
  EXPECT_EQ(by_carl.json().at("deleted"), 0);
  auto by_boris =
      call_json(port, "POST", "/api/v1/mailbox/ack", object{{"ids", as_json}}, boris.access);
  // Only boris's two b1 items count. anna's item and the unknown id are left alone or skipped.
  EXPECT_EQ(by_boris.json().at("deleted"), 2);
  EXPECT_TRUE(inbox(boris, "b1").empty());
  EXPECT_EQ(inbox(boris, "b2").size(), 1u);
  EXPECT_EQ(inbox(anna, "a1").size(), 1u);
}

// Every request here holds at least one bad item. The final checks show that nothing was stored,
// not even the valid items in the same request.
TEST_F(MailboxTest, RefusedPostsStoreNothing) {
  array too_many;
  // 61 items is one more than the 60 that the full-size post accepts.
  for (int i = 0; i < 61; ++i) too_many.push_back(item(boris.id, "b1", blob('M')));
  struct Case {
    const char* name;
    const Account* from;
    std::string channel;
    array items;
    int status;
  };
  // A missing device gives 404, and a recipient outside the conversation gives 403. A sender
  // outside the conversation gets 404 because the conversation is hidden from them, like the
  // hidden channel in the LAN tests.
  const std::vector<Case> cases = {
      {"too many items", &anna, direct, too_many, 400},
      {"oversized box", &anna, direct,
       array{item(boris.id, "b1", blob('M', mailbox::kMaxBlobChars + 1))}, 400},
      {"not base64url", &anna, direct, array{item(boris.id, "b1", "a+b/c=")}, 400},
      {"no items", &anna, direct, array{}, 400},
      {"unknown device spoils the whole request", &anna, direct,
       array{item(boris.id, "b1", blob('M')), item(boris.id, "b9", blob('M'))}, 404},
      {"device of another user", &anna, direct, array{item(boris.id, "c1", blob('M'))}, 404},
      {"recipient outside the conversation", &anna, direct,
       array{item(boris.id, "b1", blob('M')), item(carl.id, "c1", blob('M'))}, 403},
      {"sender outside the conversation", &carl, direct, array{item(boris.id, "b1", blob('M'))},
       404},
      {"self for someone else", &anna, "self", array{item(boris.id, "b1", blob('M'))}, 403},
      {"unknown channel", &anna, "nochannel", array{item(boris.id, "b1", blob('M'))}, 404},
  };
  for (const auto& c : cases) {
    auto r = send(*c.from, c.channel, c.items);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_FALSE(r.str("detail").empty()) << c.name;
  }
  auto malformed = call(port, "POST", "/api/v1/mailbox", std::string("{\"channel_id\":\"x\","),
                        {{"Authorization", "Bearer " + anna.access}});
  EXPECT_EQ(malformed.status, 400);
  // Several cases paired a valid b1 item with a bad one, and still nothing reached b1 or c1.
  EXPECT_TRUE(inbox(boris, "b1").empty());
  EXPECT_TRUE(inbox(carl, "c1").empty());
}

// In a guild channel, the sender and the recipient must both be guild members.
TEST_F(MailboxTest, ServerChannelsNeedBothMembersAndFullPostsFitTheBodyLimit) {
  const auto g = create_guild(anna);
  join(g, anna, boris);
  const auto channel = channel_of(g, anna, "text");
  // carl is not in the guild: as a recipient the request is refused with 403, and as a sender the
  // channel is hidden, so 404.
  EXPECT_EQ(send(anna, channel, array{item(carl.id, "c1", blob('G'))}).status, 403);
  EXPECT_EQ(send(carl, channel, array{item(boris.id, "b1", blob('G'))}).status, 404);
  // Sixty boxes of the largest size go in one request, beyond the usual body limit.
  array full;
  // 60 blobs of kMaxBlobChars each make the largest request the item and size caps allow, and it
  // is accepted whole.
  for (int i = 0; i < 60; ++i)
    full.push_back(item(boris.id, "b1", blob('F', mailbox::kMaxBlobChars)));
  auto r = send(anna, channel, full);
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(inbox(boris, "b1").size(), 60u);
}

// A device id from another account is treated as not found, not forbidden. `dev` is required.
TEST_F(MailboxTest, FetchingAnotherUsersDeviceOrBadPageSizesIsRefused) {
  ASSERT_EQ(send(anna, direct, array{item(boris.id, "b1", blob('X'))}).status, 204);
  EXPECT_EQ(fetch(anna, "b1").status, 404);
  EXPECT_EQ(fetch(carl, "b1").status, 404);
  EXPECT_EQ(fetch(boris, "b1", "&limit=0").status, 400);
  EXPECT_EQ(fetch(boris, "b1", "&limit=201").status, 400);
  EXPECT_EQ(get(port, "/api/v1/mailbox", boris.access).status, 400);
  EXPECT_EQ(get(port, "/api/v1/mailbox?dev=b1").status, 401);
  // Fetching does not remove anything. The one item survives all the reads above until it is
  // acknowledged.
  EXPECT_EQ(inbox(boris, "b1").size(), 1u);
}

TEST_F(MailboxTest, AFullMailboxRefusesMoreAndKeepsWhatItHas) {
  // The service is restarted with a 2-item quota. The accounts, conversation and key are then made
  // again on the new instance.
  service->stop();
  auto s = test_settings();
  s.mail_quota_items = 2;
  start(s);
  anna = register_user("anna");
  boris = register_user("boris");
  ASSERT_EQ(
      call_json(port, "POST", "/api/v1/dms", object{{"user_id", boris.id}}, anna.access).status,
      201);
  publish(boris, b1, 3);
  ASSERT_EQ(
      send(boris, "self", array{item(boris.id, "b1", blob('1')), item(boris.id, "b1", blob('2'))})
          .status,
      204);
  auto full = send(boris, "self", array{item(boris.id, "b1", blob('3'))});
  // The third item goes over the quota and gets 507. The two stored before it are still served, in
  // order.
  EXPECT_EQ(full.status, 507) << full.body;
  EXPECT_FALSE(full.str("detail").empty());
  EXPECT_EQ(inbox(boris, "b1"), (std::vector<std::string>{blob('1'), blob('2')}));
}

// Retention without waiting: the store is given the times.
TEST(MailboxStore, ExpiredMailIsNeitherServedNorCountedAndIsPurged) {
  // The last number of MailItem works as its expiry: an item is ignored when `now` is at or past
  // it. The extra argument to add_mail and mail_for is that `now`.
  auto store = open_sqlite_store(":memory:");
  ASSERT_EQ(store->directs().put_device_key(DeviceKey{"u", "d", "pk"}, 10), KeyStored::stored);
  ASSERT_TRUE(store->mailbox().put_box_key(BoxKey{"u", "d", "bk", "sig", "pk"}));
  // Storing a box key whose device key does not match the stored "pk" is refused.
  EXPECT_FALSE(store->mailbox().put_box_key(BoxKey{"u", "d", "bk", "sig", "old-pk"}));
  auto& m = store->mailbox();
  // The quota allows one item. The second field is 1 << 20 = 1048576.
  const MailQuota one{1, 1 << 20};
  ASSERT_EQ(m.add_mail({MailItem{"old", "u", "d", "s", "self", "AAAA", 1000}}, one, 0).result,
            MailStored::stored);
  // At now = 0, "old" (expiring at 1000) is still live and fills the one-item quota, so the result
  // is `full`.
  EXPECT_EQ(m.add_mail({MailItem{"new", "u", "d", "s", "self", "BBBB", 5000}}, one, 0).result,
            MailStored::full);
  // Once the first item is past retention it no longer takes room.
  ASSERT_EQ(m.add_mail({MailItem{"new", "u", "d", "s", "self", "BBBB", 5000}}, one, 2000).result,
            MailStored::stored);
  // At 2000, "old" is expired and not served, so only "new" (expiring at 5000) comes back.
  const auto page = m.mail_for("u", "d", 10, 2000);
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].id, "new");
  // purge(6000, 0) deletes mail with expiry before 6000. The read at now = 0, where both items
  // would be live, finds nothing, which shows they were deleted and not just hidden.
  m.purge(6000, 0);
  EXPECT_TRUE(m.mail_for("u", "d", 10, 0).items.empty());

  // The blob "b1" gets expiry 1000.
  ASSERT_EQ(m.add_blob("b1", "u", "xyz", 1000, 100, 0), BlobStored::stored);
  EXPECT_EQ(m.blob("b1", 0), "xyz");
  // At 2000 the blob is past its expiry and is no longer served.
  EXPECT_FALSE(m.blob("b1", 2000));
  // The second purge argument deletes blobs. The read at now = 0 afterwards shows "b1" was really
  // deleted.
  m.purge(0, 2000);
  EXPECT_FALSE(m.blob("b1", 0));
}

}  // namespace
}  // namespace tide::svc::test
