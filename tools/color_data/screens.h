// Halftone threshold arrays. A cell's threshold t (1..255) puts ink on it from level 256 - t on, so
// high thresholds ink first.
#pragma once

#include <cstdint>
#include <vector>

namespace colordata {

struct Screen {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> thresholds;  // row by row
};

// A clustered-dot screen on the lattice spanned by (p, q) and (-q, p), `size` pixels square. The
// dots grow one cell at a time in turn, in an order that spreads them, so the tile has as many
// levels as cells.
Screen clusteredDot(int size, int p, int q);

// A void-and-cluster screen: dispersed, without a regular pattern, for photographs.
Screen voidAndCluster(int size, std::uint32_t seed);

}  // namespace colordata
