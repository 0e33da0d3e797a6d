#include "graphics/fill/column_cut.h"

#include <algorithm>
#include <span>
#include <utility>

namespace xpsrender {

namespace {

// Whether the side's carry stream has the bit of the row step at `bit`.
bool carried(std::span<const std::uint8_t> carry, std::uint32_t bit) {
  return !carry.empty() && ((carry[bit >> 3] >> (bit & 7)) & 1) != 0;
}

// How a row of a trapezoid meets the columns: nothing of it left, or each side within or cut.
enum RowCut : std::uint8_t { kWithin = 0, kCutLeft = 1, kCutRight = 2, kEmpty = 4 };

}  // namespace

GlueResult PDIColumnCut::fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) {
  const std::int32_t a = std::max(x0, x0_), b = std::min(x1, x1_);
  return a <= b ? device_.fillSpan(y, a, b) : GlueResult::Ok;
}

GlueResult PDIColumnCut::fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  const std::int32_t a = std::max(x0, x0_), b = std::min(x1, x1_);
  return a <= b ? device_.fillRect(a, y0, b, y1) : GlueResult::Ok;
}

GlueResult PDIColumnCut::fillTrapezoid(const PDITrapezoid& t) {
  if (t.height < 1 || x1_ < x0_) return GlueResult::Ok;
  const auto cutOf = [&](std::int64_t left, std::int64_t right) {
    if (std::max<std::int64_t>(left, x0_) > std::min<std::int64_t>(right, x1_)) return kEmpty;
    return static_cast<RowCut>((left < x0_ ? kCutLeft : kWithin) | (right > x1_ ? kCutRight : kWithin));
  };
  // Each side moves one way alone, by its base step and at most one more a row: from row k on,
  // its columns lie between those that the base step and the step + 1 reach by the last row.
  // Where both sides' reach lies within the columns or beyond one end throughout, with no row
  // left empty, every row from k on is cut alike (as a side along a clip's edge is).
  const auto steady = [&](std::int32_t k, std::int64_t left, std::int64_t right) {
    const std::int64_t rise = std::int64_t{t.height} - 1 - k;
    const auto reach = [&](std::int64_t at, std::int8_t step, std::span<const std::uint8_t> carry) {
      const std::int64_t least = at + rise * step, most = least + (carry.empty() ? 0 : rise);
      return std::pair{std::min(at, least), std::max(at, most)};
    };
    const auto [leftLow, leftHigh] = reach(left, t.leftStep, t.leftCarry);
    const auto [rightLow, rightHigh] = reach(right, t.rightStep, t.rightCarry);
    return (leftHigh < x0_ || leftLow >= x0_) && (rightLow > x1_ || rightHigh <= x1_) && leftHigh <= x1_ &&
           rightLow >= x0_;
  };
  std::int64_t left = t.left, right = t.right;
  // Where nothing is cut the trapezoid goes on as it is.
  if (steady(0, left, right) && cutOf(left, right) == kWithin) return device_.fillTrapezoid(t);
  // Stretch by stretch: the rest at once where it is cut alike, else row by row to where the cut
  // changes.
  for (std::int32_t start = 0; start < t.height;) {
    const RowCut held = cutOf(left, right);
    const bool cutLeft = (held & kCutLeft) != 0, cutRight = (held & kCutRight) != 0;
    if (held != kEmpty && steady(start, left, right))
      return stretch(t, start, t.height - start, left, right, cutLeft, cutRight);
    const std::int64_t startLeft = left, startRight = right;
    std::int32_t k = start + 1;
    for (; k < t.height; ++k) {
      const std::uint32_t bit = t.bitOffset + static_cast<std::uint32_t>(k - 1);
      left += t.leftStep + (carried(t.leftCarry, bit) ? 1 : 0);
      right += t.rightStep + (carried(t.rightCarry, bit) ? 1 : 0);
      if (cutOf(left, right) != held) break;
    }
    if (held != kEmpty) RETURN_IF_FAILED(stretch(t, start, k - start, startLeft, startRight, cutLeft, cutRight));
    start = k;
  }
  return GlueResult::Ok;
}

