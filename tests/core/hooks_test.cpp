#include "core/hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kyv {
namespace {

struct Slots {
  std::function<std::string()> name;
  std::function<int(int)> twice;
};

TEST(HookSlots, ReadersHoldACopyWhileWritersChangeTheSet) {
  HookSlots<Slots> slots;
  EXPECT_FALSE(slots.get().name);

  slots.update([](Slots& s) { s.name = [] { return std::string("first"); }; });
  Slots before = slots.get();
  slots.update([](Slots& s) {
    s.name = [] { return std::string("second"); };
    s.twice = [](int n) { return 2 * n; };
  });

  EXPECT_EQ(before.name(), "first");  // a copy taken earlier keeps its slot
  EXPECT_FALSE(before.twice);
  EXPECT_EQ(slots.get().name(), "second");
  EXPECT_EQ(slots.get().twice(21), 42);
}

TEST(HookSlots, ASlotMayChangeTheSetWhileCalled) {
  // A slot called from a copy can install hooks itself without deadlocking.
  HookSlots<Slots> slots;
  slots.update([&](Slots& s) {
    s.twice = [&slots](int n) {
      slots.update([](Slots& inner) { inner.name = [] { return std::string("set from a slot"); }; });
      return 2 * n;
    };
  });
  EXPECT_EQ(slots.get().twice(2), 4);
  EXPECT_EQ(slots.get().name(), "set from a slot");
}

TEST(HookSlots, ConcurrentUpdatesAreNotLost) {
  HookSlots<std::vector<int>> slots;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&slots, t] {
      for (int i = 0; i < 250; ++i) slots.update([&](std::vector<int>& v) { v.push_back(t); });
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(slots.get().size(), 1000u);
}

}  // namespace
}  // namespace kyv
