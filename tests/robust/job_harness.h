// Runs whole jobs through one filter object and a pipeline of its own, with faults of choice: a heap
// that refuses allocations, a memory cap, a read stream that fails, a cancel at a chosen event.
// What it keeps of a run is what a spooler would see: the pages, pixel for pixel, the events, the
// output stream, the results and the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "base/result.h"
#include "platform/unknown.h"

namespace xpsrender::robust {

inline constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

enum class Failure { Once, FromThenOn };

struct JobFaults {
  std::size_t failedAllocation = kNever;  // the allocations of the job's memory count from 0
  Failure allocationFailure = Failure::Once;
  std::size_t cap = pmContext::kNoCap;
  // Called before each allocation of the job's memory, for a cap that falls as the job runs.
  std::function<std::size_t(std::size_t allocation)> capAt;
  std::size_t failedRead = kNever;  // the reads of the input stream count from 0
  Failure readFailure = Failure::Once;
  std::size_t readBytes = 256;         // at most, in one read: a pipe hands out what it has
  std::size_t cancelAtEvent = kNever;  // events count from 0; the cancel comes before the event's work
  std::uint32_t dpi = 48;
  bool coreMemory = false;  // the filter's own memory, as in the spooler; the faults above then do not apply
  // Runs on a thread of its own while the job runs, given a cancel that it may call at any time.
  std::function<void(const std::function<void()>& cancel)> canceller;
};

// One delivered page: its rows, plane after plane, each of the band's stride.
struct PageImage {
  bool ok = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::string> rows;
  bool operator==(const PageImage&) const = default;
};

struct JobRun {
  platform::HRESULT started = 0;  // what StartOperation answered
  XPSResult interpreted = XPSResult::Ok;
  std::vector<PageImage> pages;
  std::vector<std::string> events;
  std::string output;
  std::vector<std::string> log;
  std::size_t leakedBytes = 0;  // left in the job's memory when the job had ended
  std::size_t peakBytes = 0;    // the most that the job's memory held
  std::map<ReclaimLevel, pmContext::ReclaimCounts> reclaims;
  std::size_t allocations = 0;  // asked of the job's memory
  std::size_t reads = 0;        // of the input stream
};

// Runs `job` through a new filter object in a pipeline of its own, as the spooler runs each job;
// the process, with whatever it keeps between jobs, stays.
JobRun runJob(const std::string& job, const JobFaults& faults = {});

// Empty when `run` is a clean end of `job` measured against `reference`, a run without faults: every
// page that it delivered is the reference's page, nothing of its memory is left, the job ended, and
// either it printed all of the reference or it failed with a logged reason and a copy of the input
// (or a failed StartOperation, when the input itself could not be read). A cancelled job owes
// neither reason nor copy. Else what is wrong.
std::string judge(const std::string& job, const JobRun& reference, const JobRun& run, bool cancelled = false);

// A job of one page of `markup`, a FixedPage without its namespace declaration.
std::string pageJob(std::string_view markup);

// The small job that draws one of each kind of content the filter draws, on three pages.
std::string contentJob();

}  // namespace xpsrender::robust
