#include <gtest/gtest.h>

#include <future>

#include "core/cancel.h"
#include "core/env.h"
#include "support/temp_env.h"

namespace kyv {

TEST(EnvFlags, OffAndOnByDefaultRules) {
  testing::TempEnv env;
  struct Case { std::optional<std::string> value; bool off_default_on; bool on_default_on; };
  const Case cases[] = {
      {std::nullopt, false, true}, {"", false, true},       {"1", true, true},
      {" TRUE ", true, true},      {"Yes", true, true},     {"on", true, true},
      {"0", false, false},         {" Off\n", false, false}, {"NO", false, false},
      {"false", false, false},     {"2", false, true},      {"enabled", false, true},
  };
  for (const auto& c : cases) {
    env.set("KYV_TEST_FLAG", c.value);
    EXPECT_EQ(env::flag_off_by_default("KYV_TEST_FLAG"), c.off_default_on) << c.value.value_or("<unset>");
    EXPECT_EQ(env::flag_on_by_default("KYV_TEST_FLAG"), c.on_default_on) << c.value.value_or("<unset>");
  }
}

TEST(CancelTokenTest, CallbacksRunOnceAndLateRegistrationRunsAtOnce) {
  CancelToken token;
  CancelToken copy = token;
  int runs = 0;
  token.on_cancel([&] { ++runs; });
  auto removed = token.on_cancel([&] { runs += 100; });
  token.remove_callback(removed);
  copy.cancel();
  copy.cancel();
  EXPECT_TRUE(token.cancelled());
  EXPECT_EQ(runs, 1);
  token.on_cancel([&] { ++runs; });
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(token.wait_for(std::chrono::milliseconds(0)));
}

// Close is the second terminal state: it wakes waiters and runs callbacks like
// a cancel, yet never reads as cancelled, and whichever comes first wins.
TEST(CancelTokenTest, CloseStopsLikeCancelButStaysDistinct) {
  struct Case {
    const char* name;
    bool cancel_first;
  };
  for (const Case c : {Case{"close then cancel", false}, Case{"cancel then close", true}}) {
    CancelToken token;
    int runs = 0;
    token.on_cancel([&] { ++runs; });
    auto waiter = std::async(std::launch::async, [token] { return token.wait_for(std::chrono::seconds(30)); });
    if (c.cancel_first) token.cancel(); else token.close();
    EXPECT_TRUE(waiter.get()) << c.name;
    if (c.cancel_first) token.close(); else token.cancel();
    EXPECT_EQ(runs, 1) << c.name;
    EXPECT_TRUE(token.stopped()) << c.name;
    EXPECT_EQ(token.cancelled(), c.cancel_first) << c.name;
    EXPECT_EQ(token.closed(), !c.cancel_first) << c.name;
    token.on_cancel([&] { ++runs; });
    EXPECT_EQ(runs, 2) << c.name;
  }
  CancelToken fresh;
  EXPECT_FALSE(fresh.stopped());
  EXPECT_FALSE(fresh.wait_for(std::chrono::milliseconds(0)));
}

}  // namespace kyv
