#include "graphics/state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <vector>

#include "display/null_device.h"
#include "graphics/oracle.h"

namespace xpsrender {
namespace {

// A display-list device that keeps the spans and rectangles it is given.
class RecordingDevice final : public DLNullBase {
 public:
  explicit RecordingDevice(pmContext& memory) : DLNullBase(memory, DLDeviceType::Null, RasterFormatCode(0)) {}
  DLResult DLSetAlpha(std::uint8_t value) override {
    alpha = value;
    return answer;
  }
  std::uint64_t DLQueryMemory(DLMemoryKey key) override { return key == DLMemoryKey::FormatCode ? 0x10007 : 0; }
  // Trapezoids are kept as the spans of their rows.
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override {
    ++trapezoids;
    return DLTrapezoidWalk(trapezoid, [&](DLSpan span) { return DLFillSpan(span); });
  }
  DLResult DLFillSpan(DLSpan span) override {
    spans.push_back(span);
    return answer;
  }
  DLResult DLFillRect(DLRect rect) override {
    rects.push_back(rect);
    return answer;
  }
  std::vector<DLSpan> spans;
  std::vector<DLRect> rects;
  DLResult answer = DLResult::Ok;
  int alpha = -1;
  int trapezoids = 0;
};

struct Fixture {
  pmContext memory;
  PDIState state{memory};
  std::shared_ptr<RecordingDevice> device = std::make_shared<RecordingDevice>(memory);

