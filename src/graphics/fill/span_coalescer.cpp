/*
 * Gathers spans into open runs, one record per run, and sends each to the device as a rectangle, a
 * trapezoid or single spans once it can grow no further. Within a row, cursor_ walks the previous
 * row's runs in step with the arriving spans, while next_ collects those that go on; a change of
 * row swaps the two lists. Spans must therefore come in row order and left to right, and flush
 * must follow the last one. Failures do not stop the bookkeeping: the first is kept and returned.
 */
#include "graphics/fill/span_coalescer.h"

#include <algorithm>
#include <cstdlib>

namespace xpsrender {

// Expands a trapezoid by the same encoding that emit writes: the step into row k is the base step
// plus bit bitOffset + k - 1 of the side's carry. An empty carry means that the base step holds
// throughout.
GlueResult PDITrapezoidToSpans(const PDITrapezoid& t, PDIFillDevice& device) {
  std::int64_t left = t.left, right = t.right;
  for (std::int32_t k = 0; k < t.height; ++k) {
    if (k > 0) {
      const std::uint32_t bit = t.bitOffset + static_cast<std::uint32_t>(k - 1);
      const auto carried = [&](std::span<const std::uint8_t> s) {
        return !s.empty() && (s[bit >> 3] >> (bit & 7) & 1) != 0;
      };
      left += t.leftStep + (carried(t.leftCarry) ? 1 : 0);
      right += t.rightStep + (carried(t.rightCarry) ? 1 : 0);
    }
    RETURN_IF_FAILED(device.fillSpan(t.top + k, static_cast<std::int32_t>(left), static_cast<std::int32_t>(right)));
  }
  return GlueResult::Ok;
}

// The first two distinct steps, which must be one apart, fix what a side may do: after 2 and 3, a
// step of 4 or 1 ends the run.
bool PDISpanCoalescer::Side::fits(std::int32_t step) const {
  if (count == 0) return true;
  if (count == 1) return step == steps[0] || std::abs(step - steps[0]) == 1;
  return step == steps[0] || step == steps[1];
}

GlueResult PDISpanCoalescer::emit(const Run& run) {
  const std::int32_t height = run.lastRow - run.top + 1;
  const auto stepRange = [](const std::pmr::vector<std::int32_t>& s) {
    return s.empty() ? 0 : *std::min_element(s.begin(), s.end());
  };
  const auto fitsByte = [](const std::pmr::vector<std::int32_t>& s) {
    return std::all_of(s.begin(), s.end(), [](std::int32_t v) { return v >= -kMaxStep && v <= kMaxStep; });
  };
  const bool inRange = fitsByte(run.leftSteps) && fitsByte(run.rightSteps);
  if (height < 2 || !inRange) {
    // Spans of one row, or steps a trapezoid cannot hold: row by row.
    std::int32_t left = run.left.first, right = run.right.first;
    for (std::int32_t k = 0; k < height; ++k) {
      if (k > 0) left += run.leftSteps[k - 1], right += run.rightSteps[k - 1];
      RETURN_IF_FAILED(device_.fillSpan(run.top + k, left, right));
    }
    return GlueResult::Ok;
  }
  const bool rectangle =
      run.left.count == 1 && run.right.count == 1 && run.left.steps[0] == 0 && run.right.steps[0] == 0;
  if (rectangle) return device_.fillRect(run.left.first, run.top, run.right.first, run.lastRow);
  PDITrapezoid t;
  t.top = run.top;
  t.height = height;
  t.left = run.left.first;
  t.right = run.right.first;
  // The carry bits start at the top row's place within a byte. For top = 10 and steps 2, 3, 2 the
  // offset is 2, the base 2, and the second step sets bit 3, giving 0x08.
  t.bitOffset = static_cast<std::uint32_t>(run.top) & 7;
  const std::int32_t leftBase = stepRange(run.leftSteps), rightBase = stepRange(run.rightSteps);
  t.leftStep = static_cast<std::int8_t>(leftBase);
  t.rightStep = static_cast<std::int8_t>(rightBase);
  const std::size_t bytes = (t.bitOffset + static_cast<std::size_t>(height) + 7) / 8;
  // One buffer serves both sides, left half then right. It must be zeroed because bits are only
  // ever set below, and it is reused, so the spans given to the device hold only until the next
  // trapezoid.
  carry_.assign(2 * bytes, 0);
  for (std::size_t k = 0; k + 1 < static_cast<std::size_t>(height); ++k) {
    const std::size_t bit = t.bitOffset + k;
    if (run.leftSteps[k] != leftBase) carry_[bit >> 3] |= static_cast<std::uint8_t>(1u << (bit & 7));
    if (run.rightSteps[k] != rightBase) carry_[bytes + (bit >> 3)] |= static_cast<std::uint8_t>(1u << (bit & 7));
  }
  if (run.left.count > 1) t.leftCarry = std::span<const std::uint8_t>(carry_).first(bytes);
  if (run.right.count > 1) t.rightCarry = std::span<const std::uint8_t>(carry_).subspan(bytes, bytes);
  return device_.fillTrapezoid(t);
}

GlueResult PDISpanCoalescer::finish(std::uint32_t index) {
  // The record is listed as free before it is read; emit claims no record, so its contents stay
  // intact until a later span takes it.
  free_.push_back(index);
  return emit(pool_[index]);
}

// Runs that the row did not continue are finished.
GlueResult PDISpanCoalescer::endRow(std::int32_t y) {
  GlueResult result = GlueResult::Ok;
  // Runs before cursor_ have already been finished or moved to next_, so only the rest are sent.
  for (std::size_t i = cursor_; i < runs_.size(); ++i) result = firstFailure(result, finish(runs_[i]));
  runs_.swap(next_);
  next_.clear();
  cursor_ = 0;
  row_ = y;
  return result;
}

GlueResult PDISpanCoalescer::PDIFillEmitRuns(std::int32_t x0, std::int32_t y, std::int32_t x1) {
  if (x0 > x1) return GlueResult::Ok;
  if (!device_.takesTrapezoids()) return device_.fillSpan(y, x0, x1);
  GlueResult result = GlueResult::Ok;
  if (y != row_) {
    result = endRow(y);
    // All runs in the list end on the same row, so the first one tells whether a row was skipped;
    // if so, none can continue.
    if (!runs_.empty() && pool_[runs_.front()].lastRow != y - 1) {
      for (const std::uint32_t index : runs_) result = firstFailure(result, finish(index));
      runs_.clear();
    }
  }
  // Runs wholly left of the span touch no later span of this row.
  while (cursor_ < runs_.size() && static_cast<std::int64_t>(pool_[runs_[cursor_]].right.last) + 1 < x0)
    result = firstFailure(result, finish(runs_[cursor_++]));
  // A span continues the run whose last row it overlaps or meets at a corner on either side, so
  // that a thin shape slanting left coalesces as one slanting right does.
  if (cursor_ < runs_.size() && pool_[runs_[cursor_]].left.last <= static_cast<std::int64_t>(x1) + 1) {
    // The cursor moves past the run, so at most one span continues it; another span touching it
    // starts a run of its own.
    const std::uint32_t index = runs_[cursor_++];
    Run& run = pool_[index];
    const std::int32_t dl = x0 - run.left.last, dr = x1 - run.right.last;
    const bool fits = run.lastRow - run.top + 1 < kMaxRunHeight && run.left.fits(dl) && run.right.fits(dr);
    if (fits) {
      for (auto [side, step] : {std::pair{&run.left, dl}, std::pair{&run.right, dr}}) {
        // `fits` has already been checked, so a second distinct step is one away from the first
        // and a third cannot occur.
        if (side->count == 0 || (side->count == 1 && step != side->steps[0])) side->steps[side->count++] = step;
        side->last += step;
      }
      run.leftSteps.push_back(dl);
      run.rightSteps.push_back(dr);
      run.lastRow = y;
      next_.push_back(index);
      return result;
    }
    // A span that would break the height limit or the step rule closes the run and begins a new
    // one at this row.
    result = firstFailure(result, finish(index));
  }
  std::uint32_t index = 0;
  if (free_.empty()) {
    index = static_cast<std::uint32_t>(pool_.size());
    // The memory resource is passed explicitly so that the step lists draw on the same one as the
    // pool. Growing may move the records, so `fresh` is taken only afterwards and `run` is not
    // used again.
    pool_.emplace_back(pool_.get_allocator().resource());
  } else {
    index = free_.back();
    free_.pop_back();
  }
  Run& fresh = pool_[index];
  fresh.left = {x0, x0, {0, 0}, 0};
  fresh.right = {x1, x1, {0, 0}, 0};
  fresh.top = fresh.lastRow = y;
  // A reused record still holds its former run's steps, which would put the new carry bits out of
  // place.
  fresh.leftSteps.clear();
  fresh.rightSteps.clear();
  next_.push_back(index);
  return result;
}

GlueResult PDISpanCoalescer::flush() {
  GlueResult result = GlueResult::Ok;
  for (std::size_t i = cursor_; i < runs_.size(); ++i) result = firstFailure(result, finish(runs_[i]));
  // Runs continued or begun in the current row are only in next_, so together with those from
  // cursor_ on, each open run is sent once.
  for (const std::uint32_t index : next_) result = firstFailure(result, finish(index));
  runs_.clear();
  next_.clear();
  cursor_ = 0;
  row_ = INT32_MIN;
  return result;
}

}  // namespace xpsrender
