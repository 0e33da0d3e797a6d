#include "xps/flow/page_record.h"

#include <algorithm>
#include <cstring>

namespace xpsrender {

XPSResult XPSRenderBandPlane(const XPSPageRecord& record, std::uint32_t firstRow, RasterFormatCode& format,
                             PlaneType plane, std::span<std::uint8_t> buffer) {
  if (!record.page || firstRow >= record.height) return XPSResult::PDIError;
  // Planar rows are whole words of pixels; an interleaved pixel is a word of its own.
  std::uint32_t width = record.width;
  if (!format.interleaved()) {
    const std::uint32_t perWord = 32 / format.bitsPerComponent();
    width = (width + perWord - 1) / perWord * perWord;
  }
  const std::uint32_t rows = std::min(record.maxBandRows, record.height - firstRow);
  const std::uint64_t stride = (std::uint64_t{format.bitsPerPixel()} * width + 31) / 32 * 4;
  if (stride * rows > buffer.size() || buffer.size() > UINT32_MAX) return XPSResult::PDIError;

  DLBandDesc band;
  band.x = 0;
  band.y = static_cast<std::int32_t>(firstRow);
  band.width = static_cast<std::int32_t>(width);
  band.height = static_cast<std::int32_t>(rows);
  band.format = format;
  band.planeCount = 1;
  DLPlaneDesc& out = band.planes[0];
  out.width = width;
  out.height = rows;
  out.stride = static_cast<std::uint32_t>(stride);
  out.size = out.secondSize = static_cast<std::uint32_t>(buffer.size());
  out.type = plane;
  out.data = buffer.data();

  const DLResult result = record.page->DLGetBand(band);
  format = band.format;
  switch (result) {
    case DLResult::Ok:
      // A band rendered earlier comes back as the page's own copy.
      if (band.planes[0].data != buffer.data() && band.planes[0].data != nullptr) {
        std::memcpy(buffer.data(), band.planes[0].data, buffer.size());
      }
      return XPSResult::Ok;
    case DLResult::AllZero: std::fill(buffer.begin(), buffer.end(), 0x00); return XPSResult::Ok;
    case DLResult::AllOnes: std::fill(buffer.begin(), buffer.end(), 0xFF); return XPSResult::Ok;
    default: return XPSResult::PDIError;
  }
}

}  // namespace xpsrender