  explicit Fixture(std::int32_t originX = 0, std::int32_t originY = 0) {
    state.PDIGStateReset();
    state.setDevice(device, originX, originY);
    EXPECT_EQ(state.PDIRinitclip(100, 50), PDIResult::Ok);
  }
  void triangle() {
    PDITransform& t = state.transform();
    EXPECT_EQ(state.path().PDIRmoveto(t, {10, 10}), PDIResult::Ok);
    EXPECT_EQ(state.path().PDIRlineto(t, {40, 12}), PDIResult::Ok);
    EXPECT_EQ(state.path().PDIRlineto(t, {20, 30}), PDIResult::Ok);
  }
  void ring(const testing::Ring& points) {
    PDITransform& t = state.transform();
    for (std::size_t i = 0; i < points.size(); ++i)
      EXPECT_EQ(i == 0 ? state.path().PDIRmoveto(t, points[i]) : state.path().PDIRlineto(t, points[i]), PDIResult::Ok);
  }
  // The pixels of the device's spans and rectangles, each expected once.
  std::set<std::pair<int, int>> paintedOnce() const {
    std::set<std::pair<int, int>> painted;
    for (const DLSpan& s : device->spans)
      for (std::int32_t x = s.x0; x <= s.x1; ++x) EXPECT_TRUE(painted.insert({x, s.y}).second);
    for (const DLRect& r : device->rects)
      for (std::int32_t y = r.y0; y <= r.y1; ++y)
        for (std::int32_t x = r.x0; x <= r.x1; ++x) EXPECT_TRUE(painted.insert({x, y}).second);
    return painted;
  }
};

TEST(State, FillsReachTheDeviceOffTheOriginAndEmptyThePath) {
  Fixture f(2, 1);
  f.triangle();
  ASSERT_EQ(f.state.PDIRfill(), PDIResult::Ok);
  EXPECT_TRUE(f.state.path().empty());
  ASSERT_FALSE(f.device->spans.empty());
  // Page row 10 is not painted (the centre 10.5 lies above the edge from y = 10 to 12 at x = 11),
  // and the first span is on device row (page row - 1).
  EXPECT_GE(f.device->spans.front().y, 10 - 1);
  for (const DLSpan& s : f.device->spans) EXPECT_GE(s.x0, 10 - 2);
}

// Trapezoids reach the device with their carry bits placed for the device's rows, whatever the
// origin: the same disc, inside every page clip, lands on the same page pixels.
TEST(State, TrapezoidsAreTheSameUnderEveryOrigin) {
  std::vector<std::vector<int>> pages;
  for (const auto& [ox, oy] : {std::pair{0, 0}, std::pair{3, 5}, std::pair{-7, 13}}) {
    Fixture f(ox, oy);
    ASSERT_EQ(f.state.PDIRinitclip(100, 50), PDIResult::Ok);
    ASSERT_EQ(f.state.path().PDIRellipse(f.state.transform(), {50, 30}, 30, 14), PDIResult::Ok);
    ASSERT_EQ(f.state.PDIRfill(), PDIResult::Ok);
    EXPECT_GT(f.device->trapezoids, 0);
    std::vector<int> page(100 * 50);
    for (const DLSpan& s : f.device->spans)
      for (int x = s.x0; x <= s.x1; ++x) ++page[static_cast<std::size_t>(s.y + oy) * 100 + (x + ox)];
    pages.push_back(page);
  }
  EXPECT_EQ(pages[0], pages[1]);
  EXPECT_EQ(pages[0], pages[2]);
  EXPECT_EQ(std::count(pages[0].begin(), pages[0].end(), 1),
            std::count_if(pages[0].begin(), pages[0].end(), [](int c) { return c > 0; }));
}

TEST(State, FailuresKeepThePathAndNonFiniteMatricesDiscardIt) {
  Fixture f;
  f.device->answer = DLResult::OutOfMemory;
  f.triangle();
  EXPECT_EQ(f.state.PDIRfill(), PDIResult::NoMemory);
  EXPECT_FALSE(f.state.path().empty());
  f.device->answer = DLResult::OverLimit;  // recorded all the same
  EXPECT_EQ(f.state.PDIRfill(), PDIResult::Ok);
  f.device->spans.clear();
  f.triangle();
  ASSERT_EQ(f.state.transform().scale(std::numeric_limits<float>::infinity(), 1), PDIResult::Ok);
  EXPECT_EQ(f.state.PDIRfill(), PDIResult::Ok);
  EXPECT_TRUE(f.state.path().empty());
  EXPECT_TRUE(f.device->spans.empty());
}

TEST(State, ClipsStrokesAndTheirOutlines) {
  Fixture f;
  PDITransform& t = f.state.transform();
  ASSERT_EQ(f.state.PDIRclipsave(), PDIResult::Ok);
  ASSERT_EQ(f.state.path().PDIRmoveto(t, {0, 0}), PDIResult::Ok);
  ASSERT_EQ(f.state.path().PDIRlineto(t, {20, 0}), PDIResult::Ok);
  ASSERT_EQ(f.state.path().PDIRlineto(t, {20, 20}), PDIResult::Ok);
  ASSERT_EQ(f.state.path().PDIRlineto(t, {0, 20}), PDIResult::Ok);
  ASSERT_EQ(f.state.PDIRclip(), PDIResult::Ok);
  EXPECT_FALSE(f.state.path().empty());  // clipping keeps the path
  f.state.path().PDIRnewpath();
  f.state.lineWidth = 4;
  ASSERT_EQ(f.state.path().PDIRmoveto(t, {10, 10}), PDIResult::Ok);
  ASSERT_EQ(f.state.path().PDIRlineto(t, {90, 10}), PDIResult::Ok);
  ASSERT_EQ(f.state.PDIRstrokeex(0), PDIResult::Ok);
  // The line's fixed-point rectangle met with the square clip, both ends inclusive.
  ASSERT_EQ(f.device->rects.size(), 1u);
  EXPECT_EQ(f.device->rects[0], (DLRect{10, 8, 20, 12}));
  ASSERT_EQ(f.state.PDIRcliprestore(), PDIResult::Ok);
  ASSERT_EQ(f.state.path().PDIRmoveto(t, {10, 10}), PDIResult::Ok);
  ASSERT_EQ(f.state.path().PDIRlineto(t, {90, 10}), PDIResult::Ok);
  ASSERT_EQ(f.state.PDIRstrokepath(), PDIResult::Ok);
  EXPECT_EQ(f.state.path().ops().size(), 5u);  // one closed quadrilateral
}

TEST(State, StraightStrokesAreRectanglesAndOthersArePaintedOnce) {
  for (const auto& [cap, rect] : {std::pair{0u, DLRect{98, 100, 102, 300}}, std::pair{2u, DLRect{98, 98, 102, 302}}}) {
    Fixture f;
    ASSERT_EQ(f.state.PDIRinitclip(400, 400), PDIResult::Ok);
    f.state.lineWidth = 4;
    f.state.dashCap = cap;
    ASSERT_EQ(f.state.path().PDIRmovetods({100, 100}), PDIResult::Ok);
    ASSERT_EQ(f.state.path().PDIRlinetods({100, 300}), PDIResult::Ok);
    ASSERT_EQ(f.state.PDIRstrokeex(0), PDIResult::Ok);
    ASSERT_EQ(f.device->rects.size(), 1u);
    EXPECT_EQ(f.device->rects[0], rect);
  }
  // A polyline that folds over itself: its overlapping pieces reach the device once.
  Fixture f;
  f.state.lineWidth = 6;
  f.state.lineJoin = kJoinRound;
  PDITransform& t = f.state.transform();
  ASSERT_EQ(f.state.path().PDIRmoveto(t, {10, 10}), PDIResult::Ok);
  for (const PDIPoint p : {PDIPoint{60, 30}, PDIPoint{12, 14}, PDIPoint{50, 40}, PDIPoint{20, 8}})
    ASSERT_EQ(f.state.path().PDIRlineto(t, p), PDIResult::Ok);
  ASSERT_EQ(f.state.PDIRstrokeex(0), PDIResult::Ok);
  std::vector<int> counts(100 * 50);
  for (const DLSpan& s : f.device->spans)
    for (int x = s.x0; x <= s.x1; ++x) ++counts[static_cast<std::size_t>(s.y) * 100 + x];
  for (const DLRect& r : f.device->rects)
    for (int y = r.y0; y <= r.y1; ++y)
      for (int x = r.x0; x <= r.x1; ++x) ++counts[static_cast<std::size_t>(y) * 100 + x];
  EXPECT_GT(std::count(counts.begin(), counts.end(), 1), 300);
  EXPECT_EQ(std::count_if(counts.begin(), counts.end(), [](int c) { return c > 1; }), 0);
}

TEST(State, DashPatternsReduceTheirOffset) {
  Fixture f;
  const struct {
    float offset;
    std::vector<float> lengths;
    float total, reduced;
  } cases[] = {{7, {3, 2}, 5, 2}, {-1, {3, 2}, 5, 4}, {0, {1, 2, 3}, 12, 0}, {5, {}, 0, 0}};
  for (const auto& c : cases) {
    std::vector<PDIDashEntry> entries;
    for (const float l : c.lengths) entries.push_back({0, l});
    ASSERT_EQ(f.state.PDIRsetdash(c.offset, entries, 0), PDIResult::Ok);
    EXPECT_FLOAT_EQ(f.state.dashTotal(), c.total);
    EXPECT_FLOAT_EQ(f.state.dashOffset(), c.reduced);
  }
  for (const auto& [count, capacity] : {std::pair{120u, 150u}, std::pair{100u, 150u}}) {
    ASSERT_EQ(f.state.PDIRsetdash(0, std::vector<PDIDashEntry>(count, {0, 1}), 0), PDIResult::Ok);
    EXPECT_EQ(f.state.dashCapacity(), capacity);
  }
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

TEST(State, BoxesSpansAndSavedPaths) {
  Fixture f;
  PDITransform& t = f.state.transform();
  ASSERT_EQ(f.state.PDIRclipsave(), PDIResult::Ok);
  ASSERT_EQ(f.state.path().PDIRmoveto(t, {20, 20}), PDIResult::Ok);
  for (const PDIPoint p : {PDIPoint{30, 20}, PDIPoint{30, 30}, PDIPoint{20, 30}})
    ASSERT_EQ(f.state.path().PDIRlineto(t, p), PDIResult::Ok);
  ASSERT_EQ(f.state.PDIRclip(), PDIResult::Ok);
  f.state.path().PDIRnewpath();
  ASSERT_EQ(f.state.path().PDIRmoveto(t, {0, 0}), PDIResult::Ok);
  ASSERT_EQ(f.state.path().PDIRlineto(t, {10, 10}), PDIResult::Ok);
  PDIBox box;
  ASSERT_EQ(f.state.PDIRpathclipbboxds(box, false), PDIResult::Ok);
  EXPECT_EQ(box, (PDIBox{20, 20, 30, 30}));
  ASSERT_EQ(f.state.PDIRpathclipbboxds(box, true), PDIResult::Ok);
  EXPECT_EQ(box, (PDIBox{0, 0, 10, 10}));
  EXPECT_EQ(f.state.PDIClipRectInside(0, 0, 5, 5), -1);
  EXPECT_EQ(f.state.PDIClipRectInside(22, 22, 25, 25), 0);

  // A span through the square clip keeps the columns that the square touches on a row inside it.
  ASSERT_EQ(f.state.PDIClipSpanFill(99, 25, 0), PDIResult::Ok);
  ASSERT_EQ(f.device->spans.size(), 1u);
  EXPECT_EQ(f.device->spans[0], (DLSpan{25, 20, 30}));

  // A fixed-point rectangle through the square clip; one of no height and width draws nothing.
  f.device->rects.clear();
  ASSERT_EQ(f.state.PDIFillRectFixed(10 * 256, 40 * 256, 25 * 256, 50 * 256), PDIResult::Ok);
  ASSERT_EQ(f.device->rects.size(), 1u);
  EXPECT_EQ(f.device->rects[0], (DLRect{25, 20, 30, 30}));
  ASSERT_EQ(f.state.PDIFillRectFixed(22 * 256 + 10, 22 * 256 + 90, 24 * 256 + 3, 24 * 256 + 9), PDIResult::Ok);
  EXPECT_EQ(f.device->rects.size(), 1u);

  const PDIPathSave saved = f.state.PDIRpathsave();
  EXPECT_TRUE(f.state.path().empty());
  ASSERT_EQ(f.state.PDIRcliprestore(), PDIResult::Ok);
  f.state.PDIRpathrestore(saved);
  EXPECT_EQ(f.state.path().points().size(), 2u);
  EXPECT_EQ(f.state.PDIClipRectInside(0, 0, 5, 5), -1);  // the square clip is back
}

// A pixel box is outside a clip only when none of its pixels can be: a polygon's edges in device
// units may pass a box's last row or column short of that row's or column's centre.
TEST(State, PixelBoxesOutsideAClipHoldNoPixelOfIt) {
  Fixture f;
  EXPECT_EQ(f.state.PDIClipRectInside(0, 0, 99, 49), 1);  // the page's own box holds whole pixels
  EXPECT_EQ(f.state.PDIClipRectInside(0, 0, 100, 49), 0);
  EXPECT_EQ(f.state.PDIClipRectInside(100, 0, 120, 49), -1);
  PDITransform& t = f.state.transform();
  ASSERT_EQ(f.state.path().PDIRmoveto(t, {20.3f, 20.4f}), PDIResult::Ok);
  for (const PDIPoint p : {PDIPoint{30.2f, 20.4f}, PDIPoint{30.2f, 30.7f}, PDIPoint{20.3f, 30.7f}})
    ASSERT_EQ(f.state.path().PDIRlineto(t, p), PDIResult::Ok);
  ASSERT_EQ(f.state.PDIRclip(), PDIResult::Ok);
  f.state.path().PDIRnewpath();
  struct Case {
    std::int32_t x0, y0, x1, y1, expected;
  };
  for (const Case& c : {Case{0, 0, 40, 19, -1}, Case{0, 0, 40, 20, 0},  // row 20's centre is in the clip
                        Case{0, 0, 19, 40, -1}, Case{0, 0, 20, 40, 0},  // and so is column 20's
                        Case{31, 0, 40, 40, -1}, Case{0, 31, 40, 40, -1}, Case{22, 22, 28, 28, 0}}) {
    SCOPED_TRACE(std::to_string(c.x0) + "," + std::to_string(c.y0) + " " + std::to_string(c.x1) + "," +
                 std::to_string(c.y1));
    EXPECT_EQ(f.state.PDIClipRectInside(c.x0, c.y0, c.x1, c.y1), c.expected);
  }
}

// Through a clip that is no rectangle, a fixed-point rectangle paints the pixels whose centres lie
// in both, each once, and no other.
TEST(State, FixedRectanglesThroughAPolygonClipPaintTheCentresInBoth) {
  Fixture f;
  const testing::Ring wedge{{10.25f, 5.25f}, {60.25f, 5.25f}, {10.25f, 45.25f}};
  f.ring(wedge);
  ASSERT_EQ(f.state.PDIRclip(), PDIResult::Ok);
  f.state.path().PDIRnewpath();
  ASSERT_EQ(f.state.PDIFillRectFixed(2 * 256, 40 * 256 + 64, 20 * 256 + 64, 70 * 256), PDIResult::Ok);
  const std::set<std::pair<int, int>> painted = f.paintedOnce();
  std::size_t inside = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      const bool both = testing::windingAt({wedge}, cx, cy) != 0 && cx > 20.25 && cx <= 70 && cy > 2 && cy <= 40.25;
      EXPECT_EQ(painted.count({x, y}), both ? 1u : 0u) << x << ", " << y;
      inside += both ? 1 : 0;
    }
  EXPECT_GT(inside, 300u);
}

// A clip thinner than a pixel, the outline of a line drawn with an image, holds the pixel that it
// lies on, and one that holds a pixel centre just the pixels it holds; where two clips meet in a
// sliver that holds no centre, as a tile's edge and a shape's do, nothing is held.
TEST(State, ThinRectangleClipsHoldThePixelTheyLieOn) {
  const struct {
    float x0, x1;
    int first, last;  // columns held; none when first > last
    float cut;        // the left side of a second clip met with the first; 0 for none
  } cases[] = {{10.1f, 10.3f, 10, 10, 0},   {10.6f, 10.9f, 10, 10, 0},    {10.7f, 11.2f, 11, 11, 0},
               {10.4f, 11.2f, 10, 10, 0},   {10.1f, 10.3f, 10, 10, 9.5f}, {10.0f, 10.7f, 10, 10, 0},
               {5.0f, 10.7f, 11, 10, 10.6f}};
  const std::vector<testing::Ring> fills[] = {{{{0, 0}, {99, 0}, {99, 49}, {0, 49}}},
                                              {{{2, 3}, {37, 12}, {30, 38}, {4, 30}}}};
  for (const auto& c : cases)
    for (const bool upright : {false, true})
      for (const std::vector<testing::Ring>& rings : fills) {
        SCOPED_TRACE(std::to_string(c.x0) + " " + std::to_string(upright) + " " + std::to_string(rings[0].size()));
        Fixture f;
        const auto clipTo = [&](float x0, float x1) {
          f.ring(upright ? testing::Ring{{5, x0}, {35, x0}, {35, x1}, {5, x1}}
                         : testing::Ring{{x0, 5}, {x1, 5}, {x1, 35}, {x0, 35}});
          ASSERT_EQ(f.state.PDIRclip(), PDIResult::Ok);
          f.state.path().PDIRnewpath();
        };
        clipTo(c.x0, c.x1);
        if (c.cut != 0) clipTo(c.cut, 40);
        for (const testing::Ring& ring : rings) f.ring(ring);
        ASSERT_EQ(f.state.PDIRfill(), PDIResult::Ok);
        const std::set<std::pair<int, int>> painted = f.paintedOnce();
        std::size_t held = 0;
        for (int k = 5; k < 35; ++k)
          for (int column = c.first; column <= c.last; ++column) {
            const int x = upright ? k : column, y = upright ? column : k;
            // The fill's own pixels within the clip's length.
            if (testing::windingAt(rings, x + 0.5, y + 0.5) == 0) continue;
            EXPECT_EQ(painted.count({x, y}), 1u) << x << "," << y;
            ++held;
          }
        EXPECT_EQ(painted.size(), held);
      }
}

// The clip's box tells whether a drawable may show anything: a clip that holds just the page's
// last pixel row or column, or the page of a page one pixel high or wide, is not empty.
TEST(State, ClipBoxesOfOnePixelRowOrColumnAreNotEmpty) {
  const struct {
    std::int32_t width, height;  // the page
    float x0, y0, x1, y1;        // a clip met with it; none when x0 > x1
    PDIResult expected;
  } cases[] = {
      {100, 50, 10, 49, 40, 70, PDIResult::Ok},      // from the top of the last row on
      {100, 50, 99, 10, 120, 30, PDIResult::Ok},     // from the left of the last column on
      {100, 50, 10, 49.25f, 40, 70, PDIResult::Ok},  // a quarter into it
      {100, 50, 10, 48.5f, 40, 70, PDIResult::Ok},   // half a row above it
      {100, 1, 1, 0, 0, 0, PDIResult::Ok},           // a page of one row
      {1, 50, 1, 0, 0, 0, PDIResult::Ok},            // and of one column
      {100, 1, -5, -5, 20, 20, PDIResult::Ok},       // a clip larger than that page
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + std::to_string(c.x0) + "," +
                 std::to_string(c.y0));
    Fixture f;
    ASSERT_EQ(f.state.PDIRinitclip(c.width, c.height), PDIResult::Ok);
    if (c.x0 <= c.x1) {
      f.ring({{c.x0, c.y0}, {c.x1, c.y0}, {c.x1, c.y1}, {c.x0, c.y1}});
      ASSERT_EQ(f.state.PDIRclip(), PDIResult::Ok);
      f.state.path().PDIRnewpath();
    }
    PDIBox box;
    EXPECT_EQ(f.state.PDIRclipbboxds(box), c.expected);
  }
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

class RefusingJob final : public PDIJobCallbacks {
 public:
  std::uint32_t pageStart(PDIState&, DLRenderDevice&, bool) override { return ++calls > 1 ? 1 : 0; }
  int calls = 0;
};

TEST(State, DevicesGroupsAlphaAndTheEndOfThePage) {
  Fixture f;
  const struct {
    float alpha;
    int sent;
  } alphas[] = {{0.5f, 127}, {1.0f, 255}, {0.0f, 0}, {2.0f, 255}, {-1.0f, 0}};
  for (const auto& a : alphas) {
    ASSERT_EQ(f.state.PDIRsetCA(a.alpha), PDIResult::Ok);
    EXPECT_EQ(f.device->alpha, a.sent) << a.alpha;
  }
  f.device->answer = DLResult::Refused;
  EXPECT_EQ(f.state.PDIRsetCA(0.25f), PDIResult::Refused);
  f.device->answer = DLResult::Ok;

  // A group needs its blend space.
  auto group = std::make_shared<RecordingDevice>(f.memory);
  EXPECT_EQ(f.state.PDIRbeginGroup({0, 0, 9, 9}, nullptr, true, false), PDIResult::Refused);
  EXPECT_EQ(f.state.currentDevice(), f.device);
  ASSERT_EQ(f.state.PDIdimensions(0x80000000u, 10, RasterFormatCode(0), PDIMatrix{}), PDIResult::SizeOrCallback);
  EXPECT_EQ(f.state.deviceBlock().pageHeight, 0u);

  // The job may refuse a device; the page is handed over with its format.
  RefusingJob job;
  f.state.setCallbacks(&job);
  f.state.PDIRsetdevice(f.device);
  EXPECT_EQ(f.state.currentDevice(), f.device);
  f.state.PDIRsetdevice(group);
  EXPECT_EQ(f.state.currentDevice(), nullptr);
  std::shared_ptr<DLRenderDevice> page;
  RasterFormatCode format;
  EXPECT_EQ(f.state.PDIFinishPage(page, format), PDIResult::DeviceFailure);
  f.state.setDevice(f.device);
  ASSERT_EQ(f.state.PDIFinishPage(page, format), PDIResult::Ok);
  EXPECT_EQ(page, f.device);
  EXPECT_EQ(format, RasterFormatCode(0x10007));
  EXPECT_EQ(f.state.currentDevice(), nullptr);
}

}  // namespace
}  // namespace xpsrender

