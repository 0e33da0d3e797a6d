#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory_resource>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/number.h"
#include "display/null_device.h"
#include "graphics/state.h"
#include "support/number_spellings.h"
#include "support/package_writer.h"
#include "support/recording_log.h"
#include "xps/container/part_directory.h"
#include "xps/container/zip_reader.h"
#include "xps/content/canvas.h"
#include "xps/content/content_handlers.h"
#include "xps/content/device_colors.h"
#include "xps/content/dictionary.h"
#include "xps/content/geometry.h"
#include "xps/content/glyphs.h"
#include "xps/content/gradient_brush.h"
#include "xps/content/image_brush.h"
#include "xps/content/linear_gradient_brush.h"
#include "xps/content/matrix_transform.h"
#include "xps/content/path.h"
#include "xps/content/scopes.h"
#include "xps/content/solid_color_brush.h"
#include "xps/content/tile_brush.h"
#include "xps/job.h"
#include "xps/package/content_types.h"
#include "xps/package/package.h"
#include "xps/ticket/settings.h"

namespace xpsrender {
namespace {

using testing::DocumentBuilder;
using ::testing::HasSubstr;
using testing::PackageItem;
using testing::WindowedStream;
using testing::writeZip;

constexpr ElementId kFixedPage = elementId(NamespaceId::Xps, "FixedPage");
constexpr ElementId kCanvas = elementId(NamespaceId::Xps, "Canvas");
constexpr ElementId kPath = elementId(NamespaceId::Xps, "Path");
constexpr std::size_t kPathData = 0, kPathFill = 1, kPathTransform = 2;

class NoDevice final : public XPSDevice {
 public:
  XPSResult XPSQueryColorFormat(std::uint32_t, std::uint32_t&) override { return XPSResult::Ok; }
  XPSResult XPSQueryPageInfo(XPSJob&, std::uint32_t&) override { return XPSResult::Ok; }
  XPSResult XPSQueryDefaultPrintTicket(XPSJob&) override { return XPSResult::Ok; }
  XPSResult XPSQueryAdjustPrintTicket(XPSJob&) override { return XPSResult::Ok; }
  XPSResult XPSQueryAdjustPrintTicketForFixedPage(XPSJob&) override { return XPSResult::Ok; }
  XPSResult PageCallback(XPSPageRecord&) override { return XPSResult::Ok; }
};

// What a Path of the test page holds once its attributes and property elements are read.
struct PathSeen {
  std::shared_ptr<XPSGeometry> data;
  std::shared_ptr<XPSBrush> fill;
  std::shared_ptr<XPSMtrix> transform;
};

class Recorded final : public XPSDrawable {
 public:
  explicit Recorded(std::pmr::memory_resource* memory) : XPSDrawable(memory) {}
  XPSResult draw(XPSJob&, PDIState&) override { return XPSResult::Ok; }
  PathSeen seen;
};

// A page whose FixedPage and Canvas enter dictionary levels and whose Paths read Data, Fill and
// RenderTransform; every Path that reaches the page or a Canvas is kept.
struct Page {
  // With `drawing`, the page's own Path element makes drawables, which the page draws at once.
  explicit Page(bool drawing = false) : job(memory, log, dispositions, device), context(job, nullptr) {
    installContentHandlers(handlers);
    const ElementCallbacks container{containerStart, containerChild, containerEnd};
    handlers.set(kFixedPage, container);
    if (!drawing) handlers.set(kCanvas, container);
    if (!drawing) {
      handlers.set(kPath, {pathStart, pathChild, pathEnd});
    } else {
      installCanvasHandlers(handlers);
    }
    context.state = &state;
    context.colors = &colors;
    job.handlers = &handlers;
    state.PDIRsetTransparency(true);
  }

  XPSResult parse(const std::string& body, const std::string& rootAttributes = "") {
    const std::string markup =
        "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
        "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" "
        "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
        "Width=\"100\" Height=\"100\" " +
        rootAttributes + ">" + body + "</FixedPage>";
    pmUnique<XPSParser> parser;
    const XPSResult created = XPSParser::XPSParserCreate({memory, log, handlers}, "/p.fpage", kFixedPage, parser);
    if (created != XPSResult::Ok) return created;
    parser->setUserContext(&context);
    current = this;
    return parser->XPSParseBuffer({reinterpret_cast<const unsigned char*>(markup.data()), markup.size()}, true);
  }

  // The page being parsed; the parse's own context is the content's.
  static inline Page* current = nullptr;
  static Page& of(XPSParser&) { return *current; }

  static XPSResult containerStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
    RETURN_IF_FAILED(XPSGeneratedStart(parser, record, attributes));
    return XPSRMIncrementDictionaryStack(parser);
  }
  static XPSResult containerChild(XPSParser& parser, ElementRecord&, ResourcePointer resource) {
    if (auto drawable = XPSResourceAs<XPSDrawable>(resource); drawable && !XPSResourceAs<Recorded>(resource)) {
      const XPSResult drawn = XPSDraw(std::move(drawable), of(parser).job, of(parser).state);
      of(parser).results.push_back(drawn);
      return XPSDrawSucceeded(drawn) ? XPSResult::Ok : drawn;
    }
    auto path = XPSResourceAs<Recorded>(resource);
    if (!path) return XPSResult::InvalidValue;
    if (!of(parser).letGo) {
      of(parser).paths.push_back(path->seen);
      return XPSResult::Ok;
    }
    of(parser).letGo(path->seen);
    path.reset();
    resource.reset();
    XPSReleaseSpares(parser);
    of(parser).bytesAfterRelease.push_back(of(parser).memory.bytesInUse());
    return XPSResult::Ok;
  }
  static XPSResult containerEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
    const XPSResult popped = XPSRMDecrementDictionaryStack(parser);
    return firstFailure(firstFailure(code, popped), parser.XPSParserFreeAttributes(record));
  }

  static XPSResult pathStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
    RETURN_IF_FAILED(XPSGeneratedStart(parser, record, attributes));
    RETURN_IF_FAILED(XPSRMKeyCheck(parser, record, 18));
    ResourcePointer value;
    if (record.has(kPathData)) {
      RETURN_IF_FAILED(XPSST_RscRefAbbrGeomFParse(parser, record[kPathData].text, value));
      XPSSetAttributeResource(record, kPathData, std::move(value));
    }
    if (record.has(kPathFill)) {
      RETURN_IF_FAILED(XPSST_BrushParse(parser, record[kPathFill].text, value));
      XPSSetAttributeResource(record, kPathFill, std::move(value));
    }
    if (record.has(kPathTransform)) {
      RETURN_IF_FAILED(XPSST_TransformParse(parser, record[kPathTransform].text, value));
      XPSSetAttributeResource(record, kPathTransform, std::move(value));
    }
    return XPSResult::Ok;
  }
  static XPSResult pathChild(XPSParser&, ElementRecord&, ResourcePointer) { return XPSResult::InvalidValue; }
  static XPSResult pathEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
    if (code == XPSResult::Ok) {
      auto drawable = XPSNewResource<Recorded>(parser.memory());
      code = XPSAttributeAs(parser, record, kPathData, drawable->seen.data);
      if (code == XPSResult::Ok) code = XPSAttributeAs(parser, record, kPathFill, drawable->seen.fill);
      if (code == XPSResult::Ok) code = XPSAttributeAs(parser, record, kPathTransform, drawable->seen.transform);
      if (code == XPSResult::Ok) code = XPSMoveKey(record, 18, *drawable);
      if (code == XPSResult::Ok) record.resource = drawable;
    }
    return firstFailure(code, parser.XPSParserFreeAttributes(record));
  }

  pmContext memory;
  RecordingLog log;
  DispositionTable dispositions;
  NoDevice device;
  ElementHandlers handlers;
  XPSJob job;
  // Notes each colour set and the device-space box of the path filled with it.
  struct Colors final : XPSContentColors {
    XPSResult XPSSetColor(XPSJob&, PDIState& painted, std::string_view color) override {
      PDIBox box;
      const bool any = painted.PDIRpathclipbboxds(box, true) == PDIResult::Ok;
      char text[128];
      std::snprintf(text, sizeof text, "%s@%g alpha %g", std::string(color).c_str(), any ? box.x1 - box.x0 : -1.0,
                    painted.PDIRcurrentCA());
      sets.push_back(text);
      return XPSResult::Ok;
    }
    XPSResult XPSGetBlendSpace(XPSJob&, std::shared_ptr<DLColorSpace>& space) override {
      if (!blends) return XPSResult::UnsupportedColorSpace;
      space = std::make_shared<DLColorSpace>();
      return XPSResult::Ok;
    }
    std::vector<std::string> sets;
    bool blends = true;
  } colors;
  XPSContentContext context;
  PDIState state{memory};
  std::vector<PathSeen> paths;
  std::vector<XPSResult> results;
  // When set, each Path that reaches the page is shown to it and let go, and the page's spares
  // after it, as a page that draws its Paths at once lets them go; the bytes in use then are noted.
  std::function<void(const PathSeen&)> letGo;
  std::vector<std::size_t> bytesAfterRelease;
};

// Each figure as text: its flags, then op and points, so that two builds compare exactly; with
// `exact`, each coordinate to the last bit, and each figure's start.
std::string describe(const XPSGeometry& geometry, bool exact = false) {
  std::string text = geometry.fillRule == FillRule::NonZero ? "nonzero" : "evenodd";
  char number[64];
  for (const XPSFigure& figure : geometry.figures) {
    text += figure.closed ? " |closed" : " |open";
    if (!figure.filled) text += " unfilled";
    if (exact) {
      std::snprintf(number, sizeof number, " from %a,%a", figure.start.x, figure.start.y);
      text += number;
    }
    std::size_t point = 0;
    for (const std::uint8_t op : figure.path.ops()) {
      const std::size_t count = (op & kOpKindMask) == kOpCurveTo ? 3 : 1;
      std::snprintf(number, sizeof number, " %u", op);
      text += number;
      for (std::size_t i = 0; i < count; ++i, ++point) {
        const PDIPoint at = figure.path.points()[point];
        std::snprintf(number, sizeof number, exact ? ":%a,%a" : ":%g,%g", at.x, at.y);
        text += number;
      }
    }
  }
  return text;
}

std::string abbreviated(const std::string& text) {
  pmContext memory;
  std::shared_ptr<XPSGeometry> geometry;
  const XPSResult code = XPSAbbrGeomToGeometry(memory, text, geometry);
  if (code != XPSResult::Ok) return "failed " + std::to_string(static_cast<int>(code));
  return describe(*geometry);
}

TEST(AbbreviatedGeometry, BuildsFiguresCommandByCommand) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      // Only the last point of a move counts.
      {"M 0,0 10,10 20,20", "evenodd |open 1:20,20"},
      // After Z the next figure starts at the closed figure's start.
      {"M 0,0 L 10,0 10,10 Z L 20,20", "evenodd |closed 1:0,0 2:10,0 2:10,10 34:0,0 |open 1:0,0 2:20,20"},
      {"F1 M 0,0 L 10,0 0,10 Z", "nonzero |closed 1:0,0 2:10,0 2:0,10 34:0,0"},
      {"F0 M 0,0 L 10,0", "evenodd |open 1:0,0 2:10,0"},
      {"m 10,10 l 5,0 0,5", "evenodd |open 1:10,10 2:15,10 2:15,15"},
      {"M0,0 h 5 5 5", "evenodd |open 1:0,0 2:5,0 2:10,0 2:15,0"},
      {"M1,1 V 4 H 7 v -2", "evenodd |open 1:1,1 2:1,4 2:7,4 2:7,2"},
      // A cubic needs three points, a quadratic two: the rest is ignored.
      {"M0,0 C 1,1 2,2 3,3 4,4", "evenodd |open 1:0,0 3:1,1:2,2:3,3"},
      {"M0,0 c 1,0 2,0 3,0 1,0 2,0 3,0", "evenodd |open 1:0,0 3:1,0:2,0:3,0 3:4,0:5,0:6,0"},
      // The smooth cubic reflects the previous second control point through the current point.
      {"M0,0 C 0,10 10,10 10,0 S 20,-10 20,0", "evenodd |open 1:0,0 3:0,10:10,10:10,0 3:10,-10:20,-10:20,0"},
      {"M0,0 S 5,5 10,0", "evenodd |open 1:0,0 3:0,0:5,5:10,0"},
      // Stray characters and unknown letters are passed over; a closed figure without segments stays open.
      {"M 0,0 X L 5,5", "evenodd |open 1:0,0 2:5,5"},
      {"M 3,3 Z", "evenodd |open 1:3,3"},
      {"M0,0L10,0L10,10z", "evenodd |closed 1:0,0 2:10,0 2:10,10 34:0,0"},
      // Numbers run together; a repeated letter goes on with the list before it, also where its own
      // list then ends in half a point, and relative points still follow the running point.
      {"M0,0L1-2-.5.5-1e1-2", "evenodd |open 1:0,0 2:1,-2 2:-0.5,0.5 2:-10,-2"},
      {"M0,0 L 1,2 L 3,4 5", "evenodd |open 1:0,0 2:1,2 2:3,4"},
      {"M1,1 l 1,1 l 2,2 c 1,0 1,1 0,1 c 1,0 1,1 0,1", "evenodd |open 1:1,1 2:2,2 2:4,4 3:5,4:5,5:4,5 3:5,5:5,6:4,6"},
      {"M0,0 L 1,2 3 L 4,5", "failed 21"},
      {"M0,0 L 1,2 3,4 5", "failed 21"},
      {"M0,0 c 1,0 2,0 3,0 4,0 5", "failed 21"},
      // A move's further points each replace the current point, however they are written, and
      // half a point after them is passed over.
      {"M 1,1 2,2 L 3,3", "evenodd |open 1:2,2 2:3,3"},
      {"m 1,1 1,1 l 1,0", "evenodd |open 1:2,2 2:3,2"},
      {"M1,1-2,2L0,0", "evenodd |open 1:-2,2 2:0,0"},
      {"M 1,1 .5,.5 L 0,0", "evenodd |open 1:0.5,0.5 2:0,0"},
      {"M 1,1 M 2,2 L 3,3", "evenodd |open 1:2,2 2:3,3"},
      {"M 1,1 3 L 4,4", "evenodd |open 1:1,1 2:4,4"},
      // A move that another move follows stays in the figure before it, and the last point counts.
      {"M0,0 L1,1 M2,2 M3,3 L4,4", "evenodd |open 1:0,0 2:1,1 1:3,3 2:4,4"},
      // Not a geometry, or a command without its arguments.
      {"L 10,10", "failed 13"},
      {"M 0,0 L", "failed 21"},
      {"M 0,0 L 5", "failed 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(abbreviated(c.text), c.expected) << c.text;
}

// Counts what reaches it and gives it back, for checks of the resources that it serves.
class CountingResource final : public std::pmr::memory_resource {
 public:
  std::size_t allocations = 0;
  std::size_t outstanding = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++allocations;
    ++outstanding;
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    --outstanding;
    std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// A geometry's own bytes serve what fits in them, each block aligned and apart from the others; the
// last block given back is served again; what does not fit, or asks for more alignment than they
// have, goes to the job's memory and back.
TEST(AbbreviatedGeometry, InlineMemoryServesWhatFitsAndPassesOnTheRest) {
  CountingResource upstream;
  {
    XPSInlineMemory memory(&upstream);
    std::vector<std::pair<std::byte*, std::size_t>> blocks;
    for (const auto& [bytes, alignment] :
         std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {8, 8}, {3, 1}, {16, 16}, {96, 8}, {5, 4}}) {
      auto* block = static_cast<std::byte*>(memory.allocate(bytes, alignment));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0U) << bytes;
      std::memset(block, static_cast<int>(blocks.size()), bytes);
      blocks.emplace_back(block, bytes);
    }
    EXPECT_EQ(upstream.allocations, 0U);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      for (std::size_t b = 0; b < blocks[i].second; ++b) ASSERT_EQ(blocks[i].first[b], std::byte(i)) << i;
    }
    // The last block given back is the next one served; one given back before it is not.
    memory.deallocate(blocks.back().first, 5, 4);
    EXPECT_EQ(memory.allocate(5, 4), blocks.back().first);
    memory.deallocate(blocks[1].first, 8, 8);
    EXPECT_NE(memory.allocate(8, 8), blocks[1].first);
    // Too large for what is left, or too strictly aligned: the job's memory, which gets it back.
    void* large = memory.allocate(XPSInlineMemory::kBytes, 8);
    void* aligned = memory.allocate(8, 2 * alignof(std::max_align_t));
    EXPECT_EQ(upstream.allocations, 2U);
    memory.deallocate(large, XPSInlineMemory::kBytes, 8);
    memory.deallocate(aligned, 8, 2 * alignof(std::max_align_t));
    EXPECT_EQ(upstream.outstanding, 0U);
    // A vector that outgrows the bytes keeps its values on the way.
    std::pmr::vector<std::uint32_t> values(&memory);
    for (std::uint32_t i = 0; i < 1000; ++i) values.push_back(i * 7);
    for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(values[i], i * 7);
  }
  EXPECT_EQ(upstream.outstanding, 0U);
}

// Tens of thousands of geometries of one to forty points, in the spellings that producers write
// (spaced and compact, repeated and implicit command letters, relative points, several figures,
// closed and open), all alive at once, give exactly the points that were written, and are then
// dropped in a random order. The small ones live in their own bytes, the larger ones spill over.
TEST(AbbreviatedGeometry, ManyGeometriesOfEverySizeKeepTheirPoints) {
  std::mt19937 random(20261230);
  pmContext memory;
  struct Built {
    std::shared_ptr<XPSGeometry> geometry;
    std::string expected;
    std::string text;
  };
  std::vector<Built> built;
  const auto coordinate = [&] { return static_cast<float>(static_cast<int>(random() % 4001) - 2000) / 4; };
  const auto number = [](float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return std::string(text);
  };
  for (int n = 0; n < 30000; ++n) {
    const int spelling = n % 5;
    const int figures = n % 7 == 0 ? 1 + static_cast<int>(random() % 3) : 1;
    std::string text = n % 3 == 0 ? "F1 " : "";
    std::string expected = n % 3 == 0 ? "nonzero" : "evenodd";
    PDIPoint current{0, 0};
    for (int f = 0; f < figures; ++f) {
      // A lone move that another move follows joins the next figure, so figures of several have lines.
      const int points = (figures > 1 ? 2 : 1) + static_cast<int>(random() % 39);
      const bool closed = points > 1 && random() % 2 == 0;
      PDIPoint start{coordinate(), coordinate()};
      if (spelling == 4) start = {current.x + start.x, current.y + start.y};
      std::string figure = " 1:" + number(start.x) + "," + number(start.y);
      text += spelling == 1 ? "M" : spelling == 4 ? " m " : " M ";
      text += spelling == 4 ? number(start.x - current.x) + "," + number(start.y - current.y)
                            : number(start.x) + (spelling == 2 ? " " : ",") + number(start.y);
      current = start;
      for (int p = 1; p < points; ++p) {
        const PDIPoint to{coordinate(), coordinate()};
        switch (spelling) {
          case 0: text += (p == 1 ? " L " : " ") + number(to.x) + "," + number(to.y); break;
          case 1: text += "L" + number(to.x) + "," + number(to.y); break;
          case 2: text += (p == 1 ? " L " : " ") + number(to.x) + " " + number(to.y); break;
          case 3: text += " L " + number(to.x) + " , " + number(to.y); break;
          default: text += (p == 1 ? " l " : " ") + number(to.x - current.x) + "," + number(to.y - current.y); break;
        }
        const PDIPoint reached =
            spelling == 4 ? PDIPoint{current.x + (to.x - current.x), current.y + (to.y - current.y)} : to;
        figure += " 2:" + number(reached.x) + "," + number(reached.y);
        current = reached;
      }
      if (closed) {
        text += spelling == 1 ? "z" : " Z";
        figure += " 34:" + number(start.x) + "," + number(start.y);
        current = start;
      }
      expected += (closed ? " |closed" : " |open") + figure;
    }
    std::shared_ptr<XPSGeometry> geometry;
    ASSERT_EQ(XPSAbbrGeomToGeometry(memory, text, geometry), XPSResult::Ok) << text;
    built.push_back({std::move(geometry), std::move(expected), std::move(text)});
  }
  for (const Built& b : built) ASSERT_EQ(describe(*b.geometry), b.expected) << b.text;
  std::shuffle(built.begin(), built.end(), random);
  while (!built.empty()) built.pop_back();
  EXPECT_EQ(memory.bytesInUse(), 0U);
}

// One command of every size about the room that the builder reads a command's points into (a
// few dozen), and far past it, keeps every point in order, absolute and relative, as lines and as
// curves; and the job's memory gets back all that spilled over.
TEST(AbbreviatedGeometry, CommandsOfEverySizeAboutTheirRoomKeepTheirPoints) {
  pmContext memory;
  for (const char letter : {'L', 'l', 'C', 'c'}) {
    const std::size_t group = letter == 'C' || letter == 'c' ? 3 : 1;
    for (const std::size_t count : {1u, 39u, 40u, 41u, 63u, 64u, 65u, 66u, 127u, 128u, 129u, 1000u}) {
      const std::size_t kept = count - count % group;
      if (kept == 0) continue;
      std::string text = "M 1,2 ";
      text += letter;
      std::vector<PDIPoint> expected{{1, 2}};
      PDIPoint origin{1, 2};
      for (std::size_t i = 0; i < kept; ++i) {
        // Quarters, so that the sums of relative points are exact.
        const PDIPoint written{static_cast<float>(i % 50) / 4, -static_cast<float>(i % 7) / 4};
        text += " " + std::to_string(written.x) + "," + std::to_string(written.y);
        const bool relative = letter == 'l' || letter == 'c';
        const PDIPoint point = relative ? PDIPoint{origin.x + written.x, origin.y + written.y} : written;
        expected.push_back(point);
        if (relative && (i + 1) % group == 0) origin = point;
      }
      std::shared_ptr<XPSGeometry> geometry;
      ASSERT_EQ(XPSAbbrGeomToGeometry(memory, text, geometry), XPSResult::Ok) << letter << count;
      ASSERT_EQ(geometry->figures.size(), 1U);
      const auto points = geometry->figures.front().path.points();
      ASSERT_EQ(points.size(), expected.size()) << letter << count;
      for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_TRUE(points[i] == expected[i]) << letter << count << " point " << i;
    }
  }
  EXPECT_EQ(memory.bytesInUse(), 0U);
}

