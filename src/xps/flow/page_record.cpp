/*
 * Renders one band of a finished page into buffers that the caller owns. The band is described
 * plane by plane over those buffers, the page's display list draws it, and the answer is turned
 * into bytes: left where it was drawn, copied in from the page's own copy, or filled with a
 * constant. The single-plane call does the same work with spans of one. The format goes in as
 * asked for and comes back as the page left it, even when the band fails.
 */
#include "xps/flow/page_record.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace xpsrender {

XPSResult XPSRenderBandPlanes(const XPSPageRecord& record, std::uint32_t firstRow, RasterFormatCode& format,
                              std::span<const PlaneType> planes, std::span<const std::span<std::uint8_t>> buffers,
                              DLHeldPlanes* held) {
  // Unknown unless the page says what it left.
  DLHeldPlanes before;
  // The caller's record is emptied first, so that an early return or a failure leaves its buffers
  // marked as unknown.
  if (held != nullptr) before = std::exchange(*held, DLHeldPlanes{});
  if (!record.page || firstRow >= record.height) return XPSResult::PDIError;
  if (planes.empty() || planes.size() != buffers.size() || planes.size() > DLBandDesc::kMaxPlanes) {
    return XPSResult::PDIError;
  }
  // Planar rows are whole words of pixels; an interleaved pixel is a word of its own.
  std::uint32_t width = record.width;
  if (!format.interleaved()) {
    const std::uint32_t perWord = 32 / format.bitsPerComponent();
    // At 1 bit a component a word holds 32 pixels, so a width of 100 becomes (100 + 31) / 32 * 32
    // = 128.
    width = (width + perWord - 1) / perWord * perWord;
  }
  // The last band may be shorter: of 1000 rows in bands of 128, firstRow 896 leaves 104. The check
  // of firstRow above keeps the unsigned subtraction from wrapping.
  const std::uint32_t rows = std::min(record.maxBandRows, record.height - firstRow);
  const std::uint64_t stride = (std::uint64_t{format.bitsPerPixel()} * width + 31) / 32 * 4;

  DLBandDesc band;
  band.x = 0;
  band.y = static_cast<std::int32_t>(firstRow);
  band.width = static_cast<std::int32_t>(width);
  band.height = static_cast<std::int32_t>(rows);
  band.format = format;
  band.planeCount = static_cast<std::uint32_t>(planes.size());
  for (std::size_t i = 0; i < planes.size(); ++i) {
    const std::span<std::uint8_t> buffer = buffers[i];
    if (stride * rows > buffer.size() || buffer.size() > UINT32_MAX) return XPSResult::PDIError;
    DLPlaneDesc& out = band.planes[i];
    out.width = width;
    out.height = rows;
    out.stride = static_cast<std::uint32_t>(stride);
    out.size = out.secondSize = static_cast<std::uint32_t>(buffer.size());
    out.type = planes[i];
    out.data = buffer.data();
  }

  if (held != nullptr) band.held = &before;
  // A band whose replay met a cancel is not delivered: its planes are half drawn.
  const DLResult result = catchCancel(DLResult::Impossible, [&] { return record.page->DLGetBand(band); });
  format = band.format;
  // After an all-zero or all-ones answer the record stays unknown, because the fills below
  // overwrite the buffers.
  if (held != nullptr && result == DLResult::Ok && before.updated) {
    *held = before;
    held->updated = false;
  }
  for (std::size_t i = 0; i < planes.size(); ++i) {
    const std::span<std::uint8_t> buffer = buffers[i];
    switch (result) {
      case DLResult::Ok:
        // A band rendered earlier comes back as the page's own copy.
        if (band.planes[i].data != buffer.data() && band.planes[i].data != nullptr) {
          std::memcpy(buffer.data(), band.planes[i].data, buffer.size());
        }
        break;
      case DLResult::AllZero: std::fill(buffer.begin(), buffer.end(), 0x00); break;
      case DLResult::AllOnes: std::fill(buffer.begin(), buffer.end(), 0xFF); break;
      default: return XPSResult::PDIError;
    }
  }
  return XPSResult::Ok;
}

XPSResult XPSRenderBandPlane(const XPSPageRecord& record, std::uint32_t firstRow, RasterFormatCode& format,
                             PlaneType plane, std::span<std::uint8_t> buffer) {
  return XPSRenderBandPlanes(record, firstRow, format, {&plane, 1}, {&buffer, 1});
}

}  // namespace xpsrender
