// The objects that the graphics layer paints: spans, rectangles and trapezoids. All ends are
// inclusive. They travel as these structs because their users list the fields in different orders.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/checked.h"
#include "raster/result.h"

namespace xpsrender {

struct DLSpan {
  std::int32_t y = 0;
  std::int32_t x0 = 0;
  std::int32_t x1 = 0;

  friend bool operator==(const DLSpan&, const DLSpan&) = default;
};

struct DLRect {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;

  friend bool operator==(const DLRect&, const DLRect&) = default;
};

// A box that grows by what is drawn; empty until something is. Ends are inclusive unless a user
// says otherwise.
struct DLBox {
  static constexpr std::int32_t kEmptyLow = 0x7FFFFFFF;
  static constexpr std::int32_t kEmptyHigh = static_cast<std::int32_t>(0x80000000u);

  std::int32_t x0 = kEmptyLow;
  std::int32_t y0 = kEmptyLow;
  std::int32_t x1 = kEmptyHigh;
  std::int32_t y1 = kEmptyHigh;

  bool empty() const { return x0 == kEmptyLow; }
  void add(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    x0 = std::min(x0, left);
    y0 = std::min(y0, top);
    x1 = std::max(x1, right);
    y1 = std::max(y1, bottom);
  }

  friend bool operator==(const DLBox&, const DLBox&) = default;
};

// The carry bits of one trapezoid edge, one bit a row step: row r + 1 of the edge is row r's x
// plus the edge's step plus carry bit r. A view of the caller's stream, which the caller keeps
// alive while the trapezoid is in use.
//
// A stream holds its first meaningful bit at bit (y mod 8) of its first byte, least significant
// bit first; the bits before it and after the last step are never read, and writeStream writes
// them as 0, so no reader of a recorded stream sees them.
class DLCarryBits {
 public:
  DLCarryBits() = default;  // no stream: every carry is 0
  // The carries of a trapezoid of `rows` rows from row y; `stream` holds at least
  // streamBytes(y, rows) bytes, or is empty for none. A trapezoid of one row takes no step.
  DLCarryBits(std::span<const std::uint8_t> stream, std::int32_t y, std::int32_t rows)
      : bytes_(stream.empty() ? nullptr : stream.data()),
        first_(phase(y)),
        steps_(stream.empty() || rows < 2 ? 0 : static_cast<std::uint32_t>(rows - 1)) {}

  // The bytes of a stream for a trapezoid of `rows` rows from row y: ((y mod 8) + rows + 6) >> 3.
  static std::size_t streamBytes(std::int32_t y, std::int32_t rows) {
    return (phase(y) + static_cast<std::size_t>(rows) + 6) >> 3;
  }

  bool present() const { return bytes_ != nullptr; }
  std::uint32_t steps() const { return steps_; }
  // 0 past the last step.
  bool bit(std::uint32_t step) const {
    const std::size_t index = first_ + step;
    return bytes_ != nullptr && step < steps_ && ((bytes_[index >> 3] >> (index & 7)) & 1) != 0;
  }
  // The number of 1 bits among the first `count` steps (all of them by default).
  std::uint32_t ones(std::uint32_t count) const {
    return bytes_ == nullptr || count == 0 || steps_ == 0 ? 0 : countOnes(std::min(count, steps_));
  }
  std::uint32_t ones() const { return ones(steps_); }
  // The carries of `count` steps (at most 64) from step `from`, the first in bit 0; 0 past the last.
  std::uint64_t word(std::uint32_t from, unsigned count) const {
    return bytes_ == nullptr || from >= steps_ || count == 0 ? 0 : loadWord(from, std::min(count, steps_ - from));
  }
  // The carries of `count` steps from step `from`.
  DLCarryBits slice(std::uint32_t from, std::uint32_t count) const;
  // Writes the stream of a trapezoid from row y: streamBytes(y, steps + 1) bytes.
  void writeStream(std::span<std::uint8_t> destination, std::int32_t y) const;