TEST(AbbreviatedGeometry, ArcsPassThroughBothEnds) {
  // With y growing downwards, a clockwise arc from left to right passes above the chord.
  const struct {
    const char* text;
    PDIPoint end;
    float extremeY;  // the lowest or highest y the arc reaches
  } cases[] = {
      {"M 0,0 A 10,10 0 0 1 20,0", {20, 0}, -10},
      {"M 0,0 A 10,10 0 0 0 20,0", {20, 0}, 10},
      // Radii too small for the chord grow until they span it.
      {"M 0,0 A 1,1 30 1 1 20,0", {20, 0}, -10},
      // Even radii too small for their squares beside the chord's to stay in floats.
      {"M 0,0 A 1e-30,1e-30 0 1 1 20,0", {20, 0}, -10},
      {"M 0,0 A 1e-38,1e-38 30 1 1 20,0", {20, 0}, -10},
      {"M 5,5 a 10,4 30 0 1 20,0", {25, 5}, 0},
  };
  pmContext memory;
  for (const auto& c : cases) {
    std::shared_ptr<XPSGeometry> geometry;
    ASSERT_EQ(XPSAbbrGeomToGeometry(memory, c.text, geometry), XPSResult::Ok) << c.text;
    const PDIPath& path = geometry->figures[0].path;
    // The arc starts exactly at the current point: only curves follow the move.
    for (std::size_t i = 1; i < path.ops().size(); ++i) EXPECT_EQ(path.ops()[i], kOpCurveTo) << c.text;
    EXPECT_NEAR(path.points().back().x, c.end.x, 1e-3) << c.text;
    EXPECT_NEAR(path.points().back().y, c.end.y, 1e-3) << c.text;
    if (c.extremeY != 0) {
      // Every point on the curves lies on the circle, on its side of the chord.
      const auto points = path.points();
      for (std::size_t i = 0; i < points.size(); i += 3) {
        EXPECT_NEAR(std::hypot(points[i].x - 10, points[i].y), 10, 5e-3) << c.text;
        EXPECT_GE(points[i].y * c.extremeY, -1e-3) << c.text;
      }
    }
  }
  // A zero radius draws a line.
  EXPECT_EQ(abbreviated("M 0,0 A 0,10 0 0 1 20,0"), "evenodd |open 1:0,0 2:20,0");
}

// The wedges of a pie chart share their edges: each arc must end exactly at its end point, however
// short it is beside its radius, or the closing edge and the next wedge's first edge part and
// leave a sliver of unpainted pixel centres between them.
TEST(AbbreviatedGeometry, ArcsEndExactlyAtTheirEndPoint) {
  std::mt19937 random(24);
  std::uniform_real_distribution<float> coordinate(-300, 300), radius(1, 400), angle(-720, 720);
  std::uniform_real_distribution<double> chord(-8, 2);  // the chord as a power of ten
  pmContext memory;
  char text[256];
  for (int i = 0; i < 2000; ++i) {
    const PDIPoint start{coordinate(random), coordinate(random)};
    const double length = std::pow(10.0, chord(random));
    const double direction = angle(random) * 0.0174532925;
    const PDIPoint end{static_cast<float>(start.x + length * std::cos(direction)),
                       static_cast<float>(start.y + length * std::sin(direction))};
    if (end == start) continue;
    const float rx = radius(random), ry = i % 2 == 0 ? rx : radius(random);
    std::snprintf(text, sizeof text, "M %.9g,%.9g A %.9g,%.9g %.9g %d %d %.9g,%.9g Z", start.x, start.y, rx, ry,
                  angle(random), i / 2 % 2, i / 4 % 2, end.x, end.y);
    std::shared_ptr<XPSGeometry> geometry;
    ASSERT_EQ(XPSAbbrGeomToGeometry(memory, text, geometry), XPSResult::Ok) << text;
    const PDIPath& path = geometry->figures[0].path;
    ASSERT_GE(path.ops().size(), 3U) << text << ": the arc is lost";
    // The last segment before the close ends on the end point, bit for bit.
    const auto points = path.points();
    EXPECT_EQ(points[points.size() - 2], end) << text;
  }
  // A huge radius bends a short arc less than the circle's floats can show: the arc stays between
  // its ends, close to its chord, instead of overshooting its end point.
  for (const float huge : {1e3f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 3e9f, 1e12f, 1e20f}) {
    for (const int sweep : {0, 1}) {
      std::snprintf(text, sizeof text, "M 100,500 A %g,%g 0 0 %d 700,500", huge, huge, sweep);
      std::shared_ptr<XPSGeometry> geometry;
      ASSERT_EQ(XPSAbbrGeomToGeometry(memory, text, geometry), XPSResult::Ok) << text;
      // The curves' control points lie within 4/3 of the arc's height above the chord.
      const double r = huge, bulge = 4.0 / 3 * 300.0 * 300.0 / (r + std::sqrt(r * r - 300.0 * 300.0)) + 0.01;
      for (const PDIPoint& p : geometry->figures[0].path.points()) {
        EXPECT_GE(p.x, 100 - 0.01) << text;
        EXPECT_LE(p.x, 700 + 0.01) << text;
        EXPECT_LE(std::fabs(p.y - 500), bulge) << text;
      }
    }
  }
  // Wedges a thousandth of a degree wide keep their arcs, as lines to their end points.
  EXPECT_EQ(abbreviated("M 200,200 L 184.4232,20.6753 A 180,180 0 0 1 184.4304,20.6746 Z"),
            "evenodd |closed 1:200,200 2:184.423,20.6753 2:184.43,20.6746 34:200,200");
}

// A Path whose Data repeats the last one's, or repeats it but for the digit of its fill rule, as a
// fill and then its stroke write it, takes the figures that the last one left rather than reading
// them again. Whatever comes between (another text of the same length, a figure made of elements,
// which reuses the same block, a text too long to be kept, a geometry from the dictionary), each
// Path's geometry is bit for bit what its own element builds on a page of its own. A text too long
// to be kept leaves nothing of its figures behind once its Path is let go.
TEST(AbbreviatedGeometry, ARepeatedDataGivesWhatItsOwnTextBuilds) {
  const std::string square = "M 1.5,2 L 9.25,2 9.25,9 1.5,9 Z";
  const std::string bent = "M 1.5,2 L 9.25,2 9.25,9 1.5,8 Z";
  std::string points;
  for (int i = 0; i < 150; ++i) points += " " + std::to_string(i) + ".5," + std::to_string(i % 7);
  const std::string longer = "M 0,0 L" + points + " Z";
  ASSERT_GT(longer.size(), XPSContentContext::LastGeometryText::kMaxSize);
  // A Path of the page, and whether it takes the geometry that the last text read left.
  struct Seen {
    std::string markup;
    bool again = false;
  };
  const auto data = [](const std::string& text) { return Seen{"<Path Data=\"" + text + "\"/>"}; };
  const auto again = [&](const std::string& text) { return Seen{data(text).markup, true}; };
  const Seen elements{
      "<Path><Path.Data><PathGeometry><PathFigure StartPoint=\"1.5,2\" IsClosed=\"true\">"
      "<PolyLineSegment Points=\"9.25,2 9.25,9 1.5,9\"/></PathFigure></PathGeometry></Path.Data></Path>"};
  const Seen resource{"<Path Data=\"{StaticResource g}\"/>"};
  const std::string resources = "<FixedPage.Resources><ResourceDictionary><PathGeometry x:Key=\"g\" Figures=\"F1 " +
                                square + "\"/></ResourceDictionary></FixedPage.Resources>";
  const std::vector<std::vector<Seen>> cases = {
      {data("F0 " + square), again("F1 " + square), again("F1 " + square), again("F0 " + square), data(" " + square)},
      {data("F 1 " + square), again("F 0 " + square), data("F1 " + bent), data("F1 " + square), data("F0 " + bent)},
      {data("F10 " + square), again("F00 " + square), data("F01 " + square), again("F11 " + square)},
      {data(square), again(square), data("m" + square.substr(1)), data("F1 " + square),
       data("F1 m" + square.substr(1))},
      {data("M1 2 M 2,3 L 4,5 Z"), data("F1 2 M 2,3 L 4,5 Z"), data(" F1 M 2,3 L 4,5 Z"), data("F 0 M 2,3 L 4,5 Z")},
      {data("F1 " + square), elements, data("F1 " + square), again("F0 " + square), elements, data("F0 " + square)},
      {data("F1 " + square), data("F1 " + longer), data("F0 " + longer), data("F1 " + square), data("F1 " + longer)},
      {data("F1 " + square), resource, again("F0 " + square), resource, again("F0 " + square), elements, resource}};
  for (const auto& paths : cases) {
    std::string body = resources;
    for (const Seen& path : paths) body += path.markup;
    Page page;
    // Each geometry seen is marked with a key, which one made new does not have.
    std::vector<std::string> seen;
    std::vector<bool> taken;
    page.letGo = [&](const PathSeen& path) {
      seen.push_back(path.data ? describe(*path.data, true) : "none");
      taken.push_back(path.data && path.data->key == "seen");
      if (path.data && path.data->key.empty()) path.data->key = "seen";
    };
    ASSERT_EQ(page.parse(body), XPSResult::Ok) << body << page.log.text();
    ASSERT_EQ(seen.size(), paths.size()) << body;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      Page alone;
      ASSERT_EQ(alone.parse(resources + paths[i].markup), XPSResult::Ok) << paths[i].markup;
      ASSERT_EQ(alone.paths.size(), 1U);
      EXPECT_EQ(seen[i], describe(*alone.paths[0].data, true)) << i << ' ' << paths[i].markup;
      EXPECT_EQ(taken[i], paths[i].again) << i << ' ' << paths[i].markup;
      // A long text's figures are let go with its Path: the next Path keeps no less.
      if (paths[i].markup.size() > longer.size() && i + 1 < paths.size()) {
        EXPECT_LE(page.bytesAfterRelease[i], page.bytesAfterRelease[i + 1]) << i;
      }
    }
  }
}

// The same figures written both ways give the same paths.
TEST(PathGeometry, ElementsAndAbbreviatedSyntaxAgree) {
  Page page;
  const std::string elements =
      "<Path><Path.Data><PathGeometry FillRule=\"NonZero\">"
      "<PathFigure StartPoint=\"10,10\" IsClosed=\"true\">"
      "<PolyLineSegment Points=\"50,10 50,50\"/>"
      "<PolyBezierSegment Points=\"40,60 20,60 10,50\"/>"
      "<PolyQuadraticBezierSegment Points=\"0,40 10,30\"/>"
      "<ArcSegment Point=\"10,20\" Size=\"5,5\" RotationAngle=\"0\" IsLargeArc=\"false\" SweepDirection=\"Clockwise\"/>"
      "</PathFigure>"
      "<PathFigure StartPoint=\"60,60\"><PolyLineSegment Points=\"70,70\"/></PathFigure>"
      "</PathGeometry></Path.Data></Path>";
  const std::string text =
      "<Path Data=\"F1 M 10,10 L 50,10 50,50 C 40,60 20,60 10,50 Q 0,40 10,30 "
      "A 5,5 0 0 1 10,20 Z M 60,60 L 70,70\"/>";
  const std::string figures =
      "<Path><Path.Data><PathGeometry FillRule=\"NonZero\" Figures=\"M 10,10 L 50,10 50,50 "
      "C 40,60 20,60 10,50 Q 0,40 10,30 A 5,5 0 0 1 10,20 Z M 60,60 L 70,70\"/>"
      "</Path.Data></Path>";
  ASSERT_EQ(page.parse(elements + text + figures), XPSResult::Ok) << page.log.text();
  ASSERT_EQ(page.paths.size(), 3U);
  for (const PathSeen& seen : page.paths) ASSERT_TRUE(seen.data);
  EXPECT_THAT(describe(*page.paths[0].data), HasSubstr("nonzero |closed 1:10,10 2:50,10 2:50,50 3:"));
  EXPECT_EQ(describe(*page.paths[0].data), describe(*page.paths[1].data));
  EXPECT_EQ(describe(*page.paths[0].data), describe(*page.paths[2].data));
}

// Each form of the abbreviated syntax, as producers write it, builds what the same figures
// written as PathGeometry markup build: F0 and F1 directly before the first command, numbers
// parted by commas, white space or nothing but the number's own end, exponents, implicit repeats,
// and the relative and absolute form of every command.
TEST(PathGeometry, EveryAbbreviatedFormBuildsWhatItsMarkupBuilds) {
  const struct {
    const char* text;
    const char* figures;  // PathFigure elements of the same geometry
  } cases[] = {
      {"M10,10L200,10 200,200 10,200Z",
       "<PathFigure StartPoint=\"10,10\" IsClosed=\"true\"><PolyLineSegment Points=\"200,10 200,200 10,200\"/>"
       "</PathFigure>"},
      {"M0,7C1,5 1,1 0,0L0,7Z",
       "<PathFigure StartPoint=\"0,7\" IsClosed=\"true\"><PolyBezierSegment Points=\"1,5 1,1 0,0\"/>"
       "<PolyLineSegment Points=\"0,7\"/></PathFigure>"},
      // A sign or a second point starts the next number; white space alone parts x from y.
      {"M10 10L20-5 30 .5.5.5",
       "<PathFigure StartPoint=\"10,10\"><PolyLineSegment Points=\"20,-5 30,0.5 0.5,0.5\"/></PathFigure>"},
      {"M 10 , 10 L 20 , 20 , 30 , 30",
       "<PathFigure StartPoint=\"10,10\"><PolyLineSegment Points=\"20,20 30,30\"/></PathFigure>"},
      {"M1e1,2E1L1.5e+1,-2.5e-1 3e0 4",
       "<PathFigure StartPoint=\"10,20\"><PolyLineSegment Points=\"15,-0.25 3,4\"/></PathFigure>"},
      {"M0,0L10,0L10,10l-10,0",
       "<PathFigure StartPoint=\"0,0\"><PolyLineSegment Points=\"10,0 10,10 0,10\"/></PathFigure>"},
      {"m10,10l5,0 0,5h5 5v-5-5H0V0z",
       "<PathFigure StartPoint=\"10,10\" IsClosed=\"true\">"
       "<PolyLineSegment Points=\"15,10 15,15 20,15 25,15 25,10 25,5 0,5 0,0\"/></PathFigure>"},
      // Only the last point of a move counts; relative points follow one another.
      {"m10,10 5,5l1,1", "<PathFigure StartPoint=\"15,15\"><PolyLineSegment Points=\"16,16\"/></PathFigure>"},
      {"M1,1C2,1,3,2,4,4c1,0 2,1 3,3 1,0 2,1 3,3",
       "<PathFigure StartPoint=\"1,1\"><PolyBezierSegment Points=\"2,1 3,2 4,4 5,4 6,5 7,7 8,7 9,8 10,10\"/>"
       "</PathFigure>"},
      {"M0,0Q5,10 10,0q5-10 10,0",
       "<PathFigure StartPoint=\"0,0\"><PolyQuadraticBezierSegment Points=\"5,10 10,0 15,-10 20,0\"/></PathFigure>"},
      // The smooth cubic's first control point mirrors the previous curve's second one.
      {"M0,0C0,10 10,10 10,0S20-10 20,0s10,10 10,0",
       "<PathFigure StartPoint=\"0,0\">"
       "<PolyBezierSegment Points=\"0,10 10,10 10,0 10,-10 20,-10 20,0 20,10 30,10 30,0\"/></PathFigure>"},
      {"M0,0L5,0S10,5 15,0",
       "<PathFigure StartPoint=\"0,0\"><PolyLineSegment Points=\"5,0\"/>"
       "<PolyBezierSegment Points=\"5,0 10,5 15,0\"/></PathFigure>"},
      {"M0,0A10,10 0 0 1 20,0a10,10,0,1,0,20,0 5 5 0 0 1 10,0",
       "<PathFigure StartPoint=\"0,0\">"
       "<ArcSegment Point=\"20,0\" Size=\"10,10\" RotationAngle=\"0\" IsLargeArc=\"false\" "
       "SweepDirection=\"Clockwise\"/>"
       "<ArcSegment Point=\"40,0\" Size=\"10,10\" RotationAngle=\"0\" IsLargeArc=\"true\" "
       "SweepDirection=\"Counterclockwise\"/>"
       "<ArcSegment Point=\"50,0\" Size=\"5,5\" RotationAngle=\"0\" IsLargeArc=\"false\" "
       "SweepDirection=\"Clockwise\"/></PathFigure>"},
      {"M0,0A20 10 30 1 1 40 0",
       "<PathFigure StartPoint=\"0,0\"><ArcSegment Point=\"40,0\" Size=\"20,10\" RotationAngle=\"30\" "
       "IsLargeArc=\"true\" SweepDirection=\"Clockwise\"/></PathFigure>"},
      // After a close the next figure starts where the closed one did.
      {"M5,5L10,0 10,10zL20,20",
       "<PathFigure StartPoint=\"5,5\" IsClosed=\"true\"><PolyLineSegment Points=\"10,0 10,10\"/></PathFigure>"
       "<PathFigure StartPoint=\"5,5\"><PolyLineSegment Points=\"20,20\"/></PathFigure>"},
  };
  for (const auto& c : cases) {
    for (const std::string rule : {"", "F0", "F1"}) {
      const std::string text = rule + c.text;
      const std::string fillRule = rule == "F1" ? "NonZero" : "EvenOdd";
      Page page;
      ASSERT_EQ(page.parse("<Path Data=\"" + text + "\"/><Path><Path.Data><PathGeometry FillRule=\"" + fillRule +
                           "\">" + c.figures + "</PathGeometry></Path.Data></Path>"),
                XPSResult::Ok)
          << text << page.log.text();
      ASSERT_EQ(page.paths.size(), 2U) << text;
      EXPECT_EQ(describe(*page.paths[0].data), describe(*page.paths[1].data)) << text;
    }
  }
}

// A figure built from elements takes its points segment by segment, each segment read whole
// before it goes into the figure, and a geometry's later figures join its first: figures and
// segments of every size about the room that each starts with, alone and joined, build what the
// same points in the abbreviated syntax build.
TEST(PathGeometry, ElementFiguresOfEverySizeBuildWhatTheirTextBuilds) {
  const struct {
    const char* element;
    char command;
    std::size_t group;
  } kinds[] = {{"PolyLineSegment", 'L', 1}, {"PolyBezierSegment", 'C', 3}, {"PolyQuadraticBezierSegment", 'Q', 2}};
  std::uint32_t seed = 11;
  const auto coordinate = [&] {
    seed = seed * 1664525 + 1013904223;
    return std::to_string(static_cast<int>(seed >> 20) % 2000 - 1000) + "." + std::to_string(seed >> 28);
  };
  // A figure of `groups` segments' points, as one element, or two where the second starts after
  // `split` groups; and the same figure as text.
  const auto figure = [&](const auto& kind, std::size_t groups, std::size_t split, bool closed) {
    const std::string start = coordinate() + "," + coordinate();
    std::string elements = "<PathFigure StartPoint=\"" + start + "\" IsClosed=\"" + (closed ? "true" : "false") +
                           "\"><" + kind.element + " Points=\"";
    std::string text = "M" + start + " " + kind.command;
    for (std::size_t g = 0; g < groups; ++g) {
      if (split != 0 && g == split) elements += "\"/><" + std::string(kind.element) + " Points=\"";
      for (std::size_t i = 0; i < kind.group; ++i) {
        const std::string point = coordinate() + "," + coordinate() + " ";
        elements += point;
        text += point;
      }
    }
    return std::pair{elements + "\"/></PathFigure>", text + (closed ? "Z " : "")};
  };
  for (const auto& kind : kinds)
    for (const std::size_t groups : {1u, 2u, 3u, 6u, 7u, 8u, 9u, 21u, 22u, 63u, 64u, 65u, 129u})
      for (const std::size_t split : {0u, 1u, 7u})
        for (const bool joined : {false, true}) {
          if (split >= groups) continue;
          auto [elements, text] = figure(kind, groups, split, true);
          if (joined) {
            for (const auto& [more, moreText] : {figure(kind, 3, 1, false), figure(kind, groups, split, true)}) {
              elements += more;
              text += moreText;
            }
          }
          Page page;
          ASSERT_EQ(page.parse("<Path Data=\"F1 " + text + "\"/><Path><Path.Data><PathGeometry FillRule=\"NonZero\">" +
                               elements + "</PathGeometry></Path.Data></Path>"),
                    XPSResult::Ok)
              << text << page.log.text();
          ASSERT_EQ(page.paths.size(), 2U) << text;
          EXPECT_EQ(describe(*page.paths[1].data), describe(*page.paths[0].data))
              << kind.element << ' ' << groups << ' ' << split << ' ' << joined;
        }
}

