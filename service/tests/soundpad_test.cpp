// The soundpad library over real HTTP and the gateway: formats recognised by their bytes, limits,
// the user's order, validation, and that one user never reaches another's sounds.
#include <string>
#include <vector>

#include "support.h"
#include "tide/text.h"

namespace tide::svc::test {
namespace {

using boost::json::array;

// Builds a 16-byte RIFF/WAVE header, then pads it with 0x01 bytes up to `size`. For example, wav()
// is 64 bytes and wav(1 << 20) is exactly 1048576 bytes. A size below 16 leaves the header as it
// is.
std::string wav(std::size_t size = 64) {
  std::string b = std::string("RIFF") + std::string(4, '\0') + "WAVEfmt ";
  b.resize(std::max(size, b.size()), '\x01');
  return b;
}

// Gives an empty string when n is 0 or less.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Takes `head` by value and pads it with 0x02 bytes to `size`, so fixed leading bytes are followed
// by filler the detector must ignore.
std::string with_tail(std::string head, std::size_t size = 64) {
  head.resize(std::max(size, head.size()), '\x02');
  return head;
}

// Each test gets a freshly started service with two new users, a and b.
class SoundpadTest : public ServiceFixture {
 protected:
  // The base SetUp must run first: it starts the service and sets `port`, which register_user
  // needs.
  void SetUp() override {
    ServiceFixture::SetUp();
    a = register_user("anna");
    b = register_user("boris");
  }

  // Because a Content-Type header is given, `call` does not add its JSON default. The upload goes
  // out labelled text/html.
  static std::map<std::string, std::string> auth(const Account& who) {
    // The claimed type is deliberately wrong: only the bytes decide.
    return {{"Authorization", "Bearer " + who.access}, {"Content-Type", "text/html"}};
  }
  // The name is percent-encoded into the query. `extra_query` is appended verbatim, so it must
  // begin with '&'.
  Reply upload(const Account& who, const std::string& name, const std::string& bytes,
               const std::string& extra_query = {}) {
    return call(port, "POST",
                "/api/v1/soundpad/sounds?name=" + tide::text::percent_encode(name) + extra_query,
                bytes, auth(who));
  }
  // When the upload fails, `str` gives an empty id; the EXPECT above reports the failure.
  std::string add(const Account& who, const std::string& name) {
    auto r = upload(who, name, wav());
    EXPECT_EQ(r.status, 201) << r.body;
    return r.str("id");
  }
  // A reply that is not an array gives an empty list, so the comparison fails instead of the test
  // crashing.
  std::vector<std::string> names(const Account& who) {
    auto r = get(port, "/api/v1/soundpad/sounds", who.access);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    const auto list = r.json();
    if (!list.is_array()) return out;
    for (const auto& s : list.as_array()) out.emplace_back(s.at("name").as_string());
    return out;
  }
  Reply patch(const Account& who, const std::string& id, const value& body) {
    return call_json(port, "PATCH", "/api/v1/soundpad/sounds/" + id, body, who.access);
  }
  Reply order(const Account& who, const value& ids) {
    return call_json(port, "PUT", "/api/v1/soundpad/order", object{{"ids", ids}}, who.access);
  }

  Account a, b;
};

// Each format is uploaded with volume 0.5 in the query, then read back by id and listed.
TEST_F(SoundpadTest, AcceptsEachFormatByItsBytesAndServesThemBack) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* type;
  };
  const std::vector<Case> cases = {
      {"wav", wav(), "audio/wav"},
      {"ogg", with_tail("OggS"), "audio/ogg"},
      {"mp3 tag", with_tail("ID3\x04"), "audio/mpeg"},
      {"mp3 frame", with_tail("\xFF\xFB\x90\x64"), "audio/mpeg"},
      {"webm", with_tail("\x1A\x45\xDF\xA3"), "audio/webm"},
      {"flac", with_tail("fLaC"), "audio/flac"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    auto r = upload(a, c.name, c.bytes, "&volume=0.5");
    ASSERT_EQ(r.status, 201) << c.name << ": " << r.body;
    EXPECT_EQ(r.str("content_type"), c.type) << c.name;
    // The stored size is the exact byte count of the upload, padding included.
    EXPECT_EQ(r.json().at("size").as_int64(), static_cast<std::int64_t>(c.bytes.size()));
    EXPECT_EQ(r.json().at("volume").as_double(), 0.5);
    ids.push_back(r.str("id"));
  }
  // The audio comes back byte for byte, labelled with the type detected at upload and sent with
  // nosniff.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = get(port, "/api/v1/soundpad/sounds/" + ids[i] + "/audio", a.access);
    ASSERT_EQ(r.status, 200) << cases[i].name;
    EXPECT_EQ(r.body, cases[i].bytes) << cases[i].name;
    EXPECT_EQ(r.headers["Content-Type"], cases[i].type);
    EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff");
  }
  // Listed in upload order with every field.
  auto list = get(port, "/api/v1/soundpad/sounds", a.access).json().as_array();
  // Listing order is upload order, because no reorder was made.
  ASSERT_EQ(list.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(list[i].at("id").as_string(), ids[i]);
    EXPECT_EQ(list[i].at("name").as_string(), cases[i].name);
    EXPECT_TRUE(list[i].at("created_at").is_string());
  }
}

