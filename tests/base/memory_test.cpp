#include "base/memory.h"

#include <gmock/gmock.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "support/failing_heap.h"

namespace xpsrender {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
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

// Small blocks come from the scratch's buffer, then from the job until release(); a large one is
// the job's while it is held and goes back when it is freed; a poll through the scratch is the job's.
TEST(Memory, ScratchGivesLargeBlocksBackAsTheyAreFreed) {
  pmContext memory;
  alignas(std::max_align_t) std::array<std::byte, 1024> buffer;
  pmScratch scratch(buffer.data(), buffer.size(), &memory);
  void* small = scratch.allocate(100);
  EXPECT_GE(static_cast<std::byte*>(small), buffer.data());
  EXPECT_LT(static_cast<std::byte*>(small), buffer.data() + buffer.size());
  EXPECT_EQ(memory.bytesInUse(), 0U);
  void* large = scratch.allocate(pmScratch::kDirectBytes);
  EXPECT_GE(memory.bytesInUse(), pmScratch::kDirectBytes);
  scratch.deallocate(large, pmScratch::kDirectBytes);
  EXPECT_EQ(memory.bytesInUse(), 0U);
  void* beyond = scratch.allocate(4096);
  const std::size_t held = memory.bytesInUse();
  EXPECT_GE(held, 4096U);
  scratch.deallocate(beyond, 4096);
  scratch.deallocate(small, 100);
  EXPECT_EQ(memory.bytesInUse(), held);
  scratch.release();
  EXPECT_EQ(memory.bytesInUse(), 0U);

  std::atomic<bool> cancelled = true;
  memory.watchCancel(&cancelled);
  const CancelPoll poll(&scratch);
  EXPECT_THROW(poll(std::int64_t{1} << 40), JobCancelled);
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

// The kernel's flags for the mapping that holds `address`, from /proc/self/smaps ("hg": advised
// for large pages); empty when none holds it.
std::string mappingFlags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    if (std::istringstream range(line); range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line + " ";
    }
  }
  return {};
}

bool kernelOffersLargePages() {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(file, modes);
  return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

// A page's fresh memory is asked to be backed by large pages: a block big enough to be mapped apart,
// and the heap as blocks below that size grow it.
TEST(Memory, AsksTheKernelForLargePagesForJobMemory) {
  if (!kernelOffersLargePages()) GTEST_SKIP() << "the kernel offers no large pages here";
  pmContext memory;
  constexpr std::size_t kMegabyte = std::size_t{1} << 20;
  void* separate = memory.pmAlloc(40 * kMegabyte);
  ASSERT_NE(separate, nullptr);
  EXPECT_THAT(mappingFlags(static_cast<char*>(separate) + 20 * kMegabyte), HasSubstr(" hg "));
  std::vector<void*> blocks(48);
  for (void*& block : blocks) block = memory.pmAlloc(kMegabyte);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers' allocators map their own memory and leave the heap as it is.
  EXPECT_THAT(mappingFlags(static_cast<char*>(blocks.back()) + kMegabyte / 2), HasSubstr(" hg "));
#endif
  for (void* block : blocks) pmFree(block);
  pmFree(separate);
}

// A block mapped apart when it is made would be given back to the kernel when freed, and faulted
// afresh, page by page, when a block of its size is made again for the next page of a job (a page's
// opacity mask). Once the heap has grown far enough to hold it, it comes from there, and its memory is
// written again without faults.
TEST(Memory, TakesABlockMadeAgainOnEveryPageFromTheHeap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators map their own memory";
#else
  // The faults that the process has taken so far, of memory that it had not written before.
  const auto freshFaults = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  };
  pmContext memory;
  constexpr std::size_t kMegabyte = std::size_t{1} << 20;
  // Two blocks just below the size that is mapped apart grow the heap, and give it back freed.
  void* first = memory.pmAlloc(31 * kMegabyte);
  void* second = memory.pmAlloc(31 * kMegabyte);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  pmFree(second);
  pmFree(first);
  constexpr std::size_t kMaskBytes = 34 * kMegabyte;
  for (int page = 0; page < 3; ++page) {
    void* mask = memory.pmAlloc(kMaskBytes);
    ASSERT_NE(mask, nullptr);
    const long before = freshFaults();
    std::memset(mask, page, kMaskBytes);
    // The first page may fault the memory in, at 2 MB or 4 KB a fault; the others find it written.
    if (page > 0) {
      EXPECT_LT(freshFaults() - before, 8) << "page " << page;
    }
    pmFree(mask);
  }
#endif
}

}  // namespace
}  // namespace xpsrender