// F ends at the command letter that follows it at once, whichever that is: here it opens a second
// figure after a close.
TEST(PathGeometry, AFillRuleEndsAtTheCommandLetterAfterIt) {
  const std::string closed = "F1M0,0L10,0 10,10Z";
  const std::string first =
      "<PathFigure StartPoint=\"0,0\" IsClosed=\"true\"><PolyLineSegment Points=\"10,0 10,10\"/></PathFigure>";
  const struct {
    const char* text;
    const char* segments;  // of the second figure, from 0,0
  } cases[] = {
      {"M20,20L30,30", ""},  // the second figure moves first
      {"m20,20l10,10", ""},
      {"L20,20", "<PolyLineSegment Points=\"20,20\"/>"},
      {"l20,20", "<PolyLineSegment Points=\"20,20\"/>"},
      {"H20V20", "<PolyLineSegment Points=\"20,0 20,20\"/>"},
      {"h20v20", "<PolyLineSegment Points=\"20,0 20,20\"/>"},
      {"V20H20", "<PolyLineSegment Points=\"0,20 20,20\"/>"},
      {"v20h20", "<PolyLineSegment Points=\"0,20 20,20\"/>"},
      {"C0,10 20,10 20,20", "<PolyBezierSegment Points=\"0,10 20,10 20,20\"/>"},
      {"c0,10 20,10 20,20", "<PolyBezierSegment Points=\"0,10 20,10 20,20\"/>"},
      {"Q0,20 20,20", "<PolyQuadraticBezierSegment Points=\"0,20 20,20\"/>"},
      {"q0,20 20,20", "<PolyQuadraticBezierSegment Points=\"0,20 20,20\"/>"},
      {"S0,20 20,20", "<PolyBezierSegment Points=\"0,0 0,20 20,20\"/>"},
      {"s0,20 20,20", "<PolyBezierSegment Points=\"0,0 0,20 20,20\"/>"},
      {"A20,20 0 0 1 20,20",
       "<ArcSegment Point=\"20,20\" Size=\"20,20\" RotationAngle=\"0\" IsLargeArc=\"false\" "
       "SweepDirection=\"Clockwise\"/>"},
      {"a20,20 0 0 1 20,20",
       "<ArcSegment Point=\"20,20\" Size=\"20,20\" RotationAngle=\"0\" IsLargeArc=\"false\" "
       "SweepDirection=\"Clockwise\"/>"},
      {"Z", ""},
      {"z", ""},
  };
  for (const auto& c : cases) {
    for (const char* rule : {"F0", "F1"}) {
      const std::string text = closed + rule + c.text;
      const bool moves = c.text[0] == 'M' || c.text[0] == 'm';
      const bool closes = c.text[0] == 'Z' || c.text[0] == 'z';
      std::string second = "<PathFigure StartPoint=\"0,0\">" + std::string(c.segments) + "</PathFigure>";
      if (moves) second = "<PathFigure StartPoint=\"20,20\"><PolyLineSegment Points=\"30,30\"/></PathFigure>";
      if (closes) second.clear();  // markup has no figure without segments
      Page page;
      ASSERT_EQ(page.parse("<Path Data=\"" + text + "\"/><Path><Path.Data><PathGeometry FillRule=\"NonZero\">" + first +
                           second + "</PathGeometry></Path.Data></Path>"),
                XPSResult::Ok)
          << text << page.log.text();
      ASSERT_EQ(page.paths.size(), 2U) << text;
      // A close with nothing to close leaves the second figure at its start point.
      EXPECT_EQ(describe(*page.paths[0].data), describe(*page.paths[1].data) + (closes ? " |open 1:0,0" : "")) << text;
    }
  }
}

// A number of a geometry list is the number reader's own, between separators: white space, a
// comma, or both. Checked over generated spellings against the reader and the separator rule.
TEST(PathGeometry, ListNumbersAreTheNumberReadersNumbers) {
  // The number reader's own spellings, and separators of every kind between numbers.
  std::vector<std::string> spellings = testing::numberSpellings();
  for (const char* text : {"549.6,926.4", "-0.16,0.32 L", "1e5 2", "1 ,\t2\r\n3", "1,\n-2 ,3", "1,,2", "7.E-2 , .5",
                           "123456789012345.5 0.1234567890123456", "1234567890123456,-.", "+.5\t\t,\t\t6"})
    spellings.emplace_back(text);
  const auto white = [](std::string_view& text) {
    while (!text.empty() && std::string_view(" \t\r\n").find(text.front()) != std::string_view::npos)
      text.remove_prefix(1);
  };
  for (const std::string& spelling : spellings) {
    for (std::string_view text = spelling; !text.empty();) {
      std::string_view expectedRest = text;
      white(expectedRest);
      std::optional<double> expected;
      if (startsNumber(expectedRest)) expected = readNumber(expectedRest);
      if (expected) {
        white(expectedRest);
        if (!expectedRest.empty() && expectedRest.front() == ',') {
          expectedRest.remove_prefix(1);
          white(expectedRest);
        }
      }
      const std::string_view before = text;
      float value = 0;
      ASSERT_EQ(XPSParseFloat(0, text, value), expected.has_value()) << spelling;
      if (!expected) {
        ASSERT_EQ(text, before) << spelling;
        text.remove_prefix(1);
        continue;
      }
      ASSERT_EQ(std::bit_cast<std::uint32_t>(value), std::bit_cast<std::uint32_t>(static_cast<float>(*expected)))
          << spelling;
      ASSERT_EQ(text, expectedRest) << spelling;
    }
  }
}

// A long list, as producers write it, keeps every number as the number reader reads it alone: the
// spellings that producers use, each separator form, and numbers run together where a sign starts
// the next. Relative points add up in floats from the running point.
TEST(PathGeometry, LongPointListsKeepEveryNumberOfTheReader) {
  std::mt19937_64 random(2550);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  const char* formats[] = {"%.2f", "%.3f", "%g", "%.17g", "%.9g", "%e", "%E", "%.0f", "%+.4f", "%.15f", "%.20f"};
  const char* separators[] = {" ", ",", " , ", "\t", "\r\n\t\t ", ", ", " ,", ",\n", ""};
  const auto spelling = [&] {
    char buffer[64];
    switch (pick(8)) {
      case 0: return "." + std::to_string(pick(100000));
      case 1: return "-." + std::to_string(pick(1000));
      case 2: return std::to_string(pick(2000) - 1000) + ".";
      case 3: return "+" + std::to_string(pick(1000)) + "." + std::to_string(pick(1000));
      case 4: return std::string("1234567890123456") + "." + std::to_string(pick(10));
      default: {
        const double value = std::ldexp(static_cast<double>(random() >> 11), pick(40) - 60) * (pick(2) ? 1 : -1);
        std::snprintf(buffer, sizeof buffer, formats[pick(std::size(formats))], value);
        return std::string(buffer);
      }
    }
  };
  for (const char letter : {'L', 'l'}) {
    std::string text = "M 0,0 ";
    text += letter;
    std::vector<float> expected;
    for (int i = 0; i < 20000; ++i) {
      std::string number = spelling();
      std::string_view alone = number;
      expected.push_back(static_cast<float>(readNumber(alone).value()));
      ASSERT_TRUE(alone.empty()) << number;
      // A separator may be left out only where the next number's sign ends this one.
      const char* separator = separators[pick(std::size(separators))];
      if (*separator == 0 && !text.empty() && text.back() != ' ' && number[0] != '-' && number[0] != '+')
        separator = " ";
      text += (i == 0 ? "" : separator) + number;
    }
    pmContext memory;
    std::shared_ptr<XPSGeometry> geometry;
    ASSERT_EQ(XPSAbbrGeomToGeometry(memory, text, geometry), XPSResult::Ok);
    ASSERT_EQ(geometry->figures.size(), 1U);
    const auto points = geometry->figures[0].path.points();
    ASSERT_EQ(points.size(), 1 + expected.size() / 2);
    PDIPoint at{0, 0};
    for (std::size_t i = 0; i < expected.size(); i += 2) {
      const PDIPoint read{expected[i], expected[i + 1]};
      at = letter == 'l' ? PDIPoint{at.x + read.x, at.y + read.y} : read;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(points[1 + i / 2].x), std::bit_cast<std::uint32_t>(at.x)) << letter << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(points[1 + i / 2].y), std::bit_cast<std::uint32_t>(at.y)) << letter << i;
    }
  }
}

// Curves read their points a group at a time: relative points add up from the end of the group
// before, also where the letter is written again in the middle of a list, and a group left
// incomplete at the end is dropped. Thousands of groups, numbers of every spelling.
TEST(PathGeometry, LongCurveListsAddUpByGroups) {
  std::mt19937_64 random(4961);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  const char* separators[] = {" ", ",", " , ", "\t", "\r\n\t\t ", ", "};
  for (const char letter : {'C', 'c', 'Q', 'q', 'S', 's'}) {
    const std::size_t group = letter == 'C' || letter == 'c' ? 3 : 2;
    const bool relative = letter >= 'a';
    std::string text = "M 0.5,-0.25 ";
    text += letter;
    std::vector<float> numbers;
    const int count = 2 * static_cast<int>(group) * 2500 + (pick(2) == 0 ? 2 : 0);  // perhaps a lone point
    for (int i = 0; i < count; ++i) {
      char buffer[64];
      const double value = (static_cast<double>(random() >> 11) / 9007199254740992.0 - 0.5) * 2000;
      std::snprintf(buffer, sizeof buffer, pick(3) == 0 ? "%.2f" : pick(2) == 0 ? "%.9g" : "%g", value);
      std::string_view alone = buffer;
      numbers.push_back(static_cast<float>(readNumber(alone).value()));
      // The letter again, now and then, at the start of a group's point.
      if (i > 0 && i % 2 == 0 && pick(500) == 0) {
        text += ' ';
        text += letter;
        text += ' ';
      } else if (i > 0) {
        text += separators[pick(std::size(separators))];
      }
      text += buffer;
    }
    pmContext memory;
    std::shared_ptr<XPSGeometry> geometry;
    ASSERT_EQ(XPSAbbrGeomToGeometry(memory, text, geometry), XPSResult::Ok) << letter;
    ASSERT_EQ(geometry->figures.size(), 1U);
    const auto points = geometry->figures[0].path.points();
    const std::size_t groups = numbers.size() / 2 / group;
    ASSERT_EQ(points.size(), 1 + 3 * groups) << letter;
    PDIPoint origin{0.5f, -0.25f};
    for (std::size_t g = 0; g < groups; ++g) {
      for (std::size_t k = 0; k < group; ++k) {
        const std::size_t n = 2 * (g * group + k);
        PDIPoint read{numbers[n], numbers[n + 1]};
        if (relative) read = {origin.x + read.x, origin.y + read.y};
        // A cubic keeps all its points; a smooth cubic its last two; a quadratic its end.
        const std::size_t at = 1 + 3 * g + (3 - group) + k;
        if (group == 2 && (letter == 'Q' || letter == 'q') && k == 0) continue;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(points[at].x), std::bit_cast<std::uint32_t>(read.x)) << letter << g;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(points[at].y), std::bit_cast<std::uint32_t>(read.y)) << letter << g;
        if (k + 1 == group) origin = read;
      }
    }
  }
}

// The Points of a segment element, of every size about the room its points are first read into:
// each segment keeps its points, in order, whether they fit the room, fill it or pass it.
TEST(PathGeometry, SegmentPointsOfEverySizeKeepTheirPoints) {
  using Add = XPSResult (*)(PDIPath&, char, std::string_view&, PDIPoint*, bool);
  const struct {
    Add add;
    std::size_t group;
  } kinds[] = {{XPSPathAddLines, 1}, {XPSPathAddCubics, 3}, {XPSPathAddQuadratics, 2}};
  for (const auto& [add, group] : kinds)
    for (const std::size_t count : {1u, 2u, 3u, 62u, 63u, 64u, 65u, 66u, 127u, 128u, 129u, 130u, 3000u}) {
      const std::size_t kept = count - count % group;
      if (kept == 0) continue;
      std::string text;
      std::vector<PDIPoint> written;
      for (std::size_t i = 0; i < kept; ++i) {
        const PDIPoint p{static_cast<float>(i) * 0.5f - 7.25f, static_cast<float>(i % 13) * 1.75f};
        written.push_back(p);
        text += std::to_string(p.x) + "," + std::to_string(p.y) + " ";
      }
      PDIPath path;
      ASSERT_EQ(path.PDIRmovetods({0, 0}), PDIResult::Ok);
      std::string_view rest = text;
      ASSERT_EQ(add(path, 0, rest, nullptr, true), XPSResult::Ok) << group << ' ' << count;
      EXPECT_TRUE(rest.empty());
      const auto points = path.points();
      ASSERT_EQ(path.ops().size(), 1 + kept / group) << group << ' ' << count;
      // Lines and cubics keep every point; a quadratic becomes a cubic that ends at its end.
      if (group == 2) {
        for (std::size_t g = 0; g < kept / 2; ++g)
          EXPECT_EQ(points[3 * g + 3], written[2 * g + 1]) << count << ' ' << g;
        continue;
      }
      ASSERT_EQ(points.size(), 1 + kept);
      for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(points[1 + i], written[i]) << group << ' ' << count << ' ' << i;
    }
}

// The readers shared with the markup: points and point lists in compact forms, and what is no
// number.
TEST(PathGeometry, PointsReadCompactNumbers) {
  const struct {
    const char* text;
    bool read;
    PDIPoint point;
    const char* rest;
  } points[] = {
      {"20-5", true, {20, -5}, ""},     {".5.5", true, {0.5f, 0.5f}, ""}, {"1e1,-2E-1 7", true, {10, -0.2f}, "7"},
      {" 3 , 4 ,5", true, {3, 4}, "5"}, {"3 4", true, {3, 4}, ""},        {"+3+4L", true, {3, 4}, "L"},
      {"3,", false, {}, "3,"},          {"3,,4", false, {}, "3,,4"},      {"-.,4", false, {}, "-.,4"},
      {"e1,4", false, {}, "e1,4"},
  };
  for (const auto& p : points) {
    std::string_view text = p.text;
    PDIPoint point;
    EXPECT_EQ(XPSParsePoint(0, text, point), p.read) << p.text;
    EXPECT_EQ(text, p.rest) << p.text;
    if (p.read) {
      EXPECT_FLOAT_EQ(point.x, p.point.x) << p.text;
      EXPECT_FLOAT_EQ(point.y, p.point.y) << p.text;
    }
  }
  // After a command's letter, which may stand once before the point, with white space around it.
  const struct {
    char letter;
    const char* text;
    bool read;
    PDIPoint point;
    const char* rest;
  } lettered[] = {
      {'M', "M 1,2 3", true, {1, 2}, "3"},
      {'M', " M1 2M", true, {1, 2}, "M"},
      {'M', "1,2", true, {1, 2}, ""},
      {'M', "MM1,2", false, {}, "MM1,2"},
      {'M', "m1,2", false, {}, "m1,2"},
      {'L', " L ", false, {}, " L "},
      {'M', "M 1e999,2", false, {}, "M 1e999,2"},
      {'m', "m\t-.5-.5z", true, {-0.5f, -0.5f}, "z"},
  };
  for (const auto& p : lettered) {
    std::string_view text = p.text;
    PDIPoint point;
    EXPECT_EQ(XPSParsePoint(p.letter, text, point), p.read) << p.text;
    EXPECT_EQ(text, p.rest) << p.text;
    if (p.read) {
      EXPECT_FLOAT_EQ(point.x, p.point.x) << p.text;
      EXPECT_FLOAT_EQ(point.y, p.point.y) << p.text;
    }
  }
  // White space of every kind before the first number, and on either side of each comma.
  for (const char* list : {"1,2", "1 2 3 4", "1-2.5.5.5 Z", "1,2,3,4,", " \t\r\n1 ,\n2\r\n3\t,\t4 \n"})
    EXPECT_TRUE(XPSIsPointList(list)) << list;
  for (const char* list : {"", "1", "1,2 3", "1,2 #", "1,,2", "1 , , 2", " \n1,2 3\t"})
    EXPECT_FALSE(XPSIsPointList(list)) << list;

  // The markup's Points, StartPoint and Size take the same forms.
  Page page;
  ASSERT_EQ(page.parse("<Path><Path.Data><PathGeometry><PathFigure StartPoint=\"10 10\">"
                       "<PolyLineSegment Points=\"20-5 30 .5.5.5\"/>"
                       "<ArcSegment Point=\"40 0\" Size=\"10 10\" RotationAngle=\"0\" IsLargeArc=\"false\" "
                       "SweepDirection=\"Clockwise\"/></PathFigure></PathGeometry></Path.Data></Path>"
                       "<Path Data=\"M 10,10 L 20,-5 30,0.5 0.5,0.5 A 10,10 0 0 1 40,0\"/>"),
            XPSResult::Ok)
      << page.log.text();
  ASSERT_EQ(page.paths.size(), 2U);
  EXPECT_EQ(describe(*page.paths[0].data), describe(*page.paths[1].data));
}

TEST(PathGeometry, ElementRulesAndErrors) {
  {
    // The PathGeometry's own rule wins over the text's F; unstroked segments carry the flag.
    Page page;
    ASSERT_EQ(page.parse("<Path><Path.Data><PathGeometry Figures=\"F1 M0,0 L5,5\"/></Path.Data></Path>"
                         "<Path><Path.Data><PathGeometry><PathFigure StartPoint=\"0,0\" IsFilled=\"false\">"
                         "<PolyLineSegment Points=\"5,5\" IsStroked=\"false\"/>"
                         "<PolyBezierSegment Points=\"1,1 2,2 3,3 4,4 5,5\"/>"
                         "</PathFigure></PathGeometry></Path.Data></Path>"),
              XPSResult::Ok)
        << page.log.text();
    EXPECT_EQ(describe(*page.paths[0].data), "evenodd |open 1:0,0 2:5,5");
    EXPECT_EQ(describe(*page.paths[1].data), "evenodd |open unfilled 1:0,0 18:5,5 3:1,1:2,2:3,3");
  }
  const struct {
    const char* body;
    XPSResult code;
    const char* message;
  } failures[] = {
      {"<Path><Path.Data><PathGeometry Figures=\"M0,0 L1,1\"><PathFigure StartPoint=\"0,0\">"
       "<PolyLineSegment Points=\"1,1\"/></PathFigure></PathGeometry></Path.Data></Path>",
       XPSResult::InvalidAttribute, "mutually exclusive"},
      {"<Path Data=\"M0,0 L1,1\"><Path.Data><PathGeometry Figures=\"M0,0 L1,1\"/></Path.Data></Path>",
       XPSResult::InvalidAttribute, "Path Data attribute and Path.Data element are mutually exclusive"},
      {"<Path><Path.Data><PathGeometry><PathFigure StartPoint=\"0,0\"><PolyLineSegment/></PathFigure>"
       "</PathGeometry></Path.Data></Path>",
       XPSResult::InvalidValue, ""},
      {"<Path><Path.Data><PathGeometry><PathFigure><ArcSegment Point=\"1,1\" Size=\"1,1\"/></PathFigure>"
       "</PathGeometry></Path.Data></Path>",
       XPSResult::InvalidValue, ""},
      {"<Path Data=\"L 1,1\"/>", XPSResult::InvalidTag, "XPSST_RscRefAbbrGeomFParse"},
  };
  for (const auto& f : failures) {
    Page page;
    EXPECT_EQ(page.parse(f.body), f.code) << f.body;
    EXPECT_THAT(page.log.text(), HasSubstr(f.message)) << f.body;
  }
}

// The flags of figures and segments are booleans as XML Schema writes them: "1" and "0" mean what
// "true" and "false" mean, and blanks around the word do not change it. Other text stays false.
TEST(PathGeometry, FlagsReadEveryBooleanForm) {
  const auto figure = [](const std::string& closed, const std::string& filled, const std::string& stroked,
                         const std::string& large) {
    return "<Path><Path.Data><PathGeometry><PathFigure StartPoint=\"0,0\" IsClosed=\"" + closed + "\" IsFilled=\"" +
           filled + "\"><PolyLineSegment Points=\"5,5 9,0\" IsStroked=\"" + stroked +
           "\"/><ArcSegment Point=\"0,0\" Size=\"6,3\" RotationAngle=\"0\" IsLargeArc=\"" + large +
           "\" SweepDirection=\"Clockwise\"/></PathFigure></PathGeometry></Path.Data></Path>";
  };
  const struct {
    const char* written;
    const char* meant;
  } cases[] = {
      {"1", "true"},       {"0", "false"},    {" true ", "true"}, {"\n1\t", "true"},
      {" false", "false"}, {"True", "false"}, {"yes", "false"},   {"", "false"},
  };
  for (const auto& c : cases) {
    Page page;
    ASSERT_EQ(
        page.parse(figure(c.written, c.written, c.written, c.written) + figure(c.meant, c.meant, c.meant, c.meant)),
        XPSResult::Ok)
        << c.written << page.log.text();
    ASSERT_EQ(page.paths.size(), 2U);
    EXPECT_EQ(describe(*page.paths[0].data), describe(*page.paths[1].data)) << '"' << c.written << '"';
  }
  // The two meanings build different figures, so the comparison above tells them apart.
  Page page;
  ASSERT_EQ(page.parse(figure("true", "true", "true", "true") + figure("false", "false", "false", "false")),
            XPSResult::Ok);
  EXPECT_NE(describe(*page.paths[0].data), describe(*page.paths[1].data));
}

TEST(PropertyElements, StoreIntoTheirOwnerThroughWrappers) {
  Page page;
  ASSERT_EQ(page.parse("<Path><Path.RenderTransform><MatrixTransform Matrix=\"1,0,0,1,10,20\"/></Path.RenderTransform>"
                       "<mc:AlternateContent><mc:Choice Requires=\"o\"><Path.Fill><SolidColorBrush "
                       "Color=\"#FF0000\" Opacity=\"0.5\"/></Path.Fill></mc:Choice></mc:AlternateContent>"
                       "</Path>",
                       "xmlns:o=\"" + std::string(kCoreNamespace) + "\""),
            XPSResult::Ok)
      << page.log.text();
  ASSERT_EQ(page.paths.size(), 1U);
  auto solid = std::dynamic_pointer_cast<XPSSolidColorBrush>(page.paths[0].fill);
  ASSERT_TRUE(solid);
  EXPECT_EQ(solid->color, "#FF0000");
  EXPECT_EQ(solid->opacity, 0.5);
  ASSERT_TRUE(page.paths[0].transform);
  EXPECT_EQ(page.paths[0].transform->matrix.tx, 10);
  EXPECT_EQ(page.paths[0].transform->matrix.ty, 20);

  Page twice;
  EXPECT_EQ(twice.parse("<Path Fill=\"#000000\"><Path.Fill><SolidColorBrush Color=\"#FF0000\"/></Path.Fill></Path>"),
            XPSResult::InvalidAttribute);
  EXPECT_THAT(twice.log.text(), HasSubstr("Path Fill attribute and Path.Fill element are mutually exclusive"));
}

