#include "raster/geometry.h"

#include <bit>
#include <cstring>

#include "base/checked.h"

namespace xpsrender {

namespace {

// `count` bytes (at most 8) from `bytes`, the first in the low bits.
std::uint64_t loadBytes(const std::uint8_t* bytes, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    // Two loads that may overlap cover every byte; the bytes they share hold the same bits.
    if (count == 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes, 8);
      return word;
    }
    if (count >= 4) {
      std::uint32_t low = 0, high = 0;
      std::memcpy(&low, bytes, 4);
      std::memcpy(&high, bytes + count - 4, 4);
      return std::uint64_t{low} | (std::uint64_t{high} << (8 * (count - 4)));
    }
    if (count == 0) return 0;
    return std::uint64_t{bytes[0]} | (std::uint64_t{bytes[count / 2]} << (8 * (count / 2))) |
           (std::uint64_t{bytes[count - 1]} << (8 * (count - 1)));
  } else {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
    return word;
  }
}

// The low destination.size() bytes (at most 8) of `word` into destination, the first from the low
// bits. A recorded stream is 4 or 8 bytes, stored in one go.
void storeBytes(std::span<std::uint8_t> destination, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    if (destination.size() == 8) {
      std::memcpy(destination.data(), &word, 8);
      return;
    }
    if (destination.size() == 4) {
      const auto low = static_cast<std::uint32_t>(word);
      std::memcpy(destination.data(), &low, 4);
      return;
    }
  }
  for (std::size_t i = 0; i < destination.size(); ++i) destination[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

}  // namespace

std::uint32_t DLCarryBits::countOnes(std::uint32_t count) const {
  std::uint32_t total = 0;
  const std::size_t end = first_ + count;
  for (std::size_t index = first_; index < end;) {
    const std::size_t at = index >> 3;
    const auto shift = static_cast<unsigned>(index & 7);
    std::uint64_t word = loadBytes(bytes_ + at, std::min<std::size_t>(8, ((end + 7) >> 3) - at)) >> shift;
    const std::size_t bits = std::min<std::size_t>(64 - shift, end - index);
    if (bits < 64) word &= (std::uint64_t{1} << bits) - 1;
    total += static_cast<std::uint32_t>(std::popcount(word));
    index += bits;
  }
  return total;
}

std::uint64_t DLCarryBits::loadWord(std::uint32_t from, unsigned count) const {
  // The bits lie in the bytes from the one that holds the first to the one that holds the last, a
  // ninth only when the first is not a byte's lowest bit.
  const std::size_t index = first_ + from, at = index >> 3, last = (index + count - 1) >> 3;
  const auto shift = static_cast<unsigned>(index & 7);
  std::uint64_t word = loadBytes(bytes_ + at, std::min<std::size_t>(8, last - at + 1)) >> shift;
  if (last - at == 8) word |= std::uint64_t{bytes_[last]} << (64 - shift);
  return count == 64 ? word : word & ((std::uint64_t{1} << count) - 1);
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
  const std::size_t start = phase(y);
  if (bytes_ != nullptr && steps_ > 0 && start == first_) {
    // The bits already stand where the destination wants them: copy whole bytes, then clear the
    // bits before the first step and after the last, and the bytes after them.
    const std::size_t end = start + steps_;
    const std::size_t count = std::min(destination.size(), (end + 7) >> 3);
    if (destination.size() <= 8) {
      // Most trapezoids are a few rows high: their stream is one word, masked to its steps, which
      // spares the byte copy and clear their calls.
      std::uint64_t word = loadBytes(bytes_, count) & (~std::uint64_t{0} << start);
      if (end < 64) word &= (std::uint64_t{1} << end) - 1;
      storeBytes(destination, word);
      return;
    }
    std::copy_n(bytes_, count, destination.begin());
    std::fill(destination.begin() + static_cast<std::ptrdiff_t>(count), destination.end(), std::uint8_t{0});
    if (count > 0) destination[0] = static_cast<std::uint8_t>(destination[0] & (0xFFu << start));
    if ((end >> 3) < count) destination[end >> 3] &= static_cast<std::uint8_t>((1u << (end & 7)) - 1);
    return;
  }
  std::fill(destination.begin(), destination.end(), std::uint8_t{0});
  for (std::uint32_t step = 0; step < steps_; ++step) {
    const std::size_t index = start + step;
    if ((index >> 3) >= destination.size()) break;
    if (bit(step)) destination[index >> 3] = static_cast<std::uint8_t>(destination[index >> 3] | (1u << (index & 7)));
  }
}

void DLCarryBits::Cursor::refill() {
  if (index_ >= end_) {
    word_ = std::uint64_t{1} << 63;  // past the last step: 0s, and this again after them
    return;
  }
  // Up to eight bytes from the one that holds the next bit, none past the stream's last.
  const std::size_t at = index_ >> 3;
  const std::size_t count = std::min<std::size_t>(8, ((end_ + 7) >> 3) - at);
  const std::uint64_t loaded = loadBytes(bytes_ + at, count);
  const auto shift = static_cast<unsigned>(index_ & 7);
  const std::size_t bits = std::min<std::size_t>({63, 64 - shift, end_ - index_});
  const std::uint64_t mark = std::uint64_t{1} << bits;
  word_ = ((loaded >> shift) & (mark - 1)) | mark;
  index_ += bits;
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