  // The carries read in order from a step on: next() gives bit(step), bit(step + 1) and so on.
  // It reads the stream a word at a time: the word holds the bits still to come, least
  // significant first, above them a single 1 that marks where they end.
  class Cursor {
   public:
    Cursor() = default;
    Cursor(const DLCarryBits& carries, std::uint32_t step)
        : bytes_(carries.bytes_),
          index_(carries.first_ + step),
          end_(carries.bytes_ != nullptr ? carries.first_ + carries.steps_ : 0) {}
    std::int32_t next() {
      if (word_ == 1) refill();
      const auto carry = static_cast<std::int32_t>(word_ & 1);
      word_ >>= 1;
      return carry;
    }

   private:
    void refill();

    const std::uint8_t* bytes_ = nullptr;
    std::size_t index_ = 0;  // the bit after those in the word
    std::size_t end_ = 0;    // the bit after the last step
    std::uint64_t word_ = 1;
  };

 private:
  // y mod 8, the bit of a stream's first byte that holds the step from row y.
  static std::size_t phase(std::int32_t y) { return static_cast<std::size_t>(static_cast<std::uint32_t>(y) & 7); }
  // The 1 bits among the first `count` steps, 0 < count <= steps_.
  std::uint32_t countOnes(std::uint32_t count) const;
  // word() for 0 < count <= 64 and from + count <= steps_.
  std::uint64_t loadWord(std::uint32_t from, unsigned count) const;

  const std::uint8_t* bytes_ = nullptr;
  std::size_t first_ = 0;  // the bit that holds step 0
  std::uint32_t steps_ = 0;
};

// Rows of which both ends move by a whole step and a carry bit from each row to the next.
struct DLTrapezoid {
  std::int32_t y = 0;   // first row
  std::int32_t xl = 0;  // ends of the first row
  std::int32_t xr = 0;
  std::int32_t rows = 1;  // at least 1
  std::int32_t dxl = 0;   // whole-pixel step of each edge per row
  std::int32_t dxr = 0;
  DLCarryBits left;
  DLCarryBits right;

  // The x of each edge on the last row.
  std::int64_t lastLeft() const;
  std::int64_t lastRight() const;
  // Rows `count` rows from row `from` (counted from 0), with their own carries.
  DLTrapezoid slice(std::int32_t from, std::int32_t count) const;
};

// The rows of a trapezoid, from the first: each edge moves by its step and its carry.
class DLTrapezoidRows {
 public:
  explicit DLTrapezoidRows(const DLTrapezoid& trapezoid)
      : trapezoid_(trapezoid),
        left_(trapezoid.xl),
        right_(trapezoid.xr),
        leftCarries_(trapezoid.left, 0),
        rightCarries_(trapezoid.right, 0) {}

  bool done() const { return row_ >= trapezoid_.rows; }
  std::int32_t y() const { return trapezoid_.y + row_; }
  std::int64_t left() const { return left_; }
  std::int64_t right() const { return right_; }
  DLSpan span() const { return {y(), saturate<std::int32_t>(left_), saturate<std::int32_t>(right_)}; }
  void next() {
    ++row_;
    if (done()) return;
    left_ += trapezoid_.dxl + leftCarries_.next();
    right_ += trapezoid_.dxr + rightCarries_.next();
  }

 private:
  const DLTrapezoid& trapezoid_;
  std::int32_t row_ = 0;
  std::int64_t left_;
  std::int64_t right_;
  DLCarryBits::Cursor leftCarries_;
  DLCarryBits::Cursor rightCarries_;
};

// Calls paint(DLSpan) on each row of a trapezoid. A row that answers a failure other than
// OverLimit ends the walk; the answer is the first that was not Ok.
template <typename Paint>
DLResult DLTrapezoidWalk(const DLTrapezoid& trapezoid, Paint&& paint) {
  DLResult first = DLResult::Ok;
  for (DLTrapezoidRows rows(trapezoid); !rows.done(); rows.next()) {
    const DLResult result = paint(rows.span());
    if (first == DLResult::Ok) first = result;
    if (result != DLResult::Ok && result != DLResult::OverLimit) break;
  }
  return first;
}

}  // namespace xpsrender
