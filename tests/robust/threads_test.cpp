// The spooler cancels a job from a thread of its own, and may run two filters at once: both are
// clean under ThreadSanitizer (the tsan preset), and leave the pages as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "robust/job_harness.h"

namespace xpsrender::robust {
namespace {

TEST(Threads, ACancelFromAnotherThreadAtAnyMomentEndsTheJobCleanly) {
  const std::string job = contentJob();
  const JobFaults faults{.dpi = 150};
  const JobRun reference = runJob(job, faults);
  ASSERT_EQ(reference.interpreted, XPSResult::Ok);
  for (int delay = 0; delay < 4000; delay += 250) {
    JobFaults cancelled = faults;
    cancelled.canceller = [delay](const std::function<void()>& cancel) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      cancel();
    };
    const JobRun run = runJob(job, cancelled);
    EXPECT_EQ(judge(job, reference, run, true), "") << "cancelled after " << delay << " us";
  }
}

TEST(Threads, TwoFiltersAtOncePrintWhatEachPrintsAlone) {
  const std::string job = contentJob();
  const JobRun reference = runJob(job, {.coreMemory = true});
  ASSERT_EQ(reference.interpreted, XPSResult::Ok);
  const std::string broken = job.substr(0, job.size() / 2);
  constexpr int kRounds = 10;
  std::atomic<int> faults = 0;
  const auto print = [&](bool alsoBroken) {
    for (int i = 0; i < kRounds; ++i) {
      if (runJob(job, {.coreMemory = true}).pages != reference.pages) ++faults;
      if (alsoBroken && runJob(broken, {.coreMemory = true}).output != broken) ++faults;
    }
  };
  std::thread other(print, true);
  print(false);
  other.join();
  EXPECT_EQ(faults, 0);
}

}  // namespace
}  // namespace xpsrender::robust