#include "support/failing_heap.h"

namespace xpsrender {
namespace {

// Fails the first allocation, then the second, and so on, until the scene draws: every shortage
// is answered as such, and the path stays for the caller.
// A display-list device that keeps every fill it is given, field by field, a trapezoid with the
// spans of its rows as its carries make them.
class FillLog final : public DLNullBase {
 public:
  explicit FillLog(pmContext& memory) : DLNullBase(memory, DLDeviceType::Null, RasterFormatCode(0)) {}
  std::uint64_t DLQueryMemory(DLMemoryKey key) override { return key == DLMemoryKey::FormatCode ? 0x10007 : 0; }
  DLResult DLFillTrapezoid(const DLTrapezoid& t) override {
    ++trapezoids;
    calls.insert(calls.end(), {1, t.y, t.xl, t.xr, t.rows, t.dxl, t.dxr});
    return DLTrapezoidWalk(t, [&](DLSpan s) {
      calls.insert(calls.end(), {s.y, s.x0, s.x1});
      return DLResult::Ok;
    });
  }
  DLResult DLFillSpan(DLSpan s) override {
    ++spans;
    calls.insert(calls.end(), {2, s.y, s.x0, s.x1});
    return DLResult::Ok;
  }
  DLResult DLFillRect(DLRect r) override {
    ++rects;
    calls.insert(calls.end(), {3, r.x0, r.y0, r.x1, r.y1});
    return DLResult::Ok;
  }
  std::vector<std::int64_t> calls;
  std::size_t trapezoids = 0, spans = 0, rects = 0;
};

// A state drawing on a FillLog from the given origin.
struct LoggedPage {
  PDIState state;
  std::shared_ptr<FillLog> device;
  LoggedPage(pmContext& m, std::int32_t originX, std::int32_t originY)
      : state(m), device(std::make_shared<FillLog>(m)) {
    state.PDIGStateReset();
    state.setDevice(device, originX, originY);
  }
};

// A stroke with a solid brush goes from the stroker straight into the fill's points: a page of
// thousands of strokes printed that way and through the outline path must reach the device call
// for call. Rules, boxes, polylines open and closed, curves, lone segments and several figures,
// at 300 and 600 dpi under upright, quarter-turned, nearly upright, turned, mirrored and
// stretched pens; every width class, join, cap and kind of dash pattern (abutting, gapped, dots,
// finer than a pixel); through the page box, boxes, upright rectangles on and off the pixel grid,
// turned squares, triangles and rings; under both pixel rules and the path's own pixel hint.
TEST(State, StrokesFilledStraightFromTheStrokerAsThroughTheirOutlines) {
  pmContext memory;
  LoggedPage plain(memory, 3, -2), straight(memory, 3, -2);
  std::mt19937 random(2527);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  constexpr std::uint32_t kPage = 1200;
  const std::vector<float> patterns[] = {{},     {},     {1, 0},         {1, 0},      {2, 0, 0.5f, 0},
                                         {3, 2}, {0, 2}, {0.05f, 0.05f}, {1, 1, 4, 1}};
  const std::uint32_t joins[] = {kJoinMiterOrBevel, kJoinRound, kJoinBevel, kJoinMiterClipped};
  const float widths[] = {0.16f, 0.3f, 0.5f, 0.96f, 1.6f, 4, 12};
  std::size_t strokes = 0, painted = 0, empty = 0;
  for (int block = 0; block < 24; ++block) {
    // Each block of strokes goes through one clip.
    const int clipKind = block % 6;
    const float cx = uniform(100, 500), cy = uniform(100, 500), cw = uniform(150, 600);
    const auto setClip = [&](PDIState& state) {
      ASSERT_EQ(state.PDIRinitclip(kPage, kPage), PDIResult::Ok);
      ASSERT_EQ(state.PDIRclipsave(), PDIResult::Ok);
      PDIPath& path = state.path();
      path.PDIRnewpath();
      const float half = cw / 2;
      switch (clipKind) {
        case 0: return;
        case 1:
        case 2: {
          // An upright rectangle, on the pixel grid or off it.
          const float x0 = clipKind == 1 ? std::round(cx) : cx, y0 = clipKind == 1 ? std::round(cy) : cy;
          const float x1 = clipKind == 1 ? std::round(cx + cw) : cx + cw,
                      y1 = clipKind == 1 ? std::round(cy + cw) : cy + cw;
          for (const PDIPoint p : {PDIPoint{x0, y0}, PDIPoint{x1, y0}, PDIPoint{x1, y1}, PDIPoint{x0, y1}})
            ASSERT_EQ(path.empty() ? path.PDIRmovetods(p) : path.PDIRlinetods(p), PDIResult::Ok);
          break;
        }
        case 3:
          for (int k = 0; k < 4; ++k) {
            const double a = 0.4 + k * std::numbers::pi / 2;
            const PDIPoint p{cx + half + static_cast<float>(half * std::cos(a)),
                             cy + half + static_cast<float>(half * std::sin(a))};
            ASSERT_EQ(path.empty() ? path.PDIRmovetods(p) : path.PDIRlinetods(p), PDIResult::Ok);
          }
          break;
        case 4:
          for (const PDIPoint p : {PDIPoint{cx, cy}, PDIPoint{cx + cw, cy + cw / 3}, PDIPoint{cx + cw / 4, cy + cw}})
            ASSERT_EQ(path.empty() ? path.PDIRmovetods(p) : path.PDIRlinetods(p), PDIResult::Ok);
          break;
        default:
          ASSERT_EQ(path.PDIRellipse(state.transform(), {cx + half, cy + half}, half, half), PDIResult::Ok);
          ASSERT_EQ(path.PDIRellipse(state.transform(), {cx + half, cy + half}, half / 3, half / 2), PDIResult::Ok);
          break;
      }
      ASSERT_EQ(path.PDIRclosepath(), PDIResult::Ok);
      ASSERT_EQ(clipKind == 5 ? state.PDIReoclip() : state.PDIRclip(), PDIResult::Ok);
      path.PDIRnewpath();
    };
    for (LoggedPage* page : {&plain, &straight}) {
      ASSERT_NO_FATAL_FAILURE(setClip(page->state));
    }
    for (int k = 0; k < 200; ++k, ++strokes) {
      const int trial = block * 200 + k;
      // The pen: 300 or 600 dpi, turned by a quarter, a hair, any angle, mirrored or stretched.
      const float dpi = (trial % 2 == 0 ? 300.0f : 600.0f) / 96;
      double turn = 0;
      switch (trial % 7) {
        case 1: turn = std::numbers::pi / 2; break;
        case 2: turn = uniform(-0.002f, 0.002f); break;
        case 3: turn = uniform(0, 6.3f); break;
        default: break;
      }
      const float c = static_cast<float>(std::cos(turn)) * dpi, s = static_cast<float>(std::sin(turn)) * dpi;
      PDIMatrix ctm{c, s, -s, c, 0, 0, 0};
      if (trial % 7 == 4) ctm.d = -ctm.d;
      if (trial % 7 == 5) ctm.a *= 1.7f, ctm.d *= 0.6f;
      const std::vector<float>& pattern = patterns[(trial / 7) % 9];
      const float width = widths[(trial / 3) % 7];
      std::vector<PDIDashEntry> dashes;
      for (const float d : pattern) dashes.push_back({0, d * std::max(width, 0.5f)});
      const float offset = trial % 3 == 0 ? 0 : uniform(-4, 4);
      const std::uint32_t join = joins[(trial / 2) % 4];
      const std::uint32_t caps[3] = {static_cast<std::uint32_t>(random() % 4), static_cast<std::uint32_t>(random() % 4),
                                     static_cast<std::uint32_t>(random() % 4)};
      const float flatness = trial % 5 == 0 ? 0.25f : 1;
      const PixelRule rule = trial % 11 == 10 ? PixelRule::AnyPart : PixelRule::Centre;
      const bool hinted = trial % 13 == 12;
      // The figure, placed by the pen about a point of the clip, or now and then across it.
      const float x = uniform(0, 20), y = uniform(0, 20);
      const float reach = trial % 10 == 0 ? 80 : 0;
      const PDIPoint target =
          clipKind == 0 ? PDIPoint{uniform(-20, kPage), uniform(-20, kPage)}
                        : PDIPoint{uniform(cx - reach, cx + cw + reach), uniform(cy - reach, cy + cw + reach)};
      ctm.tx = target.x - (ctm.a * x + ctm.c * y), ctm.ty = target.y - (ctm.b * x + ctm.d * y);
      const float w = trial % 9 == 0 ? uniform(0.01f, 1) : uniform(1, 60), h = uniform(0.3f, 40);
      std::vector<std::vector<PDIPoint>> figures;
      std::vector<bool> closed;
      std::vector<bool> curved;
      switch (trial % 6) {
        case 0:
          figures.push_back({{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}});
          closed.push_back(true);
          break;
        case 1: {
          // A polyline, some of its sides nearly upright.
          std::vector<PDIPoint> line{{x, y}};
          for (int i = 0, n = 1 + static_cast<int>(random() % 9); i < n; ++i) {
            const PDIPoint last = line.back();
            switch (random() % 3) {
              case 0: line.push_back({last.x + uniform(-0.01f, 0.01f), last.y + uniform(-30, 30)}); break;
              case 1: line.push_back({last.x + uniform(-30, 30), last.y}); break;
              default: line.push_back({last.x + uniform(-30, 30), last.y + uniform(-30, 30)}); break;
            }
          }
          figures.push_back(line);
          closed.push_back(trial % 4 == 1);
          break;
        }
        case 2:
          // A lone segment: upright, nearly so, slanted, or of no length.
          switch (random() % 4) {
            case 0: figures.push_back({{x, y}, {x, y + h}}); break;
            case 1: figures.push_back({{x, y}, {x + w, y + uniform(-0.005f, 0.005f)}}); break;
            case 2: figures.push_back({{x, y}, {x + w, y + h}}); break;
            default: figures.push_back({{x, y}, {x, y}}); break;
          }
          closed.push_back(false);
          break;
        case 3:
          figures.push_back({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x - w / 3, y + h / 2}});
          closed.push_back(trial % 4 == 3);
          curved.push_back(true);
          break;
        case 4:
          // Several rules of a table.
          for (int i = 0; i < 4; ++i) {
            const float at = y + static_cast<float>(i) * h / 3;
            figures.push_back({{x, at}, {x + w, at}});
            closed.push_back(false);
          }
          break;
        default:
          figures.push_back({{x, y}, {x + w, y + h}, {x + w, y + h}, {x, y + h}});
          closed.push_back(true);
          break;
      }
      curved.resize(figures.size(), false);
      std::vector<std::int64_t>* logs[2] = {&plain.device->calls, &straight.device->calls};
      PDIResult results[2][2] = {{PDIResult::Ok, PDIResult::Ok}, {PDIResult::Ok, PDIResult::Ok}};
      bool paints[2] = {false, false};
      for (LoggedPage* page : {&plain, &straight}) {
        PDIState& state = page->state;
        page->device->calls.clear();
        ASSERT_EQ(state.transform().set(ctm), PDIResult::Ok);
        state.lineWidth = width;
        state.lineJoin = join;
        state.startCap = caps[0], state.endCap = caps[1], state.dashCap = caps[2];
        state.miterLimit = trial % 5 == 1 ? 1.5f : 10;
        state.flatness = flatness;
        state.PDIRsetpixelrule(rule);
        ASSERT_EQ(state.PDIRsetdash(offset, dashes, 0), PDIResult::Ok);
        PDIPath& path = state.path();
        path.PDIRnewpath();
        const PDITransform& t = state.transform();
        for (std::size_t f = 0; f < figures.size(); ++f) {
          const std::vector<PDIPoint>& points = figures[f];
          ASSERT_EQ(path.PDIRmoveto(t, points[0]), PDIResult::Ok);
          if (curved[f]) {
            ASSERT_EQ(path.PDIRcurveto(t, points[1], points[2], points[3]), PDIResult::Ok);
            ASSERT_EQ(path.PDIRlineto(t, points[4]), PDIResult::Ok);
          } else {
            for (std::size_t i = 1; i < points.size(); ++i) ASSERT_EQ(path.PDIRlineto(t, points[i]), PDIResult::Ok);
          }
          if (closed[f]) {
            ASSERT_EQ(path.PDIRclosepath(), PDIResult::Ok);
          }
        }
        if (hinted) path.setHints(kHintPixelCentre);
        const bool straightWay = page == &straight;
        PDIResult(&result)[2] = results[straightWay];
        if (straightWay) {
          result[0] = state.PDIRstrokeoutline(paints[1]);
          if (result[0] == PDIResult::Ok && paints[1]) result[1] = state.PDIRfilloutline();
        } else {
          result[0] = state.PDIRstrokepath(true);
          const auto ops = path.ops();
          paints[0] =
              std::any_of(ops.begin(), ops.end(), [](std::uint8_t op) { return (op & kOpKindMask) != kOpMoveTo; });
          if (result[0] == PDIResult::Ok && paints[0]) result[1] = state.PDIRfill();
        }
        path.PDIRnewpath();
      }
      ASSERT_EQ(results[0][0], PDIResult::Ok) << "stroke " << trial;
      ASSERT_EQ(results[1][0], results[0][0]) << "stroke " << trial;
      ASSERT_EQ(results[1][1], results[0][1]) << "stroke " << trial;
      ASSERT_EQ(paints[1], paints[0]) << "stroke " << trial;
      ASSERT_EQ(*logs[1], *logs[0]) << "stroke " << trial;
      painted += !logs[0]->empty(), empty += !paints[0];
    }
    for (LoggedPage* page : {&plain, &straight}) {
      ASSERT_EQ(page->state.PDIRcliprestore(), PDIResult::Ok);
    }
  }
  // Most strokes paint, through every road of the fill; a few have no outline at all.
  EXPECT_GT(painted, strokes * 3 / 5);
  EXPECT_GT(empty, 50u);
  EXPECT_GT(plain.device->trapezoids, 10000u);
  EXPECT_GT(plain.device->spans, 10000u);
  EXPECT_GT(plain.device->rects, 2000u);
}

// A solid stroke made again as it was made before takes its fill's calls again: a page of lone
// segments, which are kept, among boxes and short polylines, which are not, each drawn again after a
// few others, must reach the device call for call as when every stroke is made and filled anew.
// Round, square, triangle and flat caps, every join, widths from a hairline to four pixels,
// upright, turned, mirrored and stretched pens, both pixel rules and the path's hint; through the
// page, upright rectangles on and off the pixel grid, the same rectangle set again as a new clip
// (as each Canvas of a page sets its own), and a turned square, which no stroke is kept for. Some
// repeats wait until thousands of round caps of other angles have let the shared round pieces go,
// and some find the clip changed between the stroke and its fill.
TEST(State, StrokesMadeAgainFillAsWhenMadeAnew) {
  pmContext memory;
  LoggedPage again(memory, 3, -2), fresh(memory, 3, -2);
  fresh.state.reuseOutlineFills = false;
  std::mt19937 random(2557);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  constexpr std::uint32_t kPage = 1200;
  const std::uint32_t joins[] = {kJoinMiterOrBevel, kJoinRound, kJoinBevel, kJoinMiterClipped};
  const float widths[] = {0.16f, 0.48f, 1.0f, 1.6f, 4};
  struct Stroke {
    std::vector<PDIPoint> points;
    bool closed = false;
    PDIMatrix ctm;
    float width = 1;
    std::uint32_t join = 0, caps[3] = {0, 0, 0};
    PixelRule rule = PixelRule::Centre;
    bool hinted = false;
  };
  // A stroke about the device point (x, y), which most clips of the block show part of.
  const auto makeStroke = [&](int trial, float x, float y) {
    Stroke s;
    const float dpi = 600.0f / 96, fx = uniform(-0.5f, 0.5f), fy = uniform(-0.5f, 0.5f);
    const float w = uniform(-120, 120), h = uniform(-120, 120);
    switch (trial % 5) {
      case 0: s.points = {{fx, fy}, {fx + w, fy}}; break;  // a level rule
      case 1: s.points = {{fx, fy}, {fx, fy + h}}; break;  // an upright one
      case 2: s.points = {{fx, fy}, {fx + w, fy + h}}; break;
      case 3: s.points = {{fx, fy}, {fx + w, fy}, {fx + w, fy + h}, {fx, fy + h}}, s.closed = true; break;
      default: s.points = {{fx, fy}, {fx + w, fy + h / 3}, {fx + w / 2, fy + h}}; break;
    }
    for (PDIPoint& p : s.points) p = {p.x / dpi, p.y / dpi};
    double turn = 0;
    if (trial % 7 == 1) turn = std::numbers::pi / 2;
    if (trial % 7 == 3) turn = uniform(0, 6.3f);
    const float c = static_cast<float>(std::cos(turn)) * dpi, sn = static_cast<float>(std::sin(turn)) * dpi;
    s.ctm = {c, sn, -sn, c, x, y, 0};
    if (trial % 7 == 4) s.ctm.d = -s.ctm.d;
    if (trial % 7 == 5) s.ctm.a *= 1.7f, s.ctm.d *= 0.6f;
    s.width = widths[random() % 5];
    s.join = joins[random() % 4];
    for (std::uint32_t& cap : s.caps) cap = static_cast<std::uint32_t>(random() % 4);
    if (trial % 3 == 0) s.caps[0] = s.caps[1] = 1;  // round, as most rules of such pages are
    s.rule = trial % 11 == 10 ? PixelRule::AnyPart : PixelRule::Centre;
    s.hinted = trial % 13 == 12;
    return s;
  };
  // Strokes and fills it; `between` runs after the stroke, before its fill.
  const auto draw = [&](LoggedPage& page, const Stroke& s, const std::function<void(PDIState&)>& between) {
    PDIState& state = page.state;
    ASSERT_EQ(state.transform().set(s.ctm), PDIResult::Ok);
    state.lineWidth = s.width;
    state.lineJoin = s.join;
    state.startCap = s.caps[0], state.endCap = s.caps[1], state.dashCap = s.caps[2];
    state.PDIRsetpixelrule(s.rule);
    PDIPath& path = state.path();
    path.PDIRnewpath();
    ASSERT_EQ(path.PDIRmoveto(state.transform(), s.points[0]), PDIResult::Ok);
    for (std::size_t i = 1; i < s.points.size(); ++i)
      ASSERT_EQ(path.PDIRlineto(state.transform(), s.points[i]), PDIResult::Ok);
    if (s.closed) {
      ASSERT_EQ(path.PDIRclosepath(), PDIResult::Ok);
    }
    if (s.hinted) path.setHints(kHintPixelCentre);
    bool painted = false;
    ASSERT_EQ(state.PDIRstrokeoutline(painted), PDIResult::Ok);
    if (between) between(state);
    if (painted) {
      ASSERT_EQ(state.PDIRfilloutline(), PDIResult::Ok);
    }
    page.device->calls.push_back(painted ? -1 : -2);
  };
  const auto setClip = [&](PDIState& state, int kind, float cx, float cy, float cw) {
    ASSERT_EQ(state.PDIRclipsave(), PDIResult::Ok);
    if (kind == 0) return;
    PDIPath& path = state.path();
    path.PDIRnewpath();
    std::vector<PDIPoint> corners;
    if (kind == 3) {
      for (int k = 0; k < 4; ++k) {
        const double a = 0.4 + k * std::numbers::pi / 2;
        corners.push_back({cx + static_cast<float>(cw * std::cos(a)), cy + static_cast<float>(cw * std::sin(a))});
      }
    } else {
      const float x0 = kind == 1 ? std::round(cx) : cx, y0 = kind == 1 ? std::round(cy) : cy;
      const float x1 = kind == 1 ? std::round(cx + cw) : cx + cw, y1 = kind == 1 ? std::round(cy + cw) : cy + cw;
      corners = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    }
    for (const PDIPoint p : corners)
      ASSERT_EQ(path.empty() ? path.PDIRmovetods(p) : path.PDIRlinetods(p), PDIResult::Ok);
    ASSERT_EQ(path.PDIRclosepath(), PDIResult::Ok);
    ASSERT_EQ(state.PDIRclip(), PDIResult::Ok);
    path.PDIRnewpath();
  };
  for (LoggedPage* page : {&again, &fresh}) {
    ASSERT_EQ(page->state.PDIRinitclip(kPage, kPage), PDIResult::Ok);
  }
  std::vector<Stroke> recent;
  std::size_t segmentRepeats = 0;
  for (int block = 0; block < 40; ++block) {
    // Each block of strokes goes through one clip, which every fourth block sets again.
    const int clipKind = block % 4 == 3 ? 1 : block % 4;
    const float cx = uniform(100, 500), cy = uniform(100, 500), cw = uniform(150, 700);
    for (int k = 0; k < 250; ++k) {
      const int trial = block * 250 + k;
      if (k % 50 == 0) {
        // A new clip level of the block's clip, as the next Canvas of a page gives.
        for (LoggedPage* page : {&again, &fresh}) {
          if (k > 0) {
            ASSERT_EQ(page->state.PDIRcliprestore(), PDIResult::Ok);
          }
          ASSERT_NO_FATAL_FAILURE(setClip(page->state, clipKind, cx, cy, cw));
        }
      }
      const bool repeat = !recent.empty() && random() % 3 != 0;
      const Stroke s = repeat ? recent[recent.size() - 1 - random() % std::min<std::size_t>(recent.size(), 40)]
                              : makeStroke(trial, uniform(cx - 60, cx + cw + 60), uniform(cy - 60, cy + cw + 60));
      if (!repeat) recent.push_back(s);
      segmentRepeats += repeat && s.points.size() == 2;
      // Now and then the clip changes between a stroke and its fill.
      const bool change = trial % 97 == 0;
      for (LoggedPage* page : {&again, &fresh}) {
        page->device->calls.clear();
        ASSERT_NO_FATAL_FAILURE(draw(*page, s,
                                     change ? std::function<void(PDIState&)>([&](PDIState& state) {
                                       ASSERT_EQ(state.PDIRcliprestore(), PDIResult::Ok);
                                       ASSERT_NO_FATAL_FAILURE(setClip(state, 2, cx + 30, cy + 20, cw / 2));
                                     })
                                            : std::function<void(PDIState&)>()));
      }
      ASSERT_EQ(again.device->calls, fresh.device->calls) << "stroke " << trial;
      if (trial % 1000 == 999) {
        // Segments each drawn one way and back, the way back taking the round caps of the first: once
        // the shared round pieces have been let go, a cap made anew may differ from one kept by a
        // bit, so the way back is made again after that and not taken from its kept fill.
        std::vector<Stroke> back;
        for (int i = 0; i < 60; ++i) {
          Stroke there;
          const float x = uniform(cx, cx + cw), y = uniform(cy, cy + cw);
          there.points = {{x, y}, {x + uniform(-40, 40), y + uniform(-40, 40)}};
          there.width = widths[i % 5];
          there.caps[0] = there.caps[1] = 1;
          Stroke home = there;
          std::swap(home.points[0], home.points[1]);
          back.push_back(home);
          for (const Stroke* one : {&there, &home})
            for (LoggedPage* page : {&again, &fresh}) {
              page->device->calls.clear();
              ASSERT_NO_FATAL_FAILURE(draw(*page, *one, {}));
            }
          ASSERT_EQ(again.device->calls, fresh.device->calls) << "there and back " << i;
        }
        // Round caps of many other angles: the shared round pieces are let go more than once.
        for (int i = 0; i < 3000; ++i) {
          Stroke cap;
          const double a = i * 0.0021;
          cap.points = {{0, 0}, {static_cast<float>(30 * std::cos(a)), static_cast<float>(30 * std::sin(a))}};
          cap.ctm = PDIMatrix::translation(cx + cw / 2, cy + cw / 2);
          cap.width = 1.3f;
          cap.caps[0] = cap.caps[1] = 1;
          for (LoggedPage* page : {&again, &fresh}) {
            page->device->calls.clear();
            ASSERT_NO_FATAL_FAILURE(draw(*page, cap, {}));
          }
          ASSERT_EQ(again.device->calls, fresh.device->calls) << "cap " << i;
        }
        for (std::size_t i = 0; i < back.size(); ++i) {
          for (LoggedPage* page : {&again, &fresh}) {
            page->device->calls.clear();
            ASSERT_NO_FATAL_FAILURE(draw(*page, back[i], {}));
          }
          ASSERT_EQ(again.device->calls, fresh.device->calls) << "back again " << i;
        }
      }
    }
    for (LoggedPage* page : {&again, &fresh}) {
      ASSERT_EQ(page->state.PDIRcliprestore(), PDIResult::Ok);
    }
  }
  // Most segments drawn again take their fill again (not those made again under another clip, or
  // after the round pieces were let go); the plain page makes every one anew.
  EXPECT_GT(again.state.outlineFills().reused(), segmentRepeats / 2);
  EXPECT_LE(again.state.outlineFills().reused(), segmentRepeats);
  EXPECT_EQ(fresh.state.outlineFills().reused(), 0u);
}

// A radial gradient's rings share their ellipses, each flattened and cut once: a ring filled from
// its ellipses' kept lists must reach the device call for call as the ring's path filled itself.
// Nested, crossing and apart ellipses, huge ones that the clip shows a sliver of, tiny ones that
// reduce to a few points, one ellipse alone; through the page, rectangles on and off the pixel
// grid and a turned square; under both pixel rules, several flatnesses and turned matrices. A kept
// list made under another clip or flatness is not used, and the fill is still the path's.
TEST(State, RingsFilledFromKeptEllipsesAsFromTheirPaths) {
  constexpr std::uint32_t kPage = 900;
  std::mt19937 random(2531);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  pmContext memory;
  LoggedPage plain(memory, 2, -3), kept(memory, 2, -3);
  std::size_t used = 0;  // rings filled from kept lists
  for (int trial = 0; trial < 1200; ++trial) {
    const int clipKind = trial % 4;
    const float cx = uniform(50, 400), cy = uniform(50, 400), cw = uniform(40, 400);
    const float turn = trial % 3 == 0 ? uniform(0, 6.3f) : 0, scale = trial % 2 == 0 ? 3.125f : 6.25f;
    const PDIMatrix ctm{scale * std::cos(turn),
                        scale * std::sin(turn),
                        -scale * std::sin(turn),
                        scale * std::cos(turn) * (trial % 7 == 3 ? 0.6f : 1),
                        uniform(-50, 50),
                        uniform(-50, 50),
                        0};
    const float flatness = trial % 5 == 0 ? 0.25f : 1;
    const PixelRule rule = trial % 9 == 8 ? PixelRule::AnyPart : PixelRule::Centre;
    for (LoggedPage* page : {&plain, &kept}) {
      PDIState& state = page->state;
      ASSERT_EQ(state.PDIRinitclip(kPage, kPage), PDIResult::Ok);
      PDIPath& path = state.path();
      path.PDIRnewpath();
      if (clipKind != 0) {
        const bool grid = clipKind == 1;
        for (int k = 0; k < 4; ++k) {
          const double a = clipKind == 3 ? 0.4 + k * std::numbers::pi / 2 : 0;
          const float half = cw / 2;
          PDIPoint p = clipKind == 3 ? PDIPoint{cx + half + static_cast<float>(half * std::cos(a)),
                                                cy + half + static_cast<float>(half * std::sin(a))}
                                     : PDIPoint{k == 1 || k == 2 ? cx + cw : cx, k >= 2 ? cy + cw : cy};
          if (grid) p = {std::round(p.x), std::round(p.y)};
          ASSERT_EQ(path.empty() ? path.PDIRmovetods(p) : path.PDIRlinetods(p), PDIResult::Ok);
        }
        ASSERT_EQ(path.PDIRclosepath(), PDIResult::Ok);
        ASSERT_EQ(state.PDIRclip(), PDIResult::Ok);
        path.PDIRnewpath();
      }
      ASSERT_EQ(state.transform().set(ctm), PDIResult::Ok);
      state.flatness = flatness;
      state.PDIRsetpixelrule(rule);
    }
    // A run of rings from the outside in, each inner ellipse the next ring's outer one.
    // Ellipses below a pixel lie across a corner of the clip, where a lone one may be a thin rectangle.
    const bool tiny = trial % 10 == 5;
    const float half = cw / 2;
    const PDIPoint corner = clipKind == 3
                                ? PDIPoint{cx + half + half * std::cos(0.4f), cy + half + half * std::sin(0.4f)}
                                : PDIPoint{cx, cy};
    const PDIPoint centre = tiny ? kept.state.transform().inverse().transform(
                                       {corner.x + uniform(-0.7f, 0.7f), corner.y + uniform(-0.7f, 0.7f)})
                                 : PDIPoint{uniform(0, 120), uniform(0, 120)};
    const PDIPoint focus{uniform(-1, 1), uniform(-1, 1)};
    const float rx = trial % 10 == 0 ? uniform(2000, 40000) : tiny ? uniform(0.01f, 0.3f) : uniform(0.05f, 90);
    const float ry = trial % 6 == 0 ? rx * uniform(0.2f, 1) : rx;
    const auto ellipse = [&](PDIPath& path, double t) {
      return path.PDIRellipse(
          kept.state.transform(),
          {static_cast<float>(centre.x + t * focus.x * rx), static_cast<float>(centre.y + t * focus.y * ry)},
          static_cast<float>(t * rx), static_cast<float>(t * ry));
    };
    PDIState::Flattened outer, inner;
    PDIPath scratch(&memory);
    const auto flatten = [&](PDIState::Flattened& out, double t, PDIState& state) {
      scratch.PDIRnewpath();
      ASSERT_EQ(ellipse(scratch, t), PDIResult::Ok);
      ASSERT_EQ(state.PDIFlattenForFill(scratch, out), PDIResult::Ok);
    };
    ASSERT_NO_FATAL_FAILURE(flatten(outer, 1, kept.state));
    const int rings = 1 + static_cast<int>(random() % 4);
    double t1 = 1;
    for (int k = 0; k < rings; ++k) {
      const double t0 = k + 1 == rings && (trial % 8 == 0 || tiny) ? 0 : t1 * uniform(0.3f, 0.99f);
      const bool both = t0 > 0;
      for (LoggedPage* page : {&plain, &kept}) {
        PDIPath& path = page->state.path();
        path.PDIRnewpath();
        ASSERT_EQ(ellipse(path, t1), PDIResult::Ok);
        if (both) {
          ASSERT_EQ(ellipse(path, t0), PDIResult::Ok);
        }
      }
      ASSERT_EQ(plain.state.PDIReofill(), PDIResult::Ok);
      if (both) {
        // Now and then the inner ellipse is made under another flatness: it must not be used.
        const bool stale = trial % 17 == 16;
        if (stale) kept.state.flatness = flatness * 2;
        ASSERT_NO_FATAL_FAILURE(flatten(inner, t0, kept.state));
        kept.state.flatness = flatness;
        const std::array<const PDIState::Flattened*, 2> parts{&outer, &inner};
        ASSERT_EQ(kept.state.PDIReofillFlattened(parts), PDIResult::Ok);
        used += outer.usable && !stale ? 1 : 0;
        std::swap(outer, inner);
      } else {
        const std::array<const PDIState::Flattened*, 1> parts{&outer};
        ASSERT_EQ(kept.state.PDIReofillFlattened(parts), PDIResult::Ok);
      }
      ASSERT_EQ(plain.device->calls, kept.device->calls) << "trial " << trial << " ring " << k;
      EXPECT_TRUE(kept.state.path().empty());
      plain.device->calls.clear(), kept.device->calls.clear();
      t1 = t0;
    }
  }
  // Most rings went the kept way.
  EXPECT_GT(used, 1500U);
}

TEST(State, EveryShortageEndsInNoMemory) {
  for (std::size_t failAt = 0;; ++failAt) {
    FailingHeap heap(failAt, FailingHeap::Failure::FromThenOn);
    pmContext memory(pmContext::kNoCap, heap);
    auto device = std::make_shared<RecordingDevice>(memory);
    std::vector<PDIResult> results;
    {
      PDIState state(memory);
      state.setDevice(device);
      PDITransform& t = state.transform();
      results.push_back(state.PDIRinitclip(200, 200));
      results.push_back(state.PDIRclipsave());
      results.push_back(state.path().PDIRellipse(t, {100, 100}, 80, 60));
      results.push_back(state.PDIReoclip());
      state.path().PDIRnewpath();
      for (int i = 0; i < 12; ++i) {
        const double a = i * 2.6179938;
        const PDIPoint p{static_cast<float>(100 + 90 * std::cos(a)), static_cast<float>(100 + 90 * std::sin(a))};
        results.push_back(i == 0 ? state.path().PDIRmoveto(t, p) : state.path().PDIRlineto(t, p));
      }
      const std::size_t points = state.path().points().size();
      const PDIResult fill = state.PDIRfill();
      results.push_back(fill);
      if (fill != PDIResult::Ok) {
        EXPECT_EQ(state.path().points().size(), points);
      }
      const PDIDashEntry dashes[] = {{0, 9}, {0, 4}};
      results.push_back(state.PDIRsetdash(0, dashes, 0));
      state.lineWidth = 5;
      state.lineJoin = kJoinRound;
      state.path().PDIRnewpath();
      results.push_back(state.path().PDIRmoveto(t, {10, 190}));
      results.push_back(state.path().PDIRcurveto(t, {60, -50}, {140, 250}, {190, 10}));
      results.push_back(state.PDIRstrokeex(0));
      results.push_back(state.path().PDIRmoveto(t, {10, 10}));
      results.push_back(state.path().PDIRlineto(t, {150, 60}));
      results.push_back(state.PDIRstrokepath());
      state.path().PDIRnewpath();
      results.push_back(state.path().PDIRmoveto(t, {20, 180}));
      results.push_back(state.path().PDIRcurveto(t, {80, -40}, {120, 240}, {180, 30}));
      bool painted = false;
      const PDIResult stroked = state.PDIRstrokeoutline(painted);
      results.push_back(stroked);
      if (stroked == PDIResult::Ok) {
        EXPECT_TRUE(painted);
        results.push_back(state.PDIRfilloutline());
      }
      // A solid rule stroked twice, the second time from the first one's kept fill.
      results.push_back(state.PDIRsetdash(0, {}, 0));
      state.startCap = state.endCap = 1;
      for (int i = 0; i < 2; ++i) {
        state.path().PDIRnewpath();
        results.push_back(state.path().PDIRmoveto(t, {30, 40}));
        results.push_back(state.path().PDIRlineto(t, {170, 90}));
        bool rule = false;
        const PDIResult made = state.PDIRstrokeoutline(rule);
        results.push_back(made);
        if (made == PDIResult::Ok && rule) results.push_back(state.PDIRfilloutline());
      }
    }
    // After a shortage, a later operator may find no point to draw from, or no clip.
    bool short_ = false;
    for (std::size_t i = 0; i < results.size(); ++i) {
      const PDIResult r = results[i];
      const bool followsShortage =
          short_ && (r == PDIResult::NoCurrentPoint || r == PDIResult::BadMatrix || r == PDIResult::Empty);
      ASSERT_TRUE(r == PDIResult::Ok || r == PDIResult::NoMemory || followsShortage)
          << "allocation " << failAt << " call " << i << " answered " << static_cast<int>(r);
      short_ = short_ || r == PDIResult::NoMemory;
    }
    if (!heap.hasFailed()) {
      for (const PDIResult r : results) EXPECT_EQ(r, PDIResult::Ok);
      EXPECT_FALSE(device->spans.empty());
      break;
    }
    ASSERT_LT(failAt, 100000u);
  }
}

}  // namespace
}  // namespace xpsrender