TEST(Matrix, SixNumbersWithAnySeparator) {
  Page page;
  pmUnique<XPSParser> parser;
  ASSERT_EQ(XPSParser::XPSParserCreate({page.memory, page.log, page.handlers}, "/p", kFixedPage, parser),
            XPSResult::Ok);
  const struct {
    const char* text;
    bool ok;
    float tx;
  } cases[] = {
      {"1,0,0,1,10,20", true, 10},
      {"1 0 0 1 10 20", true, 10},
      {"1, 0, 0, 1, 7, 20 junk", true, 7},
      {"1,0,0,1,10", false, 0},
      {"1,0,0,1,x,20", false, 0},
      {"1 ;0,0,1,10,20", false, 0},
      // A comma may have white space on either side.
      {"1 ,0 ,0 ,1 ,10 ,20", true, 10},
      {" 1 , 0 , 0 , 1 , 8 , 20 ", true, 8},
      {"1\t,\n0,0,1,10,20", true, 10},
  };
  for (const auto& c : cases) {
    XPSMtrix matrix(&page.memory);
    const XPSResult code = XPSParseMatrix(*parser, c.text, matrix);
    EXPECT_EQ(code == XPSResult::Ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(matrix.matrix.tx, c.tx) << c.text;
    }
  }
  EXPECT_THAT(page.log.text(), HasSubstr("Illegal Matrix \"1,0,0,1,10\""));

  // The infinities and NaN that the C library reads are numbers: the text is a matrix, which
  // drawing then refuses.
  const struct {
    const char* text;
    std::size_t index;  // of the value that is not finite
    double value;
  } unbounded[] = {
      {"1,0,0,1,49.453125,Infinity", 5, INFINITY},
      {"1,0,0,1,-inf,0", 4, -INFINITY},
      {"NaN,0,0,1,0,0", 0, NAN},
      {"1 0 0 1 0 nan(17)", 5, NAN},
      {"1,0,0,1e400,0,0", 3, INFINITY},
      {"1,0,0,1,+INFINITY,0", 4, INFINITY},
  };
  for (const auto& c : unbounded) {
    XPSMtrix matrix(&page.memory);
    ASSERT_EQ(XPSParseMatrix(*parser, c.text, matrix), XPSResult::Ok) << c.text;
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(matrix.values[c.index])) << c.text;
    } else {
      EXPECT_EQ(matrix.values[c.index], c.value) << c.text;
    }
    EXPECT_FALSE(matrix.matrix.isFinite()) << c.text;
  }
  XPSMtrix translated(&page.memory);
  ASSERT_EQ(XPSParseMatrix(*parser, "1,0,0,1,49.453125,-0", translated), XPSResult::Ok);
  EXPECT_EQ(translated.matrix.tx, 49.453125f);
  for (const char* text : {"1,0,0,1,in,0", "1,0,0,1,.,0", "1,0,0,1,na,0"}) {
    XPSMtrix matrix(&page.memory);
    EXPECT_EQ(XPSParseMatrix(*parser, text, matrix), XPSResult::InvalidAttribute) << text;
  }
}

// Paths in a row that write the same transform text take its numbers once: every Path's matrix is
// still the one that its own text gives, bit for bit, whatever texts came before it, and a text
// that is no matrix still fails where it stands.
TEST(Matrix, EachTextGivesItsOwnMatrixWhateverCameBefore) {
  const std::vector<std::string> texts = {
      "1,0,0,1,10,20",
      "1,0,0,1,10,20 ",
      "1,0,0,1,10,21",
      "1,0,0,1,10,2",
      " 1,0,0,1,10,20",
      "0.75,0,0,-0.75,49.453125,1122.5600000000001",
      "1,0,0,1,49.453125,Infinity",
      "NaN,0,0,1,0,0",
      "1e-3,0.5,-0.5,1e-3,+7,-0",
      // About the length that is kept: one that fits, and longer ones that do not.
      "1.000000000,0.000000000,0.000000000,1.000000000,5.000000,7.50000",
      "1.000000000,0.000000000,0.000000000,1.000000000,5.000000,7.500000",
      "1.000000000,0.000000000,0.000000000,1.000000000,5.000000,7.500001",
  };
  ASSERT_EQ(texts[9].size(), 64U);
  std::mt19937 random(11);
  std::vector<std::string> order;
  for (std::size_t i = 0; i < 400; ++i) {
    // Runs of one text, as pages write them, between jumps to any other.
    const std::string& text = texts[random() % texts.size()];
    for (std::size_t run = random() % 4; run-- > 0;) order.push_back(text);
  }
  std::string body;
  for (const std::string& text : order) body += "<Path Data=\"M0,0L1,1\" RenderTransform=\"" + text + "\"/>";
  Page page;
  ASSERT_EQ(page.parse(body), XPSResult::Ok) << page.log.text();
  ASSERT_EQ(page.paths.size(), order.size());
  pmUnique<XPSParser> alone;
  ASSERT_EQ(XPSParser::XPSParserCreate({page.memory, page.log, page.handlers}, "/p", kFixedPage, alone), XPSResult::Ok);
  for (std::size_t i = 0; i < order.size(); ++i) {
    XPSMtrix expected(&page.memory);
    ASSERT_EQ(XPSParseMatrix(*alone, order[i], expected), XPSResult::Ok) << order[i];
    const XPSMtrix& read = *page.paths[i].transform;
    using Bits = std::array<std::uint64_t, 6>;
    ASSERT_EQ(std::bit_cast<Bits>(read.values), std::bit_cast<Bits>(expected.values)) << i << ": " << order[i];
    ASSERT_EQ(std::memcmp(&read.matrix, &expected.matrix, sizeof expected.matrix), 0) << i << ": " << order[i];
  }

  // A text that is no matrix fails after the same text's valid start, and after itself.
  for (const char* bad : {"1,0,0,1,10", "1,0,0,1,10,"}) {
    Page failing;
    const std::string markup =
        "<Path Data=\"M0,0L1,1\" RenderTransform=\"1,0,0,1,10,20\"/>"
        "<Path Data=\"M0,0L1,1\" RenderTransform=\"" +
        std::string(bad) + "\"/>";
    EXPECT_EQ(failing.parse(markup), XPSResult::InvalidAttribute) << bad;
    EXPECT_THAT(failing.log.text(), HasSubstr("Illegal Matrix \"" + std::string(bad) + "\"")) << bad;
    EXPECT_EQ(failing.paths.size(), 1U) << bad;
  }
}

TEST(ResourceKeys, FollowTheUnicodeLetterClasses) {
  for (const char* valid :
       {"a", "_x", "Brush1", "\xe4\xb8\xad\xe6\x96\x87", "\xce\xb1\xce\xb2", "\xd0\x96\xd0\xb8", "a\xcc\x81"})
    EXPECT_TRUE(XPSRMIsXmlName(valid)) << valid;
  // Digits, marks and modifier letters may follow but not lead; U+0221 (4.0) is a letter, U+0242
  // (5.0) and U+1E9E (5.1) came too late.
  for (const char* invalid : {"", "1a", "a-b", "a.b", "a:b", "a b",
                              "\xcc\x81"
                              "a",
                              "\xca\xb0", "\xc9\x82", "\xe1\xba\x9e", "\xff", "a\xc3"})
    EXPECT_FALSE(XPSRMIsXmlName(invalid)) << invalid;
  EXPECT_TRUE(XPSRMIsXmlName("\xc8\xa1"));
  EXPECT_TRUE(XPSRMIsXmlName("a\xca\xb0"));
  // ASCII has letters in A-Z and a-z and digits in 0-9 alone: every other character is refused
  // in both places, leading and following, and beside characters of other scripts too.
  for (int c = 1; c < 0x80; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(XPSRMIsXmlName(one), letter) << c;
    EXPECT_EQ(XPSRMIsXmlName("a" + one), letter || digit) << c;
    EXPECT_EQ(XPSRMIsXmlName("\xce\xb1" + one + "\xce\xb2"), letter || digit) << c;
    EXPECT_EQ(XPSRMIsXmlName(one + "\xcc\x81" + "9"), letter) << c;
  }

  EXPECT_EQ(XPSRMParseStaticResource("{StaticResource Key}"), "Key");
  EXPECT_EQ(XPSRMParseStaticResource("{StaticResource \t Key }"), "Key ");
  EXPECT_EQ(XPSRMParseStaticResource("{StaticResourceKey}"), std::nullopt);
  EXPECT_EQ(XPSRMParseStaticResource("{StaticResource Key} "), std::nullopt);
  EXPECT_EQ(XPSRMParseStaticResource("StaticResource Key"), std::nullopt);
}

const std::string kPageResources =
    "<FixedPage.Resources><ResourceDictionary>"
    "<SolidColorBrush x:Key=\"ink\" Color=\"#111111\"/>"
    "<SolidColorBrush x:Key=\"ink\" Color=\"#999999\"/>"
    "<PathGeometry x:Key=\"box\" Figures=\"M0,0 L10,0 10,10 Z\"/>"
    "<MatrixTransform x:Key=\"shift\" Matrix=\"1,0,0,1,5,5\"/>"
    "<PathGeometry x:Key=\"moved\" Transform=\"{StaticResource shift}\" Figures=\"M0,0 L1,1\"/>"
    "</ResourceDictionary></FixedPage.Resources>";

TEST(Dictionaries, ResolveInnermostFirstAndKeepTheFirstDefinition) {
  Page page;
  ASSERT_EQ(page.parse(kPageResources + "<Canvas><Canvas.Resources><ResourceDictionary>"
                                        "<SolidColorBrush x:Key=\"ink\" Color=\"#222222\"/>"
                                        "</ResourceDictionary></Canvas.Resources>"
                                        "<Path Fill=\"{StaticResource ink}\" Data=\"{StaticResource box}\"/></Canvas>"
                                        "<Path Fill=\"{StaticResource ink}\" Data=\"{StaticResource moved}\"/>"),
            XPSResult::Ok)
      << page.log.text();
  ASSERT_EQ(page.paths.size(), 2U);
  EXPECT_EQ(std::dynamic_pointer_cast<XPSSolidColorBrush>(page.paths[0].fill)->color, "#222222");
  EXPECT_EQ(std::dynamic_pointer_cast<XPSSolidColorBrush>(page.paths[1].fill)->color, "#111111");
  EXPECT_EQ(describe(*page.paths[0].data), "evenodd |closed 1:0,0 2:10,0 2:10,10 34:0,0");
  ASSERT_TRUE(page.paths[1].data->transform);
  EXPECT_EQ(page.paths[1].data->transform->matrix.tx, 5);
  // Every level is gone with the page.
  EXPECT_FALSE(page.context.dictionaries);
}

// A solid brush reads its colour's alpha once, when it is made, for the fills that ask whether it
// paints opaquely: every form of colour text, in attributes and in SolidColorBrush elements, a
// ContextColor whose profile the brush names from the package root, and the brushes that texts
// met before share.
TEST(SolidColorBrushes, KeepTheAlphaOfTheirColour) {
  struct Case {
    const char* fill;
    float alpha;
  };
  const Case cases[] = {
      {"#80FF0000", 128.0f / 255},
      {"#FF000000", 1},
      {"#123456", 1},
      {"sc#0.25,1,0,0", 0.25f},
      {"sc# 1, 0.5, 0.5", 1},
      {"ContextColor colours/p.icc 0.75,1,0,0,0", 0.75f},
      {"#80FF0000", 128.0f / 255},
      {"{StaticResource ink}", 1},
      {"{StaticResource half}", 0.5f},
  };
  std::string markup =
      "<FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key=\"ink\" Color=\"#111111\"/>"
      "<SolidColorBrush x:Key=\"half\" Color=\"sc#0.5,0.1,0.2,0.3\" Opacity=\"0.5\"/>"
      "</ResourceDictionary></FixedPage.Resources>";
  for (const Case& c : cases) markup += std::string("<Path Fill=\"") + c.fill + "\" Data=\"M0,0 L4,0 4,4 Z\"/>";
  Page page;
  ASSERT_EQ(page.parse(markup), XPSResult::Ok) << page.log.text();
  ASSERT_EQ(page.paths.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].fill);
    const auto solid = std::dynamic_pointer_cast<XPSSolidColorBrush>(page.paths[i].fill);
    ASSERT_NE(solid, nullptr);
    ASSERT_TRUE(solid->colorAlpha.has_value());
    EXPECT_FLOAT_EQ(*solid->colorAlpha, cases[i].alpha);
  }
  EXPECT_EQ(std::dynamic_pointer_cast<XPSSolidColorBrush>(page.paths[5].fill)->color.find("ContextColor /"), 0U);
  EXPECT_EQ(page.paths[0].fill, page.paths[6].fill);  // one brush for one text
}

TEST(Dictionaries, RefuseBadKeysReferencesAndKinds) {
  const struct {
    std::string body;
    XPSResult code;
    const char* message;
  } cases[] = {
      {kPageResources + "<Path Fill=\"{StaticResource box}\"/>", XPSResult::InvalidValue, "is not a brush"},
      {kPageResources + "<Path Data=\"{StaticResource ink}\"/>", XPSResult::InvalidValue, "is not a geometry"},
      {kPageResources + "<Path RenderTransform=\"{StaticResource box}\"/>", XPSResult::InvalidValue,
       "is not a transform"},
      // An unresolved reference is then read as the attribute's own syntax, which fails.
      {kPageResources + "<Path Data=\"{StaticResource nowhere}\"/>", XPSResult::InvalidTag,
       "No resource keyed by 'nowhere' could be located."},
      {kPageResources + "<Path Data=\"{StaticResource bad-key}\"/>", XPSResult::InvalidTag,
       "Resource reference of the key 'bad-key' does not meet required criteria."},
      {"<FixedPage.Resources><ResourceDictionary><SolidColorBrush Color=\"#000000\"/></ResourceDictionary>"
       "</FixedPage.Resources>",
       XPSResult::InvalidAttribute, "Required \"Key\" attribute missing"},
      {"<FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key=\"a.b\" Color=\"#000000\"/>"
       "</ResourceDictionary></FixedPage.Resources>",
       XPSResult::InvalidValue, "Resource key 'a.b' does not meet required criteria."},
      {"<Path x:Key=\"k\" Data=\"M0,0 L1,1\"/>", XPSResult::WrongTicketContext, "Resource Keys are not permitted"},
      // A reference to a later sibling is not found yet.
      {"<FixedPage.Resources><ResourceDictionary>"
       "<PathGeometry x:Key=\"early\" Transform=\"{StaticResource late}\" Figures=\"M0,0 L1,1\"/>"
       "<MatrixTransform x:Key=\"late\" Matrix=\"1,0,0,1,0,0\"/></ResourceDictionary></FixedPage.Resources>",
       XPSResult::InvalidAttribute, "No resource keyed by 'late'"},
  };
  for (const auto& c : cases) {
    Page page;
    EXPECT_EQ(page.parse(c.body), c.code) << c.body;
    EXPECT_THAT(page.log.text(), HasSubstr(c.message)) << c.body;
    EXPECT_FALSE(page.context.dictionaries) << c.body;
  }
  // OpacityMask and Visual take only references: other text is the wrong type, and a reference
  // that does not resolve keeps its own failure.
  const std::string tile =
      "Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" ViewboxUnits=\"Absolute\" "
      "ViewportUnits=\"Absolute\"";
  const struct {
    std::string attribute;
    XPSResult code;
    const char* message;
  } references[] = {
      {"OpacityMask=\"#FF000000\"", XPSResult::WrongType, ""},
      {"OpacityMask=\"{StaticResource nowhere}\"", XPSResult::Undefined, "No resource keyed by 'nowhere'"},
      {"OpacityMask=\"{StaticResource bad-key}\"", XPSResult::InvalidValue, "does not meet required criteria"},
      {"OpacityMask=\"{StaticResource box}\"", XPSResult::InvalidValue, "is not a brush"},
      {"Fill=\"#000000\"><Path.Stroke><VisualBrush " + tile +
           " Visual=\"{StaticResource nowhere}\"/></Path.Stroke>"
           "</Path><Path",
       XPSResult::Undefined, "No resource keyed by 'nowhere'"},
      {"Fill=\"#000000\"><Path.Stroke><VisualBrush " + tile +
           " Visual=\"{StaticResource ink}\"/></Path.Stroke>"
           "</Path><Path",
       XPSResult::InvalidValue, "is not a visual"},
  };
  for (const auto& c : references) {
    Page page(true);
    const std::string body = kPageResources + "<Path Data=\"M 0,0 L 9,0 9,9 Z\" " + c.attribute + "/>";
    EXPECT_EQ(page.parse(body), c.code) << body;
    EXPECT_THAT(page.log.text(), HasSubstr(c.message)) << body;
  }
}

// An attribute's resource is taken as the kind its slot asks for by the kind alone (a kind's own
// class), by the exact type (a final class) or by a cast (a class between): every resource of
// every class, asked for as every class, gives what the general cast gives, sharing the one
// object, and none from an empty value.
TEST(ResourceKinds, AnAttributeGivesItsResourceAsEveryClassAsks) {
  pmContext memory;
  const std::vector<ResourcePointer> resources = {
      std::make_shared<XPSGeometry>(&memory),
      std::make_shared<XPSMtrix>(&memory),
      std::make_shared<XPSDictionary>(&memory),
      std::make_shared<XPSSolidColorBrush>(&memory, nullptr),
      std::make_shared<XPSImageBrush>(&memory, nullptr),
      std::make_shared<XPSPathDrawable>(&memory),
      std::make_shared<XPSCanvasDrawable>(&memory),
      std::make_shared<XPSGlyphsDrawable>(&memory),
  };
  std::size_t taken = 0;
  const auto check = [&]<typename T>(const ResourcePointer& resource) {
    AttributeValue value;
    value.object = resource;
    const std::shared_ptr<T> expected = std::dynamic_pointer_cast<T>(resource);
    const long before = resource.use_count();
    const std::shared_ptr<T> got = XPSAttributeResourceAs<T>(value);
    ASSERT_EQ(got.get(), expected.get()) << typeid(T).name() << " of " << typeid(*resource).name();
    if (got) {
      EXPECT_EQ(resource.use_count(), before + 1) << typeid(T).name();
      ++taken;
    }
    EXPECT_FALSE(XPSAttributeResourceAs<T>(AttributeValue{})) << typeid(T).name();
    // The same from the resource itself, shared or handed over; one of another kind stays put.
    EXPECT_EQ(XPSResourceAs<T>(resource).get(), expected.get()) << typeid(T).name();
    ResourcePointer handed = resource;
    const std::shared_ptr<T> moved = XPSResourceAs<T>(std::move(handed));
    EXPECT_EQ(moved.get(), expected.get()) << typeid(T).name();
    EXPECT_EQ(handed.get(), expected ? nullptr : resource.get()) << typeid(T).name();
    EXPECT_EQ(resource.use_count(), before + (got ? 2 : 1)) << typeid(T).name();
  };
  for (const ResourcePointer& resource : resources) {
    check.operator()<XPSGeometry>(resource);
    check.operator()<XPSMtrix>(resource);
    check.operator()<XPSDictionary>(resource);
    check.operator()<XPSBrush>(resource);
    check.operator()<XPSTileBrush>(resource);
    check.operator()<XPSSolidColorBrush>(resource);
    check.operator()<XPSImageBrush>(resource);
    check.operator()<XPSDrawable>(resource);
    check.operator()<XPSPathDrawable>(resource);
    check.operator()<XPSCanvasDrawable>(resource);
    check.operator()<XPSGlyphsDrawable>(resource);
  }
  // Each resource as its own class and its kind's; the image brush as the tile brush between too.
  EXPECT_EQ(taken, 3U + 2 + 3 + 2 + 2 + 2);
}

// A slot taken once the element is done with it moves its reference into the answer and is left
// empty; a slot of another kind fails, naming the attribute, and keeps its resource; an absent one
// answers nothing.
TEST(ResourceKinds, ATakenAttributeMovesItsReferenceOrKeepsAWrongKind) {
  Page page;
  pmUnique<XPSParser> parser;
  ASSERT_EQ(XPSParser::XPSParserCreate({page.memory, page.log, page.handlers}, "/p", kFixedPage, parser),
            XPSResult::Ok);
  const ResourcePointer geometry = std::make_shared<XPSGeometry>(&page.memory);
  const ResourcePointer brush = std::make_shared<XPSSolidColorBrush>(&page.memory, nullptr);
  std::array<AttributeValue, 2> values{};
  ElementRecord record;
  record.entry = &elementEntry(elementId(NamespaceId::Xps, "Path"));
  record.values = values;
  XPSSetAttributeResource(record, 0, geometry);  // Data
  XPSSetAttributeResource(record, 1, brush);     // Fill

  std::shared_ptr<XPSBrush> wrong;
  EXPECT_EQ(XPSTakeAttributeAs(*parser, record, 0, wrong), XPSResult::InvalidValue);
  EXPECT_EQ(wrong, nullptr);
  EXPECT_EQ(record[0].object.get(), geometry.get());
  EXPECT_THAT(page.log.text(), HasSubstr("Resource of the wrong kind for attribute \"Data\" of \"Path\""));

  const long held = geometry.use_count();
  std::shared_ptr<XPSGeometry> data;
  EXPECT_EQ(XPSTakeAttributeAs(*parser, record, 0, data), XPSResult::Ok);
  EXPECT_EQ(data.get(), geometry.get());
  EXPECT_EQ(record[0].object, nullptr);
  EXPECT_EQ(geometry.use_count(), held);

  std::shared_ptr<XPSBrush> fill;
  EXPECT_EQ(XPSTakeAttributeAs(*parser, record, 1, fill), XPSResult::Ok);
  EXPECT_EQ(fill.get(), brush.get());
  EXPECT_EQ(record[1].object, nullptr);

  std::shared_ptr<XPSMtrix> absent = std::make_shared<XPSMtrix>(&page.memory);
  EXPECT_EQ(XPSTakeAttributeAs(*parser, record, 2, absent), XPSResult::Ok);
  EXPECT_EQ(absent, nullptr);
}

