// The intersection of two regions, each a glue list under its own fill rule.
//
// A sweep in double precision cuts the plane into bands at every vertex and every crossing of two
// edges, so that within a band no two edges cross; in each band the winding of both regions is
// walked left to right and every interval inside both is a trapezoid. Trapezoids of consecutive
// bands between the same two edges are merged. The result is those trapezoids as closed subpaths
// of one orientation: they only share borders, so the result is exact under either rule.
//
// A closed subpath winds nowhere outside its own box, and the result lies within the other
// region's box, so a subpath whose box lies wholly apart from that box changes neither the
// winding inside it nor which edges bound a trapezoid there: it is left out of the sweep. A region
// that is met again and again with small ones (a clip of many figures under the tiles of a brush)
// keeps its subpaths in a tree of boxes, so that each meeting finds the few that it reaches in
// time that grows with them and with the logarithm of their number.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

#include "graphics/geometry/glue_list.h"
#include "graphics/result.h"

namespace xpsrender {

// The subpaths of one glue list, packed into a tree of boxes (sorted by tiles of their centres, so
// that each node's box is compact). Made once; a later change to the list makes it meaningless.
class PDISubpathIndex {
 public:
  struct Subpath {
    PDIBox box;  // of its points; without bounds when a point is not finite
    std::uint32_t first = 0, count = 0;
  };

  // Throws std::bad_alloc.
  PDISubpathIndex(const PDIGlueList& list, std::pmr::memory_resource* memory);

  // Appends the subpaths whose box meets `box` (touching counts), in the order of the list.
  void meeting(const PDIBox& box, std::pmr::vector<Subpath>& out) const;

 private:
  static constexpr std::size_t kFan = 8;
  std::pmr::vector<Subpath> leaves_;
  // levels_[0] holds the box of each run of kFan leaves, levels_[k] that of each run of kFan
  // boxes of levels_[k - 1]; the last level has at most kFan boxes.
  std::pmr::vector<std::pmr::vector<PDIBox>> levels_;
};

// The box of the list's points, without bounds when a point is not finite: the box of each of its
// subpaths in a PDISubpathIndex lies within it, so that a box that holds it meets every subpath.
PDIBox PDIGlueReach(const PDIGlueList& list);

// Orders `items` by `keyOf` exactly as std::sort by that key would, ties included. Many items are
// sorted as small keys with their numbers and then copied once into place: the sort makes the
// same comparisons and so the same moves whatever it moves. Throws std::bad_alloc.
template <class T, class KeyOf>
void PDISortByKey(std::pmr::vector<T>& items, KeyOf keyOf) {
  // Below this the copies cost more than moving the items themselves.
  constexpr std::size_t kKeyed = 64;
  if (items.size() < kKeyed) {
    std::sort(items.begin(), items.end(), [&](const T& a, const T& b) { return keyOf(a) < keyOf(b); });
    return;
  }
  using Key = decltype(keyOf(items.front()));
  struct Entry {
    Key key;
    std::uint32_t index;
  };
  std::pmr::vector<Entry> entries(items.get_allocator().resource());
  entries.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) entries.push_back({keyOf(items[i]), static_cast<std::uint32_t>(i)});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::pmr::vector<T> sorted(items.get_allocator().resource());
  sorted.reserve(items.size());
  for (const Entry& e : entries) sorted.push_back(items[e.index]);
  items.swap(sorted);
}

// Which edges a sweep takes. Shared: where many edges lie wholly above or below the rows that both
// regions reach (a tile within a tall frame), only the others, over those rows, and the edges
// numbered by the cheapest sort, as far as that gives the output of the plain sweep, point for
// point; All: the plain sweep, every edge over every row, numbered as std::sort orders them.
enum class PDISweepRows : std::uint8_t { Shared, All };

// Throws std::bad_alloc. `out` is cleared first. With `indexA`, the index of `a`'s subpaths, only
// those that meet `b`'s box are swept. Answers the number of edges swept, a measure of the work.
std::size_t PDIPolygonIntersect(const PDIGlueList& a, FillRule ruleA, const PDIGlueList& b, FillRule ruleB,
                                PDIGlueList& out, std::pmr::memory_resource* memory = std::pmr::get_default_resource(),
                                const PDISubpathIndex* indexA = nullptr, PDISweepRows rows = PDISweepRows::Shared);

}  // namespace xpsrender
