#include "base/display_list_reclaim.h"

#include <gtest/gtest.h>

#include <vector>

namespace xpsrender {
namespace {

TEST(DisplayListReclaim, AsksThePageDeviceInItsFixedOrder) {
  std::vector<std::uint32_t> asked;
  std::vector<std::uint32_t> freeing;
  DisplayListReclaim reclaim([&](std::uint32_t mask, pmFlags) {
    asked.push_back(mask);
    return std::find(freeing.begin(), freeing.end(), mask) != freeing.end();
  });
  const pmFlags flags = pmFlags::None;

  // Nothing frees: every request of the level is made.
  EXPECT_FALSE(reclaim.level3(flags));
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{2, 1, 32, (1 << 16) | 8, 4}));
  EXPECT_EQ(reclaim.phase(), 1);

  // Phase is now 1, so even a freeing compaction goes on to early rendering.
  asked.clear();
  freeing = {1};
  EXPECT_TRUE(reclaim.level3(flags));
  EXPECT_EQ(asked.size(), 5u);

  asked.clear();
  freeing = {128};
  EXPECT_TRUE(reclaim.level5(flags));
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{(2 << 16) | 8, 128, 32}));
  EXPECT_EQ(reclaim.phase(), 2);

  asked.clear();
  EXPECT_FALSE(reclaim.level6(flags));
  EXPECT_EQ(asked, std::vector<std::uint32_t>{16});
  EXPECT_EQ(reclaim.phase(), 0);

  // From phase 0, a first round that frees stops after its first three requests.
  asked.clear();
  freeing = {2};
  EXPECT_TRUE(reclaim.level3(flags));
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{2, 1, 32}));
}

TEST(DisplayListReclaim, RunsInsideTheJobsAllocationsAtItsLevels) {
  pmContext memory(1000);
  std::vector<std::uint32_t> asked;
  void* held = memory.pmAlloc(900);
  {
    DisplayListReclaim reclaim([&](std::uint32_t mask, pmFlags) {
      asked.push_back(mask);
      if (mask != 16 || held == nullptr) return false;
      pmFree(std::exchange(held, nullptr));
      return true;
    });
    reclaim.registerWith(memory);
    void* block = memory.PMAllocReclaim(500);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(asked.back(), 16u);  // only the last resort freed
    EXPECT_EQ(asked.size(), 9u);
    pmFree(block);
  }
  asked.clear();
  EXPECT_EQ(memory.PMAllocReclaim(2000), nullptr);  // unregistered with the reclaim's end
  EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace xpsrender
