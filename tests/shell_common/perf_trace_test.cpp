#include "shell_common/perf_trace.h"

#include <gtest/gtest.h>

#include <string>

#include "core/result.h"
#include "support/temp_env.h"

namespace kyv::perf_trace {
namespace {

TEST(PerfTrace, SwitchValuesAreReadAtEveryCall) {
  kyv::testing::TempEnv env;
  env.set("KYV_PERF_LOG", std::nullopt);
  EXPECT_FALSE(enabled());
  const std::pair<const char*, bool> cases[] = {
      {"  TRUE  ", true}, {"1", true}, {"On", true}, {"yes", true}, {"\u3000true\u3000", true},
      {"2", false},       {"y", false}, {"enable", false}, {"", false}, {"truex", false},
      {"tr\xFFue", false},
  };
  for (const auto& [value, on] : cases) {
    env.set("KYV_PERF_LOG", std::string(value));
    EXPECT_EQ(enabled(), on) << '"' << value << '"';
  }
}

TEST(PerfTrace, MeasureWritesOneLineAndPassesTheResultThrough) {
  kyv::testing::TempEnv env;
  env.set("KYV_PERF_LOG", "1");
  ::testing::internal::CaptureStderr();
  Result<int> failed = measure("step.fails", [] () -> Result<int> { return fail("boom"); });
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "boom");
  // A step well under a millisecond reports 0.
  EXPECT_EQ(log, "[kyv-perf] step.fails: 0ms\n");

  int runs = 0;
  env.set("KYV_PERF_LOG", "off");
  ::testing::internal::CaptureStderr();
  measure("step.quiet", [&] { ++runs; });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(runs, 1);
}

TEST(PerfTrace, WholeMillisDropsTheRemainder) {
  using namespace std::chrono_literals;
  EXPECT_EQ(whole_millis(999us), 0u);
  EXPECT_EQ(whole_millis(1s + 1999us), 1001u);
  EXPECT_EQ(whole_millis(-5ms), 0u);
}

}  // namespace
}  // namespace kyv::perf_trace