// An empty body gives 400; bytes that are present but not recognised give 415.
TEST_F(SoundpadTest, RefusesWhatIsNotAcceptedAudioAndStoresNothing) {
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // The AVI case passes length 12 explicitly, because the C-string constructor would stop at the
  // first NUL. "Ogg" is 3 bytes with no padding, too short to match.
  const std::vector<Case> cases = {
      {"empty", "", 400},
      {"html", with_tail("<html><script>"), 415},
      {"png", with_tail("\x89PNG\r\n\x1A\n"), 415},
      {"avi in RIFF", with_tail(std::string("RIFF\0\0\0\0AVI ", 12)), 415},
      {"AAC ADTS sync", with_tail("\xFF\xF1\x50\x80"), 415},
      {"MPEG reserved sample rate", with_tail("\xFF\xFB\x9C\x64"), 415},
      {"short", "Ogg", 415},
  };
  for (const auto& c : cases) {
    auto r = upload(a, "x", c.bytes);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // Every refusal carries a non-empty detail message.
    EXPECT_FALSE(r.str("detail").empty()) << c.what;
  }
  // The exact text names the five accepted formats: WAV, MP3, OGG, WebM and FLAC.
  EXPECT_EQ(upload(a, "x", with_tail("<html>")).str("detail"),
            "Неподдерживаемый формат звука: нужен WAV, MP3, OGG, WebM или FLAC");
  // None of the refused uploads left a sound behind.
  EXPECT_TRUE(names(a).empty());
}

TEST_F(SoundpadTest, AudioIsLimitedToOneMebibyte) {
  // 1 << 20 is 1048576 bytes, and that size is accepted, so the limit includes the boundary.
  EXPECT_EQ(upload(a, "exact", wav(1 << 20)).status, 201);
  // Beyond the service's request limit the transport refuses it; with a larger request limit the
  // soundpad's own limit still holds.
  EXPECT_EQ(upload(a, "over", wav((1 << 20) + 1)).status, 413);
  // 4 << 20 is 4194304 bytes, well above the upload, so the one-byte-over audio gets past the
  // transport and reaches the soundpad's own check.
  auto s = test_settings();
  s.max_body_bytes = 4 << 20;
  // The old service is stopped before start() replaces `service`, `port` and `mailer`.
  service->stop();
  start(s);
  // Registers an account on the restarted service and replaces `a` with it.
  a = register_user("anna2");
  auto r = upload(a, "over", wav((1 << 20) + 1));
  EXPECT_EQ(r.status, 413);
  // The detail says the sound is larger than 1 MB.
  EXPECT_EQ(r.str("detail"), "Звук больше 1 МБ");
  EXPECT_TRUE(names(a).empty());
}

// Forty-eight sounds are accepted. The 49th gets 409 and is not stored.
TEST_F(SoundpadTest, AtMostFortyEightSoundsPerUser) {
  for (int i = 0; i < 48; ++i) add(a, "s" + std::to_string(i));
  auto r = upload(a, "one too many", wav());
  EXPECT_EQ(r.status, 409);
  EXPECT_FALSE(r.str("detail").empty());
  EXPECT_EQ(names(a).size(), 48u);
  // The limit is per user.
  EXPECT_EQ(upload(b, "mine", wav()).status, 201);
}

