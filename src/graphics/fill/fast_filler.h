// The fast filler: paints a path under the non-zero rule straight onto a device, without a glue
// list and without the clip. Points become 18.14 fixed point (16384 units a pixel), curves are
// flattened on a fixed stack, the outline is cut into chains that are monotone in y, the chains
// are sorted by their top, and the path is swept row by row at pixel centres with the active
// chains kept in x order.
//
// A run from xl to xr paints the pixels whose centres lie in [xl, xr]. Three rules keep thin and
// small shapes visible: a run that covers no centre paints the pixel under its midpoint; a run
// that has moved sideways past the run of the row above is joined to it by a span on the row
// above; and chains that start or end between two rows leave pending spans, painted unless a span
// of the next emitted row covers them. So the filler paints every pixel whose centre the path
// covers, and besides them only pixels within a pixel of its outline.
//
// The caller takes on that the path is painted unclipped, with every span clamped to the page
// (rows above it to row 0, rows below it to the last row).
#pragma once

#include <array>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "base/memory.h"
#include "graphics/fill/fill_device.h"
#include "graphics/geometry/path.h"
#include "graphics/result.h"

namespace xpsrender {

enum class PDIFastFillResult : std::uint8_t {
  Painted,       // the whole path went to the device
  Declined,      // nothing was painted: memory, or a path the filler does not take
  DeviceFailed,  // painted, but the device refused a span; the first refusal is handed back
};

class PDIFastFiller {
 public:
  // Chains that stay allocated from one fill to the next.
  static constexpr std::size_t kKeptChains = 256;
  // Segments a kept chain has room for.
  static constexpr std::size_t kKeptSegments = 25;

  explicit PDIFastFiller(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : memory_(memory),
        chains_(memory),
        order_(memory),
        active_(memory),
        pending_(memory),
        rowSpans_(memory),
        cancel_(memory) {}

  // Makes the kept chains ready before the first fill (otherwise the first fill grows them).
  PDIResult PDIFillInit();
  // Releases the chains.
  void PDIFillTerm();

  // Paints `path` onto `device` on a page of the given size. Declined for an op that carries
  // segment flags, a coordinate whose 18.14 value exceeds 2^30, a curve that needs more than 150
  // points, or a failed allocation; `failure` receives the device's first refusal.
  PDIFastFillResult PDIFillFast(const PDIPath& path, float flatness, std::int32_t pageWidth, std::int32_t pageHeight,
                                PDIFillDevice& device, GlueResult& failure);

  std::size_t chainCapacity() const { return chains_.size(); }

 private:
  struct Point {
    std::int32_t x, y;
    bool operator==(const Point&) const = default;
  };
  struct Chain {
    explicit Chain(std::pmr::memory_resource* memory) : points(memory) {}
    std::pmr::vector<Point> points;
    std::int32_t topY = 0, bottomY = 0;
    std::uint16_t flags = 0;
  };
  struct Active {
    const Chain* chain;
    std::size_t cursor;  // index of the end of the segment that holds the current scan y
    std::int32_t x, step;
    std::int32_t prevLeft, prevRight;
    std::uint32_t flags;
  };
  struct Pending {
    std::int32_t first, last, row;
    bool live;
  };
  struct RowSpan {
    std::int32_t first, last, row;
  };

  bool startChain(Point p);
  bool addPoint(Point p);
  void closeSubpath();
  static constexpr std::size_t kCurvePoints = 150;
  using CurvePoints = std::array<Point, kCurvePoints>;
  // False when the curve needs more points than the buffer holds.
  static bool flatten(const PDIPoint (&curve)[4], float flatness, CurvePoints& out, std::size_t& count);
  void sweep();
  void insert(const Chain& chain, std::int32_t scanY);
  static void xAtY(Active& entry, std::int32_t y);
  void advance(std::int32_t scanY);
  std::int32_t dropEnded(std::int32_t y);
  void emitRow(std::int32_t scanY);
  void startSpans(std::int32_t scanY);
  void endSpans(std::int32_t scanY);
  void addPending(std::int32_t first, std::int32_t last, std::int32_t row);
  void send(std::int32_t first, std::int32_t last, std::int32_t row);
  void trim();

  std::pmr::memory_resource* memory_;
  std::pmr::vector<Chain> chains_;  // the first `chainCount_` hold this fill's chains
  std::size_t chainCount_ = 0;
  std::size_t subpathFirstChain_ = 0;
  bool subpathOpen_ = false;
  std::pmr::vector<std::uint32_t> order_;  // chain positions sorted by their top
  std::pmr::vector<Active> active_;
  std::pmr::vector<Pending> pending_;
  std::pmr::vector<RowSpan> rowSpans_;
  std::int32_t limitX_ = 0, limitY_ = 0;
  PDIFillDevice* device_ = nullptr;
  GlueResult failure_ = GlueResult::Ok;
  CancelPoll cancel_;
};

}  // namespace xpsrender
