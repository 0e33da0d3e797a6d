// A job under less and less memory: its caches give back what they hold, level by level, and the
// pages stay the same until there is too little, when the job fails cleanly.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "robust/job_harness.h"

namespace xpsrender::robust {
namespace {

const char* nameOf(ReclaimLevel level) {
  switch (level) {
    case ReclaimLevel::DecodedImages: return "decoded images";
    case ReclaimLevel::FontCache: return "font cache";
    case ReclaimLevel::PathBuffers: return "path buffers";
    case ReclaimLevel::DisplayListFirst: return "display list, first";
    case ReclaimLevel::PartDirectory: return "part directory";
    case ReclaimLevel::DisplayListSecond: return "display list, second";
    case ReclaimLevel::DisplayListThird: return "display list, third";
    case ReclaimLevel::ColorManager: return "colour manager";
  }
  return "?";
}

struct CapSweep {
  std::map<ReclaimLevel, pmContext::ReclaimCounts> reclaims;
  std::size_t lowestPrinted = kNever;
  std::size_t highestFailed = 0;
  std::string faults;
};

// Runs the job under each cap of `caps`, judging each run against the run without a cap.
CapSweep sweep(const std::string& job, const JobRun& reference, auto caps) {
  CapSweep result;
  for (const JobFaults& faults : caps) {
    const JobRun run = runJob(job, faults);
    const std::string fault = judge(job, reference, run);
    if (!fault.empty()) result.faults += "cap " + std::to_string(faults.cap) + ": " + fault + "\n";
    for (const auto& [level, counts] : run.reclaims) {
      result.reclaims[level].asked += counts.asked;
      result.reclaims[level].freed += counts.freed;
    }
    if (run.interpreted == XPSResult::Ok) result.lowestPrinted = std::min(result.lowestPrinted, faults.cap);
    if (run.interpreted != XPSResult::Ok) result.highestFailed = std::max(result.highestFailed, faults.cap);
  }
  return result;
}

std::string levelsNeverAsked(const CapSweep& sweep, std::initializer_list<ReclaimLevel> registered) {
  std::string levels;
  for (const ReclaimLevel level : registered) {
    const auto found = sweep.reclaims.find(level);
    if (found == sweep.reclaims.end() || found->second.asked == 0) levels += std::string(nameOf(level)) + " ";
  }
  return levels;
}

TEST(MemoryCap, UnderAFallingCapEveryLevelIsAskedAndThePagesStayTheSame) {
  const std::string job = contentJob();
  const JobRun reference = runJob(job);
  ASSERT_EQ(reference.interpreted, XPSResult::Ok);
  EXPECT_TRUE(reference.reclaims.empty());

  std::vector<JobFaults> caps;
  for (double cap = static_cast<double>(reference.peakBytes); cap > 4096; cap *= 0.98)
    caps.push_back({.cap = static_cast<std::size_t>(cap)});
  const CapSweep falling = sweep(job, reference, caps);
  EXPECT_EQ(falling.faults, "");
  // Each level that the job registers is asked; the display list answers that it has nothing to
  // give, since its bands render early to stay within their own limits. Above some cap the job
  // prints, below it fails.
  EXPECT_EQ(levelsNeverAsked(
                falling, {ReclaimLevel::DecodedImages, ReclaimLevel::DisplayListFirst, ReclaimLevel::PartDirectory,
                          ReclaimLevel::DisplayListSecond, ReclaimLevel::DisplayListThird, ReclaimLevel::ColorManager}),
            "");
  EXPECT_LE(falling.lowestPrinted, reference.peakBytes);
  EXPECT_GT(falling.highestFailed, 0u);
  EXPECT_LT(falling.highestFailed, falling.lowestPrinted);
}

TEST(MemoryCap, ACapThatFallsAsTheJobRunsEndsItCleanly) {
  const std::string job = contentJob();
  const JobRun reference = runJob(job);
  ASSERT_EQ(reference.interpreted, XPSResult::Ok);
  // From the nth allocation on, the cap falls by a step at each allocation, down to a floor.
  std::vector<JobFaults> caps;
  for (std::size_t start = 0; start < reference.allocations; start += reference.allocations / 40 + 1) {
    const std::size_t peak = reference.peakBytes;
    caps.push_back({.cap = peak, .capAt = [start, peak](std::size_t allocation) {
                      const std::size_t fallen = allocation > start ? (allocation - start) * 64 : 0;
                      return std::max(peak / 4, peak - std::min(peak, fallen));
                    }});
  }
  const CapSweep falling = sweep(job, reference, caps);
  EXPECT_EQ(falling.faults, "");
  EXPECT_FALSE(falling.reclaims.empty());
}

}  // namespace
}  // namespace xpsrender::robust
