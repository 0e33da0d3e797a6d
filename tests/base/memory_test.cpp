#include "base/memory.h"

#include <gmock/gmock.h>

#include <limits>
#include <vector>

#include "base/buffer.h"
#include "support/failing_heap.h"

namespace xpsrender {
namespace {

using testing::ElementsAre;
using Bytes = pmBuffer<std::uint8_t>;

constexpr std::size_t kCap = 1000;

TEST(Memory, StaysBelowTheCapAndCountsEveryByte) {
  pmContext memory(kCap);
  EXPECT_EQ(memory.pmAlloc(kCap), nullptr);
  void* block = memory.pmAlloc(kCap - 1);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(memory.pmRealloc(block, kCap), nullptr);
  EXPECT_EQ(memory.bytesInUse(), kCap - 1);

  memory.setCap(1);
  block = memory.pmRealloc(block, 10);  // shrinking is allowed even above the cap
  EXPECT_EQ(memory.bytesInUse(), 10U);
  EXPECT_EQ(memory.pmRealloc(block, 0), nullptr);
  EXPECT_EQ(memory.bytesInUse(), 0U);
  pmFree(nullptr);
}

TEST(Memory, RefusesSizesThatWouldWrap) {
  pmContext memory;
  constexpr std::size_t huge = std::numeric_limits<std::size_t>::max() - 3;
  EXPECT_EQ(memory.PMAllocReclaim(huge), nullptr);
  EXPECT_FALSE(pmBuffer<std::uint64_t>().allocate(memory, huge / 4));
  EXPECT_EQ(memory.pmAllocRetry(0), nullptr);
}

TEST(Memory, ReclaimsInLevelOrderAndRetriesAfterEachCallbackThatFreed) {
  pmContext memory(kCap);
  std::array<Bytes, 3> caches;
  for (Bytes& cache : caches) ASSERT_TRUE(cache.allocate(memory, 300));
  std::vector<int> calls;
  const auto dropping = [&](int level, Bytes* cache) {
    return [&calls, level, cache](pmFlags) {
      calls.push_back(level);
      if (cache != nullptr) cache->reset();
      return cache != nullptr;
    };
  };
  const ReclaimRegistration last(memory, ReclaimLevel::ColorManager, dropping(7, &caches[2]));
  const ReclaimRegistration third(memory, ReclaimLevel::PartDirectory, dropping(4, &caches[1]));
  const ReclaimRegistration second(memory, ReclaimLevel::PathBuffers, dropping(2, nullptr));
  const ReclaimRegistration first(memory, ReclaimLevel::FontCache, dropping(1, &caches[0]));
  {
    const ReclaimRegistration refused(memory, ReclaimLevel::PartDirectory, dropping(-1, nullptr));
  }

  EXPECT_FALSE(Bytes().allocate(memory, 600, pmFlags::NoReclaim));
  EXPECT_TRUE(Bytes().allocate(memory, 600));
  EXPECT_THAT(calls, ElementsAre(1, 2, 4));
}

TEST(Memory, StopsReclaimingAfterFiveFailedPassesUntilSomethingIsFreed) {
  pmContext memory(kCap);
  Bytes held;
  ASSERT_TRUE(held.allocate(memory, 10));
  int passes = 0;
  const ReclaimRegistration vain(memory, ReclaimLevel::FontCache, [&](pmFlags) {
    ++passes;
    EXPECT_TRUE(Bytes().allocate(memory, 1));      // freed inside the pass, which forgives nothing
    EXPECT_FALSE(Bytes().allocate(memory, kCap));  // starts no pass of its own
    return true;
  });

  for (int i = 0; i < 8; ++i) EXPECT_EQ(memory.PMAllocReclaim(kCap), nullptr);
  EXPECT_EQ(passes, 5);
  held.reset();
  EXPECT_EQ(memory.PMAllocReclaim(kCap), nullptr);
  EXPECT_EQ(passes, 6);
}

TEST(Memory, AContainerThrowsOnlyWhenItsPassHasFailed) {
  pmContext memory(kCap);
  Bytes cache;
  ASSERT_TRUE(cache.allocate(memory, 900));
  const ReclaimRegistration registration(memory, ReclaimLevel::FontCache, [&](pmFlags) {
    cache.reset();
    return true;
  });

  std::pmr::vector<char> text(&memory);
  EXPECT_NO_THROW(text.resize(600));
  EXPECT_THROW(text.resize(kCap), std::bad_alloc);
}

TEST(Memory, HonoursWideAlignments) {
  pmContext memory;
  void* block = memory.allocate(100, 256);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 256, 0U);
  memory.deallocate(block, 100, 256);
  EXPECT_EQ(memory.bytesInUse(), 0U);
}

struct First {
  virtual ~First() = default;
};
struct Second {
  virtual ~Second() = default;
};
struct Both final : First, Second {
  explicit Both(pmContext& memory) : numbers(100, &memory) {}
  std::pmr::vector<int> numbers;
};

TEST(Memory, ObjectsAreNullWhenAnyOfTheirAllocationsFailsAndNeverLeak) {
  for (std::size_t failAt = 0; failAt <= 4; ++failAt) {
    FailingHeap heap(failAt, FailingHeap::Failure::FromThenOn);
    pmContext memory(pmContext::kNoCap, heap);
    EXPECT_EQ(pmUnique<Second>(memory.makeUnique<Both>(memory)) != nullptr, failAt >= 2);
    EXPECT_EQ(memory.makeShared<Both>(memory) != nullptr, failAt >= 4);
    EXPECT_EQ(memory.bytesInUse(), 0U);
  }
}

}  // namespace
}  // namespace xpsrender