TEST_F(SoundpadTest, NamesAndVolumesAreValidated) {
  const std::string id = add(a, "base");
  struct NameCase {
    std::string name;
    int status;
    std::string stored;
  };
  // Names are trimmed, and the limit counts characters, not bytes: 32 copies of "я" (64 bytes)
  // pass, while 33 'x' (33 bytes) fail. Blank names, control bytes and a malformed byte sequence
  // all give 400.
  const std::vector<NameCase> names_table = {
      {"  Привет  ", 200, "Привет"},
      {std::string(32, 'x'), 200, std::string(32, 'x')},
      {repeat("я", 32), 200, repeat("я", 32)},
      {std::string(33, 'x'), 400, ""},
      {repeat("я", 33), 400, ""},
      {"", 400, ""},
      {"   ", 400, ""},
      {"a\x01z", 400, ""},
      {"a\x7Fz", 400, ""},
      {"a\xC2\x85z", 400, ""},  // U+0085, a C1 control
      {"bad \xC3\x28", 400, ""},
  };
  for (const auto& c : names_table) {
    // Every case patches the same sound, so each 200 overwrites the name set by the one before.
    auto r = patch(a, id, object{{"name", c.name}});
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.str("name"), c.stored);
    }
    // Uploads apply the same rules.
    EXPECT_EQ(upload(a, c.name, wav()).status, c.status == 200 ? 201 : 400) << c.name;
  }

  struct VolumeCase {
    value volume;
    int status;
  };
  // Volume must be a JSON number from 0 to 1 inclusive. A string or a boolean is refused even when
  // its value would be in range.
  const std::vector<VolumeCase> volumes = {
      {0, 200}, {1, 200}, {0.25, 200}, {-0.01, 400}, {1.01, 400}, {"0.5", 400}, {true, 400},
  };
  for (const auto& c : volumes) {
    auto r = patch(a, id, object{{"volume", c.volume}});
    EXPECT_EQ(r.status, c.status) << boost::json::serialize(c.volume) << ": " << r.body;
  }
  // An empty patch is refused, and so is a name that is not a string.
  EXPECT_EQ(patch(a, id, object{}).status, 400);
  EXPECT_EQ(patch(a, id, object{{"name", 5}}).status, 400);
  // Upload volumes that are not numbers, are outside the range, are nan or inf, or are empty are
  // refused.
  for (const char* q : {"&volume=abc", "&volume=2", "&volume=nan", "&volume=inf", "&volume="})
    EXPECT_EQ(upload(a, "v", wav(), q).status, 400) << q;
  // An upload with no name in the query is refused.
  EXPECT_EQ(call(port, "POST", "/api/v1/soundpad/sounds", wav(), auth(a)).status, 400);

  // The last accepted values stuck.
  auto list = get(port, "/api/v1/soundpad/sounds", a.access).json().as_array();
  // list[0] is "base", uploaded first. Its name is the last one accepted in the table; volumes
  // -0.01, 1.01, "0.5" and true were all refused after 0.25.
  EXPECT_EQ(list[0].at("name").as_string(), repeat("я", 32));
  EXPECT_EQ(list[0].at("volume").as_double(), 0.25);
}

TEST_F(SoundpadTest, OrderMustBeAPermutationOfTheUsersSounds) {
  const auto x = add(a, "x"), y = add(a, "y"), z = add(a, "z");
  const auto foreign = add(b, "foreign");
  const std::vector<std::string> initial{"x", "y", "z"};

  // Each bad list must be refused and leave the order as it was. Only an exact permutation of the
  // user's own ids is accepted.
  const std::vector<std::pair<const char*, value>> bad = {
      {"missing one", array{z, x}},
      {"duplicate", array{z, x, x}},
      {"duplicate instead of one", array{z, x, x, y}},
      {"someone else's", array{z, x, foreign}},
      {"unknown extra", array{z, x, y, "nope"}},
      {"not strings", array{1, 2, 3}},
      {"not a list", "x,y,z"},
  };
  for (const auto& [what, ids] : bad) {
    EXPECT_EQ(order(a, ids).status, 400) << what;
    EXPECT_EQ(names(a), initial) << what;
  }

  // A successful reorder answers with the list in its new order.
  auto ok = order(a, array{z, x, y});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json().as_array()[0].at("id").as_string(), z);
  EXPECT_EQ(names(a), (std::vector<std::string>{"z", "x", "y"}));
  // New sounds go to the end; deleting keeps the others' order.
  add(a, "w");
  EXPECT_EQ(call(port, "DELETE", "/api/v1/soundpad/sounds/" + x, std::nullopt,
                 {{"Authorization", "Bearer " + a.access}})
                .status,
            204);
  EXPECT_EQ(names(a), (std::vector<std::string>{"z", "y", "w"}));
  // b's sound is untouched by a's reorder and delete.
  EXPECT_EQ(names(b), (std::vector<std::string>{"foreign"}));
}

