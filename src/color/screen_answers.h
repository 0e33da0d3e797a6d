// Halftone screens that the device answers with: copied into the colour layer's own records, so the
// device may free its buffers at once, and checked against what the page's depth will read of them.
// A set that does not serve the page gives way to the built-in screens.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/buffer.h"
#include "base/memory.h"
#include "color/builtin_resources.h"
#include "raster/format.h"

namespace xpsrender {

// One colorant of the device's answer. Unlike the record it stands for, it carries the length of
// its data, so that nothing is read past what the device handed over.
struct CSDeviceScreen {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t levels = 0;  // 1, 2 or 4
  std::span<const std::uint8_t> data;
};

// Bytes a cell: 15 sorted thresholds for levels 4, 3 for levels 2, else one.
std::size_t CSScreenCellBytes(std::uint32_t levels);

// The device's screens in memory of the colour layer's own.
struct CSScreenCopy {
  CSScreenSet screens{};
  std::array<pmBuffer<std::uint8_t>, 4> data;
};

// Copies the first four colorants that have data. 2 for the invalid format, more than four
// components, a zero size, or data shorter than its size says; -1 when memory is short. On failure
// the copy is empty.
int CSScreenArrayFromDevice(pmContext& memory, std::span<const CSDeviceScreen> answer, RasterFormatCode format,
                            CSScreenCopy& copy);

// Whether every colorant of the format has a screen that its bits per component can read whole:
// one threshold a cell at 1 bit and for screens of one level, and for screens of levels 2 and 4
// the sorted thresholds of the depth's steps, 3 a cell at 2 bits and 15 at 4.
bool CSScreenSetServes(const CSScreenSet& screens, RasterFormatCode format);

}  // namespace xpsrender