GlueResult PDIColumnCut::stretch(const PDITrapezoid& t, std::int32_t from, std::int32_t count, std::int64_t left,
                                 std::int64_t right, bool cutLeft, bool cutRight) {
  const auto l = static_cast<std::int32_t>(cutLeft ? x0_ : left);
  const auto r = static_cast<std::int32_t>(cutRight ? x1_ : right);
  if (from == 0 && count == t.height && !cutLeft && !cutRight) return device_.fillTrapezoid(t);
  return PDIFillTrapezoidRows(device_, t, from, count, l, r, !cutLeft, !cutRight);
}

GlueResult PDIFillTrapezoidRows(PDIFillDevice& device, const PDITrapezoid& t, std::int32_t from, std::int32_t count,
                                std::int32_t left, std::int32_t right, bool leftMoves, bool rightMoves) {
  const std::int32_t y = t.top + from;
  if (count == 1) return device.fillSpan(y, left, right);
  // The stretch's row steps start at bit bitOffset + from of the trapezoid's streams.
  const std::uint32_t bit = t.bitOffset + static_cast<std::uint32_t>(from);
  const auto tail = [&](std::span<const std::uint8_t> carry, bool moves) -> std::span<const std::uint8_t> {
    if (!moves || carry.empty()) return {};
    return carry.subspan(std::min<std::size_t>(bit >> 3, carry.size()));
  };
  PDITrapezoid out;
  out.top = y;
  out.height = count;
  out.left = left;
  out.right = right;
  out.leftStep = leftMoves ? t.leftStep : std::int8_t{0};
  out.rightStep = rightMoves ? t.rightStep : std::int8_t{0};
  out.leftCarry = tail(t.leftCarry, leftMoves);
  out.rightCarry = tail(t.rightCarry, rightMoves);
  out.bitOffset = bit & 7;
  if (out.leftStep == 0 && out.rightStep == 0 && out.leftCarry.empty() && out.rightCarry.empty())
    return device.fillRect(left, y, right, y + count - 1);
  return device.fillTrapezoid(out);
}

GlueResult PDIClipRowsCut::fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) {
  for (const PDISpan& s : rows_.row(y)) {
    if (s.x0 > x1) break;
    RETURN_IF_FAILED(coalescer_.PDIFillEmitRuns(std::max(x0, s.x0), y, std::min(x1, s.x1)));
  }
  return GlueResult::Ok;
}

GlueResult PDIClipRowsCut::fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  PDITrapezoid t;
  t.top = y0, t.height = y1 - y0 + 1, t.left = x0, t.right = x1, t.bitOffset = static_cast<std::uint32_t>(y0 & 7);
  return y1 < y0 ? GlueResult::Ok : fillTrapezoid(t);
}

GlueResult PDIClipRowsCut::fillTrapezoid(const PDITrapezoid& t) {
  // Whether the clip holds the row from left to right within one of its spans (in column order).
  const auto whole = [&](std::int32_t y, std::int64_t left, std::int64_t right) {
    for (const PDISpan& s : rows_.row(y)) {
      if (s.x0 > left) return false;
      if (right <= s.x1) return true;
    }
    return false;
  };
  std::int64_t left = t.left, right = t.right;
  std::int32_t start = -1;  // of the stretch of whole rows being gathered
  std::int64_t startLeft = 0, startRight = 0;
  for (std::int32_t k = 0; k < t.height; ++k) {
    if (k > 0) {
      const std::uint32_t bit = t.bitOffset + static_cast<std::uint32_t>(k - 1);
      left += t.leftStep + (carried(t.leftCarry, bit) ? 1 : 0);
      right += t.rightStep + (carried(t.rightCarry, bit) ? 1 : 0);
    }
    const std::int32_t y = t.top + k;
    if (whole(y, left, right)) {
      if (start < 0) start = k, startLeft = left, startRight = right;
      continue;
    }
    if (start >= 0) {
      RETURN_IF_FAILED(PDIFillTrapezoidRows(device_, t, start, k - start, static_cast<std::int32_t>(startLeft),
                                            static_cast<std::int32_t>(startRight), true, true));
      start = -1;
    }
    if (left <= right) RETURN_IF_FAILED(fillSpan(y, static_cast<std::int32_t>(left), static_cast<std::int32_t>(right)));
  }
  if (start < 0) return GlueResult::Ok;
  return PDIFillTrapezoidRows(device_, t, start, t.height - start, static_cast<std::int32_t>(startLeft),
                              static_cast<std::int32_t>(startRight), true, true);
}

}  // namespace xpsrender
