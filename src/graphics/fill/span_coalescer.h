// Merges the spans of a fill into trapezoids: runs of rows in which each side moves by one of two
// per-row steps one apart. Spans arrive row by row, left to right within a row. A run whose sides
// never move goes out as a rectangle, one that cannot be a trapezoid (one row, or a step outside
// -127 .. 127, what a trapezoid's signed byte holds) as spans; runs are at most 505 rows high.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <vector>

#include "graphics/fill/fill_device.h"

namespace xpsrender {

class PDISpanCoalescer {
 public:
  static constexpr std::int32_t kMaxRunHeight = 505;
  static constexpr std::int32_t kMaxStep = 127;  // a row's step, either way

  PDISpanCoalescer(PDIFillDevice& device, std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : device_(device), pool_(memory), free_(memory), runs_(memory), next_(memory), carry_(memory) {}
  PDISpanCoalescer(const PDISpanCoalescer&) = delete;
  PDISpanCoalescer& operator=(const PDISpanCoalescer&) = delete;

  // Spans go straight to the device when it takes no trapezoids. The first failure is returned.
  GlueResult PDIFillEmitRuns(std::int32_t x0, std::int32_t y, std::int32_t x1);
  // Sends every pending run; the first failure is returned.
  GlueResult flush();

 private:
  struct Side {
    std::int32_t first = 0, last = 0;
    std::int32_t steps[2] = {0, 0};
    std::uint32_t count = 0;
    bool fits(std::int32_t step) const;
  };
  struct Run {
    explicit Run(std::pmr::memory_resource* memory) : leftSteps(memory), rightSteps(memory) {}
    Side left, right;
    std::int32_t top = 0, lastRow = 0;
    std::pmr::vector<std::int32_t> leftSteps, rightSteps;  // the step into each row after the first
  };

  GlueResult emit(const Run& run);
  // Emits the run and frees its record.
  GlueResult finish(std::uint32_t index);
  GlueResult endRow(std::int32_t y);

  PDIFillDevice& device_;
  // The runs' records, by place: a finished run's record, with the room of its steps, goes to a
  // later run, so that a row moves places rather than runs.
  std::pmr::vector<Run> pool_;
  std::pmr::vector<std::uint32_t> free_;
  std::pmr::vector<std::uint32_t> runs_;  // open runs of the last row, left to right
  std::pmr::vector<std::uint32_t> next_;  // runs continued or started in the current row
  std::pmr::vector<std::uint8_t> carry_;
  std::size_t cursor_ = 0;
  std::int32_t row_ = INT32_MIN;
};

}  // namespace xpsrender
