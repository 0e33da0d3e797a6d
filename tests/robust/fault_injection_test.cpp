// Every fault that the environment can deal a job, at every place where it can come: the job ends
// with the pages that it would have printed, or with a clean error, and gives all its memory back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "robust/job_harness.h"

namespace xpsrender::robust {
namespace {

// The allocations to fail: a thousand of them, spread over the job, each at another offset within
// its stretch; XPSRENDER_FAULT_STRIDE=N tries every Nth instead, and 1 tries them all.
std::vector<std::size_t> allocationsToFail(std::size_t allocations) {
  const char* text = std::getenv("XPSRENDER_FAULT_STRIDE");
  const long asked = text != nullptr ? std::atol(text) : 0;
  constexpr std::size_t kPlaces = 1000;
  const std::size_t stride =
      asked > 0 ? static_cast<std::size_t>(asked) : std::max<std::size_t>(1, allocations / kPlaces);
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i * stride <= allocations; ++i) places.push_back(i * stride + (i * 37) % stride);
  return places;
}

class FaultInjection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    job_ = new std::string(contentJob());
    reference_ = new JobRun(runJob(*job_));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete job_;
  }

  static const std::string& job() { return *job_; }
  static const JobRun& reference() { return *reference_; }

 private:
  static inline std::string* job_ = nullptr;
  static inline JobRun* reference_ = nullptr;
};

TEST_F(FaultInjection, TheJobPrintsAllItsContentWithoutFaults) {
  const JobRun& run = reference();
  ASSERT_EQ(run.interpreted, XPSResult::Ok) << (run.log.empty() ? "" : run.log.back());
  ASSERT_EQ(run.pages.size(), 3u);
  for (const PageImage& page : run.pages) EXPECT_TRUE(page.ok);
  EXPECT_EQ(run.leakedBytes, 0u);
  EXPECT_EQ(run.output, "");
  // Each page holds more than paper.
  for (const PageImage& page : run.pages) {
    ASSERT_FALSE(page.rows.empty());
    std::size_t inked = 0;
    for (const std::string& row : page.rows) inked += row.find_first_not_of('\xFF') != std::string::npos;
    EXPECT_GT(inked, page.rows.size() / 4);
  }
  // A second run is the same, pixel for pixel.
  EXPECT_EQ(runJob(job()).pages, run.pages);
  // Enough places for the drills below to mean something.
  EXPECT_GT(run.allocations, 1000u);
  EXPECT_GT(run.reads, 10u);
  EXPECT_GT(run.events.size(), 10u);
}

// The faults found, each with the first place that showed it.
class Findings {
 public:
  void add(const std::string& fault, const std::string& place, const JobRun& run) {
    if (fault.empty()) return;
    const std::string last = run.log.empty() ? "(nothing logged)" : run.log.back();
    if (seen_.insert(fault + last).second) text_ += place + ": " + fault + "; last log line: " + last + "\n";
  }
  const std::string& text() const { return text_; }

 private:
  std::set<std::string> seen_;
  std::string text_;
};

const char* nameOf(Failure failure) { return failure == Failure::Once ? " failed once" : " and all after failed"; }

TEST_F(FaultInjection, EachFailedAllocationEndsCleanly) {
  Findings findings;
  for (const Failure failure : {Failure::Once, Failure::FromThenOn}) {
    for (const std::size_t n : allocationsToFail(reference().allocations)) {
      const JobRun run = runJob(job(), {.failedAllocation = n, .allocationFailure = failure});
      findings.add(judge(job(), reference(), run), "allocation " + std::to_string(n) + nameOf(failure), run);
    }
  }
  EXPECT_EQ(findings.text(), "");
}

TEST_F(FaultInjection, EachFailedReadEndsCleanly) {
  Findings findings;
  for (const Failure failure : {Failure::Once, Failure::FromThenOn}) {
    for (std::size_t n = 0; n < reference().reads + 1; ++n) {
      const JobRun run = runJob(job(), {.failedRead = n, .readFailure = failure});
      findings.add(judge(job(), reference(), run), "read " + std::to_string(n) + nameOf(failure), run);
    }
  }
  EXPECT_EQ(findings.text(), "");
}

TEST_F(FaultInjection, ACancelAtEachEventEndsCleanly) {
  Findings findings;
  for (std::size_t n = 0; n < reference().events.size(); ++n) {
    const JobRun run = runJob(job(), {.cancelAtEvent = n});
    findings.add(judge(job(), reference(), run, true), "a cancel at " + reference().events[n], run);
    EXPECT_LE(run.pages.size(), reference().pages.size());
  }
  EXPECT_EQ(findings.text(), "");
}

}  // namespace
}  // namespace xpsrender::robust
