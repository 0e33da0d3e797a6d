/*
 * Runs small jobs in child processes and judges them from the parent: each test hands start a
 * lambda, and the parent then looks at what read and running answer. What a child finds out
 * travels back as bytes through its ChildWriter, because a variable the child changes or an
 * expectation that fails there would stay in the child's own memory. How a child ended shows in
 * the status of read: Ended after a return of 0 between messages, Died after a crash or a cut
 * message, TimedOut once its time is used up. The later tests put children under memory bounds and
 * let them report what they could still allocate or call.
 */
#include "platform/child_process.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace xpsrender {
namespace {

// For the tests that are not about the bounds themselves; 1 GiB and 5 seconds are far more than
// their jobs use.
constexpr ChildLimits kLimits{.seconds = 5, .memoryBytes = std::size_t{1} << 30};

// The byte stays 0 when read delivers nothing, and a wrong status does not end the test. Children
// therefore report success as 1, so that a missing answer cannot pass for a good one.
std::uint8_t readByte(ChildProcess& child, ChildStatus expected = ChildStatus::Ok) {
  std::uint8_t byte = 0;
  EXPECT_EQ(child.read({&byte, 1}), expected);
  return byte;
}

TEST(ChildProcess, StreamsWhatTheChildWritesAndThenEnds) {
  ChildProcess child;
  ASSERT_EQ(child.start(kLimits,
                        [](ChildWriter& writer) {
                          // More than a pipe holds, so that the child waits for the parent to read.
                          std::vector<std::uint8_t> row(1000);
                          for (int i = 0; i < 300; ++i) {
                            // The value wraps after 255, so row 256 is filled with 0 again; the
                            // parent casts its own counter the same way. In all 300,000 bytes go
                            // through.
                            row.assign(row.size(), static_cast<std::uint8_t>(i));
                            if (!writer.write(row)) return 1;
                          }
                          return 0;
                        }),
            ChildStatus::Ok);
  std::vector<std::uint8_t> row(1000);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(child.read(row), ChildStatus::Ok);
    // First and last byte together show that read filled the whole row from one write, without
    // slipping into the next row.
    ASSERT_EQ(row.front(), static_cast<std::uint8_t>(i));
    ASSERT_EQ(row.back(), static_cast<std::uint8_t>(i));
  }
  // All rows are taken and the child returned 0, so one more read finds an end between messages.
  readByte(child, ChildStatus::Ended);
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, SeesTheParentsMemoryAndNotItsStandardStreams) {
  const std::array<std::uint8_t, 3> parents = {7, 8, 9};
  struct stat null{};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  ChildProcess child;
  ASSERT_EQ(child.start(kLimits,
                        [&](ChildWriter& writer) {
                          std::uint8_t nulls = 0;
                          for (int stream = 0; stream <= 2; ++stream) {
                            struct stat status{};
                            // The device number identifies the null device however the stream was
                            // opened. All three streams must match, which makes the last byte of
                            // the answer 3.
                            if (fstat(stream, &status) == 0 && status.st_rdev == null.st_rdev) ++nulls;
                          }
                          return writer.write(parents) && writer.write({&nulls, 1}) ? 0 : 1;
                        }),
            ChildStatus::Ok);
  std::array<std::uint8_t, 4> got{};
  // One read of 4 bytes collects two writes, of 3 bytes and of 1: message borders are the reader's
  // choice, not the writer's.
  ASSERT_EQ(child.read(got), ChildStatus::Ok);
  EXPECT_EQ(got, (std::array<std::uint8_t, 4>{7, 8, 9, 3}));
}

TEST(ChildProcess, ReportsADeathAsDied) {
  const struct {
    const char* what;
    ChildProcess::Work work;
  } cases[] = {
      {"crash", [](ChildWriter&) { return std::raise(SIGSEGV); }},
      {"abort", [](ChildWriter&) -> int { std::abort(); }},
      {"failure", [](ChildWriter&) { return 3; }},
      {"cut message",
       [](ChildWriter& writer) {
         // This child returns 0, yet it must count as died: the parent asks for two bytes and only
         // one comes. The same return with nothing half read would be Ended.
         const std::uint8_t half = 1;
         return writer.write({&half, 1}) ? 0 : 1;
       }},
  };
  for (const auto& test : cases) {
    ChildProcess child;
    ASSERT_EQ(child.start(kLimits, test.work), ChildStatus::Ok) << test.what;
    std::array<std::uint8_t, 2> two{};
    EXPECT_EQ(child.read(two), ChildStatus::Died) << test.what;
    EXPECT_FALSE(child.running()) << test.what;
  }
}

