// A forgotten password over real HTTP and the gateway: the request tells nobody whether an address
// has an account, only the newest code works and only five times, and a reset signs everybody out.
#include <string>
#include <vector>

#include "support.h"

namespace tide::svc::test {
namespace {

class PasswordResetTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    anna = register_user("anna");
  }
  Reply request(const value& body) {
    return call_json(port, "POST", "/api/v1/auth/password-reset/request", body);
  }
  Reply confirm(const std::string& code, const std::string& password,
                const std::string& email = "anna@example.test") {
    return call_json(port, "POST", "/api/v1/auth/password-reset/confirm",
                     object{{"email", email}, {"code", code}, {"password", password}});
  }
  int login(const std::string& password) {
    return call_json(port, "POST", "/api/v1/auth/login",
                     object{{"email_or_username", "anna"}, {"password", password}})
        .status;
  }
  static std::string other_than(const std::string& code) {
    return code == "000000" ? "111111" : "000000";
  }
  Account anna;
};

TEST_F(PasswordResetTest, TheRequestAnswersAlikeForAnyAddress) {
  const auto known = request(object{{"email", " Anna@Example.TEST "}});
  const auto unknown = request(object{{"email", "nobody@example.test"}});
  ASSERT_EQ(known.status, 200) << known.body;
  EXPECT_EQ(unknown.status, known.status);
  EXPECT_EQ(unknown.body, known.body);
  EXPECT_EQ(mailer->code_for("anna@example.test").size(), 6u);
  EXPECT_TRUE(mailer->code_for("nobody@example.test").empty());
  // A code for an address without an account does not exist, whatever is typed.
  EXPECT_EQ(confirm("123456", "new-password-1", "nobody@example.test").str("code"), "code_expired");
}

// Known and unknown addresses cost the sender alike, so the limit tells nothing either.
TEST_F(PasswordResetTest, RequestsCountAgainstTheSendersAddress) {
  service->stop();
  auto s = test_settings();
  s.registrations_per_address = 3;
  start(s);
  anna = register_user("anna");
  EXPECT_EQ(request(object{{"email", "anna@example.test"}}).status, 200);
  EXPECT_EQ(request(object{{"email", "nobody@example.test"}}).status, 200);
  for (const char* email : {"anna@example.test", "nobody@example.test"}) {
    auto r = request(object{{"email", email}});
    EXPECT_EQ(r.status, 429) << email;
    EXPECT_TRUE(r.json().as_object().contains("retry_after")) << email;
  }
}

TEST_F(PasswordResetTest, BadInputIsRefusedAndCostsNoTry) {
  const struct {
    const char* name;
    std::string path, body;
  } cases[] = {
      {"no e-mail", "request", R"({})"},
      {"e-mail not text", "request", R"({"email":5})"},
      {"not an address", "request", R"({"email":"anna"})"},
      {"not JSON", "request", "{"},
      {"no code", "confirm", R"({"email":"anna@example.test","password":"new-password-1"})"},
      {"no password", "confirm", R"({"email":"anna@example.test","code":"123456"})"},
      {"code too long", "confirm",
       R"({"email":"anna@example.test","code":"12345678901234567","password":"new-password-1"})"},
  };
  for (const auto& c : cases) {
    auto r = call(port, "POST", "/api/v1/auth/password-reset/" + c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
    EXPECT_FALSE(r.str("detail").empty()) << c.name;
  }
  ASSERT_EQ(request(object{{"email", "anna@example.test"}}).status, 200);
  const auto code = mailer->code_for("anna@example.test");
  // A password the registration would refuse is refused here too, before the code is looked at.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(confirm(code, "short").status, 400);
  EXPECT_EQ(login("password1"), 200);
  EXPECT_EQ(confirm(code, "new-password-1").status, 200);
}

TEST_F(PasswordResetTest, OnlyTheNewestCodeWorksAndOnlyFiveTimes) {
  ASSERT_EQ(request(object{{"email", "anna@example.test"}}).status, 200);
  const auto first = mailer->code_for("anna@example.test");
  ASSERT_EQ(request(object{{"email", "anna@example.test"}}).status, 200);
  const auto code = mailer->code_for("anna@example.test");
  if (first != code) {
    EXPECT_EQ(confirm(first, "new-password-1").str("code"), "invalid_code");
  }

  ASSERT_EQ(request(object{{"email", "anna@example.test"}}).status, 200);
  const auto last = mailer->code_for("anna@example.test");
  for (int i = 0; i < 5; ++i) {
    auto r = confirm(other_than(last), "new-password-1");
    EXPECT_EQ(r.status, 400) << i;
    EXPECT_EQ(r.str("code"), "invalid_code") << i;
  }
  // The tries are used up: even the right code no longer works, and nothing changed.
  EXPECT_EQ(confirm(last, "new-password-1").str("code"), "code_expired");
  EXPECT_EQ(login("password1"), 200);
  EXPECT_EQ(login("new-password-1"), 401);
}

TEST_F(PasswordResetTest, ANewPasswordEndsEverySession) {
  WsClient ws(port);
  ASSERT_TRUE(ws.identify(anna.access));
  ASSERT_EQ(request(object{{"email", "anna@example.test"}}).status, 200);
  const auto code = mailer->code_for("anna@example.test");

  auto ok = confirm(code, "new-password-1");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(login("password1"), 401);
  EXPECT_EQ(login("new-password-1"), 200);
  EXPECT_EQ(get(port, "/api/v1/users/me", anna.access).status, 401);
  EXPECT_EQ(ws.wait_closed(), 4005);
  EXPECT_EQ(call_json(port, "POST", "/api/v1/auth/refresh", object{{"refresh_token", anna.refresh}})
                .status,
            401);
  // The code worked once.
  EXPECT_EQ(confirm(code, "another-password").str("code"), "code_expired");
  EXPECT_EQ(login("new-password-1"), 200);
}

}  // namespace
}  // namespace tide::svc::test
