/*
 * Tests the single-instance launch message, checking its length prefix, that decoding reverses
 * encoding, and that malformed bodies are refused. Also checks that run_on_thread_with_stack gives
 * the function enough stack for a large local array.
 */
#include <gtest/gtest.h>

#include "app/startup.h"
#include "platform/single_instance.h"
#include "platform/threads.h"

namespace tide::platform {
namespace {

TEST(SingleInstanceMessage, RoundTripsAndRefusesMalformed) {
  ForwardedLaunch l{{"corvintide://invite/я", "--x", ""}, "/home/u"};
  const auto wire = encode_launch(l);
  ASSERT_GT(wire.size(), 4u);
  // The first four bytes hold the body length, low byte first; only the two low bytes are read
  // here, and they must equal everything after the prefix.
  const std::uint32_t len =
      static_cast<unsigned char>(wire[0]) | static_cast<unsigned char>(wire[1]) << 8;
  EXPECT_EQ(len, wire.size() - 4);
  auto back = decode_launch(std::string_view(wire).substr(4));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, l.args);
  EXPECT_EQ(back->cwd, l.cwd);
  // Refused: empty input, a non-object, a missing cwd, a non-string argument, and args that are
  // not an array.
  for (const char* bad :
       {"", "[]", R"({"args":["a"]})", R"({"args":[1],"cwd":""})", R"({"args":"a","cwd":""})"})
    EXPECT_FALSE(decode_launch(bad).has_value()) << bad;
}

TEST(PlatformThreads, RunsOnALargeStack) {
  bool deep = false;
  // More than a default thread stack (1 MiB on Windows) holds.
  ASSERT_TRUE(run_on_thread_with_stack(app::kContextStack, [&] {
    // The volatile array is written at both ends so that the whole allocation has to fit on the
    // stack.
    volatile char big[3 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = 2;
    deep = big[0] + big[sizeof big - 1] == 3;
  }));
  EXPECT_TRUE(deep);
}

}  // namespace
}  // namespace tide::platform