// A dictionary of a great many keys, in whatever order they come, finds each key's first resource.
// (The time to fill one in each order is measured by the DictionaryKeys benchmark.)
TEST(Dictionaries, EveryOrderOfManyKeysFindsTheirFirstResources) {
  constexpr int kKeys = 150'000;
  struct Order {
    const char* what;
    int (*index)(int);  // of the key written at each position
  };
  const Order orders[] = {{"ascending", [](int i) { return i; }},
                          {"descending", [](int i) { return kKeys - 1 - i; }},
                          {"numbered", [](int i) { return i; }}};
  for (std::size_t o = 0; o < std::size(orders); ++o) {
    SCOPED_TRACE(orders[o].what);
    const bool padded = o != 2;  // "k10" files between "k1" and "k2"
    const auto key = [&](int index) {
      char text[16];
      std::snprintf(text, sizeof text, padded ? "k%06d" : "k%d", index);
      return std::string(text);
    };
    std::string body = "<FixedPage.Resources><ResourceDictionary>";
    for (int i = 0; i < kKeys; ++i) {
      const int index = orders[o].index(i);
      body += "<MatrixTransform x:Key=\"" + key(index) + "\" Matrix=\"1,0,0,1," + std::to_string(index) + ",0\"/>";
    }
    // A second definition of a key is dropped.
    body += "<MatrixTransform x:Key=\"" + key(7) + "\" Matrix=\"1,0,0,1,-1,0\"/>";
    body += "</ResourceDictionary></FixedPage.Resources>";
    for (const int index : {0, 7, kKeys / 2, kKeys - 1})
      body += "<Path Data=\"M 0,0 L 1,1\" RenderTransform=\"{StaticResource " + key(index) + "}\"/>";
    Page page;
    ASSERT_EQ(page.parse(body), XPSResult::Ok) << page.log.text();
    ASSERT_EQ(page.paths.size(), 4U);
    EXPECT_EQ(page.paths[0].transform->matrix.tx, 0);
    EXPECT_EQ(page.paths[1].transform->matrix.tx, 7);
    EXPECT_EQ(page.paths[2].transform->matrix.tx, kKeys / 2);
    EXPECT_EQ(page.paths[3].transform->matrix.tx, kKeys - 1);
  }
}

// A clip to a geometry under its own Transform, inside scopes that put the CTM and the clip back.
TEST(Scopes, ClipToAGeometryAndRestore) {
  pmContext memory;
  RecordingLog log;
  PDIState state(memory);
  ASSERT_EQ(state.PDIRinitclip(200, 200), PDIResult::Ok);
  PDIBox page;
  ASSERT_EQ(state.PDIRclipbboxds(page), PDIResult::Ok);
  const std::size_t depth = state.clips().depth();
  const PDIMatrix ctm = state.transform().ctm();

  std::shared_ptr<XPSGeometry> box;
  ASSERT_EQ(XPSAbbrGeomToGeometry(memory, "M 10,20 L 50,20 50,60 10,60 Z", box), XPSResult::Ok);
  box->transform = std::make_shared<XPSMtrix>(&memory);
  box->transform->matrix = PDIMatrix::translation(5, 0);
  {
    XPSTransformScope transform(state);
    ASSERT_EQ(transform.concat(PDIMatrix::scaling(2, 2)), PDIResult::Ok);
    XPSClipScope clip(state);
    ASSERT_EQ(clip.save(), PDIResult::Ok);
    ASSERT_EQ(XPSPathFigureDraw(state, log, box, "Path"), XPSResult::Ok) << log.text();
    PDIBox clipped;
    ASSERT_EQ(state.PDIRclipbboxds(clipped), PDIResult::Ok);
    // (10 + 5) x 2 to (50 + 5) x 2 across, 20 x 2 to 60 x 2 down.
    EXPECT_NEAR(clipped.x0, 30, 1);
    EXPECT_NEAR(clipped.x1, 110, 1);
    EXPECT_NEAR(clipped.y0, 40, 1);
    EXPECT_NEAR(clipped.y1, 120, 1);
    EXPECT_TRUE(state.path().empty());
  }
  PDIBox restored;
  ASSERT_EQ(state.PDIRclipbboxds(restored), PDIResult::Ok);
  EXPECT_EQ(restored, page);
  EXPECT_EQ(state.clips().depth(), depth);
  EXPECT_EQ(state.transform().ctm().a, ctm.a);
  EXPECT_EQ(state.transform().ctm().tx, ctm.tx);
}

// The same clip, to the bit: its box, and its polygon's points, rule and box.
bool sameClip(const PDIClipNode& a, const PDIClipNode& b) {
  if (!(a.box == b.box) || a.empty != b.empty || !a.polygon != !b.polygon) return false;
  return !a.polygon || (a.polygon->rule == b.polygon->rule && a.polygon->rectangle == b.polygon->rectangle &&
                        PDIGlueEqual(a.polygon->list, b.polygon->list));
}

// Elements that take their clip from one geometry, under the same transform and flatness and
// inside the same clip, take the node that the first made; a change of any of them makes the node
// again, and every node is the one that the plain road makes with nothing kept.
TEST(Scopes, ElementsSharingAClipGeometryShareItsNode) {
  pmContext memory;
  RecordingLog log;
  // A star of slanted edges closed by a curve, so that flatness and the transform move its points,
  // the same star with one point moved, and a frame that clips it in part.
  const auto star = [](float moved) {
    std::string text = "F 1 M 200,20";
    for (int i = 1; i < 48; ++i) {
      const double angle = i * 3.14159265358979 / 24, radius = (i % 2 != 0 ? 90 : 180) + (i == 5 ? moved : 0);
      text +=
          " L " + std::to_string(200 + radius * std::sin(angle)) + "," + std::to_string(200 - radius * std::cos(angle));
    }
    return text + " C 150,30 250,10 200,20 Z";
  };
  std::shared_ptr<XPSGeometry> shape, other, frame;
  ASSERT_EQ(XPSAbbrGeomToGeometry(memory, star(0), shape), XPSResult::Ok);
  ASSERT_EQ(XPSAbbrGeomToGeometry(memory, star(0.5f), other), XPSResult::Ok);
  ASSERT_EQ(XPSAbbrGeomToGeometry(memory, "M 60,40 L 330,70 300,340 30,310 Z", frame), XPSResult::Ok);

  struct Setting {
    PDIMatrix ctm{1.5f, 0.2f, -0.1f, 1.25f, 3.5f, 7.25f, 0};
    float flatness = 1;
    bool widenThin = true;
    std::uint32_t pageWidth = 600;
    bool framed = false;
    bool otherFigures = false;
  };
  // The node that the geometry makes under `setting`, with or without what earlier clips kept.
  const auto clipNode = [&](PDIState& state, const Setting& setting, bool plain) {
    if (plain) state.clips().PDIClipCacheReset();
    EXPECT_EQ(state.PDIRinitclip(setting.pageWidth, 600), PDIResult::Ok);
    XPSTransformScope transform(state);
    EXPECT_EQ(transform.concat(setting.ctm), PDIResult::Ok);
    state.flatness = setting.flatness;
    state.widenThinRectangles = setting.widenThin;
    XPSClipScope outer(state);
    if (setting.framed) {
      EXPECT_EQ(outer.save(), PDIResult::Ok);
      EXPECT_EQ(XPSPathFigureDraw(state, log, frame, "Canvas"), XPSResult::Ok) << log.text();
    }
    XPSClipScope inner(state);
    EXPECT_EQ(inner.save(), PDIResult::Ok);
    EXPECT_EQ(XPSPathFigureDraw(state, log, setting.otherFigures ? other : shape, "Path"), XPSResult::Ok) << log.text();
    EXPECT_TRUE(state.path().empty());
    return *state.clips().top();
  };

  struct Case {
    const char* name;
    Setting first, second;
    bool shared;  // the second takes the first's node; else a node of its own, whose points may differ
    bool samePoints;
  };
  const Setting base;
  Setting moved = base, flatter = base, thin = base, narrower = base, framed = base, changed = base;
  moved.ctm.tx += 0.25f;
  flatter.flatness = 0.25f;
  thin.widenThin = false;
  narrower.pageWidth = 300;
  framed.framed = true;
  changed.otherFigures = true;
  const Case cases[] = {
      {"the same", base, base, true, true},
      {"the same inside a frame's clip", framed, framed, true, true},
      {"a CTM moved by a quarter pixel", base, moved, false, false},
      {"a finer flatness", base, flatter, false, false},
      {"thin rectangles kept thin", base, thin, false, true},
      {"another page clip", base, narrower, false, false},
      {"inside a frame's clip", base, framed, false, false},
      {"other figures", base, changed, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PDIState state(memory);
    const PDIClipNode first = clipNode(state, c.first, true);
    ASSERT_TRUE(first.polygon);
    // Another clip between them, which the stack's own last intersection then holds.
    static_cast<void>(clipNode(state, changed, false));
    const PDIClipNode second = clipNode(state, c.second, false);
    EXPECT_EQ(second.polygon == first.polygon, c.shared);
    EXPECT_EQ(sameClip(second, first), c.samePoints);
    // Back to the first setting after the change: what it kept still serves.
    const PDIClipNode again = clipNode(state, c.first, false);
    EXPECT_EQ(again.polygon, first.polygon);
    EXPECT_TRUE(sameClip(second, clipNode(state, c.second, true)));
  }
}

// The figure replayed one op at a time through the writer, each line on its own: what the
// replay of a figure must add to a path.
PDIResult replayOneByOne(PDIPath& path, const PDITransform& transform, bool snap, const XPSFigure& figure) {
  XPSPathWriter writer{path, transform, snap};
  const std::uint8_t saved = path.segmentFlags();
  PDIPathCursor cursor(figure.path);
  std::uint8_t op = 0;
  std::span<const PDIPoint> points;
  PDIPoint current;
  PDIResult code = PDIResult::Ok;
  const auto negligible = [](PDIPoint a, PDIPoint b) {
    return std::fabs(b.x - a.x) < 0.0001f && std::fabs(b.y - a.y) < 0.0001f;
  };
  path.setSegmentFlags(0);
  while (code == PDIResult::Ok && cursor.next(op, points)) {
    if ((op & kOpClose) != 0) {
      code = path.PDIRclosepath();
    } else if ((op & kOpKindMask) == kOpMoveTo) {
      code = writer.moveTo(points[0]);
    } else if (std::ranges::all_of(points, [&](PDIPoint p) { return negligible(current, p); })) {
      continue;
    } else if ((op & kOpKindMask) == kOpCurveTo) {
      code = writer.curveTo(points[0], points[1], points[2]);
    } else {
      code = writer.lineTo(points[0]);
    }
    current = points.back();
  }
  path.setSegmentFlags(saved);
  return code;
}

bool samePath(const PDIPath& a, const PDIPath& b) {
  const auto bits = [](const PDIPath& path) {
    std::vector<std::uint32_t> words;
    for (const PDIPoint& p : path.points()) {
      words.push_back(std::bit_cast<std::uint32_t>(p.x));
      words.push_back(std::bit_cast<std::uint32_t>(p.y));
    }
    return words;
  };
  return std::ranges::equal(a.ops(), b.ops()) && bits(a) == bits(b) && a.segmentFlags() == b.segmentFlags();
}

// Replaying a figure adds what adding its ops one by one adds, whatever the mix: long runs of
// lines, lines too short to keep inside them, runs that change to unstroked and back, curves,
// closes, a figure that starts with a line, onto an empty path or after other figures, and a
// huge coordinate half-way, where both stop with the points before it.
TEST(Scopes, ReplayingAFigureAddsWhatItsOpsAddOneByOne) {
  pmContext memory;
  std::mt19937 random(25);
  const auto coordinate = [&] { return float(std::uniform_int_distribution<int>(-40000, 40000)(random)) / 64; };
  const auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const PDIMatrix matrices[] = {{1, 0, 0, 1, 0, 0, 0},
                                {8.333333f, 0, 0, -8.333333f, 12.5f, 9000.25f, 0},
                                {0.7f, 5.1f, -5.1f, 0.7f, -3.3f, 77.7f, 0}};
  int figures = 0, huge = 0;
  for (int round = 0; round < 600; ++round) {
    XPSFigure figure(&memory);
    PDIPath& built = figure.path;
    PDIPoint at{coordinate(), coordinate()};
    const bool lineFirst = round % 17 == 5;
    if (lineFirst) {
      built.setSegmentFlags(kOpUnstroked);
      ASSERT_EQ(built.PDIRlinetods(at), PDIResult::Ok);
    } else {
      ASSERT_EQ(built.PDIRmovetods(at), PDIResult::Ok);
    }
    const int runs = 1 + below(round % 3 == 0 ? 60 : 6);
    for (int run = 0; run < runs; ++run) {
      built.setSegmentFlags(below(4) == 0 ? kOpUnstroked : 0);
      switch (below(8)) {
        case 0:
          ASSERT_EQ(built.PDIRcurvetods({coordinate(), coordinate()}, {coordinate(), coordinate()},
                                        at = {coordinate(), coordinate()}),
                    PDIResult::Ok);
          break;
        case 1: ASSERT_EQ(built.PDIRclosepath(), PDIResult::Ok); break;
        case 2: ASSERT_EQ(built.PDIRmovetods(at = {coordinate(), coordinate()}), PDIResult::Ok); break;
        default:
          for (int n = 1 + below(round % 5 == 0 ? 3000 : 12); n-- > 0;) {
            const int kind = below(12);
            // Now and then a step that is dropped, one that is just kept, or a point repeated.
            if (kind == 0)
              at.x += 0.00005f;
            else if (kind == 1)
              at.y -= 0.0002f;
            else if (kind != 2)
              at = {coordinate(), coordinate()};
            ASSERT_EQ(built.PDIRlinetods(at), PDIResult::Ok);
          }
      }
    }
    if (round % 23 == 7) {
      const auto points = built.points();
      const_cast<PDIPoint&>(points[points.size() / 2]).x = round % 2 ? INFINITY : NAN;
      ++huge;
    }
    figure.closed = below(2) == 0;
    for (const bool snap : {false, true}) {
      const PDIMatrix& matrix = matrices[round % 3];
      PDIState state(memory);
      XPSTransformScope scope(state);
      ASSERT_EQ(scope.set(matrix), PDIResult::Ok);
      PDIPath expected(&memory);
      // Half the figures go after another one already in the path.
      if (round % 2 == 1) {
        for (PDIPath* path : {&state.path(), &expected}) {
          ASSERT_EQ(path->PDIRmovetods({1, 2}), PDIResult::Ok);
          ASSERT_EQ(path->PDIRlinetods({3, 4}), PDIResult::Ok);
        }
      }
      const PDIResult plain = replayOneByOne(expected, state.transform(), snap, figure);
      const XPSResult replayed = XPSFigureReplay(state, figure, snap);
      EXPECT_EQ(replayed == XPSResult::Ok, plain == PDIResult::Ok) << round;
      EXPECT_TRUE(samePath(state.path(), expected)) << "round " << round << (snap ? " snapped" : "");
      ++figures;
    }
  }
  EXPECT_EQ(figures, 1200);
  EXPECT_GT(huge, 20);

  // Geometries as producers write them, replayed whole.
  std::string many = "F1";
  for (int i = 0; i < 3000; ++i)
    many += " M" + std::to_string(i % 97) + ".5," + std::to_string(i / 7) + "l1.5.5 .25-3e-1h2v-1";
  const std::string texts[] = {
      "F1 M 755.2,177.44 L 758.72,180.8",
      "F0 M 0,0 L 0,-2.24 0,-1.92 0,-1.76\n\t\t -0.16,-1.6 -0.48,-1.28 0,-1.28 0.00001,-1.28 z",
      "M1.5.5L2.5.5 3-4-5-6 7e1,8E-1l1,1 1,1 1,1H9V9h-1v-1Z m2,2 c1,1 2,2 3,3 s4,4 5,5 q1,1 2,2 t3,3",
      "M 10,10 A 5,5 0 1 1 20,20 a 3,4 30 0,0 5,5 L 10,10.00002 10.00002,10",
      // A curve back to its start is a loop, kept; one whose control points lie there too is not.
      "M 10,10 C 20,10 20,20 10,10 C 10,10 10.00001,10 10,10.00001",
      many,
  };
  for (const std::string& text : texts) {
    std::shared_ptr<XPSGeometry> geometry;
    ASSERT_EQ(XPSAbbrGeomToGeometry(memory, text, geometry), XPSResult::Ok) << text;
    PDIState state(memory);
    XPSTransformScope scope(state);
    ASSERT_EQ(scope.set(matrices[2]), PDIResult::Ok);
    PDIPath expected(&memory);
    for (const XPSFigure& figure : geometry->figures)
      ASSERT_EQ(replayOneByOne(expected, state.transform(), false, figure), PDIResult::Ok);
    ASSERT_EQ(XPSGeometryReplay(state, *geometry, false), XPSResult::Ok);
    EXPECT_TRUE(samePath(state.path(), expected)) << text.substr(0, 60);
    EXPECT_GT(state.path().points().size(), 1u);
  }
}

// Unstroked sides only keep the pen off: the outline that fills and clips is the same, and
// closes at the figure's start, wherever the unstroked sides are.
TEST(Scopes, UnstrokedSidesLeaveTheReplayedOutlineAlone) {
  const auto figure = [](const std::string& segments) {
    return "<Path><Path.Data><PathGeometry><PathFigure StartPoint=\"50,50\" IsClosed=\"true\">" + segments +
           "</PathFigure></PathGeometry></Path.Data></Path>";
  };
  const std::string line = "<PolyLineSegment Points=\"350,50 350,350\"", top = "<PolyLineSegment Points=\"350,50\"";
  const std::string corner = "<PolyLineSegment Points=\"350,350\"", last = "<PolyLineSegment Points=\"50,350\"";
  const std::string curve = "<PolyBezierSegment Points=\"400,100 400,300 350,350\"";
  const std::string arc =
      "<ArcSegment Point=\"350,350\" Size=\"200,200\" RotationAngle=\"0\" IsLargeArc=\"false\" "
      "SweepDirection=\"Clockwise\"";
  const std::string off = " IsStroked=\"false\"/>", on = "/>";
  const std::string cases[][2] = {
      {line + off + last + on, line + on + last + on},
      {line + on + last + off, line + on + last + on},
      {line + off + last + off, line + on + last + on},
      {top + on + corner + off + last + on, top + on + corner + on + last + on},
      {top + off + curve + on + last + off, top + on + curve + on + last + on},
      {top + off + arc + off + last + on, top + on + arc + on + last + on},
  };
  for (const auto& [unstroked, stroked] : cases) {
    SCOPED_TRACE(unstroked);
    Page page;
    ASSERT_EQ(page.parse(figure(unstroked) + figure(stroked)), XPSResult::Ok) << page.log.text();
    ASSERT_EQ(page.paths.size(), 2U);
    PDIState replayed(page.memory), expected(page.memory);
    ASSERT_EQ(XPSGeometryReplay(replayed, *page.paths[0].data, true), XPSResult::Ok);
    ASSERT_EQ(XPSGeometryReplay(expected, *page.paths[1].data, true), XPSResult::Ok);
    EXPECT_TRUE(samePath(replayed.path(), expected.path()));
    ASSERT_FALSE(replayed.path().points().empty());
    EXPECT_EQ(replayed.path().points().back(), (PDIPoint{50, 50}));
  }
}

std::string describe(const std::optional<XPSFigure>& figure) {
  if (!figure) return "unchanged";
  XPSGeometry geometry(std::pmr::get_default_resource());
  geometry.figures.push_back(*figure);
  return describe(geometry);
}

// A closed figure that only traces a line is stroked as the whole line out, back and out again;
// anything else keeps its own shape.
TEST(PathDrawing, ClosedLinesCoverTheirWholeExtent) {
  pmContext memory;
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"M 10,10 L 20,10 Z", "evenodd |closed 1:10,10 2:20,10 2:10,10 2:20,10 34:10,10"},
      // The far end lies before the last point.
      {"M0,0 L100,0 50,0 Z", "evenodd |closed 1:0,0 2:100,0 2:0,0 2:100,0 34:0,0"},
      {"M50,50 L0,0 100,100 Z", "evenodd |closed 1:100,100 2:0,0 2:100,100 2:0,0 34:100,100"},
      // A triangle with a repeated vertex is a triangle.
      {"M0,0 L10,0 10,0 5,5 Z", "unchanged"},
      {"M0,0 L10,0 L10,10 Z", "unchanged"},
      {"M 10,10 L 20,10", "unchanged"},
      {"M0,0 C 1,0 2,0 3,0 Z", "unchanged"},
      {"M0,0 L 10,0 20,0 30,0 40,0 Z", "unchanged"},
  };
  for (const auto& c : cases) {
    std::shared_ptr<XPSGeometry> geometry;
    ASSERT_EQ(XPSAbbrGeomToGeometry(memory, c.text, geometry), XPSResult::Ok) << c.text;
    const std::string before = describe(*geometry);
    const std::optional<XPSFigure> line = XPSPathConvertClosedLine(geometry->figures[0], &memory);
    EXPECT_EQ(describe(line), c.expected) << c.text;
    // The stored geometry, which other Paths may share, is left alone.
    EXPECT_EQ(describe(*geometry), before) << c.text;
  }
  // A line with an unstroked segment keeps its gap.
  XPSFigure gapped(&memory);
  gapped.closed = true;
  ASSERT_EQ(gapped.path.PDIRmovetods({0, 0}), PDIResult::Ok);
  gapped.path.setSegmentFlags(kOpUnstroked);
  ASSERT_EQ(gapped.path.PDIRlinetods({10, 0}), PDIResult::Ok);
  gapped.path.setSegmentFlags(0);
  ASSERT_EQ(gapped.path.PDIRclosepath(), PDIResult::Ok);
  EXPECT_FALSE(XPSPathConvertClosedLine(gapped, &memory));
}

TEST(PathDrawing, StrokeAttributesBecomeStrokeSettings) {
  pmContext memory;
  PDIState state(memory);
  XPSPathDrawable path(&memory);
  path.present = 1U << 7;  // StrokeDashArray
  path.thickness = 2;
  path.dashArray = "1,2 3e0 x 4";
  path.dashCap = 1;
  path.startLineCap = 2;
  path.lineJoin = 2;
  ASSERT_EQ(XPSPathSetStrokeAttributes(state, path), XPSResult::Ok);
  EXPECT_EQ(state.lineWidth, 2);
  EXPECT_EQ(state.startCap, 102U);
  EXPECT_EQ(state.endCap, 100U);
  EXPECT_EQ(state.lineJoin, static_cast<std::uint32_t>(kJoinRound));
  // A comma parts two numbers as white space does; reading stops at "x".
  ASSERT_EQ(state.dashes().size(), 3U);
  EXPECT_EQ(state.dashes()[0].length, 2);
  EXPECT_EQ(state.dashes()[0].word, 1U);
  EXPECT_EQ(state.dashes()[1].length, 4);
  EXPECT_EQ(state.dashes()[2].length, 6);
}

