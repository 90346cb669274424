#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/proc_stats.h"

namespace brenk::platform {
namespace {

TEST(ProcessTable, ListsThisProcessWithParentAndResidentMemory) {
  ProcessTable table;
  table.refresh();
  const auto& all = table.processes();
  auto self = std::find_if(all.begin(), all.end(), [](const ProcessSample& p) {
    return p.pid == static_cast<uint32_t>(::getpid());
  });
  ASSERT_NE(self, all.end());
  ASSERT_TRUE(self->parent);
  EXPECT_EQ(*self->parent, static_cast<uint32_t>(::getppid()));
  EXPECT_GT(self->memory_bytes, 1u << 20);  // a test program holds at least a MiB
  EXPECT_GE(self->cpu_percent, 0.0f);

  // Burn some CPU; the second refresh measures the interval since the first.
  volatile uint64_t x = 0;
  for (uint64_t i = 0; i < 50'000'000; ++i) x = x + i;
  table.refresh();
  self = std::find_if(table.processes().begin(), table.processes().end(),
                      [](const ProcessSample& p) { return p.pid == uint32_t(::getpid()); });
  ASSERT_NE(self, table.processes().end());
  EXPECT_GT(self->cpu_percent, 0.0f);
}

}  // namespace
}  // namespace brenk::platform
