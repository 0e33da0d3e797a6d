#include "graphics/glyph/clip_coverage.h"

#include <algorithm>

namespace xpsrender {
namespace {

// Appends rows from..to of a rasteriser that has been asked for none yet, as a rasteriser made
// for those rows alone gives them: the rows above the first that may have pixels have none.
void takeFresh(PDIRowRasterizer& rows, std::int32_t from, std::int32_t to, std::pmr::vector<std::uint32_t>& starts,
               std::pmr::vector<PDISpan>& spans) {
  const std::int32_t start = std::max(from, rows.nextRow(from));
  for (std::int64_t y = from; y <= to; ++y) {
    if (y >= start)
      for (const PDISpan& s : rows.row(static_cast<std::int32_t>(y))) spans.push_back(s);
    starts.push_back(static_cast<std::uint32_t>(spans.size()));
  }
}

}  // namespace

void PDIClipCoverage::clear() {
  rows_.reset();
  polygon_.reset();
  starts_.clear();
  spans_.clear();
}

bool PDIClipCoverage::prepare(const std::shared_ptr<const PDIClipPolygon>& polygon, std::int64_t first,
                              std::int64_t last) {
  try {
    const auto restart = [&] {
      clear();
      rows_.emplace(polygon->list, polygon->rule, PixelRule::AnyPart, memory_);
      polygon_ = polygon;
    };
    if (polygon_ != polygon || !rows_ || spans_.size() > kKeptSpans) restart();
    const std::int64_t lo = std::max<std::int64_t>(first, rows_->firstRow());
    const std::int64_t hi = std::min<std::int64_t>(last, rows_->lastRow());
    if (lo > hi) return false;
    const auto from = static_cast<std::int32_t>(lo), to = static_cast<std::int32_t>(hi);
    if (starts_.empty() || lo > keptEnd() + 1) {
      if (!starts_.empty()) restart();  // below a gap: afresh, as for these rows alone
      base_ = from;
      starts_.push_back(0);
      takeFresh(*rows_, from, to, starts_, spans_);
    } else {
      if (lo < base_) {
        // The rows above, from a rasteriser of their own, go in front of the kept ones.
        PDIRowRasterizer above(polygon->list, polygon->rule, PixelRule::AnyPart, memory_);
        std::pmr::vector<std::uint32_t> starts(memory_);
        std::pmr::vector<PDISpan> spans(memory_);
        starts.push_back(0);
        takeFresh(above, from, base_ - 1, starts, spans);
        const auto moved = static_cast<std::uint32_t>(spans.size());
        for (std::size_t r = 1; r < starts_.size(); ++r) starts.push_back(starts_[r] + moved);
        spans.insert(spans.end(), spans_.begin(), spans_.end());
        starts_ = std::move(starts);
        spans_ = std::move(spans);
        base_ = from;
      }
      for (std::int64_t y = keptEnd() + 1; y <= hi; ++y) {
        for (const PDISpan& s : rows_->row(static_cast<std::int32_t>(y))) spans_.push_back(s);
        starts_.push_back(static_cast<std::uint32_t>(spans_.size()));
      }
    }
    first_ = lo;
    last_ = hi;
    return true;
  } catch (...) {
    clear();
    throw;
  }
}

}  // namespace xpsrender
