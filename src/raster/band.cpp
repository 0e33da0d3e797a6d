/*
 * Lays out band descriptors and looks after what goes with them. DLBandDescSetPlanes and
 * DLCoverageBandOver work out the planes' geometry; DLPlaneStore supplies memory and writes its
 * address into the descriptor, so the store must outlive that use. DLHeldPlanesResize adapts the
 * record of what planes hold to a new height.
 */
#include "raster/band.h"

#include <algorithm>

namespace xpsrender {

void DLHeldPlanesResize(DLHeldPlanes& held, std::int32_t rows) {
  if (!held.known || rows == held.rows) return;
  if (rows > held.rows) {
    // One range must cover old and new dirty rows: growing from 100 to 150 rows with rows 20 to 30
    // dirty gives 20 to 149, and with none dirty 100 to 149.
    held.dirtyTop = held.dirtyTop <= held.dirtyBottom ? held.dirtyTop : held.rows;
    held.dirtyBottom = rows - 1;
    held.rows = rows;
    held.clean.fill(false);
    held.cells.reset();
    return;
  }
  if (held.cells != nullptr) {
    DLDirtyCells& cells = *held.cells;
    if (cells.rows == held.rows && cells.bits.size() >= std::size_t(cells.rows * cells.wordsPerRow)) {
      // Each column moves to an address no later than its own, so a forward copy is safe.
      for (std::int64_t w = 1; w < cells.wordsPerRow; ++w) {
        // Column 0 already lies in place. Going from 10 rows to 6, column 1 moves from words 10 to
        // 15 down to words 6 to 11.
        const std::uint32_t* from = cells.bits.data() + w * cells.rows;
        std::copy(from, from + rows, cells.bits.data() + w * rows);
      }
      cells.rows = rows;
    } else {
      held.cells.reset();
    }
  }
  held.rows = rows;
  // Where every dirty row was cut off, top now exceeds bottom, which means none.
  held.dirtyBottom = std::min(held.dirtyBottom, rows - 1);
}

DLBandDesc DLCoverageBandOver(const DLBandDesc& area) {
  constexpr std::uint64_t kWordBits = 32;
  constexpr std::uint64_t kWordBytes = 4;
  DLBandDesc coverage;
  coverage.x = area.x;
  coverage.y = area.y;
  coverage.width = area.width;
  coverage.height = area.height;
  coverage.format = format::kK1;
  coverage.planeCount = 1;
  DLPlaneDesc& plane = coverage.planes[0];
  plane.width = static_cast<std::uint32_t>(area.width);
  plane.height = static_cast<std::uint32_t>(area.height);
  // Rounds up to whole words: 33 pixels take 2 words, so 8 bytes.
  plane.stride = static_cast<std::uint32_t>((std::uint64_t{plane.width} + kWordBits - 1) / kWordBits * kWordBytes);
  plane.size = plane.secondSize = plane.stride * plane.height;
  plane.type = PlaneType::Coverage;
  return coverage;
}

DLResult DLBandDescSetPlanes(DLBandDesc& band, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                             std::span<std::uint8_t* const> buffers) {
  const std::span<const PlaneType> types = DLFormatPlaneTypes(band.format);
  if (types.empty()) return DLResult::BadArgument;
  // Checked before the band is changed, so BadArgument leaves it as it was.
  const auto size = checkedMultiply(stride, height);
  if (!size || *size > UINT32_MAX) return DLResult::BadArgument;
  band.planeCount = static_cast<std::uint32_t>(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    band.planes[i] = DLPlaneDesc{
        .width = width,
        .height = height,
        .stride = stride,
        .size = static_cast<std::uint32_t>(*size),
        .secondSize = static_cast<std::uint32_t>(*size),
        .type = types[i],
        .data = i < buffers.size() ? buffers[i] : nullptr,
    };
  }
  return DLResult::Ok;
}

bool DLPlaneStore::allocate(pmContext& memory, DLBandDesc& band, std::size_t index, std::size_t bytes, bool zeroed) {
  pmBuffer<std::uint8_t>& buffer = buffers_.at(index);
  const bool allocated = zeroed ? buffer.allocateZeroed(memory, bytes) : buffer.allocate(memory, bytes);
  band.planes[index].data = allocated ? buffer.data() : nullptr;
  return allocated;
}

void DLPlaneStore::adopt(DLBandDesc& band, std::size_t index, pmBuffer<std::uint8_t> buffer) {
  buffers_.at(index) = std::move(buffer);
  band.planes[index].data = buffers_[index].data();
}

// The descriptor is not updated: its data pointer is the caller's concern once the buffer leaves
// the store.
pmBuffer<std::uint8_t> DLPlaneStore::release(std::size_t index) { return std::move(buffers_.at(index)); }

void DLPlaneStore::reset() {
  for (auto& buffer : buffers_) buffer.reset();
}

bool DLPlaneStore::owns(const std::uint8_t* data) const {
  // Null is ruled out first, as it would match a slot whose data() is null.
  return data != nullptr &&
         std::any_of(buffers_.begin(), buffers_.end(), [&](const auto& buffer) { return buffer.data() == data; });
}

}  // namespace xpsrender
