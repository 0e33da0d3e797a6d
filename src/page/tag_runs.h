// The runs of one tag along a row of a band's tag plane, two bits a pixel: what a composited
// band's conversion takes each run's converter from.
#pragma once

#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

#include "raster/band.h"

namespace xpsrender {

// Pixels [start, start + count) of a row, all of tag `tag`.
struct DLTagRun {
  std::uint32_t start, count;
  std::uint8_t tag;

  bool operator==(const DLTagRun&) const = default;
};

// The runs of page row y from page column x0 for `width` pixels, in order, into `runs`: by the
// first plane of `tags`, whose pixels outside it count as tag 0, or one run of tag 0 without it.
void DLTagRuns(const DLBandDesc* tags, std::int32_t x0, std::int32_t y, std::uint32_t width,
               std::pmr::vector<DLTagRun>& runs);

// Sets byte x of `values` to `valueOf[tag]` of the run of `runs` that holds pixel x, for every
// pixel of the runs, which lie end to end from pixel 0. `held` names the runs whose values the
// bytes hold already, end to end over the same pixels (none where they hold nothing known): the
// runs that the two share at their starts and ends are not written again, as the next row's runs
// mostly keep those of the row before but for a few.
void DLWriteRunValues(std::span<const DLTagRun> runs, std::span<const DLTagRun> held,
                      const std::array<std::uint8_t, 4>& valueOf, std::uint8_t* values);

// Gives `tag` to the pixels of the band `tags` whose samples in `alpha` are neither 0 nor 255, as
// filling each run of them with that tag does; `alpha`'s first pixel is page pixel (x, y), and its
// pixels outside the band are passed over.
void DLTagPartialAlpha(const DLPlaneDesc& alpha, std::int32_t x, std::int32_t y, const DLBandDesc& tags,
                       std::uint8_t tag);

}  // namespace xpsrender
