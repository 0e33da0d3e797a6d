#include "raster/geometry.h"

#include <bit>

#include "base/checked.h"

namespace xpsrender {

DLCarryBits::DLCarryBits(std::span<const std::uint8_t> stream, std::int32_t y, std::int32_t rows) {
  if (stream.empty() || rows < 2) {
    // A trapezoid of one row takes no step; an empty stream means no carries.
    bytes_ = stream.empty() ? nullptr : stream.data();
    first_ = static_cast<std::size_t>(floorModulo(y, 8));
    return;
  }
  bytes_ = stream.data();
  first_ = static_cast<std::size_t>(floorModulo(y, 8));
  steps_ = static_cast<std::uint32_t>(rows - 1);
}

std::size_t DLCarryBits::streamBytes(std::int32_t y, std::int32_t rows) {
  return (static_cast<std::size_t>(floorModulo(y, 8)) + static_cast<std::size_t>(rows) + 6) >> 3;
}

std::uint32_t DLCarryBits::ones(std::uint32_t count) const {
  if (bytes_ == nullptr) return 0;
  count = std::min(count, steps_);
  std::uint32_t total = 0;
  std::size_t index = first_;
  const std::size_t end = first_ + count;
  while (index < end && (index & 7) != 0) total += bit(static_cast<std::uint32_t>(index++ - first_)) ? 1 : 0;
  for (; index + 8 <= end; index += 8) total += static_cast<std::uint32_t>(std::popcount(bytes_[index >> 3]));
  while (index < end) total += bit(static_cast<std::uint32_t>(index++ - first_)) ? 1 : 0;
  return total;
}

DLCarryBits DLCarryBits::slice(std::uint32_t from, std::uint32_t count) const {
  DLCarryBits part;
  if (bytes_ == nullptr) return part;
  from = std::min(from, steps_);
  part.bytes_ = bytes_ + ((first_ + from) >> 3);
  part.first_ = (first_ + from) & 7;
  part.steps_ = std::min(count, steps_ - from);
  return part;
}

void DLCarryBits::writeStream(std::span<std::uint8_t> destination, std::int32_t y) const {
  std::fill(destination.begin(), destination.end(), std::uint8_t{0});
  const auto phase = static_cast<std::size_t>(floorModulo(y, 8));
  if (bytes_ != nullptr && steps_ > 0 && phase == first_) {
    // The bits already stand where the destination wants them: copy whole bytes, then clear the
    // bits before the first step and after the last.
    const std::size_t end = phase + steps_;
    const std::size_t count = std::min(destination.size(), (end + 7) >> 3);
    std::copy_n(bytes_, count, destination.begin());
    if (count > 0) destination[0] = static_cast<std::uint8_t>(destination[0] & (0xFFu << phase));
    if ((end >> 3) < count) destination[end >> 3] &= static_cast<std::uint8_t>((1u << (end & 7)) - 1);
    return;
  }
  for (std::uint32_t step = 0; step < steps_; ++step) {
    const std::size_t index = phase + step;
    if ((index >> 3) >= destination.size()) break;
    if (bit(step)) destination[index >> 3] = static_cast<std::uint8_t>(destination[index >> 3] | (1u << (index & 7)));
  }
}

std::int64_t DLTrapezoid::lastLeft() const {
  return std::int64_t{xl} + std::int64_t{rows - 1} * dxl + left.ones(static_cast<std::uint32_t>(rows - 1));
}

std::int64_t DLTrapezoid::lastRight() const {
  return std::int64_t{xr} + std::int64_t{rows - 1} * dxr + right.ones(static_cast<std::uint32_t>(rows - 1));
}

DLTrapezoid DLTrapezoid::slice(std::int32_t from, std::int32_t count) const {
  DLTrapezoid part = *this;
  const auto steps = static_cast<std::uint32_t>(from);
  part.y = y + from;
  part.xl = saturate<std::int32_t>(std::int64_t{xl} + std::int64_t{from} * dxl + left.ones(steps));
  part.xr = saturate<std::int32_t>(std::int64_t{xr} + std::int64_t{from} * dxr + right.ones(steps));
  part.rows = count;
  const auto partSteps = static_cast<std::uint32_t>(count > 0 ? count - 1 : 0);
  part.left = left.present() ? left.slice(steps, partSteps) : DLCarryBits();
  part.right = right.present() ? right.slice(steps, partSteps) : DLCarryBits();
  return part;
}

}  // namespace xpsrender
