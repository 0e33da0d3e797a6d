/*
 * Builds square halftone tiles by ranking every cell in the order it takes ink, then turning the
 * ranks into thresholds. The clustered-dot path assigns each pixel to a dot of a rotated lattice,
 * orders the dots and the places within a dot separately, and combines the two orders. The
 * void-and-cluster path ranks cells by a Gaussian energy that it updates with each cell switched
 * on or off. Both measure distance on a torus, so the tiles repeat without a seam.
 */
#include "screens.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace colordata {
namespace {

// Rounds towards minus infinity, where C++ division truncates: floorDiv(-1, 34) is -1 and
// floorMod(-1, 34) is 33. Lattice coordinates can be negative, and truncation would merge the dots
// on either side of zero.
long floorDiv(long a, long b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }
long floorMod(long a, long b) { return a - floorDiv(a, b) * b; }

std::vector<std::uint8_t> thresholdsFromRanks(const std::vector<int>& rank) {
  const long n = long(rank.size());
  std::vector<std::uint8_t> out(rank.size());
  // Rank 0 gets 255. As ranks stay below n, the quotient is at most 254 and no threshold reaches
  // 0: with 1024 cells the last rank gives 255 - 254 = 1.
  for (std::size_t i = 0; i < rank.size(); ++i) out[i] = std::uint8_t(255 - rank[i] * 255L / n);
  return out;
}

}  // namespace

Screen clusteredDot(int size, int p, int q) {
  // Coordinates are doubled so that pixel centres, which lie at halves, stay integers. d is twice
  // the cells of a dot: (4, 1) has 17 cells and d = 34.
  const long d = 2L * (p * p + q * q);
  struct Cell {
    std::pair<long, long> dot;       // twice the dot's centre, modulo twice the tile
    std::pair<long, long> position;  // where the cell lies in its dot
  };
  std::vector<Cell> cells;
  for (long y = 0; y < size; ++y)
    for (long x = 0; x < size; ++x) {
      // Projects the pixel centre onto the two lattice vectors. The quotient by d tells which dot
      // it belongs to, the remainder where in the dot it lies.
      const long u = (2 * x + 1) * p + (2 * y + 1) * q;
      const long v = -(2 * x + 1) * q + (2 * y + 1) * p;
      const long a = floorDiv(u, d), b = floorDiv(v, d);
      // Wrapping the centre gives the parts of a dot cut by the tile's edge the same key.
      const long cx = floorMod((2 * a + 1) * p - (2 * b + 1) * q, 2L * size);
      const long cy = floorMod((2 * a + 1) * q + (2 * b + 1) * p, 2L * size);
      cells.push_back({{cy, cx}, {floorMod(u, d), floorMod(v, d)}});
    }

  // The dots, spread: each next one as far as can be from those before it, on the torus.
  std::vector<std::pair<long, long>> dots;
  for (const Cell& cell : cells) dots.push_back(cell.dot);
  std::sort(dots.begin(), dots.end());
  dots.erase(std::unique(dots.begin(), dots.end()), dots.end());
  const auto distance = [&](const std::pair<long, long>& s, const std::pair<long, long>& t) {
    const long span = 2L * size;
    long dy = std::abs(s.first - t.first), dx = std::abs(s.second - t.second);
    dy = std::min(dy, span - dy), dx = std::min(dx, span - dx);
    return dx * dx + dy * dy;
  };
  std::map<std::pair<long, long>, int> order;
  // With all distances at the maximum, the first pick is the first dot in sorted order; later ties
  // also go to the lowest index.
  std::vector<long> nearest(dots.size(), std::numeric_limits<long>::max());
  for (std::size_t chosen = 0; chosen < dots.size(); ++chosen) {
    std::size_t best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < dots.size(); ++i)
      if (!order.count(dots[i]) && nearest[i] > bestDistance) best = i, bestDistance = nearest[i];
    order[dots[best]] = int(chosen);
    for (std::size_t i = 0; i < dots.size(); ++i) nearest[i] = std::min(nearest[i], distance(dots[i], dots[best]));
  }

  // Within a dot the cells follow a cosine spot: the centre first, a checkerboard at half.
  std::vector<std::pair<long, long>> positions;
  for (const Cell& cell : cells) positions.push_back(cell.position);
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  const auto spot = [&](const std::pair<long, long>& at) {
    const double u = (at.first + 0.0) / double(d) - 0.5, v = (at.second + 0.0) / double(d) - 0.5;
    return std::cos(2 * std::numbers::pi * u) + std::cos(2 * std::numbers::pi * v);
  };
  // Cells with an equal spot value keep their sorted order.
  std::stable_sort(positions.begin(), positions.end(), [&](const auto& s, const auto& t) { return spot(s) > spot(t); });
  std::map<std::pair<long, long>, int> within;
  for (std::size_t i = 0; i < positions.size(); ++i) within[positions[i]] = int(i);

  const int dotCount = int(dots.size());
  // A tile of 51 with (4, 1) passes with 153 dots of 17 cells, 2601 in all.
  if (dotCount * int(positions.size()) != size * size) throw std::logic_error("the lattice does not tile the screen");
  std::vector<int> rank;
  // The place in the dot outweighs the dot, so each dot gets its first cell before any gets a
  // second. With 153 dots, ranks 0 to 152 are the first cells.
  for (const Cell& cell : cells) rank.push_back(within[cell.position] * dotCount + order[cell.dot]);
  return {size, size, thresholdsFromRanks(rank)};
}

