// The stretches in which two rows of pixels differ: what a composited band's row must convert
// again of the row above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace xpsrender {

// Pixels [start, end) of a row that differ from the row before.
struct DLRowChange {
  std::uint32_t start, end;
};

// Appends to `out`, in order, the stretches of pixels of `unit` bytes among `count` in which a and
// b differ; differences fewer than `gap` bytes apart go in one stretch.
void DLDifferingStretches(const std::uint8_t* a, const std::uint8_t* b, std::size_t count, std::size_t unit,
                          std::size_t gap, std::pmr::vector<DLRowChange>& out);

}  // namespace xpsrender
