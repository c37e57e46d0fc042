// The process's application ID, read back from the shell the way the taskbar and notifications
// read it.
#include <gtest/gtest.h>

#include "platform/app_identity.h"

namespace tide::platform {
namespace {

TEST(AppIdentity, TheShellKeepsTheIdTheProcessGaveItself) {
  ASSERT_EQ(set_app_id("com.corvin.tide"), std::nullopt);
  // Refused before the shell sees them.
  EXPECT_TRUE(set_app_id(""));
  EXPECT_TRUE(set_app_id(std::string(129, 'a')));
  const auto kept = app_id();
  // Wine takes the ID but does not report it back; Windows does.
  if (!kept) GTEST_SKIP() << "this system does not report the application ID back";
  EXPECT_EQ(*kept, "com.corvin.tide");
}

}  // namespace
}  // namespace tide::platform