Screen voidAndCluster(int size, std::uint32_t seed) {
  const int n = size * size;
  constexpr double kSigma = 1.5;
  std::vector<double> kernel(static_cast<std::size_t>(n), 0.0);
  for (int dy = 0; dy < size; ++dy)
    for (int dx = 0; dx < size; ++dx) {
      // The shorter way round the torus: in a tile of 32, an offset of 31 counts as 1.
      const int ex = std::min(dx, size - dx), ey = std::min(dy, size - dy);
      kernel[std::size_t(dy * size + dx)] = std::exp(-(ex * ex + ey * ey) / (2 * kSigma * kSigma));
    }
  std::vector<char> on(std::size_t(n), 0);
  std::vector<double> energy(std::size_t(n), 0.0);
  // Keeps energy equal to the sum of the kernels around the cells that are on, so on must not be
  // changed without it.
  const auto toggle = [&](int at, bool value) {
    on[std::size_t(at)] = value;
    const int ax = at % size, ay = at / size;
    const double sign = value ? 1.0 : -1.0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        energy[std::size_t(y * size + x)] +=
            sign * kernel[std::size_t(((y - ay + size) % size) * size + (x - ax + size) % size)];
  };
  const auto tightest = [&] {
    int best = -1;
    for (int i = 0; i < n; ++i)
      if (on[std::size_t(i)] && (best < 0 || energy[std::size_t(i)] > energy[std::size_t(best)])) best = i;
    return best;
  };
  const auto largestVoid = [&] {
    int best = -1;
    for (int i = 0; i < n; ++i)
      if (!on[std::size_t(i)] && (best < 0 || energy[std::size_t(i)] < energy[std::size_t(best)])) best = i;
    return best;
  };

  // A random start with a tenth of the cells on, settled until the tightest cluster is the largest void.
  std::uint32_t state = seed;
  const auto next = [&] { return state = state * 1664525u + 1013904223u; };
  int ones = 0;
  while (ones < n / 10) {
    const int at = int((next() >> 8) % std::uint32_t(n));
    if (!on[std::size_t(at)]) toggle(at, true), ++ones;
  }
  // Moves the tightest cell to the largest void until a cell goes back where it came from. The
  // bound ends the loop if the pattern cycles instead.
  for (int guard = 0; guard < 10 * n; ++guard) {
    const int cluster = tightest();
    toggle(cluster, false);
    const int gap = largestVoid();
    toggle(gap, true);
    if (gap == cluster) break;
  }
  const std::vector<char> prototype = on;
  const std::vector<double> prototypeEnergy = energy;

  std::vector<int> rank(std::size_t(n), 0);
  // Takes cells out of the settled pattern, tightest first, with falling ranks. In a tile of 32,
  // 102 cells are on and get ranks 101 down to 0.
  for (int r = ones - 1; r >= 0; --r) {
    const int cluster = tightest();
    toggle(cluster, false);
    rank[std::size_t(cluster)] = r;
  }
  // The loop above emptied the pattern, so cells and energy are both restored before the remaining
  // ranks are filled in upwards.
  on = prototype;
  energy = prototypeEnergy;
  for (int r = ones; r < n; ++r) {
    const int gap = largestVoid();
    toggle(gap, true);
    rank[std::size_t(gap)] = r;
  }
  return {size, size, thresholdsFromRanks(rank)};
}

}  // namespace colordata
