// The intersection of two regions, each a glue list under its own fill rule.
//
// A sweep in double precision cuts the plane into bands at every vertex and every crossing of two
// edges, so that within a band no two edges cross; in each band the winding of both regions is
// walked left to right and every interval inside both is a trapezoid. Trapezoids of consecutive
// bands between the same two edges are merged. The result is those trapezoids as closed subpaths
// of one orientation: they only share borders, so the result is exact under either rule.
#pragma once

#include <memory_resource>

#include "graphics/geometry/glue_list.h"
#include "graphics/result.h"

namespace xpsrender {

// Throws std::bad_alloc. `out` is cleared first.
void PDIPolygonIntersect(const PDIGlueList& a, FillRule ruleA, const PDIGlueList& b, FillRule ruleB, PDIGlueList& out,
                         std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace xpsrender