// Dash arrays of every length keep each entry, in order and scaled by the pen, and the first
// carries the dash cap: those that fit the room held for short arrays, those at its size, and
// those past it.
TEST(PathDrawing, DashArraysOfAnyLengthKeepEveryEntry) {
  for (const std::size_t count : {1, 2, 15, 16, 17, 33, 200}) {
    pmContext memory;
    PDIState state(memory);
    XPSPathDrawable path(&memory);
    path.present = 1U << 7;  // StrokeDashArray
    path.thickness = 0.5;
    path.dashCap = 2;
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += std::to_string(i + 1) + (i % 3 == 0 ? "," : " ");
    path.dashArray = text;
    ASSERT_EQ(XPSPathSetStrokeAttributes(state, path), XPSResult::Ok) << count;
    ASSERT_EQ(state.dashes().size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(state.dashes()[i].length, static_cast<float>(i + 1) * 0.5f) << count << " " << i;
      EXPECT_EQ(state.dashes()[i].word, i == 0 ? 2U : 0U) << count << " " << i;
    }
  }
}

// A Path's dash is its own: the Paths after it, and the state once the page is done, have none.
TEST(PathDrawing, ADashEndsWithItsPath) {
  Page page(true);
  ASSERT_EQ(page.state.PDIRinitclip(200, 200), PDIResult::Ok);
  ASSERT_EQ(
      page.parse("<Path Data=\"M 10,10 L 50,10\" Stroke=\"#000001\" StrokeThickness=\"2\" "
                 "StrokeDashArray=\"1 1\" StrokeDashOffset=\"0.5\"/>"
                 "<Path Data=\"M 10,20 L 50,20\" Stroke=\"#000002\" StrokeThickness=\"2\"/>"
                 "<Path Data=\"M 10,30 L 50,30\" Stroke=\"#000003\" StrokeThickness=\"2\" StrokeDashArray=\"3\"/>"
                 "<Path Data=\"M 10,40 L 50,40\" Stroke=\"#000004\" StrokeThickness=\"2\" StrokeDashArray=\"0 0\"/>"),
      XPSResult::Ok)
      << page.log.text();
  EXPECT_EQ(page.colors.sets.size(), 4U);
  EXPECT_TRUE(page.state.dashes().empty());
  EXPECT_EQ(page.state.dashOffset(), 0.0f);
  EXPECT_EQ(page.state.dashTotal(), 0.0f);
}

// Counts the object classes that reach it.
class ClassCounter final : public DLNullBase {
 public:
  explicit ClassCounter(pmContext& memory) : DLNullBase(memory, DLDeviceType::Null, RasterFormatCode(0)) {}
  DLResult DLSetObjectClass(std::uint32_t objectClass, std::uint8_t) override {
    sent.push_back(objectClass);
    return DLResult::Ok;
  }
  std::vector<std::uint32_t> sent;
};

// An object kind reaches a device once while neither changes: another kind, another device, or a
// new device where the one it reached has gone, each take it again.
TEST(PathDrawing, ObjectKindsReachEachDeviceOnce) {
  Page page;
  XPSDeviceColors colors(page.memory);
  auto first = std::make_shared<ClassCounter>(page.memory);
  auto second = std::make_shared<ClassCounter>(page.memory);
  const auto set = [&](XPSObjectKind kind) {
    ASSERT_EQ(colors.XPSSetObjectKind(page.job, page.state, kind), XPSResult::Ok);
  };
  set(XPSObjectKind::Graphics);  // no device: nothing to send
  page.state.setDevice(first);
  set(XPSObjectKind::Graphics);
  set(XPSObjectKind::Graphics);
  set(XPSObjectKind::Text);
  set(XPSObjectKind::Text);
  page.state.setDevice(second);
  set(XPSObjectKind::Text);
  page.state.setDevice(first);
  set(XPSObjectKind::Text);
  set(XPSObjectKind::Graphics);
  EXPECT_THAT(first->sent, ::testing::ElementsAre(2U, 1U, 1U, 2U));
  EXPECT_THAT(second->sent, ::testing::ElementsAre(1U));
  EXPECT_EQ(colors.XPSCurrentObjectKind(), XPSObjectKind::Graphics);

  // The same kind to a device made after the last one went, often at its very address: each is
  // made apart from its count, whose block the kept reference holds, so that its own bytes are
  // free for the next.
  page.state.setDevice(nullptr);
  first.reset();
  second.reset();
  for (int round = 0; round < 4; ++round) {
    std::shared_ptr<ClassCounter> fresh(new ClassCounter(page.memory));
    page.state.setDevice(fresh);
    set(XPSObjectKind::Graphics);
    set(XPSObjectKind::Graphics);
    page.state.setDevice(nullptr);
    EXPECT_THAT(fresh->sent, ::testing::ElementsAre(2U)) << round;
  }
}

// Notes the colours and colour spaces that reach it.
class ColorRecorder final : public DLNullBase {
 public:
  explicit ColorRecorder(pmContext& memory) : DLNullBase(memory, DLDeviceType::Null, RasterFormatCode(0)) {}
  DLResult DLSetColor(DLColorValue color) override {
    colors.emplace_back(color.begin(), color.end());
    return DLResult::Ok;
  }
  DLResult DLSetColorSpace(std::shared_ptr<DLColorSpace> space) override {
    spaces.push_back(space ? space->spaceId : 0);
    return DLResult::Ok;
  }
  std::vector<std::vector<std::uint8_t>> colors;
  std::vector<std::uint32_t> spaces;
};

// A colour that a brush computed reaches the device as the text written of it does, on an opaque
// page and a transparent one, in RGB and CMYK: the same device values and space, and the same
// constant alpha. Values at and beyond the limits, halfway ties, negative zeros and values that
// are not finite (which fail as their text does) are among them.
TEST(PathDrawing, ComputedColorsReachTheDeviceAsTheirTextDoes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::array<float, 4>> cases = {
      {1, 0, 0, 0},
      {1, 1, 1, 1},
      {0.5F, 0.2158605F, 0.5F, 0.75F},
      {-0.0F, -0.0F, 0.0F, 1},
      {1.5F, -0.25F, 8, 9},
      {0.00390625F, 0.01171875F, 0.99999994F, 7.99999995F},
      {0.25F, 0.0031308F, 0.04045F, 1e-8F},
      {1, nan, 0, 0},
  };
  std::mt19937 random(25);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int i = 0; i < 500; ++i) cases.push_back({unit(random), unit(random), unit(random), unit(random)});
  for (const RasterFormatCode format : {format::kRgb8Word, format::kCmyk1, format::kCmyk8}) {
    for (const bool transparent : {false, true}) {
      SCOPED_TRACE(::testing::Message() << format.value() << (transparent ? " transparent" : " opaque"));
      Page page;
      page.job.pdi = &page.state;
      page.job.settings.setDefaults(false);
      XPSDeviceColors colors(page.memory);
      ASSERT_EQ(colors.XPSBeginPage(page.job, format, transparent), XPSResult::Ok) << page.log.text();
      auto computed = std::make_shared<ColorRecorder>(page.memory);
      auto written = std::make_shared<ColorRecorder>(page.memory);
      for (const std::array<float, 4>& values : cases) {
        ASSERT_EQ(page.state.PDIRsetCA(0.5F), PDIResult::Ok);
        page.state.setDevice(computed);
        const XPSResult direct = colors.XPSSetComputedColor(page.job, page.state, values);
        const float directAlpha = page.state.PDIRcurrentCA();
        ASSERT_EQ(page.state.PDIRsetCA(0.5F), PDIResult::Ok);
        page.state.setDevice(written);
        std::array<char, 256> text{};
        const std::string_view colorText = XPSWriteScRGBColor(text, values);
        EXPECT_EQ(direct, colors.XPSSetColor(page.job, page.state, colorText)) << colorText;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(directAlpha), std::bit_cast<std::uint32_t>(page.state.PDIRcurrentCA()))
            << colorText;
      }
      EXPECT_EQ(computed->colors, written->colors);
      EXPECT_EQ(computed->spaces, written->spaces);
      EXPECT_EQ(computed->colors.size(), cases.size() - 1);
    }
  }
}

TEST(PathDrawing, FillsAndStrokesInsideTheirFrameAndPutItBack) {
  Page page(true);
  ASSERT_EQ(page.state.PDIRinitclip(200, 200), PDIResult::Ok);
  const std::size_t depth = page.state.clips().depth();
  ASSERT_EQ(page.parse("<Path Data=\"M 10,10 L 50,10 50,30 Z\" Fill=\"#FF0000\" Opacity=\"0.5\" "
                       "RenderTransform=\"2,0,0,2,0,0\"/>"
                       "<Path Data=\"M 10,10 L 20,10\" Stroke=\"#00FF00\" StrokeThickness=\"4\"/>"
                       "<Path Data=\"M 10,10 L 20,10\" Fill=\"#0000FF\" Clip=\"M 300,300 L 310,300 310,310 Z\"/>"
                       "<Path Data=\"M 10,10 L 20,10\"/>"),
            XPSResult::Ok)
      << page.log.text();
  EXPECT_THAT(page.results, ::testing::ElementsAre(XPSResult::Ok, XPSResult::Ok, XPSResult::Special, XPSResult::Ok));
  // The fill is 40 wide under the transform, at half alpha; the stroke is 10 long with its 4 wide pen and flat caps.
  EXPECT_THAT(page.colors.sets, ::testing::ElementsAre("#FF0000@80 alpha 0.5", "#00FF00@10 alpha 1"));
  EXPECT_EQ(page.state.clips().depth(), depth);
  EXPECT_EQ(page.state.PDIRcurrentCA(), 1.0f);
  EXPECT_EQ(page.state.transform().ctm().a, 1.0f);
  EXPECT_TRUE(page.state.path().empty());
}

// A PathGeometry without figures is an empty geometry, wherever it stands: as Data it draws
// nothing, as a Clip it hides what it clips, and under a key it can be referred to. The Path drawn
// after it shows that the page goes on.
TEST(PathDrawing, AGeometryWithoutFiguresIsEmpty) {
  const std::string keyed =
      "<FixedPage.Resources><ResourceDictionary><PathGeometry x:Key=\"e\"/></ResourceDictionary>"
      "</FixedPage.Resources>";
  const std::string triangle = "<Path Data=\"M 10,10 L 50,10 50,50 Z\" Fill=\"#000001\"";
  const std::string empty = "<PathGeometry/>";
  const auto data = [](const std::string& geometry) {
    return "<Path Fill=\"#000001\" Stroke=\"#000002\"><Path.Data>" + geometry + "</Path.Data></Path>";
  };
  const std::string cases[] = {
      data(empty),
      data("<PathGeometry Transform=\"2,0,0,2,0,0\"/>"),
      data("<PathGeometry Figures=\"\"/>"),
      triangle + "><Path.Clip>" + empty + "</Path.Clip></Path>",
      "<Canvas><Canvas.Clip>" + empty + "</Canvas.Clip>" + triangle + "/></Canvas>",
      keyed + "<Path Data=\"{StaticResource e}\" Fill=\"#000001\"/>",
      keyed + triangle + " Clip=\"{StaticResource e}\"/>",
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    Page page(true);
    ASSERT_EQ(page.state.PDIRinitclip(200, 200), PDIResult::Ok);
    EXPECT_EQ(page.parse(body + "<Path Data=\"M 10,10 L 50,10 50,50 Z\" Fill=\"#000009\"/>"), XPSResult::Ok)
        << page.log.text();
    EXPECT_THAT(page.colors.sets, ::testing::ElementsAre("#000009@40 alpha 1"));
  }
}

// A figure that is not filled bounds no area, for a Clip as for a fill: the clip keeps only what
// the filled figures hold, and one whose figures are all unfilled hides everything.
TEST(PathDrawing, AClipKeepsOnlyItsFilledFigures) {
  const auto figure = [](const char* filled, const char* right) {
    return std::string("<PathFigure StartPoint=\"10,10\" IsClosed=\"true\" IsFilled=\"") + filled +
           "\"><PolyLineSegment Points=\"" + right + ",10 " + right + ",50 10,50\"/></PathFigure>";
  };
  const struct {
    std::string clip;
    const char* drawn;
  } cases[] = {
      {figure("true", "30") + figure("false", "90"), "#000001@20 alpha 1"},
      {figure("false", "90") + figure("true", "30"), "#000001@20 alpha 1"},
      {figure("true", "90") + figure("false", "30"), "#000001@80 alpha 1"},
      {figure("false", "90"), nullptr},
  };
  for (const auto& c : cases) {
    for (const char* rule : {"EvenOdd", "NonZero"}) {
      const std::string geometry = "<PathGeometry FillRule=\"" + std::string(rule) + "\">" + c.clip + "</PathGeometry>";
      for (const std::string& body :
           {"<Path Data=\"M 10,10 L 90,10 90,50 10,50 Z\" Fill=\"#000001\"><Path.Clip>" + geometry +
                "</Path.Clip></Path>",
            "<Canvas><Canvas.Clip>" + geometry +
                "</Canvas.Clip><Path Data=\"M 10,10 L 90,10 90,50 10,50 Z\" Fill=\"#000001\"/></Canvas>"}) {
        SCOPED_TRACE(body);
        Page page(true);
        ASSERT_EQ(page.state.PDIRinitclip(200, 200), PDIResult::Ok);
        ASSERT_EQ(page.parse(body), XPSResult::Ok) << page.log.text();
        if (c.drawn)
          EXPECT_THAT(page.colors.sets, ::testing::ElementsAre(c.drawn));
        else
          EXPECT_THAT(page.colors.sets, ::testing::IsEmpty());
      }
    }
  }
}

// Fill and stroke compose as one group at the Path's alpha: inside it both draw at alpha 1.
TEST(PathDrawing, FillAndStrokeShareOneGroup) {
  Page page(true);
  page.state.setDevice(std::make_shared<DLNull>(page.memory, RasterFormatCode(0)));
  ASSERT_EQ(page.state.PDIRinitclip(200, 200), PDIResult::Ok);
  ASSERT_EQ(page.parse("<Path Data=\"M 10,10 L 50,10 50,50 Z\" Fill=\"#000001\" Stroke=\"#000002\" "
                       "StrokeThickness=\"2\" Opacity=\"0.5\"/>"),
            XPSResult::Ok)
      << page.log.text();
  ASSERT_EQ(page.colors.sets.size(), 2U);
  EXPECT_EQ(page.colors.sets[0], "#000001@40 alpha 1");
  EXPECT_THAT(page.colors.sets[1], ::testing::StartsWith("#000002@4"));
  EXPECT_THAT(page.colors.sets[1], ::testing::EndsWith("alpha 1"));
  EXPECT_EQ(page.state.PDIRcurrentCA(), 1.0f);
}

// Zero-length figures: a closed one is a dot of the pen's width; an open one with flat caps shows
// nothing.
TEST(PathDrawing, ZeroLengthFiguresShowAsThePenWould) {
  Page page(true);
  ASSERT_EQ(page.state.PDIRinitclip(200, 200), PDIResult::Ok);
  ASSERT_EQ(page.parse("<Path Data=\"M 5,5 L 5,5 Z\" Stroke=\"#000001\" StrokeThickness=\"6\"/>"
                       "<Path Data=\"M 5,5 L 5,5\" Stroke=\"#000003\" StrokeThickness=\"6\"/>"),
            XPSResult::Ok)
      << page.log.text();
  std::vector<std::string> shown;
  for (const std::string& set : page.colors.sets) shown.push_back(set.substr(0, set.find(" alpha")));
  EXPECT_THAT(shown, ::testing::ElementsAre("#000001@6"));
}

// A rectangle whose third side is unstroked is stroked in two runs inside one knockout group at
// alpha 1: the first two sides, then the fourth with the first again, so the start is a join.
TEST(PathDrawing, UnstrokedSidesSplitTheStrokeIntoRuns) {
  Page page(true);
  page.state.setDevice(std::make_shared<DLNull>(page.memory, RasterFormatCode(0)));
  ASSERT_EQ(page.state.PDIRinitclip(400, 400), PDIResult::Ok);
  ASSERT_EQ(page.parse("<Path Stroke=\"#000001\" StrokeThickness=\"2\" Opacity=\"0.5\"><Path.Data><PathGeometry>"
                       "<PathFigure StartPoint=\"10,10\" IsClosed=\"true\">"
                       "<PolyLineSegment Points=\"110,10 110,60\"/>"
                       "<PolyLineSegment Points=\"10,60\" IsStroked=\"false\"/>"
                       "</PathFigure></PathGeometry></Path.Data></Path>"),
            XPSResult::Ok)
      << page.log.text();
  // Run one spans x 10 (flat cap) to 111 (the corner's miter); run two x 9 (the left side's pen) to
  // 110 (flat cap): without the first side again it would be 2 wide.
  EXPECT_THAT(page.colors.sets, ::testing::ElementsAre("#000001@101 alpha 1", "#000001@101 alpha 1"));
  EXPECT_EQ(page.state.PDIRcurrentCA(), 1.0f);
}

// Opaque paint covers the same pixels however often its runs overlap: it is stroked run by run
// with no group, so it draws where no blend space is to be had. Translucent paint still needs one.
TEST(PathDrawing, OpaqueRunsNeedNoKnockoutGroup) {
  const std::string figure =
      "<Path.Data><PathGeometry><PathFigure StartPoint=\"10,10\" IsClosed=\"true\">"
      "<PolyLineSegment Points=\"110,10 110,60\"/><PolyLineSegment Points=\"10,60\" IsStroked=\"false\"/>"
      "</PathFigure></PathGeometry></Path.Data></Path>";
  const struct {
    const char* attributes;
    XPSResult expected;
  } cases[] = {
      {"Stroke=\"#000001\"", XPSResult::Ok},
      {"Stroke=\"#FF000001\"", XPSResult::Ok},
      {"Stroke=\"#80000001\"", XPSResult::InvalidParameter},
      {"Stroke=\"#000001\" Opacity=\"0.5\"", XPSResult::InvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    Page page(true);
    page.colors.blends = false;
    page.state.setDevice(std::make_shared<DLNull>(page.memory, RasterFormatCode(0)));
    ASSERT_EQ(page.state.PDIRinitclip(400, 400), PDIResult::Ok);
    EXPECT_EQ(page.parse(std::string("<Path StrokeThickness=\"2\" ") + c.attributes + ">" + figure), c.expected)
        << page.log.text();
    if (c.expected == XPSResult::Ok) {
      EXPECT_EQ(page.colors.sets.size(), 2U);
    }
    EXPECT_EQ(page.state.PDIRcurrentCA(), 1.0f);
  }
}

// An ImageSource names an image part, or a ColorConvertedBitmap of an image and a profile; any
// other form of the latter is refused, as is an ImageBrush without its units.
TEST(ImageBrush, ReadsItsImageSourceAndRefusesBadForms) {
  const auto brush = [](const std::string& source, const std::string& units) {
    return "<FixedPage.Resources><ResourceDictionary><ImageBrush x:Key=\"b\" ImageSource=\"" + source +
           "\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" " + units + "/></ResourceDictionary></FixedPage.Resources>";
  };
  const std::string units = "ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"";
  const struct {
    std::string source;
    XPSResult expected;
  } cases[] = {
      {"image.png", XPSResult::Ok},
      {"{ColorConvertedBitmap image.tif profile.icc}", XPSResult::Ok},
      {"{ColorConvertedBitmap\timage.tif \t profile.icc }", XPSResult::Ok},
      {"{ColorConvertedBitmap image.tif}", XPSResult::WrongType},
      {"{ColorConvertedBitmap image.tif profile.icc} x", XPSResult::WrongType},
      {"{ColorConvertedBitmapimage.tif profile.icc}", XPSResult::WrongType},
  };
  for (const auto& c : cases) {
    Page page;
    EXPECT_EQ(page.parse(brush(c.source, units)), c.expected) << c.source << "\n" << page.log.text();
  }
  Page page;
  EXPECT_EQ(page.parse(brush("image.png", "ViewportUnits=\"Absolute\"")), XPSResult::StructureError);
  EXPECT_THAT(page.log.text(), HasSubstr("Missing ImageBrush ViewboxUnits"));
  // A negative size is told with the image, and with the units also missing the last failure stands.
  Page negative;
  EXPECT_EQ(negative.parse("<FixedPage.Resources><ResourceDictionary><ImageBrush x:Key=\"b\" ImageSource=\"i.png\" "
                           "Viewbox=\"0,0,-1,1\" Viewport=\"0,0,1,1\"/></ResourceDictionary></FixedPage.Resources>"),
            XPSResult::StructureError);
  EXPECT_THAT(negative.log.text(), HasSubstr("Invalid viewbox dimensions for image \"i.png\""));
  EXPECT_THAT(negative.log.text(), HasSubstr("Missing ImageBrush ViewportUnits"));
  // A box that cannot be read is an unreadable attribute, for an image as for a visual.
  Page unreadable;
  EXPECT_EQ(unreadable.parse("<FixedPage.Resources><ResourceDictionary><ImageBrush x:Key=\"b\" ImageSource=\"i.png\" "
                             "Viewbox=\"0,0,1\" Viewport=\"0,0,1,1\" " +
                             units + "/></ResourceDictionary></FixedPage.Resources>"),
            XPSResult::InvalidAttribute);
  EXPECT_THAT(unreadable.log.text(), HasSubstr("Unreadable ImageBrush Viewbox"));
}

// ImageBrush.Transform gives the brush its matrix, as the attribute does; both at once are refused.
TEST(ImageBrush, TakesItsTransformFromThePropertyElement) {
  const auto parse = [](Page& page, const std::string& attribute) {
    return page.parse("<Path Data=\"M 0,0 L 9,0 9,9 Z\"><Path.Fill><ImageBrush ImageSource=\"i.png\" " + attribute +
                      " Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" ViewboxUnits=\"Absolute\" "
                      "ViewportUnits=\"Absolute\"><ImageBrush.Transform><MatrixTransform Matrix=\"2,0,0,2,5,6\"/>"
                      "</ImageBrush.Transform></ImageBrush></Path.Fill></Path>");
  };
  Page page;
  ASSERT_EQ(parse(page, ""), XPSResult::Ok) << page.log.text();
  ASSERT_EQ(page.paths.size(), 1U);
  auto image = std::dynamic_pointer_cast<XPSTileBrush>(page.paths[0].fill);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->transform.a, 2);
  EXPECT_EQ(image->transform.tx, 5);
  EXPECT_EQ(image->transform.ty, 6);

  Page twice;
  EXPECT_EQ(parse(twice, "Transform=\"1,0,0,1,0,0\""), XPSResult::InvalidAttribute);
  EXPECT_THAT(twice.log.text(),
              HasSubstr("ImageBrush Transform attribute and ImageBrush.Transform element are mutually exclusive"));
}

