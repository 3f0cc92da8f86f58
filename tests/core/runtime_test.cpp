#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime.h"

namespace kyv::rt {
namespace {

using namespace std::chrono_literals;

// Waits for a condition with a generous deadline (never a fixed sleep).
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(SerialExecutor, RunsJobsInPostOrderOnItsOwnThreadAndDrainsOnDestruction) {
  std::vector<int> seen;  // only touched by the executor's thread
  std::atomic<bool> on_thread_ok{true};
  {
    SerialExecutor ex("test");
    EXPECT_FALSE(ex.on_this_thread());
    for (int i = 0; i < 1000; ++i)
      ex.post([&, i] {
        if (!ex.on_this_thread()) on_thread_ok = false;
        seen.push_back(i);
      });
  }  // the destructor finishes every posted job before joining
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_TRUE(on_thread_ok);
}

TEST(SerialExecutor, ManyExecutorsComeAndGo) {
  std::atomic<int> runs{0};
  for (int i = 0; i < 200; ++i) {
    SerialExecutor ex("short-lived");
    ex.post([&] { ++runs; });
  }
  EXPECT_EQ(runs.load(), 200);
}

TEST(MainExecutor, IsOneProcessWideSerialThread) {
  EXPECT_EQ(&main_executor(), &main_executor());
  std::promise<bool> on_main;
  main_executor().post([&] { on_main.set_value(main_executor().on_this_thread()); });
  EXPECT_TRUE(on_main.get_future().get());
}

TEST(TaskPool, FiftyBlockingJobsRunAtTheSameTime) {
  // Every job blocks until all 50 have started: this only completes when the
  // pool runs them concurrently.
  constexpr int kJobs = 50;
  std::latch all_started(kJobs);
  std::latch all_done(kJobs);
  std::atomic<int> timed_out{0};
  for (int i = 0; i < kJobs; ++i)
    spawn([&] {
      all_started.count_down();
      // wait() with a guard so a starving pool fails the test rather than hanging it
      auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!all_started.try_wait()) {
        if (std::chrono::steady_clock::now() > deadline) {
          ++timed_out;
          break;
        }
        std::this_thread::yield();
      }
      all_done.count_down();
    });
  all_done.wait();
  EXPECT_EQ(timed_out.load(), 0);
}

TEST(TaskPool, AJobThatThrowsDoesNotTakeThePoolDown) {
  spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> ran;
  spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

// Resident memory of the process in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(TaskPool, MemoryAJobFreedGoesBackToTheSystem) {
#ifdef KYV_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizer's allocator keeps its own pools";
#endif
  // 256 MiB in small blocks, of which every 64th outlives the job: the holes
  // between them stay with the allocator unless it is told to give them back.
  constexpr std::size_t kBlock = 4096, kBlocks = (256u << 20) / kBlock;
  std::vector<std::unique_ptr<char[]>> kept;
  const std::size_t before = resident_bytes();
  std::promise<void> done;
  kyv::rt::spawn([&] {
    std::vector<std::unique_ptr<char[]>> blocks(kBlocks);
    for (auto& b : blocks) {
      b.reset(new char[kBlock]);
      std::memset(b.get(), 1, kBlock);
    }
    for (std::size_t i = 0; i < kBlocks; i += 64) kept.push_back(std::move(blocks[i]));
    done.set_value();
  });
  done.get_future().wait();
  ASSERT_TRUE(kyv::rt::wait_for_idle_pool(std::chrono::seconds(10)));
  EXPECT_LT(resident_bytes(), before + (64u << 20));
}

TEST(Timers, AfterFiresOnceOnThePool) {
  std::atomic<int> runs{0};
  after(5ms, [&] { ++runs; });
  ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
}

TEST(Timers, EveryRepeatsUntilCancelled) {
  std::atomic<int> runs{0};
  TimerId id = every(2ms, [&] { ++runs; });
  ASSERT_TRUE(eventually([&] { return runs.load() >= 3; }));
  cancel_timer(id);
  // After the cancel, at most one run that had already begun may finish;
  // then the count stays put. A one-shot marker timer proves time has passed.
  int at_cancel = runs.load();
  std::atomic<int> marker{0};
  after(50ms, [&] { ++marker; });
  ASSERT_TRUE(eventually([&] { return marker.load() == 1; }));
  EXPECT_LE(runs.load(), at_cancel + 1);
}

TEST(Timers, CancelledBeforeDueNeverRuns) {
  std::atomic<int> runs{0};
  TimerId id = after(200ms, [&] { ++runs; });
  cancel_timer(id);
  std::atomic<int> marker{0};
  after(300ms, [&] { ++marker; });
  ASSERT_TRUE(eventually([&] { return marker.load() == 1; }));
  EXPECT_EQ(runs.load(), 0);
  cancel_timer(id);  // cancelling twice, or an unknown id, is harmless
  cancel_timer(999999999);
}

}  // namespace
}  // namespace kyv::rt
