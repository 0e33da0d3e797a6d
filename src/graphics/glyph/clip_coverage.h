// The rows of a clip polygon's coverage (every pixel that it touches), kept for the polygon that
// was asked last.
//
// Glyphs that cross a polygon clip's edge are painted through the clip's coverage of their boxes.
// The glyphs of a line ask for the same rows of the same polygon one after the other; rasterising
// the polygon down to those rows for each of them costs far more than the glyphs' own pixels. The
// rows are rasterised once, in order, and kept: a glyph's rows are those a row rasteriser made for
// it alone would give. Rows above the kept ones are rasterised on their own and put in front;
// rows below them with a gap between, another polygon, or more spans kept than kKeptSpans start
// it afresh. The polygon is held while it is kept, so that it is not mistaken for another made
// later at the same address.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <vector>

#include "graphics/clip/clip_node.h"
#include "graphics/fill/row_rasterizer.h"

namespace xpsrender {

class PDIClipCoverage {
 public:
  explicit PDIClipCoverage(std::pmr::memory_resource* memory) : memory_(memory), starts_(memory), spans_(memory) {}

  // Calls paint(y, span) for the spans of rows first to last of the polygon's coverage, top to
  // bottom. Throws std::bad_alloc, after which nothing is kept.
  template <typename Paint>
  void spans(const std::shared_ptr<const PDIClipPolygon>& polygon, std::int64_t first, std::int64_t last,
             Paint&& paint) {
    if (!prepare(polygon, first, last)) return;
    for (std::int64_t y = first_; y <= last_; ++y) {
      const auto at = static_cast<std::size_t>(y - base_);
      for (std::uint32_t s = starts_[at]; s < starts_[at + 1]; ++s) paint(y, spans_[s]);
    }
  }

  // Lets the polygon go.
  void clear();

  // Spans kept before it starts afresh.
  static constexpr std::size_t kKeptSpans = std::size_t{1} << 18;

 private:
  // Keeps rows first_..last_, the ones asked for that the polygon reaches; false when it reaches
  // none of them.
  bool prepare(const std::shared_ptr<const PDIClipPolygon>& polygon, std::int64_t first, std::int64_t last);
  std::int64_t keptEnd() const { return std::int64_t{base_} + static_cast<std::int64_t>(starts_.size()) - 2; }

  std::pmr::memory_resource* memory_;
  std::shared_ptr<const PDIClipPolygon> polygon_;
  std::optional<PDIRowRasterizer> rows_;
  std::int32_t base_ = 0;                   // the first kept row
  std::pmr::vector<std::uint32_t> starts_;  // each kept row's first span, and one past the last row's
  std::pmr::vector<PDISpan> spans_;
  std::int64_t first_ = 0, last_ = -1;  // the rows of the current call
};

}  // namespace xpsrender