// A clip on a stack that holds no further level is never left out, which would draw the Path
// unclipped: the Path keeps the clip it found itself, draws clipped and puts the clip back.
TEST(PathDrawing, ClipPastTheSavedLevelsIsKeptByTheElement) {
  Page page(true);
  ASSERT_EQ(page.state.PDIRinitclip(200, 200), PDIResult::Ok);
  while (page.state.PDIRclipsave() == PDIResult::Ok) {
  }
  const std::size_t depth = page.state.clips().depth();
  PDIBox before;
  ASSERT_EQ(page.state.PDIRclipbboxds(before), PDIResult::Ok);
  EXPECT_EQ(page.parse("<Path Data=\"M 0,0 L 50,0 50,50 Z\" Fill=\"#FF0000\" Clip=\"M 0,0 L 5,0 5,5 Z\"/>"),
            XPSResult::Ok)
      << page.log.text();
  EXPECT_FALSE(page.colors.sets.empty());
  PDIBox after;
  ASSERT_EQ(page.state.PDIRclipbboxds(after), PDIResult::Ok);
  EXPECT_EQ(after, before);
  EXPECT_EQ(page.state.clips().depth(), depth);
}

// A device that draws nothing and is not the null device: it stands in for the page.
struct StandIn final : DLNullBase {
  explicit StandIn(pmContext& memory) : DLNullBase(memory, DLDeviceType::Build, RasterFormatCode(0)) {}
};

// On the null device a translucent Canvas ends its group at once and draws none of its children;
// an opaque one, which begins no group, draws them. Either way the state is as it was.
TEST(Canvas, DrawsNothingIntoAGroupOnTheNullDevice) {
  for (const char* opacity : {"0.5", "1"}) {
    SCOPED_TRACE(opacity);
    Page page(true);
    page.state.setDevice(std::make_shared<DLNull>(page.memory, RasterFormatCode(0)));
    ASSERT_EQ(page.state.PDIRinitclip(400, 400), PDIResult::Ok);
    ASSERT_EQ(page.parse(std::string("<Canvas Opacity=\"") + opacity +
                         "\"><Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"#00FF00\"/></Canvas>"
                         "<Path Data=\"M 0,0 L 30,0 30,30 Z\" Fill=\"#FFFFFF\"/>"),
              XPSResult::Ok)
        << page.log.text();
    if (std::string_view(opacity) == "1")
      EXPECT_THAT(page.colors.sets, ::testing::ElementsAre("#00FF00@10 alpha 1", "#FFFFFF@30 alpha 1"));
    else
      EXPECT_THAT(page.colors.sets, ::testing::ElementsAre("#FFFFFF@30 alpha 1"));
    EXPECT_EQ(page.state.PDIRcurrentCA(), 1.0f);
    EXPECT_EQ(page.state.currentDevice()->deviceType(), DLDeviceType::Null);
  }
}

// A Canvas under the page draws its children at once inside its frame and group; its Opacity is
// left to the group, so the content draws at the outer alpha.
TEST(Canvas, DrawsItsChildrenInsideItsFrame) {
  Page page(true);
  page.state.setDevice(std::make_shared<StandIn>(page.memory));
  ASSERT_EQ(page.state.PDIRinitclip(400, 400), PDIResult::Ok);
  const std::size_t depth = page.state.clips().depth();
  ASSERT_EQ(page.parse("<Canvas RenderTransform=\"2,0,0,2,0,0\" Opacity=\"0.5\">"
                       "<Canvas><Canvas.RenderTransform><MatrixTransform Matrix=\"1,0,0,1,5,5\"/>"
                       "</Canvas.RenderTransform><Path Data=\"M 10,10 L 50,10 50,30 Z\" Fill=\"#FF0000\"/></Canvas>"
                       "<Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"#00FF00\" Opacity=\"0.5\"/></Canvas>"
                       "<Canvas Clip=\"M 500,500 L 510,500 510,510 Z\"><Path Data=\"M 0,0 L 9,0 9,9 Z\" "
                       "Fill=\"#0000FF\"/></Canvas>"
                       "<Path Data=\"M 0,0 L 30,0 30,30 Z\" Fill=\"#FFFFFF\"/>"),
            XPSResult::Ok)
      << page.log.text();
  EXPECT_THAT(page.colors.sets,
              ::testing::ElementsAre("#FF0000@80 alpha 1", "#00FF00@20 alpha 0.5", "#FFFFFF@30 alpha 1"));
  EXPECT_EQ(page.state.clips().depth(), depth);
  EXPECT_EQ(page.state.PDIRcurrentCA(), 1.0f);
  EXPECT_EQ(page.state.transform().ctm().a, 1.0f);
}

// A property element that follows content the Canvas has already drawn cannot reach that content:
// it is refused, never dropped. Before the content it acts as its attribute does.
TEST(Canvas, APropertyElementAfterDrawnContentIsRefused) {
  const std::string path = "<Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"#FF0000\"/>";
  const struct {
    const char* property;
    const char* element;
    const char* inside;  // what the Canvas's path is filled as when the element comes first
  } cases[] = {
      {"Canvas.RenderTransform", "<MatrixTransform Matrix=\"2,0,0,2,0,0\"/>", "#FF0000@20 alpha 1"},
      {"Canvas.Clip", "<PathGeometry Figures=\"M 0,0 L 5,0 5,5 Z\"/>", "#FF0000@5 alpha 1"},
      {"Canvas.OpacityMask", "<SolidColorBrush Color=\"#80000000\"/>", "#FF0000@10 alpha 1"},
  };
  for (const auto& c : cases) {
    const std::string property = std::string("<") + c.property + ">" + c.element + "</" + c.property + ">";
    for (const bool late : {false, true}) {
      SCOPED_TRACE(std::string(c.property) + (late ? " after the content" : " before the content"));
      Page page(true);
      page.state.setDevice(std::make_shared<StandIn>(page.memory));
      ASSERT_EQ(page.state.PDIRinitclip(400, 400), PDIResult::Ok);
      const XPSResult parsed = page.parse("<Canvas>" + (late ? path + property : property + path) + "</Canvas>" + path);
      if (!late) {
        EXPECT_EQ(parsed, XPSResult::Ok) << page.log.text();
        EXPECT_THAT(page.colors.sets, ::testing::ElementsAre(c.inside, "#FF0000@10 alpha 1"));
        continue;
      }
      EXPECT_EQ(parsed, XPSResult::InvalidAttribute);
      EXPECT_THAT(page.log.text(), HasSubstr(std::string(c.property) + " element after content the Canvas has drawn"));
      EXPECT_THAT(page.colors.sets, ::testing::ElementsAre("#FF0000@10 alpha 1"));
    }
  }
}

// A collected Canvas draws its children each time it is drawn, with its own frame each time.
TEST(Canvas, CollectedCanvasDrawsItsChildrenEachTime) {
  Page page(true);
  page.state.setDevice(std::make_shared<StandIn>(page.memory));
  ASSERT_EQ(page.state.PDIRinitclip(400, 400), PDIResult::Ok);
  const std::string markup =
      "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
      "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
      "<Canvas x:Key=\"c\" RenderTransform=\"3,0,0,3,0,0\"><Path Data=\"M 0,0 L 10,0 10,10 Z\" Fill=\"#010101\"/>"
      "<Canvas><Path Data=\"M 0,0 L 20,0 20,20 Z\" Fill=\"#020202\"/></Canvas></Canvas></ResourceDictionary>";
  pmUnique<XPSParser> parser;
  ASSERT_EQ(XPSParser::XPSParserCreate({page.memory, page.log, page.handlers}, "/r.dict",
                                       elementId(NamespaceId::Xps, "ResourceDictionary"), parser),
            XPSResult::Ok);
  parser->setUserContext(&page.context);
  ASSERT_EQ(parser->XPSParseBuffer({reinterpret_cast<const unsigned char*>(markup.data()), markup.size()}, true),
            XPSResult::Ok)
      << page.log.text();
  auto dictionary = XPSResourceAs<XPSDictionary>(parser->takeRootResource());
  ASSERT_TRUE(dictionary);
  auto canvas = XPSResourceAs<XPSCanvasDrawable>(dictionary->find("c"));
  ASSERT_TRUE(canvas);
  EXPECT_TRUE(page.colors.sets.empty());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(XPSDraw(canvas, page.job, page.state), XPSResult::Ok) << page.log.text();
  EXPECT_THAT(page.colors.sets, ::testing::ElementsAre("#010101@30 alpha 1", "#020202@60 alpha 1", "#010101@30 alpha 1",
                                                       "#020202@60 alpha 1"));
  EXPECT_EQ(page.state.transform().ctm().a, 1.0f);
}

// Canvases collected in a dictionary cannot nest without bound.
TEST(Canvas, CollectedCanvasesHaveADepthLimit) {
  const auto nested = [](std::uint32_t depth) {
    std::string canvases;
    for (std::uint32_t i = 0; i < depth; ++i) canvases += i == 0 ? "<Canvas x:Key=\"deep\">" : "<Canvas>";
    for (std::uint32_t i = 0; i < depth; ++i) canvases += "</Canvas>";
    return "<FixedPage.Resources><ResourceDictionary>" + canvases + "</ResourceDictionary></FixedPage.Resources>";
  };
  Page within(true);
  EXPECT_EQ(within.parse(nested(XPSCanvasDrawable::kMaxDepth)), XPSResult::Ok) << within.log.text();
  Page beyond(true);
  EXPECT_EQ(beyond.parse(nested(XPSCanvasDrawable::kMaxDepth + 1)), XPSResult::LimitExceeded);
  EXPECT_THAT(beyond.log.text(), HasSubstr("Canvases nested more than 64 deep"));
}

// A package holding dictionary parts, read by the page's job.
struct RemoteParts {
  RemoteParts(Page& page, const std::vector<std::pair<std::string, std::string>>& dictionaries)
      : zip(writeZip(items(dictionaries))),
        input(zip, 32768),
        reader(page.memory, input, page.log),
        directory(page.memory, reader, page.log),
        package(directory, page.handlers) {
    page.job.package = &package;
  }
  static std::vector<PackageItem> items(const std::vector<std::pair<std::string, std::string>>& dictionaries) {
    DocumentBuilder builder;
    builder.addPage(1, "<FixedPage Width=\"10\" Height=\"10\"/>");
    for (const auto& [name, markup] : dictionaries) {
      builder.addPart(name,
                      "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                      "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">" +
                          markup + "</ResourceDictionary>");
      builder.addContentTypeOverride("/" + name, contenttype::kResourceDictionary);
    }
    return builder.items();
  }

  std::string zip;
  WindowedStream input;
  ZipPartReader reader;
  PartDirectory directory;
  Package package;
};

TEST(Dictionaries, RemoteDictionariesAreParsedOnceAndStayUnchanged) {
  Page page;
  RemoteParts parts(page,
                    {{"Resources/shared.dict", "<SolidColorBrush x:Key=\"ink\" Color=\"#123456\"/>"},
                     {"Resources/nested.dict",
                      "<Canvas x:Key=\"c\"><Canvas.Resources><ResourceDictionary Source=\"/Resources/shared.dict\"/>"
                      "</Canvas.Resources></Canvas>"}});
  const std::string remote =
      "<FixedPage.Resources><ResourceDictionary Source=\"/Resources/shared.dict\"/>"
      "</FixedPage.Resources>";
  ASSERT_EQ(page.parse(remote + "<Path Fill=\"{StaticResource ink}\"/>"), XPSResult::Ok) << page.log.text();
  ASSERT_EQ(page.parse(remote + "<Path Fill=\"{StaticResource ink}\"/>"), XPSResult::Ok) << page.log.text();
  ASSERT_EQ(page.paths.size(), 2U);
  // One brush, from one parse of the part, serves both pages.
  EXPECT_EQ(page.paths[0].fill, page.paths[1].fill);
  EXPECT_EQ(std::dynamic_pointer_cast<XPSSolidColorBrush>(page.paths[0].fill)->color, "#123456");
  // Its colours come from the page's colour manager like those of any other brush.
  EXPECT_EQ(page.paths[0].fill->colors, &page.colors);

  const struct {
    std::string body;
    XPSResult code;
    const char* message;
  } refused[] = {
      {"<FixedPage.Resources><ResourceDictionary Source=\"/Resources/shared.dict\">"
       "<SolidColorBrush x:Key=\"more\" Color=\"#000000\"/></ResourceDictionary></FixedPage.Resources>",
       XPSResult::LimitExceeded, "Cannot alter dictionaries that have been create via remote ResourceDictionary."},
      {"<FixedPage.Resources><ResourceDictionary Source=\"/Resources/nested.dict\"/></FixedPage.Resources>",
       XPSResult::BadContainer, "references other Remote Dictionary"},
  };
  for (const auto& r : refused) {
    Page other;
    RemoteParts otherParts(other, {{"Resources/shared.dict", "<SolidColorBrush x:Key=\"ink\" Color=\"#123456\"/>"},
                                   {"Resources/nested.dict",
                                    "<Canvas x:Key=\"c\"><Canvas.Resources><ResourceDictionary "
                                    "Source=\"/Resources/shared.dict\"/></Canvas.Resources></Canvas>"}});
    EXPECT_EQ(other.parse(r.body), r.code) << r.body;
    EXPECT_THAT(other.log.text(), HasSubstr(r.message)) << r.body;
  }
}

// The colour syntax: each form's count of values, and a ContextColor of eight channels keeps them
// all after its alpha. Values take a sign and an exponent, as applications write them, and stay
// held to their range.
TEST(Colors, EachFormReadsItsValues) {
  const struct {
    const char* text;
    XPSResult result;
    std::uint32_t count;
    float alpha;
    float last;
  } cases[] = {
      {"#FF8000", XPSResult::Ok, 3, 1, 0},
      {"  #80FF8000", XPSResult::Ok, 3, 128.0F / 255, 0},
      {"#F80", XPSResult::WrongType, 0, 1, 0},
      {"sc#1,0.5,1.0,0.25", XPSResult::Ok, 3, 1, 0.25F},
      {"sc#1,2", XPSResult::InvalidValue, 0, 1, 0},
      {"ContextColor /p.icc 1,0.2,0.4,0.6,0.8", XPSResult::Ok, 4, 1, 0.8F},
      {"ContextColor /p.icc 0.5,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8", XPSResult::Ok, 8, 0.5F, 0.8F},
      {"sc#0.9977375,0.9600481,0.26132718,5.4937012e-05", XPSResult::Ok, 3, 0.9977375F, 5.4937012e-05F},
      {"sc#+1, +2.5E-1 ,0.5e+1,1e3", XPSResult::Ok, 3, 1, 8},
      {"sc#-2.5e-1,1,1", XPSResult::Ok, 3, 1, 1},
      {"sc#1,1e,0,0", XPSResult::InvalidValue, 0, 1, 0},
      {"sc#1,e2,0", XPSResult::InvalidValue, 0, 1, 0},
      {"ContextColor /p.icc 1E0,2e-1,+4E-01,5e+2", XPSResult::Ok, 3, 1, 1},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.text);
    XPSParsedColor color;
    ASSERT_EQ(XPSParseColor(each.text, color), each.result);
    if (each.result != XPSResult::Ok) continue;
    EXPECT_EQ(color.count, each.count);
    EXPECT_FLOAT_EQ(color.alpha, each.alpha);
    EXPECT_NEAR(color.components[color.count - 1], each.last, 1e-6);
  }
}

// Two colours are alike when their alphas lie within a hundredth of the tolerance and their Lab
// values closer than that: the same colour in either syntax is alike at any tolerance above 0, a
// few sRGB steps of mid gray are apart at a small tolerance and alike at a large one. The page
// content alone cannot read a ContextColor's profile, and says so.
TEST(Colors, AreEquivalentWithinTheToleranceInLab) {
  const struct {
    const char* a;
    const char* b;
    float tolerance;
    XPSResult result;
    bool equal;
  } cases[] = {
      {"#808080", "#808080", 0, XPSResult::Ok, false},
      {"#808080", "#808080", 0.4F, XPSResult::Ok, true},
      {"#FFFFFF", "sc#1,1,1", 0.4F, XPSResult::Ok, true},
      {"#FFFF8000", "sc#1,1,0.21586,0", 0.4F, XPSResult::Ok, true},
      {"#808080", "#848484", 0.8F, XPSResult::Ok, false},
      {"#808080", "#848484", 3, XPSResult::Ok, true},
      {"#FF808080", "sc#0.98,0.2158605,0.2158605,0.2158605", 1, XPSResult::Ok, false},
      {"#FF808080", "sc#0.995,0.2158605,0.2158605,0.2158605", 1, XPSResult::Ok, true},
      {"ContextColor /p.icc 1,0.5,0.5,0.5", "#808080", 1, XPSResult::UnsupportedColorSpace, false},
  };
  Page page;
  for (const auto& each : cases) {
    SCOPED_TRACE(std::string(each.a) + " " + each.b);
    XPSParsedColor a, b;
    ASSERT_EQ(XPSParseColor(each.a, a), XPSResult::Ok);
    ASSERT_EQ(XPSParseColor(each.b, b), XPSResult::Ok);
    bool equal = !each.equal;
    EXPECT_EQ(page.colors.XPSColorsEquivalent(page.job, a, b, each.tolerance, equal), each.result);
    EXPECT_EQ(equal, each.equal);
  }
}

