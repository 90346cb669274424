#include "session/usage.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace brenk::session {
namespace {

using platform::ProcessSample;

TEST(TreeUsage, SumsEachProcessOfTheTreeOnce) {
  // 10 -> 11 -> 12, 10 -> 13; 20 alone; 30 <-> 31 form a cycle (reused ids),
  // and 32 is a child of 31.
  const std::vector<ProcessSample> table = {
      {10, 1, 100, 1.0f},  {11, 10, 200, 2.0f}, {12, 11, 400, 4.0f},
      {13, 10, 800, 8.0f}, {20, 1, 1000, 0.5f}, {30, 31, 1, 0.25f},
      {31, 30, 2, 0.25f},  {32, 31, 4, 0.5f},   {40, 40, 7, 1.0f},  // its own parent
  };
  const std::vector<uint32_t> pids = {10, 11, 20, 30, 40, 99};
  auto got = tree_usage(table, pids);
  ASSERT_EQ(got.size(), 5u);  // 99 is not in the table
  EXPECT_EQ(got[10].memory_bytes, 1500u);
  EXPECT_FLOAT_EQ(got[10].cpu, 15.0f);
  EXPECT_EQ(got[11].memory_bytes, 600u);
  EXPECT_EQ(got[20].memory_bytes, 1000u);
  EXPECT_EQ(got[30].memory_bytes, 7u);  // 30, 31, 32 once each
  EXPECT_FLOAT_EQ(got[30].cpu, 1.0f);
  EXPECT_EQ(got[40].memory_bytes, 7u);
  EXPECT_FALSE(got.count(99));
}

TEST(UsageSampler, RefreshesAtMostEveryOneAndAHalfSeconds) {
  UsageSampler sampler;
  const uint32_t self = platform::current_pid();
  const std::vector<uint32_t> pids = {self};
  auto t0 = UsageSampler::Clock::now();

  EXPECT_TRUE(sampler.sample({}, t0).empty());
  EXPECT_EQ(sampler.refresh_count(), 0u);  // nothing sampled for no pid

  auto first = sampler.sample(pids, t0);
  ASSERT_TRUE(first.count(self));
  EXPECT_GT(first[self].memory_bytes, 0u);
  // Allocate and touch memory; a listing inside the window still sees the
  // old figures.
  std::vector<char> hog(64 << 20, 1);
  auto second = sampler.sample(pids, t0 + std::chrono::milliseconds(1499));
  EXPECT_EQ(sampler.refresh_count(), 1u);
  EXPECT_EQ(second[self].memory_bytes, first[self].memory_bytes);
  EXPECT_EQ(second[self].cpu, first[self].cpu);

  auto third = sampler.sample(pids, t0 + std::chrono::milliseconds(1500));
  EXPECT_EQ(sampler.refresh_count(), 2u);
  EXPECT_GT(third[self].memory_bytes, first[self].memory_bytes + (32u << 20));
  EXPECT_EQ(hog[12345], 1);
}

}  // namespace
}  // namespace brenk::session
