#include "shell_common/cancel_token_store.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "shell_common/request_hooks.h"

namespace kyv {
namespace {

enum class Op { MarkInFlight, Register, Unregister, Cancel, Release };
enum class End { NoToken, Open, Cancelled, Closed };

struct StateCase {
  const char* name;
  std::vector<Op> ops;
  bool pending;                // cancel_pending afterwards
  bool new_token_cancelled;    // a register afterwards reads cancelled
  End first;                   // how the first registered token stands after the ops
};

End end_of(const std::optional<CancelToken>& token) {
  if (!token) return End::NoToken;
  if (token->cancelled()) return End::Cancelled;
  if (token->closed()) return End::Closed;
  return End::Open;
}

// Every row runs its operations on one id, then observes the id.
TEST(CancelTokenStore, StateTable) {
  using enum Op;
  const StateCase cases[] = {
      {"cancel of an unknown id is not remembered", {Cancel}, false, false, End::NoToken},
      {"in flight, cancelled", {MarkInFlight, Cancel}, true, true, End::NoToken},
      {"registered, cancelled", {Register, Cancel}, true, true, End::Cancelled},
      {"model call ended, still in flight", {MarkInFlight, Register, Unregister, Cancel}, true, true, End::Closed},
      {"registration without guard, after unregister", {Register, Unregister, Cancel}, false, false, End::Closed},
      {"cancel survives unregister", {MarkInFlight, Cancel, Unregister}, true, true, End::NoToken},
      {"cancel survives a re-registration", {MarkInFlight, Cancel, Register, Unregister}, true, true, End::Cancelled},
      {"a cancelled token stays cancelled when replaced", {MarkInFlight, Register, Cancel, Register}, true, true,
       End::Cancelled},
      {"re-registration closes the earlier token", {MarkInFlight, Register, Register}, false, false, End::Closed},
      {"release forgets the cancel", {MarkInFlight, Cancel, Release}, false, false, End::NoToken},
      {"released before the cancel", {MarkInFlight, Release, Cancel}, false, false, End::NoToken},
      {"registered, released, cancelled", {Register, Release, Cancel}, false, false, End::Closed},
      {"release closes the live token", {MarkInFlight, Register, Release}, false, false, End::Closed},
      {"no cancel at all", {MarkInFlight, Register}, false, false, End::Open},
  };
  for (const auto& c : cases) {
    CancelTokenStore store;
    const std::string id = "req-1";
    std::optional<CancelToken> first;
    for (Op op : c.ops) {
      switch (op) {
        case MarkInFlight: store.mark_in_flight(id); break;
        case Register: {
          CancelToken t = store.register_token(id);
          if (!first) first = t;
          break;
        }
        case Unregister: store.unregister(id); break;
        case Cancel: store.cancel(id); break;
        case Release: store.release_request(id); break;
      }
    }
    EXPECT_EQ(end_of(first), c.first) << c.name;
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

TEST(CancelTokenStore, ReplacedTokenIsClosedAndItsWaiterWakes) {
  CancelTokenStore store;
  CancelToken first = store.register_token("req");
  auto waiter = std::async(std::launch::async, [first] { return first.wait_for(std::chrono::seconds(30)); });
  CancelToken second = store.register_token("req");
  EXPECT_TRUE(waiter.get());
  store.cancel("req");
  EXPECT_TRUE(first.closed());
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