// A page converts perceptually unless its PageICMRenderingIntent names another intent.
TEST(Colors, PagesConvertPerceptuallyUnlessTheTicketSaysOtherwise) {
  const struct {
    OptionId option;
    RMIntent intent;
  } cases[] = {
      {OptionId::Unset, RMIntent::Perceptual},
      {OptionId::Photographs, RMIntent::Perceptual},
      {OptionId::RelativeColorimetric, RMIntent::Relative},
      {OptionId::AbsoluteColorimetric, RMIntent::Absolute},
      {OptionId::BusinessGraphics, RMIntent::Saturation},
  };
  for (const auto& each : cases) {
    XPSPageSettings page;
    page.renderingIntent = each.option;
    EXPECT_EQ(XPSPageRenderingIntent(page), each.intent) << static_cast<std::uint32_t>(each.option);
  }
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// Offsets and red components of the prepared stops, as "offset:red" items.
std::string preparedStops(std::initializer_list<std::pair<const char*, double>> given) {
  pmContext memory;
  RecordingLog log;
  XPSLinearGradientBrush brush(&memory, nullptr);
  for (const auto& [color, offset] : given)
    if (brush.XPSGradientAddStop(log, color, offset) != XPSResult::Ok) return "refused";
  if (brush.XPSGradientPrepare(log, nullptr) != XPSResult::Ok) return "failed";
  std::string text;
  char item[64];
  for (const XPSGradientStop& stop : brush.stops) {
    std::snprintf(item, sizeof item, "%s%g:%.3g", text.empty() ? "" : " ", stop.offset, stop.color.channels[1]);
    text += item;
  }
  return text;
}

// Stops outside 0..1, at one offset and out of order end as the gradient shows them.
TEST(GradientStops, ArePlacedThinnedSortedAndCompleted) {
  const struct {
    std::initializer_list<std::pair<const char*, double>> given;
    const char* prepared;
  } cases[] = {
      // Copies of the outer stops are added at 0 and 1.
      {{{"#FF0000", 0.3}, {"#000000", 0.6}}, "0:1 0.3:1 0.6:0 1:0"},
      // A stop below 0 moves to 0 with the colour the gradient has there.
      {{{"#FF0000", -0.5}, {"#000000", 0.5}}, "0:0.5 0.5:0 1:0"},
      // Of several stops at 0 or below, the greatest offset; of equal ones, the later.
      {{{"#FF0000", -1}, {"#000000", -2}, {"#800000", 0.5}}, "0:0.668 0.5:0.502 1:0.502"},
      {{{"#FF0000", 0}, {"#000000", 0}, {"#FF0000", 1}}, "0:0 1:1"},
      // Of several at 1 or above, the smallest; of equal ones, the earlier.
      {{{"#000000", 0}, {"#FF0000", 1}, {"#000000", 1}}, "0:0 1:1"},
      // Of three stops at one offset the middle one goes: a sharp change from the first to the last.
      {{{"#000000", 0}, {"#FF0000", 0.5}, {"#800000", 0.5}, {"#000000", 0.5}, {"#FF0000", 1}}, "0:0 0.5:1 0.5:0 1:1"},
      // Out of order.
      {{{"#FF0000", 1}, {"#000000", 0.25}, {"#800000", 0}}, "0:0.502 0.25:0 1:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(preparedStops(c.given), c.prepared);
  EXPECT_EQ(preparedStops({{"not a colour", 0.5}}), "refused");
  // ContextColors, also all of one profile part, are taken into the interpolation space by the
  // colour manager, which is missing here.
  EXPECT_EQ(preparedStops({{"ContextColor /p.icc 1,0.2,0.4,0.6", 0.3}, {"ContextColor /P.ICC 1,0.8,0,0", 0.6}}),
            "failed");
  EXPECT_EQ(preparedStops({{"ContextColor /p.icc 1,0.2,0.4,0.6", 0}, {"#FF0000", 1}}), "failed");
  // The spread methods beyond 0 and 1.
  pmContext memory;
  RecordingLog log;
  XPSLinearGradientBrush brush(&memory, nullptr);
  ASSERT_EQ(brush.XPSGradientAddStop(log, "#000000", 0), XPSResult::Ok);
  ASSERT_EQ(brush.XPSGradientAddStop(log, "#FF0000", 1), XPSResult::Ok);
  ASSERT_EQ(brush.XPSGradientPrepare(log, nullptr), XPSResult::Ok);
  const struct {
    XPSSpreadMethod spread;
    double t, red;
  } spreads[] = {{XPSSpreadMethod::Pad, -0.5, 0},        {XPSSpreadMethod::Pad, 1.25, 1},
                 {XPSSpreadMethod::Reflect, 1.25, 0.75}, {XPSSpreadMethod::Reflect, -0.25, 0.25},
                 {XPSSpreadMethod::Repeat, 1.25, 0.25},  {XPSSpreadMethod::Repeat, -0.25, 0.75}};
  for (const auto& s : spreads) {
    brush.spread = s.spread;
    EXPECT_NEAR(brush.XPSGradientColorAtParameter(s.t).channels[1], s.red, 1e-6) << s.t;
  }
}

// An offset that counts the comparisons made of it.
struct CountedOffset {
  double value;
  std::size_t* comparisons;
  bool operator<(const CountedOffset& other) const { return ++*comparisons, value < other.value; }
  bool operator==(const CountedOffset& other) const { return ++*comparisons, value == other.value; }
};

// The rule as written: a stop stays when no earlier stop or no later one has its offset.
std::vector<std::uint8_t> outermostByPairs(const std::vector<double>& offsets) {
  std::vector<std::uint8_t> kept(offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    std::size_t before = 0, after = 0;
    for (std::size_t j = 0; j < offsets.size(); ++j)
      if (offsets[j] == offsets[i]) (j < i ? before : after) += j != i ? 1 : 0;
    kept[i] = before == 0 || after == 0 ? 1 : 0;
  }
  return kept;
}

// The first and last stop of each offset are found as comparing every pair finds them, ties, NaN
// and signed zeros among them, with comparisons that grow as n log n: four thousand stops take
// some tens of thousands, not sixteen million.
TEST(GradientStops, KeepTheOutermostOfEachOffsetInFewComparisons) {
  pmContext memory;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> cases = {{},
                                                  {0.5},
                                                  {0.5, 0.5},
                                                  {0.5, 0.5, 0.5},
                                                  {0.2, 0.5, 0.2, 0.5, 0.2},
                                                  {nan, 0.3, nan, 0.3, 0.3},
                                                  {0.0, -0.0, 0.0},
                                                  {1, 0.25, 1, 0, 0.25, 1, 0}};
  std::mt19937 random(25);
  std::vector<std::vector<double>> all = cases;
  for (const std::size_t n : {17, 300, 4096}) {
    std::vector<double> offsets(n);
    for (double& offset : offsets) offset = static_cast<double>(random() % 64) / 64;
    all.push_back(offsets);
  }
  for (const std::vector<double>& offsets : all) {
    SCOPED_TRACE(offsets.size());
    std::size_t comparisons = 0;
    std::vector<CountedOffset> counted;
    counted.reserve(offsets.size());
    for (const double offset : offsets) counted.push_back({offset, &comparisons});
    std::vector<std::uint8_t> kept(offsets.size(), 2);
    XPSMarkOutermostAtEachOffset<CountedOffset>(counted, kept, &memory);
    EXPECT_EQ(kept, outermostByPairs(offsets));
    const double n = static_cast<double>(offsets.size());
    EXPECT_LE(static_cast<double>(comparisons), 4 * n * std::max(1.0, std::log2(n)));
  }
}

// Gradient fills take no memory that they keep: the job's memory in use is the same after 100
// fills as after 5,000.
TEST(GradientBrush, ThousandsOfFillsRunAtSteadyMemory) {
  Page page(true);
  ASSERT_EQ(page.state.PDIRinitclip(200, 200), PDIResult::Ok);
  page.state.setDevice(DLNullCreate(page.memory, format::kRgb8));
  const std::string brushes =
      "<FixedPage.Resources><ResourceDictionary>"
      "<LinearGradientBrush x:Key=\"l\" StartPoint=\"0,0\" EndPoint=\"8,3\" SpreadMethod=\"Reflect\" "
      "MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops><GradientStop Color=\"#FF0000\" Offset=\"0\"/>"
      "<GradientStop Color=\"#800000FF\" Offset=\"1\"/></LinearGradientBrush.GradientStops></LinearGradientBrush>"
      "<RadialGradientBrush x:Key=\"r\" Center=\"5,5\" GradientOrigin=\"4,4\" RadiusX=\"3\" RadiusY=\"2\" "
      "SpreadMethod=\"Repeat\" MappingMode=\"Absolute\"><RadialGradientBrush.GradientStops>"
      "<GradientStop Color=\"#FF0000\" Offset=\"0\"/><GradientStop Color=\"#0000FF\" Offset=\"1\"/>"
      "</RadialGradientBrush.GradientStops></RadialGradientBrush></ResourceDictionary></FixedPage.Resources>";
  const auto fills = [](int count) {
    std::string paths;
    for (int i = 0; i < count; ++i)
      paths += std::string("<Path Data=\"M 1,1 L 11,1 11,11 1,11 Z\" Fill=\"{StaticResource ") + (i % 2 ? "l" : "r") +
               "}\"/>";
    return paths;
  };
  std::size_t inUse[2] = {};
  for (const int count : {100, 5000}) {
    page.colors.sets.clear();
    page.colors.sets.shrink_to_fit();
    ASSERT_EQ(page.parse(brushes + fills(count)), XPSResult::Ok) << page.log.text();
    inUse[count == 5000] = page.memory.bytesInUse();
    EXPECT_GT(page.colors.sets.size(), static_cast<std::size_t>(count));
  }
  EXPECT_EQ(inUse[0], inUse[1]);
}

// An opacity mask of only clear and opaque goes onto the device as a clip; when the element ends
// and the clip cannot be taken off, the element fails rather than leave it on the page.
TEST(OpacityMask, AClipThatCannotBePoppedFailsTheElement) {
  class PopRefused final : public DLNullBase {
   public:
    explicit PopRefused(pmContext& memory) : DLNullBase(memory, DLDeviceType::Null, RasterFormatCode(0)) {}
    DLResult DLPopClip() override { return DLResult::Impossible; }
  };
  const std::string mask =
      "<VisualBrush Viewbox=\"0,0,20,20\" Viewport=\"0,0,20,20\" ViewboxUnits=\"Absolute\" "
      "ViewportUnits=\"Absolute\"><VisualBrush.Visual><Path Data=\"M 0,0 L 10,0 10,20 0,20 Z\" "
      "Fill=\"#000000\"/></VisualBrush.Visual></VisualBrush>";
  const struct {
    std::string body;
    const char* message;
  } cases[] = {
      {"<Path Data=\"M 0,0 L 20,0 20,20 0,20 Z\" Fill=\"#FF0000\"><Path.OpacityMask>" + mask +
           "</Path.OpacityMask></Path>",
       "XPSPathDraw unable to clear opacity bit mask"},
      {"<Canvas><Canvas.OpacityMask>" + mask +
           "</Canvas.OpacityMask><Path Data=\"M 0,0 L 20,0 20,20 0,20 Z\" Fill=\"#FF0000\"/></Canvas>",
       "XPSCanvasFinishDrawing unable to clear opacity bit mask"},
  };
  for (const auto& c : cases) {
    Page page(true);
    page.state.setDevice(std::make_shared<PopRefused>(page.memory));
    ASSERT_EQ(page.state.PDIRinitclip(100, 100), PDIResult::Ok);
    EXPECT_EQ(page.parse(c.body), XPSResult::DLError) << c.body << "\n" << page.log.text();
    EXPECT_THAT(page.log.text(), HasSubstr(c.message));
  }
}

// A colour that cannot be read ends the page's parse where a Fill or Stroke attribute gives it;
// a SolidColorBrush element with one is passed over, and the rest of the page is drawn.
TEST(SolidColorBrush, UnreadableColoursFailAsAttributesAndAreSkippedAsElements) {
  const std::string square = "Data=\"M 0,0 L 9,0 9,9 Z\"";
  Page element(true);
  ASSERT_EQ(element.state.PDIRinitclip(200, 200), PDIResult::Ok);
  EXPECT_EQ(element.parse("<Path " + square +
                          "><Path.Fill><SolidColorBrush Color=\"#GG0000\"/></Path.Fill></Path>"
                          "<Path " +
                          square + " Fill=\"#00FF00\"/>"),
            XPSResult::Ok)
      << element.log.text();
  EXPECT_THAT(element.colors.sets, ::testing::ElementsAre("#00FF00@9 alpha 1"));
  EXPECT_THAT(element.log.text(), HasSubstr("Bad color \"#GG0000\""));

  Page attribute(true);
  ASSERT_EQ(attribute.state.PDIRinitclip(200, 200), PDIResult::Ok);
  EXPECT_NE(attribute.parse("<Path " + square + " Fill=\"#GG0000\"/><Path " + square + " Fill=\"#00FF00\"/>"),
            XPSResult::Ok);
  EXPECT_TRUE(attribute.colors.sets.empty());
}

// Paths that write the same sRGB or scRGB colour share one brush; every Path still gets the colour
// it wrote, among more colours than the page keeps brushes for, and a ContextColor is made anew.
// A spare resource is its kept block made new, and only where nothing else holds it: taken again,
// the drawable is what a new one is, field for field, and what it held is let go; a drawable that
// a holder keeps is left as it was, and the next is another.
TEST(SpareResource, IsMadeNewOnlyWhereNothingElseHoldsIt) {
  pmContext memory;
  {
    const XPSPathDrawable made(&memory);
    const auto isNew = [&](const XPSPathDrawable& path) {
      return !path.data && !path.fill && !path.stroke && path.dashArray.empty() && path.key.empty() &&
             path.dashCap == made.dashCap && path.dashOffset == made.dashOffset && path.endLineCap == made.endLineCap &&
             path.startLineCap == made.startLineCap && path.lineJoin == made.lineJoin &&
             path.miterLimit == made.miterLimit && path.thickness == made.thickness &&
             path.snapsToDevicePixels == made.snapsToDevicePixels && path.present == made.present &&
             !path.renderTransform && !path.clip && path.opacity == made.opacity && !path.opacityMask;
    };
    // Everything that a Path's end may give it, its texts past their inline room.
    const auto fillIn = [&](XPSPathDrawable& path, double thickness) {
      path.data = XPSNewResource<XPSGeometry>(memory);
      path.clip = XPSNewResource<XPSGeometry>(memory);
      path.renderTransform = XPSNewResource<XPSMtrix>(memory);
      path.dashArray.assign(100, '1');
      path.key.assign(40, 'k');
      path.thickness = thickness;
      path.miterLimit = 2;
      path.dashCap = path.endLineCap = path.startLineCap = path.lineJoin = 2;
      path.dashOffset = 0.5;
      path.opacity = 0.25;
      path.snapsToDevicePixels = true;
      path.present = 0x7FFF;
    };
    XPSSpareResource<XPSPathDrawable> spare;
    std::shared_ptr<XPSPathDrawable> kept = spare.take(memory);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(isNew(*kept));
    fillIn(*kept, 3);
    // Still held: the next is another block, and the held one keeps all it was given.
    std::shared_ptr<XPSPathDrawable> dropped = spare.take(memory);
    ASSERT_TRUE(dropped);
    EXPECT_NE(dropped.get(), kept.get());
    EXPECT_TRUE(isNew(*dropped));
    EXPECT_EQ(kept->thickness, 3);
    EXPECT_EQ(std::string_view(kept->dashArray), std::string(100, '1'));
    EXPECT_TRUE(kept->data && kept->clip && kept->renderTransform);
    fillIn(*dropped, 5);
    const std::weak_ptr<XPSGeometry> geometry = dropped->data;
    const XPSPathDrawable* const block = dropped.get();
    dropped.reset();
    // Let go: made new where it stands, which lets go of its geometry at once.
    EXPECT_TRUE(spare.release(memory));
    EXPECT_TRUE(geometry.expired());
    std::shared_ptr<XPSPathDrawable> again = spare.take(memory);
    EXPECT_EQ(again.get(), block);
    EXPECT_TRUE(isNew(*again));
    fillIn(*again, 7);
    again.reset();
    // Made of one job's memory, it is not another's to take.
    pmContext other;
    EXPECT_FALSE(spare.release(other));
    EXPECT_TRUE(spare.release(memory));
    EXPECT_EQ(kept->thickness, 3);
  }
  EXPECT_EQ(memory.bytesInUse(), 0U);
}

TEST(SolidColorBrush, PathsOfOneColourShareItsBrush) {
  std::mt19937 random(3);
  std::vector<std::string> colours;
  for (int i = 0; i < 150; ++i) {
    char text[48];
    if (i % 3 == 2) {
      std::snprintf(text, sizeof text, "sc#1,0.%d,0.5,0.25", i);
    } else {
      std::snprintf(text, sizeof text, i % 3 == 0 ? "#FF%06X" : "#%06x", static_cast<unsigned>(random() & 0xFFFFFF));
    }
    colours.emplace_back(text);
  }
  colours.emplace_back("ContextColor /c.icc 1,0.5,0.5,0.5");
  std::vector<std::size_t> written;
  std::string body;
  for (int i = 0; i < 2000; ++i) {
    // Runs of one colour, as pages write them, between colours at random.
    const std::size_t colour = i % 4 == 0 ? colours.size() - 1 : random() % colours.size();
    for (int repeat = 0; repeat < 2; ++repeat) {
      written.push_back(colour);
      body += "<Path Data=\"M 0,0 L 1,1\" Fill=\"" + colours[colour] + "\"/>";
    }
  }
  Page page;
  ASSERT_EQ(page.parse(body), XPSResult::Ok) << page.log.text();
  ASSERT_EQ(page.paths.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto* solid = dynamic_cast<const XPSSolidColorBrush*>(page.paths[i].fill.get());
    ASSERT_NE(solid, nullptr);
    const bool context = written[i] == colours.size() - 1;
    EXPECT_EQ(std::string_view(solid->color), colours[written[i]]) << i;
    EXPECT_EQ(solid->opacity, 1.0);
    if (i % 2 == 1) {
      EXPECT_EQ(page.paths[i].fill == page.paths[i - 1].fill, !context) << colours[written[i]];
    }
  }
}

// Paths that write the same long geometry one after another (a Clip on each, as page writers repeat
// a cell's or a plot's) share the geometry that the first read, and so the clip node that it makes;
// another text is read on its own, each to the figures that it gives alone.
TEST(PathGeometry, PathsWritingOneLongGeometryShareIt) {
  const auto outline = [](int seed) {
    std::string text = "M 1,1";
    for (int i = 0; i < 400; ++i) text += " L " + std::to_string((i * 7 + seed) % 97) + "," + std::to_string(i % 89);
    return text + " Z";
  };
  const std::string texts[] = {outline(0), outline(1), "M 0,0 L 10,0 10,10 Z"};
  ASSERT_GT(texts[0].size(), XPSContentContext::LastGeometryText::kMaxSize);
  const int written[] = {0, 0, 0, 1, 1, 0, 2, 2};
  std::string body;
  for (const int text : written) body += "<Path Data=\"" + texts[text] + "\"/>";
  Page page;
  ASSERT_EQ(page.parse(body), XPSResult::Ok) << page.log.text();
  ASSERT_EQ(page.paths.size(), std::size(written));
  for (std::size_t i = 0; i < page.paths.size(); ++i) {
    SCOPED_TRACE(i);
    const std::shared_ptr<XPSGeometry>& geometry = page.paths[i].data;
    ASSERT_TRUE(geometry);
    std::shared_ptr<XPSGeometry> alone;
    ASSERT_EQ(XPSAbbrGeomToGeometry(page.memory, texts[written[i]], alone), XPSResult::Ok);
    ASSERT_EQ(geometry->figures.size(), alone->figures.size());
    for (std::size_t f = 0; f < geometry->figures.size(); ++f)
      EXPECT_TRUE(samePath(geometry->figures[f].path, alone->figures[f].path));
    EXPECT_EQ(geometry->fillRule, alone->fillRule);
    if (i > 0 && written[i] != 2) {
      EXPECT_EQ(geometry == page.paths[i - 1].data, written[i] == written[i - 1]);
    }
  }
}

// A page drawn without transparency refuses, as each element ends, an Opacity other than exactly
// 1 and an opacity mask; the page's parse ends there with NonOpaque. With transparency on, the
// same content is drawn.
TEST(Transparency, OffRefusesPartialOpacityAsElementsEnd) {
  const std::string square = "Data=\"M 0,0 L 9,0 9,9 Z\"";
  const std::string tile =
      "Viewbox=\"0,0,1,1\" Viewport=\"0,0,9,9\" ViewboxUnits=\"Absolute\" "
      "ViewportUnits=\"Absolute\"";
  const struct {
    std::string body;
    bool refused;
  } cases[] = {
      {"<Path " + square + " Fill=\"#FF0000\" Opacity=\"1\"/>", false},
      {"<Path " + square + " Fill=\"#FF0000\" Opacity=\"0.999\"/>", true},
      {"<Path " + square + " Fill=\"#FF0000\" Opacity=\"0\"/>", true},
      {"<Path " + square +
           " Fill=\"#FF0000\"><Path.OpacityMask><SolidColorBrush Color=\"#FF000000\"/>"
           "</Path.OpacityMask></Path>",
       true},
      {"<Canvas Opacity=\"1\"><Path " + square + " Fill=\"#FF0000\"/></Canvas>", false},
      {"<Canvas Opacity=\"0.5\"><Path " + square + " Fill=\"#FF0000\"/></Canvas>", true},
      {"<Canvas Opacity=\"0.5\"/>", true},
      {"<Path " + square + "><Path.Fill><SolidColorBrush Color=\"#FF0000\" Opacity=\"1.0\"/></Path.Fill></Path>",
       false},
      {"<Path " + square + "><Path.Fill><SolidColorBrush Color=\"#FF0000\" Opacity=\"0.99\"/></Path.Fill></Path>",
       true},
      {"<Path " + square +
           "><Path.Fill><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"9,0\" Opacity=\"0.5\">"
           "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FF0000\" Offset=\"0\"/><GradientStop "
           "Color=\"#0000FF\" "
           "Offset=\"1\"/></LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>",
       true},
      {"<Path " + square + "><Path.Fill><VisualBrush " + tile + " Opacity=\"0.5\"><VisualBrush.Visual><Path " + square +
           " Fill=\"#000000\"/></VisualBrush.Visual></VisualBrush></Path.Fill></Path>",
       true},
      {"<Glyphs FontUri=\"/font.ttf\" FontRenderingEmSize=\"10\" OriginX=\"0\" OriginY=\"10\" UnicodeString=\"a\" "
       "Fill=\"#000000\" Opacity=\"0.5\"/>",
       true},
  };
  for (const auto& c : cases) {
    for (const bool transparency : {false, true}) {
      Page page(true);
      ASSERT_EQ(page.state.PDIRinitclip(200, 200), PDIResult::Ok);
      page.state.setDevice(std::make_shared<DLNull>(page.memory, RasterFormatCode(0)));
      page.state.PDIRsetTransparency(transparency);
      const XPSResult code = page.parse(c.body);
      const bool refused = c.refused && !transparency;
      EXPECT_EQ(code == XPSResult::NonOpaque, refused) << c.body << " transparency " << transparency << "\n"
                                                       << page.log.text();
      EXPECT_EQ(page.log.text().find("non-opaque transparency operation detected") != std::string::npos, refused)
          << c.body;
      if (refused) {
        EXPECT_TRUE(page.colors.sets.empty()) << c.body;
      }
    }
  }
}

// A tile brush needs its Viewbox, Viewport and both units, and sizes that are not negative; a
// box without area makes a brush that paints nothing.
TEST(TileBrush, ChecksItsViewboxAndViewport) {
  const auto visual = [](const std::string& attributes) {
    Page page(true);
    EXPECT_EQ(page.state.PDIRinitclip(200, 200), PDIResult::Ok);
    const XPSResult code = page.parse("<Path Data=\"M 0,0 L 9,0 9,9 Z\"><Path.Fill><VisualBrush " + attributes +
                                      "><VisualBrush.Visual><Path Data=\"M 0,0 L 1,0 1,1 Z\" Fill=\"#000000\"/>"
                                      "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>");
    return std::make_pair(code, page.colors.sets.size());
  };
  const std::string units = " ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"";
  EXPECT_EQ(visual("Viewbox=\"0,0,1,1\" Viewport=\"0,0,9,9\"" + units), std::make_pair(XPSResult::Ok, std::size_t{1}));
  EXPECT_EQ(visual("Viewport=\"0,0,9,9\"" + units).first, XPSResult::StructureError);
  EXPECT_EQ(visual("Viewbox=\"0,0,1,1\" Viewport=\"0,0,9,9\" ViewboxUnits=\"Absolute\"").first,
            XPSResult::StructureError);
  EXPECT_EQ(visual("Viewbox=\"0,0,-1,1\" Viewport=\"0,0,9,9\"" + units).first, XPSResult::InvalidValue);
  EXPECT_EQ(visual("Viewbox=\"0,0,1,1\" Viewport=\"0,0,9,x\"" + units).first, XPSResult::InvalidAttribute);
  // A box short of a number, or with a sign or point that no digit follows, is refused as an
  // unreadable attribute, not read as 0; only a readable box of negative size is an invalid value.
  for (const char* boxes : {"Viewbox=\"0,0,1\" Viewport=\"0,0,9,9\"", "Viewbox=\"0,0,1,1\" Viewport=\"0 0 9\"",
                            "Viewbox=\"0,0,1,\" Viewport=\"0,0,9,9\"", "Viewbox=\"0,0,1,-\" Viewport=\"0,0,9,9\"",
                            "Viewbox=\"0,0,1,1\" Viewport=\"0,.,9,9\""})
    EXPECT_EQ(visual(std::string(boxes) + units).first, XPSResult::InvalidAttribute) << boxes;
  EXPECT_EQ(visual("Viewbox=\"0,0,0,1\" Viewport=\"0,0,9,9\"" + units), std::make_pair(XPSResult::Ok, std::size_t{0}));
}

}  // namespace
}  // namespace xpsrender
