// Path geometry: figures of lines, curves and arcs, from PathGeometry markup or from the
// abbreviated syntax of Data, Clip and Figures, and the small text readers they share.
//
// Figures are built in the geometry's own coordinates and kept as paths of the graphics layer;
// drawing replays them through the CTM. Elliptical arcs become circular arcs under a temporary
// transform, shifted so that each starts exactly at the current point.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string_view>

#include "graphics/geometry/path.h"
#include "xps/content/resources.h"

namespace xpsrender {

struct XPSFigure {
  explicit XPSFigure(std::pmr::memory_resource* memory) : path(memory) {}
  bool closed = false;
  bool filled = true;  // a fill draws only filled figures; a clip uses all
  PDIPoint start;
  PDIPath path;
};

// Serves allocations from `Bytes` held inside its owner while they last, and the rest from the
// job's memory. The small geometry that pages hold by the thousand, a line, a rectangle or a
// figure of up to 16 points, then costs one allocation in all. Bytes given back inside are reused
// only when they were the last handed out.
template <std::size_t Bytes>
class XPSInlineMemoryOf final : public std::pmr::memory_resource {
 public:
  static constexpr std::size_t kBytes = Bytes;
  explicit XPSInlineMemoryOf(std::pmr::memory_resource* upstream) : upstream_(upstream) {}
  XPSInlineMemoryOf(const XPSInlineMemoryOf&) = delete;
  XPSInlineMemoryOf& operator=(const XPSInlineMemoryOf&) = delete;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  alignas(std::max_align_t) std::array<std::byte, kBytes> bytes_;
  std::size_t used_ = 0;
  std::pmr::memory_resource* upstream_;
};

// The room of a geometry's own.
using XPSInlineMemory = XPSInlineMemoryOf<320>;
extern template class XPSInlineMemoryOf<XPSInlineMemory::kBytes>;

// The figures and their paths take their first bytes from the geometry's own, so a figure lives
// and dies with its geometry: one that joins another geometry is copied into that one's memory.
class XPSGeometry final : public XPSContentResource {
 public:
  explicit XPSGeometry(std::pmr::memory_resource* memory)
      : XPSContentResource(ResourceKind::Geometry, memory), inline_(memory), figures(&inline_) {}
  std::pmr::memory_resource* inlineMemory() { return &inline_; }

 private:
  XPSInlineMemory inline_;  // before the figures, which it outlives

 public:
  std::pmr::vector<XPSFigure> figures;
  FillRule fillRule = FillRule::EvenOdd;
  std::shared_ptr<XPSMtrix> transform;
};

// The readers. Each skips white space, and the command letter when one is given and stands next;
// on success it leaves the text after what it read and its separator, otherwise it leaves the text
// as it was. Numbers are parted by white space, a comma or both, or by nothing where the number
// reader ends one and the next starts at once: "10-5" and ".5.5" are two numbers each. A point is
// two numbers. An integer is digits after a sign, and ends where they end.
bool XPSParseFloat(char letter, std::string_view& text, float& value);
bool XPSParsePoint(char letter, std::string_view& text, PDIPoint& point);
bool XPSParseInteger(std::string_view& text, std::int32_t& value);
// An even count of numbers, one or more pairs, up to the end or a command letter.
bool XPSIsPointList(std::string_view text);

// Segments shared by the markup (letter 0) and the abbreviated commands. The text starts at the
// command letter or the Points value; it is left after what was consumed. The current point, when
// given, follows the end of each segment.
XPSResult XPSPathAddLines(PDIPath& path, char letter, std::string_view& text, PDIPoint* current, bool stroked);
XPSResult XPSPathAddCubics(PDIPath& path, char letter, std::string_view& text, PDIPoint* current, bool stroked);
XPSResult XPSPathAddQuadratics(PDIPath& path, char letter, std::string_view& text, PDIPoint* current, bool stroked);
// An elliptical arc from the path's last point to `end`.
XPSResult XPSArcToBezier(PDIPath& path, PDIPoint end, PDIPoint radii, float degrees, bool counterclockwise,
                         bool largeArc);

// The abbreviated syntax. InvalidTag when the text does not start with F, M or m.
XPSResult XPSAbbrGeomToGeometry(pmContext& memory, std::string_view text, std::shared_ptr<XPSGeometry>& geometry);

// The value of Data and Clip: a StaticResource reference to a geometry, or the abbreviated syntax.
XPSResult XPSST_RscRefAbbrGeomFParse(XPSParser& parser, std::string_view text, ResourcePointer& geometry);

void installGeometryHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