// What the parent installed to report its own failures stays out of the child: here handlers that
// would end a crashed child as if it had finished. A child that calls exit has not finished either.
TEST(ChildProcess, LeavesTheParentsFailureHandlersBehind) {
  struct sigaction forgiving{};
  // If the child inherited this, a crash would turn into exit code 0.
  forgiving.sa_handler = [](int) { ::_exit(0); };
  std::array<struct sigaction, 2> previous{};
  ASSERT_EQ(sigaction(SIGSEGV, &forgiving, &previous[0]), 0);
  ASSERT_EQ(sigaction(SIGABRT, &forgiving, &previous[1]), 0);
  const struct {
    const char* what;
    ChildProcess::Work work;
  } cases[] = {
      {"crash", [](ChildWriter&) { return std::raise(SIGSEGV); }},
      {"abort", [](ChildWriter&) -> int { std::abort(); }},
      {"exit", [](ChildWriter&) -> int { std::exit(0); }},
  };
  for (const auto& test : cases) {
    ChildProcess child;
    ASSERT_EQ(child.start(kLimits, test.work), ChildStatus::Ok) << test.what;
    std::array<std::uint8_t, 2> two{};
    EXPECT_EQ(child.read(two), ChildStatus::Died) << test.what;
  }
  // Handlers belong to the whole test process, so the tests that run after this one need the
  // earlier ones back.
  sigaction(SIGSEGV, &previous[0], nullptr);
  sigaction(SIGABRT, &previous[1], nullptr);
}

TEST(ChildProcess, BoundsProcessorAndWaitingTime) {
  // The spinning child uses up processor time. The pausing one uses next to none, so a bound on
  // processor time alone would leave the parent waiting for ever.
  for (const bool spin : {true, false}) {
    ChildProcess child;
    ASSERT_EQ(child.start({.seconds = 1},
                          [spin](ChildWriter&) {
                            // Volatile makes each turn a visible effect, so the compiler may not
                            // drop the endless loop.
                            volatile std::uint64_t turns = 0;
                            for (;;) {
                              if (!spin) pause();
                              turns = turns + 1;
                            }
                            // Never reached, but without it the lambda's result would be deduced
                            // as void instead of int.
                            return 0;
                          }),
              ChildStatus::Ok);
    readByte(child, ChildStatus::TimedOut);
    EXPECT_FALSE(child.running());
  }
}

TEST(ChildProcess, BoundsTheChildsMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for a bound";
#endif
  ChildProcess child;
  ASSERT_EQ(child.start({.seconds = 5, .memoryBytes = std::size_t{256} << 20},
                        [](ChildWriter& writer) {
                          // Four times the bound. Malloc answers null when the address space runs
                          // out, so the child lives on to report the refusal.
                          void* block = std::malloc(std::size_t{1} << 30);
                          const std::uint8_t refused = block == nullptr ? 1 : 0;
                          std::free(block);
                          return writer.write({&refused, 1}) ? 0 : 1;
                        }),
            ChildStatus::Ok);
  EXPECT_EQ(readByte(child), 1);
}

// A process that runs under bounds of its own (a spooler's) still gets its child, bounded by the
// smaller of each bound and what the child asks: no process may raise its bounds.
TEST(ChildProcess, BoundsAChildWithinTheBoundsOfItsParent) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for a bound";
#endif
  constexpr ChildLimits kParents{.seconds = 10, .memoryBytes = std::size_t{2} << 30};
  struct Case {
    ChildLimits asked;
    bool parentsSpace, parentsTime;  // whether the child keeps the bound on each that it finds
  };
  // Against the parent's 10 s and 2 GiB, asking for 30 s and 1 GiB keeps the parent's time but
  // lowers the space. The 1 MiB row asks for very little, and that child must still start and
  // answer.
  constexpr Case kCases[] = {
      {{.seconds = 5, .memoryBytes = std::size_t{1} << 20}, false, false},
      {{.seconds = 5, .memoryBytes = std::size_t{1} << 30}, false, false},
      {{.seconds = 5, .memoryBytes = std::size_t{4} << 30}, true, false},
      {{.seconds = 30, .memoryBytes = std::size_t{1} << 30}, false, true},
      {{.seconds = 30, .memoryBytes = std::size_t{4} << 30}, true, true},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(testing::Message() << test.asked.seconds << " s, " << test.asked.memoryBytes << " bytes");
    // A child plays the bounded parent, since an ordinary process that lowered its own hard limits
    // could not raise them again for the next case.
    ChildProcess parent;
    ASSERT_EQ(parent.start(kParents,
                           [&](ChildWriter& writer) {
                             // Read from the system rather than taken from kParents, so that the
                             // comparison is with the bounds really in force.
                             rlimit space{}, time{};
                             if (::getrlimit(RLIMIT_AS, &space) != 0 || ::getrlimit(RLIMIT_CPU, &time) != 0) return 1;
                             ChildProcess child;
                             if (child.start(test.asked, [&](ChildWriter& answer) {
                                   // Neither limit may exceed the parent's. The soft one must
                                   // equal it when `same` is set and lie strictly below it
                                   // otherwise.
                                   const auto within = [](int resource, const rlimit& parents, bool same) {
                                     rlimit own{};
                                     return ::getrlimit(resource, &own) == 0 && own.rlim_cur <= parents.rlim_cur &&
                                            own.rlim_max <= parents.rlim_max &&
                                            (own.rlim_cur == parents.rlim_cur) == same;
                                   };
                                   // 1 means both bounds are as expected and 2 that one is not.
                                   // The middle process passes the verdict on to the test, with 3
                                   // in its place if no answer came.
                                   const std::uint8_t verdict = within(RLIMIT_AS, space, test.parentsSpace) &&
                                                                        within(RLIMIT_CPU, time, test.parentsTime)
                                                                    ? 1
                                                                    : 2;
                                   return answer.write({&verdict, 1}) ? 0 : 1;
                                 }) != ChildStatus::Ok)
                               return 1;
                             std::uint8_t verdict = 0;
                             if (child.read({&verdict, 1}) != ChildStatus::Ok) verdict = 3;  // it never ran
                             return writer.write({&verdict, 1}) ? 0 : 1;
                           }),
              ChildStatus::Ok);
    EXPECT_EQ(readByte(parent), 1);
  }
}

