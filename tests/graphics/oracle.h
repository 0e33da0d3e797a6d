// Exact references for the fill tests: winding numbers and distances in double.
#pragma once

#include <cmath>
#include <vector>

#include "graphics/geometry/glue_list.h"

namespace xpsrender::testing {

using Ring = std::vector<PDIPoint>;

// Turns rings of points into a glue list, and computes winding numbers and nearest-edge distances
// from the same rings by visiting every edge. Both computations join the last point to the first;
// the glue list gets no closing line.
inline PDIGlueList glueOf(const std::vector<Ring>& rings) {
  PDIGlueList list;
  for (const Ring& ring : rings)
    for (std::size_t i = 0; i < ring.size(); ++i) i == 0 ? list.moveTo(ring[i]) : (void)list.lineTo(ring[i]);
  return list;
}

inline int windingAt(const std::vector<Ring>& rings, double x, double y) {
  int w = 0;
  for (const Ring& r : rings)
    for (std::size_t i = 0; i < r.size(); ++i) {
      const PDIPoint a = r[i], b = r[(i + 1) % r.size()];
      // Half-open test: a vertex exactly at y counts with the smaller y values, so a shared vertex
      // is not counted twice, and horizontal edges never reach the division.
      if ((a.y <= y) == (b.y <= y)) continue;
      const double t = (y - a.y) / (static_cast<double>(b.y) - a.y);
      // For the square (0,0), (10,0), (10,10), (0,10) at (5,5), only the edge x = 0 lies left; its
      // y falls, giving -1.
      if (a.x + t * (static_cast<double>(b.x) - a.x) < x) w += b.y > a.y ? 1 : -1;
    }
  return w;
}

inline double segmentDistance(PDIPoint a, PDIPoint b, double x, double y) {
  const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
  const double len = dx * dx + dy * dy;
  // A zero-length edge, as in a one-point ring, measures to a.
  double t = len > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len : 0;
  t = std::fmax(0, std::fmin(1, t));
  return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
}

inline double edgeDistance(const std::vector<Ring>& rings, double x, double y) {
  // Stays the result when there are no edges.
  double d = 1e300;
  for (const Ring& r : rings)
    for (std::size_t i = 0; i < r.size(); ++i) d = std::fmin(d, segmentDistance(r[i], r[(i + 1) % r.size()], x, y));
  return d;
}

}  // namespace xpsrender::testing
