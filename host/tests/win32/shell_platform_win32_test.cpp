/*
 * Checks two Windows platform pieces against the real system. Environment variables are set and
 * read back. Single-instance claims are then made in order under one name: the first holds the
 * server and forwards nothing, the second hands its arguments and working directory to the first's
 * callback and gets no server, and once the first server is released a new claim becomes the
 * server again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>

#include "app/startup.h"
#include "platform/environment.h"
#include "platform/single_instance.h"

namespace tide::platform {
namespace {

TEST(Win32Environment, BrowserArgumentsVariableRoundTrips) {
  ASSERT_TRUE(set_env(app::kBrowserArgsVariable, app::kBrowserArgs));
  // The variable reads back with exactly the value set, and a name that was never set reads as
  // nullopt.
  EXPECT_EQ(get_env(app::kBrowserArgsVariable), std::string(app::kBrowserArgs));
  ASSERT_TRUE(set_env("CT_TEST_EMPTY", ""));
  EXPECT_EQ(get_env("CT_TEST_NEVER_SET_VARIABLE"), std::nullopt);
}

TEST(Win32SingleInstance, SecondClaimHandsItsCommandLineToTheFirst) {
  // The random suffix keeps this claim's name apart from any running copy of the program and from
  // earlier test runs.
  const std::string id = "com.corvin.tide.test-" + std::to_string(std::random_device{}());
  std::promise<ForwardedLaunch> received;
  auto first = claim_single_instance(id, {{}, "C:\\"},
                                     [&](ForwardedLaunch l) { received.set_value(std::move(l)); });
  ASSERT_TRUE(first.server) << first.error;
  EXPECT_FALSE(first.forwarded);

  // Made while the first server is alive under the same id, so this claim forwards instead of
  // serving.
  auto second = claim_single_instance(id, {{"corvintide://invite/x", "--extra"}, "C:\\work"},
                                      [](ForwardedLaunch) {});
  EXPECT_TRUE(second.forwarded) << second.error;
  EXPECT_FALSE(second.server);
  auto f = received.get_future();
  // The callback runs on the server's side, so the test waits up to 30 seconds for the promise
  // instead of reading it at once.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto got = f.get();
  EXPECT_EQ(got.args, (std::vector<std::string>{"corvintide://invite/x", "--extra"}));
  EXPECT_EQ(got.cwd, "C:\\work");

  // Once the first is gone, a new claim wins again.
  first.server.reset();
  // Possible only because resetting the first server on the line above gave the name up.
  auto third = claim_single_instance(id, {{}, ""}, [](ForwardedLaunch) {});
  EXPECT_TRUE(third.server) << third.error;
}

}  // namespace
}  // namespace tide::platform