// A child's heap grows in steps that its bound has room for, so that small blocks keep coming from
// the heap rather than a page each from the kernel, which would use the bound up many times over.
TEST(ChildProcess, TakesSmallBlocksFromTheHeapUnderItsBound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators map their own memory";
#endif
  pmContext parent;  // the heap is set up before the child starts, without a bound
  pmFree(parent.pmAlloc(1));
  ChildProcess child;
  ASSERT_EQ(child.start({.seconds = 10, .memoryBytes = std::size_t{48} << 20},
                        [](ChildWriter& writer) {
                          // Past what the heap holds free, so that it must grow by about half the bound.
                          pmContext memory;
                          constexpr std::size_t kBlock = 240;
                          // Counts the free bytes malloc already holds, as these would serve
                          // blocks without any growth. The 24 MiB on top are about 104,858 blocks
                          // of 240 bytes; at a 4 KiB page each they would need some 410 MiB
                          // against a bound of 48.
                          const std::size_t total = mallinfo2().fordblks + (std::size_t{24} << 20);
                          std::uint8_t taken = 1;
                          for (std::size_t bytes = 0; bytes < total && taken == 1; bytes += kBlock)
                            taken = memory.pmAlloc(kBlock) != nullptr ? 1 : 0;
                          return writer.write({&taken, 1}) ? 0 : 1;  // the blocks go with the child
                        }),
            ChildStatus::Ok);
  EXPECT_EQ(readByte(child), 1);
}

// Uses about `depth` times 8 KB of stack; answers the number of its calls.
[[gnu::noinline]] std::uint32_t deepCalls(std::uint32_t depth) {
  // Volatile and zeroed, so every call really touches its 8 KB of stack.
  std::array<volatile std::uint8_t, 8192> frame{};
  frame[depth % frame.size()] = 1;
  // Reading the frame after the inner call keeps it alive and rules out a tail call. Each level
  // adds 1, so a depth of 2 gives 3.
  return depth == 0 ? 1 : deepCalls(depth - 1) + frame[depth % frame.size()];
}

TEST(ChildProcess, LeavesTheStackRoomOnceTheHeapHasTakenTheBound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators map their own memory";
#endif
  ChildProcess child;
  ASSERT_EQ(child.start({.seconds = 10, .memoryBytes = std::size_t{32} << 20},
                        [](ChildWriter& writer) {
                          // Every block and then every page that the bound allows; they go with the child.
                          void* volatile block = nullptr;
                          // From large to small, so that each size fills the gaps the one before
                          // could not use.
                          for (const std::size_t size : {std::size_t{1} << 16, std::size_t{4096}, std::size_t{64}}) {
                            do block = std::malloc(size);
                            while (block != nullptr);
                          }
                          const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
                          // Takes what malloc could not turn into blocks. A failed mmap answers
                          // MAP_FAILED, not null.
                          do block = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                          while (block != MAP_FAILED);
                          constexpr std::uint32_t kDepth = 40;  // 320 KB, more than a job's stack
                          // Stack growth counts towards the address space too. Without room kept
                          // for it these calls would end in a segmentation fault, and the parent
                          // would read Died instead of 1.
                          const std::uint8_t deep = deepCalls(kDepth) == kDepth + 1 ? 1 : 0;
                          return writer.write({&deep, 1}) ? 0 : 1;
                        }),
            ChildStatus::Ok);
  EXPECT_EQ(readByte(child), 1);
}

TEST(ChildProcess, StoppingKillsARunningChild) {
  ChildProcess child;
  ASSERT_EQ(child.start(kLimits,
                        [](ChildWriter&) {
                          // The child never ends by itself, so running cannot turn false before
                          // stop is called.
                          for (;;) pause();
                          return 0;
                        }),
            ChildStatus::Ok);
  EXPECT_TRUE(child.running());
  child.stop();
  EXPECT_FALSE(child.running());
  // A stopped child reads as died, not as timed out or ended, and read may still be called after
  // stop.
  readByte(child, ChildStatus::Died);
}

}  // namespace
}  // namespace xpsrender
