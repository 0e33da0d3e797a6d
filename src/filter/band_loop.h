// Delivering a finished page: how many times (copies, collation, duplex), and for each time the
// page start, every band of every plane rendered into the core's band buffers, an optional tag
// plane, the 24-bit repack, and the page end. This is where every rendered band leaves the system.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "raster/format.h"
#include "xps/flow/page_record.h"
#include "xpsrender/ids.h"
#include "xpsrender/payloads.h"

namespace xpsrender::filter {

class RenderCore;

// What the raster-format request chose for the page, used by every band of it and its copies.
struct PageFormat {
  RasterFormatCode format = format::kNone;
  std::array<PlaneType, 4> planes{};
  std::uint32_t planeCount = 0;
  bool repack = false;  // rendered as 32-bit words, delivered as 24-bit pixels
  OutputMode mode = OutputMode::Rgb32;
};

// The band height that a budget of physical memory allows for a page of `height` rows of
// `rowBytes` bytes (all planes), in whole steps of `granularity` rows (none when 0).
std::uint32_t BandBudget(std::uint32_t granularity, std::uint32_t rowBytes, std::uint32_t height,
                         std::uint64_t availableMemory, std::uint64_t totalMemory);

// The core's page delivery: the callback the interpreter hands finished pages to.
XPSResult PageCallback(RenderCore& core, XPSPageRecord& record);

// 32-bit pixel words to 3 bytes each, from `out` on: bytes 0, 1, 2 in order, or exchanged for BGR.
// `out` is the words' own start (in place) or a buffer of three quarters of their size elsewhere.
void repackTo24Bits(std::span<const std::uint8_t> words, std::uint8_t* out, bool swapOuterBytes);
inline void repackTo24Bits(std::span<std::uint8_t> bytes, bool swapOuterBytes) {
  repackTo24Bits(bytes, bytes.data(), swapOuterBytes);
}

}  // namespace xpsrender::filter
