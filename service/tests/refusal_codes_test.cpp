// Refusals carry a stable code (and the parts of their text) beside the text, so that clients can
// say them in the user's language; the text stays what it always was.
#include <cctype>
#include <set>

#include "support.h"
#include "util/refusal.h"

namespace tide::svc::test {
namespace {

// Each entry of reason::all needs a non-empty code of lowercase letters, digits and underscores,
// and insert failing on a second copy catches a code used twice.
TEST(Reasons, CodesAreUniqueSnakeCaseAndTextsNumberTheirPartsFromZero) {
  std::set<std::string_view> seen;
  for (const auto& r : reason::all) {
    EXPECT_TRUE(seen.insert(r.code).second) << r.code;
    ASSERT_FALSE(r.code.empty());
    for (char c : r.code)
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || c == '_' ||
                  std::isdigit(static_cast<unsigned char>(c)))
          << r.code;
    // "{0}" .. "{n-1}" each at least once: a part the text skips would never be shown.
    std::set<int> parts;
    // Only a single digit between braces counts as a placeholder, so "{0}" to "{9}" are recognised
    // and other braces are passed over.
    for (std::size_t i = 0; (i = r.text.find('{', i)) != std::string_view::npos; ++i)
      if (i + 2 < r.text.size() && std::isdigit(static_cast<unsigned char>(r.text[i + 1])) &&
          r.text[i + 2] == '}')
        parts.insert(r.text[i + 1] - '0');
    // The set is sorted, so comparing each part to a running counter demands 0, 1, 2 and so on
    // with no gap. For example, {0, 2} fails at 2, where 1 was expected.
    int expect = 0;
    for (int p : parts) EXPECT_EQ(p, expect++) << r.code;
  }
}

TEST(Reasons, PartsFillTheTextAndTravelBesideTheCode) {
  // over_quota fills its two parts into the text and answers 403. It also sends the parts in args
  // as strings, so the number 100 travels as "100".
  const Refusal quota = over_quota("серверов", 100);
  EXPECT_STREQ(quota.what(), "Достигнут предел: серверов не больше 100");
  EXPECT_EQ(quota.status, 403);
  EXPECT_EQ(quota.extra.at("code"), "quota_reached");
  EXPECT_EQ(quota.extra.at("args"), (boost::json::array{"серверов", "100"}));

  // A part that looks like a placeholder is not filled in again; a missing part stays visible.
  EXPECT_EQ(with(reason::field_required, "{0}").text(), "Поле «{0}» обязательно");
  EXPECT_EQ(Said(reason::field_required).text(), "Поле «{0}» обязательно");

  // A Refusal built with extra fields keeps them beside the code. It has no args when it was given
  // no parts.
  const Refusal plain(404, reason::user_not_found, {{"user_id", "u1"}});
  EXPECT_EQ(plain.extra.at("code"), "user_not_found");
  EXPECT_FALSE(plain.extra.contains("args"));
  EXPECT_EQ(plain.extra.at("user_id"), "u1");
}

// Adds nothing to ServiceFixture; it only gives these cases their own name.
class RefusalCodesTest : public ServiceFixture {};

TEST_F(RefusalCodesTest, AnswersCarryTheirCodeArgsAndTheUnchangedText) {
  const auto owner = register_user("owner");
  const auto member = register_user("member");
  const auto guild = create_guild(owner);
  join(guild, owner, member);
  const auto text = channel_of(guild, owner, "text");
  const std::string G = "/api/v1/guilds/" + guild;
  // Each case gives the request and the answer expected. A null who sends no Authorization header,
  // and an empty args means the answer must carry none.
  const struct {
    const char* name;
    std::string method, path;
    std::optional<std::string> body;
    const Account* who;
    int status;
    const char* code;
    const char* detail;
    boost::json::array args;
  } cases[] = {
      {"no token",
       "GET",
       "/api/v1/guilds",
       std::nullopt,
       nullptr,
       401,
       "unauthorized",
       "Требуется вход",
       {}},
      {"unknown path",
       "GET",
       "/api/v1/nowhere",
       std::nullopt,
       &owner,
       404,
       "not_found",
       "Не найдено",
       {}},
      {"wrong method",
       "PUT",
       "/api/v1/guilds",
       "{}",
       &owner,
       405,
       "method_not_allowed",
       "Метод не поддерживается",
       {}},
      {"not JSON",
       "POST",
       "/api/v1/guilds",
       "{",
       &owner,
       400,
       "body_not_json",
       "Тело запроса не является JSON",
       {}},
      {"no name",
       "POST",
       "/api/v1/guilds",
       "{}",
       &owner,
       400,
       "name_missing",
       "Укажите название сервера",
       {"название сервера"}},
      {"missing field",
       "PUT",
       G + "/guest-access",
       "{}",
       &owner,
       400,
       "field_required",
       "Поле «allow_guests» обязательно",
       {"allow_guests"}},
      {"bad invite",
       "POST",
       "/api/v1/invites/ZZZZZZZZ/join",
       "{}",
       &member,
       404,
       "invite_invalid",
       "Приглашение недействительно",
       {}},
      {"member edits overwrites",
       "PUT",
       "/api/v1/channels/" + text + "/permissions/" + member.id,
       R"({"allow":1})",
       &member,
       403,
       "missing_permissions",
       "Недостаточно прав",
       {}},
      {"member deletes server",
       "DELETE",
       G,
       std::nullopt,
       &member,
       403,
       "owner_only_delete",
       "Удалить сервер может только владелец",
       {}},
      {"owner leaves",
       "POST",
       G + "/leave",
       "{}",
       &owner,
       400,
       "owner_cannot_leave",
       "Владелец не может покинуть сервер — передайте его или удалите",
       {}},
      {"unknown bits",
       "POST",
       G + "/roles",
       R"({"name":"r","permissions":4194304})",
       &owner,
       400,
       "permission_bits_unknown",
       "Неизвестные биты прав в «permissions»",
       {"permissions"}},
  };
  // Every case goes over real HTTP, so the code, detail and args are checked as a client would see
  // them.
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers;
    if (c.who) headers["Authorization"] = "Bearer " + c.who->access;
    const auto r = call(port, c.method, c.path, c.body, headers);
    // ASSERT stops at a wrong status, because the body's shape is then unknown.
    ASSERT_EQ(r.status, c.status) << c.name << ": " << r.body;
    const auto j = r.json();
    ASSERT_TRUE(j.is_object()) << c.name << ": " << r.body;
    EXPECT_EQ(j.at("code"), c.code) << c.name;
    EXPECT_EQ(j.at("detail"), c.detail) << c.name;
    // An empty args means the key must be absent altogether, not sent as an empty array.
    if (c.args.empty())
      EXPECT_FALSE(j.as_object().contains("args")) << c.name;
    else
      EXPECT_EQ(j.at("args"), c.args) << c.name;
  }
}

}  // namespace
}  // namespace tide::svc::test
