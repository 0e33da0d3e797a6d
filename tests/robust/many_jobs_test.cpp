// One process prints job after job, as a spooler's filter host does: a broken job leaves nothing
// behind that a later one would notice, and the process does not grow.
#include <malloc.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robust/job_harness.h"

namespace xpsrender::robust {
namespace {

// Jobs that fail, each in its own way.
std::vector<std::string> brokenJobs(const std::string& sound) {
  std::string flipped = sound;
  for (std::size_t i = 40; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  return {
      "",
      "PK\3\4 not much of a package",
      sound.substr(0, sound.size() / 2),
      flipped,
      pageJob(R"(<FixedPage Width="100" Height="100"><Path Data="M 0,0 L 10,10 Z" Fill="#FF0000"></FixedPage>)"),
      pageJob(R"(<FixedPage Width="100" Height="100"><Canvas><Path Fill="{StaticResource Missing}"/></Canvas>)"
              R"(</FixedPage>)"),
      pageJob(R"(<FixedPage Width="-1" Height="1e300"/>)"),
  };
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator, which stands in for malloc's, counts for itself.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// The bytes that the process has allocated and not freed.
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST(ManyJobs, TwoHundredJobsSoundAndBrokenByTurnsLeaveTheProcessAsItWas) {
  const std::string sound = contentJob();
  const std::vector<std::string> broken = brokenJobs(sound);
  const JobRun first = runJob(sound, {.coreMemory = true});
  ASSERT_EQ(first.interpreted, XPSResult::Ok);
  ASSERT_EQ(first.pages.size(), 3u);

  constexpr int kJobs = 200;
  constexpr int kSettled = 20;  // jobs after which the process's pools and caches have their size
  std::size_t settled = 0;
  JobRun last;
  for (int i = 1; i < kJobs; ++i) {
    if (i == kSettled) settled = heapInUse();
    if (i % 2 == 1) {
      const std::string& job = broken[static_cast<std::size_t>(i / 2) % broken.size()];
      const JobRun run = runJob(job, {.coreMemory = true});
      ASSERT_NE(run.interpreted, XPSResult::Ok) << "broken job " << i / 2 % broken.size();
      ASSERT_EQ(run.output, job) << "broken job " << i / 2 % broken.size();
    } else {
      last = runJob(sound, {.coreMemory = true});
      ASSERT_EQ(last.interpreted, XPSResult::Ok) << "job " << i;
    }
  }
  EXPECT_EQ(last.pages, first.pages);
  // What a job takes from the process heap goes back to it.
  EXPECT_LT(heapInUse(), settled + 64 * 1024) << "settled at " << settled;
}

}  // namespace
}  // namespace xpsrender::robust
