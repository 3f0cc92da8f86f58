#include "shell_common/cancel_token_store.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "shell_common/request_hooks.h"

namespace kyv {
namespace {

enum class Op { MarkInFlight, Register, Unregister, Cancel, Release };

struct StateCase {
  const char* name;
  std::vector<Op> ops;
  bool pending;                // cancel_pending afterwards
  bool new_token_cancelled;    // a register afterwards reads cancelled
};

// Every row runs its operations on one id, then observes the id.
TEST(CancelTokenStore, StateTable) {
  using enum Op;
  const StateCase cases[] = {
      {"cancel of an unknown id is not remembered", {Cancel}, false, false},
      {"in flight, cancelled", {MarkInFlight, Cancel}, true, true},
      {"registered, cancelled", {Register, Cancel}, true, true},
      {"model call ended, still in flight", {MarkInFlight, Register, Unregister, Cancel}, true, true},
      {"registration without guard, after unregister", {Register, Unregister, Cancel}, false, false},
      {"cancel survives unregister", {MarkInFlight, Cancel, Unregister}, true, true},
      {"cancel survives a re-registration", {MarkInFlight, Cancel, Register, Unregister}, true, true},
      {"release forgets the cancel", {MarkInFlight, Cancel, Release}, false, false},
      {"released before the cancel", {MarkInFlight, Release, Cancel}, false, false},
      {"registered, released, cancelled", {Register, Release, Cancel}, false, false},
      {"no cancel at all", {MarkInFlight, Register}, false, false},
  };
  for (const auto& c : cases) {
    CancelTokenStore store;
    const std::string id = "req-1";
    for (Op op : c.ops) {
      switch (op) {
        case MarkInFlight: store.mark_in_flight(id); break;
        case Register: store.register_token(id); break;
        case Unregister: store.unregister(id); break;
        case Cancel: store.cancel(id); break;
        case Release: store.release_request(id); break;
      }
    }
    EXPECT_EQ(store.cancel_pending(id), c.pending) << c.name;
    EXPECT_EQ(store.register_token(id).cancelled(), c.new_token_cancelled) << c.name;
  }
}

TEST(CancelTokenStore, CancelWakesTheRegisteredToken) {
  CancelTokenStore store;
  CancelToken token = store.register_token("req");
  auto waiter = std::async(std::launch::async, [token] { return token.wait_for(std::chrono::seconds(30)); });
  EXPECT_FALSE(token.cancelled());
  store.cancel("req");
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(store.cancel_pending("req"));
}

TEST(CancelTokenStore, ReplacedTokenIsNeverCancelled) {
  CancelTokenStore store;
  CancelToken first = store.register_token("req");
  CancelToken second = store.register_token("req");
  store.cancel("req");
  EXPECT_FALSE(first.cancelled());
  EXPECT_TRUE(second.cancelled());

  // Without a cancel in between, a fresh registration starts clean.
  CancelTokenStore other;
  other.register_token("x");
  other.unregister("x");
  EXPECT_FALSE(other.register_token("x").cancelled());
}

TEST(CancelTokenStore, IdsCompareByteForByte) {
  CancelTokenStore store;
  store.mark_in_flight("req");
  store.cancel("req ");
  store.cancel("REQ");
  EXPECT_FALSE(store.cancel_pending("req"));
  EXPECT_FALSE(store.register_token("req").cancelled());
}

TEST(CancelTokenStore, CancelCallbackMayCallBackIntoTheStore) {
  CancelTokenStore store;
  CancelToken token = store.register_token("req");
  bool pending_seen = false;
  token.on_cancel([&] {
    pending_seen = store.cancel_pending("req");
    store.unregister("req");  // a model call leaving on cancellation
  });
  store.cancel("req");
  EXPECT_TRUE(pending_seen);
  EXPECT_TRUE(store.cancel_pending("req"));
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    request_hooks::set_clear_host_delivery([this](std::string_view id) { calls.push_back("delivery:" + std::string(id)); });
    request_hooks::set_clear_outbound_log([this](std::string_view id) { calls.push_back("outbound:" + std::string(id)); });
  }
  void TearDown() override {
    request_hooks::set_clear_host_delivery({});
    request_hooks::set_clear_outbound_log({});
  }
  std::vector<std::string> calls;
};

TEST_F(GuardTest, CancelledGuardedRequestStaysCancelledUntilTheGuardEnds) {
  ManagedStates states;
  auto store = std::make_shared<CancelTokenStore>();
  ASSERT_TRUE(states.manage(store));
  {
    RagRequestCancelGuard guard(states, "turn-1");
    store->cancel("turn-1");  // accepted: the guard marked the id in flight
    CancelToken call = store->register_token("turn-1");
    EXPECT_TRUE(call.cancelled());
    store->unregister("turn-1");
    EXPECT_TRUE(store->cancel_pending("turn-1"));
    EXPECT_TRUE(store->register_token("turn-1").cancelled());
    EXPECT_TRUE(calls.empty());
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"delivery:turn-1", "outbound:turn-1"}));
  EXPECT_FALSE(store->cancel_pending("turn-1"));
  EXPECT_FALSE(store->register_token("turn-1").cancelled());
}

TEST_F(GuardTest, WithoutAManagedStoreOnlyTheHooksRun) {
  ManagedStates states;
  { RagRequestCancelGuard guard(states, "turn-2"); }
  EXPECT_EQ(calls, (std::vector<std::string>{"delivery:turn-2", "outbound:turn-2"}));
}

}  // namespace
}  // namespace kyv