// An id b does not own and a made-up id must produce identical 404 bodies, so another user's sound
// looks the same as one that does not exist.
TEST_F(SoundpadTest, AnotherUsersSoundLooksMissing) {
  const auto id = add(a, "secret");
  const std::map<std::string, std::string> as_b{{"Authorization", "Bearer " + b.access}};
  for (const auto& target : {id, std::string("0123456789abcdef0123")}) {
    auto audio = get(port, "/api/v1/soundpad/sounds/" + target + "/audio", b.access);
    auto p = patch(b, target, object{{"name", "mine now"}});
    auto d = call(port, "DELETE", "/api/v1/soundpad/sounds/" + target, std::nullopt, as_b);
    EXPECT_EQ(audio.status, 404);
    EXPECT_EQ(p.status, 404);
    EXPECT_EQ(d.status, 404);
    EXPECT_EQ(audio.body, R"({"code":"sound_not_found","detail":"Звук не найден"})");
    EXPECT_EQ(p.body, audio.body);
    EXPECT_EQ(d.body, audio.body);
  }
  // b's attempts neither moved, renamed nor deleted the sound, and a can still fetch it.
  EXPECT_TRUE(names(b).empty());
  EXPECT_EQ(names(a), (std::vector<std::string>{"secret"}));
  EXPECT_EQ(get(port, "/api/v1/soundpad/sounds/" + id + "/audio", a.access).status, 200);

  // Deleting one's own sound removes its audio too.
  EXPECT_EQ(call(port, "DELETE", "/api/v1/soundpad/sounds/" + id, std::nullopt,
                 {{"Authorization", "Bearer " + a.access}})
                .status,
            204);
  // After deletion the audio is gone, not just the list entry.
  EXPECT_EQ(get(port, "/api/v1/soundpad/sounds/" + id + "/audio", a.access).status, 404);
  EXPECT_TRUE(names(a).empty());
}

// Every route answers 401, both with no token and with an unknown one. The DELETE attempts leave
// a's sound in place.
TEST_F(SoundpadTest, EveryRouteWantsSignIn) {
  const auto id = add(a, "s");
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/v1/soundpad/sounds"},
      {"POST", "/api/v1/soundpad/sounds?name=x"},
      {"GET", "/api/v1/soundpad/sounds/" + id + "/audio"},
      {"PATCH", "/api/v1/soundpad/sounds/" + id},
      {"DELETE", "/api/v1/soundpad/sounds/" + id},
      {"PUT", "/api/v1/soundpad/order"},
  };
  for (const auto& [method, path] : routes) {
    for (const std::string token : {"", "garbage"}) {
      // Each request carries a body and headers. It differs from a signed-in call only in the
      // token.
      std::map<std::string, std::string> h{{"Content-Type", "application/json"}};
      if (!token.empty()) h["Authorization"] = "Bearer " + token;
      EXPECT_EQ(call(port, method, path, wav(), h).status, 401) << method << " " << path;
    }
  }
  EXPECT_EQ(names(a), (std::vector<std::string>{"s"}));
}

// True when no soundpad announcement is queued for the connection: frames to one connection keep
// their order, so everything sent to it before now arrives ahead of the heartbeat's answer.
bool quiet(WsClient& c) {
  // Sends op 1 and waits for the op 11 reply.
  c.send(object{{"op", 1}});
  while (auto f = c.next()) {
    if ((*f)["op"] == 11) return true;
    if (f->contains("t") && (*f)["t"] == "SOUNDPAD_UPDATE") return false;
  }
  // A time-out or a closed connection counts as not quiet.
  return false;
}

// Each change by a must reach both of a's sessions, and must not reach b's session.
TEST_F(SoundpadTest, ChangesAreAnnouncedToTheUsersOwnSessionsOnly) {
  auto ws = [&](const Account& who) {
    auto c = std::make_unique<WsClient>(port);
    EXPECT_TRUE(c->connected());
    EXPECT_TRUE(c->identify(who.access).has_value());
    return c;
  };
  // a has two sessions open and b has one.
  auto a1 = ws(a), a2 = ws(a), b1 = ws(b);
  const std::map<std::string, std::string> as_a{{"Authorization", "Bearer " + a.access}};

  // Both of a's sessions must receive SOUNDPAD_UPDATE with an object payload before b's session is
  // checked.
  auto expect_announced = [&](const char* what) {
    for (auto* c : {a1.get(), a2.get()}) {
      auto f = c->until("SOUNDPAD_UPDATE");
      ASSERT_TRUE(f) << what;
      EXPECT_TRUE((*f)["d"].is_object()) << what;
    }
    EXPECT_TRUE(quiet(*b1)) << what;
  };

  auto up = upload(a, "s", wav());
  ASSERT_EQ(up.status, 201);
  expect_announced("upload");
  const auto id = up.str("id");
  ASSERT_EQ(patch(a, id, object{{"volume", 0.3}}).status, 200);
  expect_announced("patch");
  ASSERT_EQ(order(a, array{id}).status, 200);
  expect_announced("order");
  ASSERT_EQ(call(port, "DELETE", "/api/v1/soundpad/sounds/" + id, std::nullopt, as_a).status, 204);
  expect_announced("delete");

  // Refused changes announce nothing.
  EXPECT_EQ(patch(a, id, object{{"volume", 0.3}}).status, 404);
  EXPECT_TRUE(quiet(*a1));
}

}  // namespace
}  // namespace tide::svc::test
