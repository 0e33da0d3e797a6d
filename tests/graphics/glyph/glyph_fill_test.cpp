#include "graphics/glyph/glyph_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "display/null_device.h"
#include "graphics/fill/row_rasterizer.h"
#include "graphics/state.h"

namespace xpsrender {
namespace {

using Pixel = std::pair<std::int32_t, std::int32_t>;
using Pixels = std::set<Pixel>;

// A device that paints into a set of pixels: masks through its clip stack, spans as they come.
class PaintDevice final : public DLNullBase {
 public:
  explicit PaintDevice(pmContext& memory) : DLNullBase(memory, DLDeviceType::Null, RasterFormatCode(0)) {}
  DLResult DLPushClip(std::shared_ptr<DLClip> clip) override {
    ++pushes;
    if (clip->hasMask()) ++maskClips;
    return DLNullBase::DLPushClip(std::move(clip));
  }
  DLResult DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) override {
    maskCalls.emplace_back(mask.get(), x, y);
    masks.push_back(mask);
    for (std::int32_t row = 0; row < mask->height; ++row)
      for (std::int32_t column = 0; column < mask->width; ++column)
        if ((loadLittleEndian<std::uint32_t>(mask->row(static_cast<std::uint32_t>(row)).data() + column / 32 * 4)
                 << (column % 32) &
             0x80000000u) != 0)
          paint(x + column, y + row);
    return DLResult::Ok;
  }
  DLResult DLFillSpan(DLSpan span) override {
    ++spans;
    rows.insert(span.y);
    for (std::int32_t x = span.x0; x <= span.x1; ++x) paint(x, span.y);
    return DLResult::Ok;
  }
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override {
    return DLTrapezoidWalk(trapezoid, [&](DLSpan span) { return DLFillSpan(span); });
  }
  DLResult DLFillRect(DLRect rect) override {
    for (std::int32_t y = rect.y0; y <= rect.y1; ++y) static_cast<void>(DLFillSpan({y, rect.x0, rect.x1}));
    return DLResult::Ok;
  }

  void paint(std::int32_t x, std::int32_t y) {
    for (const DLClip* clip = this->clip().get(); clip != nullptr; clip = clip->parent.get())
      if (!clip->contains(x, y)) return;
    if (!painted.insert({x, y}).second) ++twice;
  }

  Pixels painted;
  std::set<std::int32_t> rows;  // that fills reached, painted or not
  std::vector<std::shared_ptr<DLMask>> masks;
  std::vector<std::tuple<const DLMask*, std::int32_t, std::int32_t>> maskCalls;  // in order, where
  int pushes = 0, maskClips = 0, spans = 0, twice = 0;
};

struct Fixture {
  pmContext memory;
  PDIState state{memory};
  std::shared_ptr<PaintDevice> device = std::make_shared<PaintDevice>(memory);

  explicit Fixture(std::int32_t originX = 0, std::int32_t originY = 0, std::int32_t width = 200,
                   std::int32_t height = 200) {
    state.PDIGStateReset();
    state.setDevice(device, originX, originY);
    EXPECT_EQ(state.PDIRinitclip(width, height), PDIResult::Ok);
  }
  // Clips to a polygon in page pixels.
  void clipTo(std::vector<PDIPoint> corners) {
    state.path().PDIRnewpath();
    EXPECT_EQ(state.path().PDIRmovetods(corners[0]), PDIResult::Ok);
    for (std::size_t i = 1; i < corners.size(); ++i) EXPECT_EQ(state.path().PDIRlinetods(corners[i]), PDIResult::Ok);
    EXPECT_EQ(state.path().PDIRclosepath(), PDIResult::Ok);
    EXPECT_EQ(state.PDIRclip(), PDIResult::Ok);
    state.path().PDIRnewpath();
  }
  // The clip's own pixels in device pixels, as a fill of a large rectangle through it paints them.
  Pixels clipPixels() {
    device->painted.clear();
    for (std::int32_t y = -10; y < 210; ++y) EXPECT_EQ(state.PDIClipSpanFill(-10, y, 210), PDIResult::Ok);
    Pixels clip = std::move(device->painted);
    device->painted.clear();
    return clip;
  }
};

// A bitmap glyph from rows of '#' and '.', as a font technology writes it.
PDIGlyph bitmap(const std::vector<std::string>& rows, std::int32_t xOffset, std::int32_t yOffset) {
  static pmContext memory;
  PDIGlyph glyph;
  glyph.kind = GlyphKind::Bitmap;
  glyph.xOffset = xOffset;
  glyph.yOffset = yOffset;
  glyph.width = static_cast<std::uint32_t>(rows[0].size());
  glyph.rows = static_cast<std::uint32_t>(rows.size());
  const std::uint32_t rowWords = glyph.rowBytes() / 4;
  EXPECT_TRUE(glyph.words.allocateZeroed(memory, rowWords * rows.size()));
  for (std::size_t y = 0; y < rows.size(); ++y)
    for (std::size_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x] == '#') glyph.words[y * rowWords + x / 32] |= 0x80000000u >> (x % 32);
  return glyph;
}

Pixels inkOf(const PDIGlyph& glyph, std::int32_t x, std::int32_t y) {
  Pixels ink;
  for (std::uint32_t row = 0; row < glyph.rows; ++row)
    for (std::uint32_t column = 0; column < glyph.width; ++column)
      if ((glyph.bitmapWord(row, column / 32) << (column % 32) & 0x80000000u) != 0)
        ink.insert({x + glyph.xOffset + static_cast<std::int32_t>(column),
                    y + glyph.yOffset + static_cast<std::int32_t>(row)});
  return ink;
}

const std::vector<std::string> kRing = {
    "..######..", ".########.", "###....###", "##......##", "##......##",
    "##......##", "###....###", ".########.", "..######..", "..........",
};

PDIGlyph cachedRing(pmContext& memory) {
  PDIGlyph cached;
  EXPECT_TRUE(bitmap(kRing, 1, -9).copyTo(memory, cached));
  return cached;
}

// A cached glyph inside the clip reaches the device as its own mask, shared and not copied, at
// the origin plus its offsets; its copy keeps the same pixels as the words it came from.
TEST(GlyphFill, CachedBitmapsAreLentToTheDeviceAsMasks) {
  Fixture f(3, 2);
  const PDIGlyph words = bitmap(kRing, 1, -9);
  PDIGlyph cached;
  ASSERT_TRUE(words.copyTo(f.memory, cached));
  ASSERT_NE(cached.mask, nullptr);
  EXPECT_TRUE(cached.words.empty());
  EXPECT_EQ(inkOf(cached, 0, 0), inkOf(words, 0, 0));

  ASSERT_EQ(PDIDrawGlyph(f.state, 50, 60, cached), PDIResult::Ok);
  ASSERT_EQ(f.device->masks.size(), 1U);
  EXPECT_EQ(f.device->masks[0], cached.mask);
  EXPECT_EQ(f.device->pushes, 0);
  Pixels expected;
  for (const auto& [x, y] : inkOf(cached, 50, 60)) expected.insert({x - 3, y - 2});  // device pixels
  EXPECT_EQ(f.device->painted, expected);
}

// Through a clip that cuts it, a glyph paints exactly its bits that the clip lets through, with
// and without a device origin: the page's box as a rectangle, a path's clip as a mask of its
// coverage.
// Of a polygon whose left and top edges lie past a pixel's edge, the pixels in its first column and
// row that it touches are the clip's too.
TEST(GlyphFill, ClippedGlyphsPaintTheirBitsAndTheClip) {
  struct Shape {
    std::vector<PDIPoint> corners;  // none: the page's box alone
    std::int32_t x0, y0;            // where the glyph is drawn
  };
  const Shape shapes[] = {{{}, 195, 8},
                          {{{40, 40}, {58, 52}, {40, 64}}, 47, 60},
                          {{{40.3f, 40.4f}, {60.2f, 40.4f}, {62.1f, 60.2f}, {40.3f, 60.2f}}, 39, 49}};
  for (const Shape& shape : shapes) {
    const bool polygon = !shape.corners.empty();
    for (const auto& [ox, oy] : {std::pair{0, 0}, std::pair{5, 7}}) {
      SCOPED_TRACE(std::to_string(shape.corners.size()) + " " + std::to_string(ox));
      Fixture f(ox, oy);
      if (polygon) f.clipTo(shape.corners);
      const Pixels clip = f.clipPixels();
      const PDIGlyph glyph = cachedRing(f.memory);
      const std::int32_t x0 = shape.x0, y0 = shape.y0;
      ASSERT_EQ(PDIDrawGlyph(f.state, x0, y0, glyph), PDIResult::Ok);
      Pixels expected;
      for (const auto& [x, y] : inkOf(glyph, x0, y0))
        if (clip.contains({x - ox, y - oy})) expected.insert({x - ox, y - oy});
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(f.device->painted, expected);
      EXPECT_EQ(f.device->pushes, 1);
      EXPECT_EQ(f.device->maskClips, polygon ? 1 : 0);
      EXPECT_TRUE(f.device->clips().empty());  // popped again
    }
  }
}

// A glyph in the pixels that an upright rectangle clip holds whole goes to the device without a
// clip of its own, and paints what a mask of the clip's coverage would let through: the pixels that
// the polygon touches, rasterised on their own, within the clip's box. Glyphs step across each edge
// a pixel at a time, drawn alone and by a run painter; edges whole and fractional, beyond the page,
// on small pages and at a page's far corner at 600 dpi, at a device origin; and a pentagon that
// the rectangle's box holds, whose glyphs are all masked.
TEST(GlyphFill, GlyphsInRectangleClipsPaintAsThroughTheirCoverage) {
  struct Case {
    float x0, y0, x1, y1;
    std::int32_t width, height, ox, oy;
    bool cornerCut = false;  // the bottom left corner cut off: no rectangle
  };
  const Case cases[] = {
      {30, 40, 170, 180, 200, 200, 0, 0},
      {18.18f, 0.5f, 171.62f, 163.62f, 200, 200, 5, 7},
      {-20.25f, -10, 230.5f, 150, 200, 200, 0, 0},  // the page's box cuts it
      {2.999f, 3.001f, 2549.004f, 60.5f, 2550, 100, 0, 3},
      {4000.37f, 6500.25f, 4960.5f, 7015.99f, 4961, 7016, 0, 0},
      {30, 40, 170, 180, 200, 200, 0, 0, true},
  };
  pmContext memory;
  const PDIGlyph glyph = cachedRing(memory);  // ink in 10 by 9 pixels from (1, -9)
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
    const auto clipped = [&] {
      auto f = std::make_unique<Fixture>(c.ox, c.oy, c.width, c.height);
      if (c.cornerCut)
        f->clipTo({{c.x0, c.y0}, {c.x1, c.y0}, {c.x1, c.y1}, {c.x0 + 40, c.y1}, {c.x0, c.y1 - 40}});
      else
        f->clipTo({{c.x0, c.y0}, {c.x1, c.y0}, {c.x1, c.y1}, {c.x0, c.y1}});
      return f;
    };
    const auto alone = clipped(), runs = clipped();
    const PDIClipNode& node = *alone->state.clips().top();
    ASSERT_TRUE(node.polygon && node.polygon->rectangle == !c.cornerCut);
    PDIRowRasterizer rows(node.polygon->list, node.polygon->rule, PixelRule::AnyPart, &memory);
    std::map<std::int32_t, std::vector<PDISpan>> coverage;  // rows are asked for in order
    for (std::int32_t y = rows.firstRow(); y <= rows.lastRow(); ++y)
      for (const PDISpan& s : rows.row(y)) coverage[y].push_back(s);
    const PDIBox b = node.bounds();
    const auto covered = [&](const Pixel& p) {
      if (p.first < std::floor(b.x0) || p.first > std::floor(b.x1) || p.second < std::floor(b.y0) ||
          p.second > std::floor(b.y1) || !coverage.contains(p.second))
        return false;
      return std::any_of(coverage[p.second].begin(), coverage[p.second].end(),
                         [&](const PDISpan& s) { return p.first >= s.x0 && p.first <= s.x1; });
    };
    const auto midX = static_cast<std::int32_t>((c.x0 + c.x1) / 2), midY = static_cast<std::int32_t>((c.y0 + c.y1) / 2);
    std::vector<Pixel> origins;
    for (std::int32_t d = -14; d <= 4; ++d) {
      origins.emplace_back(static_cast<std::int32_t>(c.x0) + d, midY + 4);
      origins.emplace_back(static_cast<std::int32_t>(c.x1) + d - 8, midY + 4);
      origins.emplace_back(midX, static_cast<std::int32_t>(c.y0) + d + 9);
      origins.emplace_back(midX, static_cast<std::int32_t>(c.y1) + d + 1);
      origins.emplace_back(static_cast<std::int32_t>(c.x0) + 15 + d, static_cast<std::int32_t>(c.y1) - 15 - d);
    }
    int whole = 0, cut = 0;
    for (const auto& [x, y] : origins) {
      SCOPED_TRACE(testing::Message() << "at " << x << "," << y);
      alone->device->painted.clear();
      runs->device->painted.clear();
      const int pushes = alone->device->pushes;
      ASSERT_EQ(PDIDrawGlyph(alone->state, x, y, glyph), PDIResult::Ok);
      const PDIPlacedGlyph placed{x, y, &glyph};
      PDIGlyphRunPainter painter(runs->state, std::span(&placed, 1), 0);
      ASSERT_EQ(painter.draw(placed), PDIResult::Ok);
      Pixels expected;
      for (const Pixel& p : inkOf(glyph, x, y))
        if (covered(p)) expected.insert({p.first - c.ox, p.second - c.oy});
      EXPECT_EQ(alone->device->painted, expected);
      EXPECT_EQ(runs->device->painted, expected);
      const std::size_t ink = inkOf(glyph, x, y).size();
      if (alone->device->pushes == pushes && expected.size() == ink) ++whole;
      if (!expected.empty() && expected.size() < ink) ++cut;
    }
    EXPECT_TRUE(alone->device->clips().empty());
    if (c.cornerCut)
      EXPECT_EQ(whole, 0);
    else
      EXPECT_GE(whole, 8);  // inside, without a clip
    EXPECT_GE(cut, 4);      // across an edge, through the coverage
  }
}

// The pixels that a rectangle passes whole are kept with its polygon for the clip box they were
// found for: the same polygon under a narrower box, and then under its own again, lets through what
// a fresh polygon under that box does, glyph for glyph, whichever box asked first.
TEST(GlyphFill, ARectanglesWholePixelsServeOnlyTheirOwnClipBox) {
  pmContext memory;
  const PDIGlyph glyph = cachedRing(memory);  // ink in 10 by 9 pixels from (1, -9)
  Fixture kept;
  kept.clipTo({{30, 40}, {170, 40}, {170, 180}, {30, 180}});
  const PDIClipNode wide = *kept.state.clips().top();
  ASSERT_TRUE(wide.polygon && wide.polygon->rectangle);
  PDIClipNode narrow = wide;
  narrow.box.x1 = 99.5f;  // the glyphs at 95 and beyond cross it
  const auto fresh = [&](const PDIClipNode& node) {
    PDIClipNode copy = node;
    auto polygon = std::make_shared<PDIClipPolygon>(PDIClipPolygon{node.polygon->list, node.polygon->rule, true});
    copy.polygon = std::move(polygon);
    return copy;
  };
  const auto paint = [&](Fixture& f, const PDIClipNode& node, std::int32_t x) {
    f.state.clips().PDIRcliprestoreTop(node);
    f.device->painted.clear();
    const int pushes = f.device->pushes;
    const PDIPlacedGlyph placed{x, 120, &glyph};
    PDIGlyphRunPainter painter(f.state, std::span(&placed, 1), 0);
    EXPECT_EQ(painter.draw(placed), PDIResult::Ok);
    return std::pair{f.device->painted, f.device->pushes - pushes};
  };
  int cut = 0;
  for (const bool narrowFirst : {false, true}) {
    for (const std::int32_t x : {60, 86, 92, 95, 120}) {
      SCOPED_TRACE(testing::Message() << (narrowFirst ? "narrow first, " : "wide first, ") << "at " << x);
      const std::array<const PDIClipNode*, 2> order{narrowFirst ? &narrow : &wide, narrowFirst ? &wide : &narrow};
      for (const PDIClipNode* node : order) {
        Fixture plain;
        const auto [pixels, pushes] = paint(kept, *node, x);
        const auto [expected, expectedPushes] = paint(plain, fresh(*node), x);
        EXPECT_EQ(pixels, expected);
        EXPECT_EQ(pushes, expectedPushes);  // a clip of its own only where the fresh polygon needs one
        if (node == &narrow && !expected.empty() && expected.size() < inkOf(glyph, x, 120).size()) ++cut;
      }
    }
  }
  EXPECT_GE(cut, 4);  // the narrow box cut the glyphs that the wide one passed whole
}

// Glyphs outside the clip, or whose ink lies outside it though their box does not, draw nothing.
TEST(GlyphFill, GlyphsWithoutVisibleInkDrawNothing) {
  Fixture f;
  f.clipTo({{10, 10}, {30, 10}, {30, 30}, {10, 30}});
  const PDIGlyph glyph = cachedRing(f.memory);
  ASSERT_EQ(PDIDrawGlyph(f.state, 100, 100, glyph), PDIResult::Ok);
  // The box reaches into the clip by its blank last row only.
  ASSERT_EQ(PDIDrawGlyph(f.state, 15, 9 + 1 + 9, bitmap(kRing, 0, -18)), PDIResult::Ok);
  EXPECT_TRUE(f.device->masks.empty());
  EXPECT_TRUE(f.device->painted.empty());
}

TEST(GlyphFill, TrimCountsBlankRowsAndColumns) {
  const PDIGlyphTrim trim = PDIGlyphTrimBitmap(bitmap(kRing, 0, 0));
  EXPECT_EQ(trim.top, 0U);
  EXPECT_EQ(trim.bottom, 1U);
  EXPECT_EQ(trim.left, 0U);
  EXPECT_EQ(trim.right, 32U - 10U);
  const PDIGlyphTrim wide = PDIGlyphTrimBitmap(bitmap({std::string(40, '.') + "#" + std::string(3, '.')}, 0, 0));
  EXPECT_EQ(wide.left, 40U);
  EXPECT_EQ(wide.right, 64U - 41U);
  const PDIGlyphTrim blank = PDIGlyphTrimBitmap(bitmap({"....", "...."}, 0, 0));
  EXPECT_EQ(blank.top, 2U);
}

// Darkening lays one or two more copies, a pixel apart at 600 dpi and none apart below it.
TEST(GlyphFill, DarkeningOverstrikesAtTheResolutionsStep) {
  for (const auto& [dpi, level, copies, step] :
       {std::tuple{600.0f, 1, 2, 1}, std::tuple{1200.0f, 2, 3, 2}, std::tuple{300.0f, 2, 3, 0}}) {
    Fixture f;
    f.state.PDIRsetresolution(dpi, dpi);
    const PDIGlyph glyph = cachedRing(f.memory);
    ASSERT_EQ(PDIDrawGlyph(f.state, 50, 50, glyph, static_cast<std::uint8_t>(level)), PDIResult::Ok);
    ASSERT_EQ(f.device->masks.size(), static_cast<std::size_t>(copies));
    Pixels expected;
    for (int k = 0; k < copies; ++k)
      for (const auto& [x, y] : inkOf(glyph, 50 + k * step, 50 + k * step)) expected.insert({x, y});
    EXPECT_EQ(f.device->painted, expected) << dpi;
  }
}

// Painting a bitmap as runs of spans gives the same pixels as its mask, through any clip.
TEST(GlyphFill, MaskRunsPaintTheBitmapsPixels) {
  const PDIGlyph glyph = bitmap(
      {"#.##.####." + std::string(30, '#'), "..........", std::string(40, '#'), "#" + std::string(38, '.') + "#"}, -3,
      -2);
  for (const bool clipped : {false, true}) {
    Fixture f;
    if (clipped) f.clipTo({{0, 0}, {40, 0}, {0, 40}});
    const Pixels clip = f.clipPixels();
    ASSERT_EQ(PDIfillmaskruns(f.state, glyph, 10, 10), PDIResult::Ok);
    Pixels expected;
    for (const Pixel& p : inkOf(glyph, 10, 10))
      if (clip.contains(p)) expected.insert(p);
    EXPECT_EQ(f.device->painted, expected);
    EXPECT_EQ(f.device->twice, 0);
  }
}

// Outline glyphs are filled as paths, at the origin plus their offsets.
// An outline of the square of 10 pixels whose top left corner is (2, -10) from the origin.
PDIGlyph squareOutline(pmContext& memory) {
  PDIGlyph glyph;
  glyph.kind = GlyphKind::FloatOutline;
  glyph.xOffset = 2;
  glyph.yOffset = -10;
  glyph.width = 10;
  glyph.rows = 10;
  const float stream[] = {6, 0, 0, 0, 0, 1, 0, 0, 3, 10, 0, 3, 10, 10, 3, 0, 10, 4, 5};
  EXPECT_TRUE(glyph.words.allocate(memory, std::size(stream)));
  for (std::size_t i = 0; i < std::size(stream); ++i) glyph.words[i] = outlineWord(stream[i]);
  glyph.words[1] = 1, glyph.words[2] = 3, glyph.words[3] = 0, glyph.words[4] = 0;  // the counts are integers
  return glyph;
}

TEST(GlyphFill, OutlinesAreFilledAsPaths) {
  Fixture f;
  PDIGlyph glyph = squareOutline(f.memory);
  ASSERT_EQ(PDIDrawGlyph(f.state, 20, 30, glyph), PDIResult::Ok);
  EXPECT_EQ(f.device->painted.size(), 100U);
  EXPECT_TRUE(f.device->painted.contains({22, 20}));
  EXPECT_TRUE(f.device->painted.contains({31, 29}));
  EXPECT_TRUE(f.state.path().empty());
  glyph.kind = static_cast<GlyphKind>(5);
  EXPECT_EQ(PDIDrawGlyph(f.state, 20, 30, glyph), PDIResult::Refused);
}

// A brush paints a glyph's whole box, every row and column, through the glyph's own bits.
class BoxBrush final : public PDIGlyphBrush {
 public:
  explicit BoxBrush(bool inPieces = false) : inPieces_(inPieces) {}
  PDIResult PDIBrushFill(PDIState& state, FillRule rule) override {
    ++fills;
    const PDIResult filled = rule == FillRule::NonZero ? state.PDIRfill() : state.PDIReofill();
    state.path().PDIRnewpath();
    return filled;
  }
  bool paintsInPieces() const override { return inPieces_; }
  int fills = 0;

 private:
  bool inPieces_;
};

// Through a clip polygon an outline paints the pixels that the same glyph as a bitmap paints, and
// that a run filled whole paints: every pixel of it that the polygon touches, also where the
// polygon's edges cross pixels away from their centres.
TEST(GlyphFill, OutlinesThroughClipPolygonsPaintWhatTheirBitmapsPaint) {
  struct Case {
    std::vector<PDIPoint> clip;
    std::vector<std::pair<std::int32_t, std::int32_t>> places;  // each across an edge of the clip
  };
  const Case cases[] = {
      {{{40, 40}, {58, 52}, {40, 64}}, {{36, 48}, {45, 50}, {45, 62}}},
      {{{40.3f, 40.4f}, {60.2f, 40.4f}, {62.1f, 60.2f}, {40.3f, 60.2f}}, {{36, 48}, {52, 47}, {58, 63}}},
      {{{21.7f, 70.2f}, {70.9f, 20.6f}, {71.4f, 69.8f}}, {{36, 48}, {62, 50}, {40, 75}}},
  };
  const std::vector<std::string> square(10, std::string(10, '#'));
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    for (const auto& [x, y] : cases[c].places) {
      SCOPED_TRACE(testing::Message() << "clip " << c << " at " << x << "," << y);
      const auto painted = [&](const auto& draw) {
        Fixture f(3, 2);
        f.clipTo(cases[c].clip);
        EXPECT_EQ(draw(f), PDIResult::Ok);
        EXPECT_TRUE(f.device->clips().empty());
        EXPECT_TRUE(f.state.path().empty());
        return f.device->painted;
      };
      const Pixels bitmapPixels =
          painted([&](Fixture& f) { return PDIDrawGlyph(f.state, x, y, bitmap(square, 2, -10)); });
      const Pixels outlinePixels =
          painted([&](Fixture& f) { return PDIDrawGlyph(f.state, x, y, squareOutline(f.memory)); });
      const Pixels runPixels = painted([&](Fixture& f) {
        const PDIGlyph outline = squareOutline(f.memory);
        const PDIPlacedGlyph run[] = {{x, y, &outline}};
        BoxBrush brush;
        return PDIBrushGlyphRunFill(f.state, run, brush);
      });
      EXPECT_GT(bitmapPixels.size(), 0U);
      EXPECT_LT(bitmapPixels.size(), 100U);
      EXPECT_EQ(outlinePixels, bitmapPixels);
      EXPECT_EQ(runPixels, bitmapPixels);
    }
  }
}

TEST(GlyphFill, BrushesPaintThroughTheGlyphsBits) {
  Fixture f(4, 0);
  BoxBrush brush;
  // Ink in the bottom row and the right column of the box, which a box a row short would miss.
  const PDIGlyph glyph =
      bitmap({"#......................#...", "........................", "#.....................##"}, 5, -3);
  ASSERT_EQ(PDIBrushGlyphFill(f.state, 30, 40, glyph, brush), PDIResult::Ok);
  EXPECT_EQ(brush.fills, 1);
  Pixels expected;
  for (const auto& [x, y] : inkOf(glyph, 30, 40)) expected.insert({x - 4, y});
  EXPECT_EQ(f.device->painted, expected);
  EXPECT_TRUE(f.device->clips().empty());
  // A glyph without ink asks nothing of the brush.
  ASSERT_EQ(PDIBrushGlyphFill(f.state, 30, 40, bitmap({"...."}, 0, 0), brush), PDIResult::Ok);
  EXPECT_EQ(brush.fills, 1);
}

// A run painted whole lays its paint once where its glyphs overlap, through their union, and
// within the clip.
TEST(GlyphFill, WholeRunsPaintTheUnionOnce) {
  Fixture f(0, 3);
  f.clipTo({{0, 0}, {64, 0}, {64, 200}, {0, 200}});
  const Pixels clip = f.clipPixels();
  BoxBrush brush;
  const PDIGlyph ring = cachedRing(f.memory);
  const PDIGlyph bar = bitmap({std::string(30, '#'), std::string(30, '#')}, 0, -5);
  const PDIGlyph square = squareOutline(f.memory);
  const PDIPlacedGlyph run[] = {{50, 60, &ring}, {54, 60, &ring}, {40, 60, &bar}, {20, 100, &square}};
  ASSERT_EQ(PDIBrushGlyphRunFill(f.state, run, brush), PDIResult::Ok);
  EXPECT_EQ(brush.fills, 1);
  EXPECT_EQ(f.device->twice, 0);
  Pixels expected;
  for (const PDIPlacedGlyph& placed : run)
    if (placed.glyph->kind == GlyphKind::Bitmap)
      for (const auto& [x, y] : inkOf(*placed.glyph, placed.x, placed.y))
        if (clip.contains({x, y - 3})) expected.insert({x, y - 3});
  for (std::int32_t y = 90; y < 100; ++y)
    for (std::int32_t x = 22; x < 32; ++x) expected.insert({x, y - 3});
  // The box is filled through the clip as any fill is: only the clip's edge column may differ.
  for (const Pixel& p : expected) {
    EXPECT_TRUE(p.first >= 63 || f.device->painted.contains(p)) << p.first << "," << p.second;
  }
  for (const Pixel& p : f.device->painted) EXPECT_TRUE(expected.contains(p)) << p.first << "," << p.second;
  EXPECT_TRUE(f.device->clips().empty());
}

// Darkened text is overstruck alike whether its run is filled whole or its glyphs are drawn one by
// one, at every level and resolution, and the run's bounds hold every copy.
TEST(GlyphFill, WholeRunsAreDarkenedAsGlyphsDrawnAlone) {
  const PDIGlyph bar = bitmap({std::string(30, '#'), std::string(30, '#')}, 0, -5);
  for (const float dpi : {300.0f, 600.0f, 1200.0f}) {
    for (std::uint8_t darken = 0; darken <= kMaxDarkenText; ++darken) {
      SCOPED_TRACE(testing::Message() << dpi << " dpi, darkened " << int{darken});
      const auto painted = [&](bool whole) {
        Fixture f(0, 3);
        f.state.PDIRsetresolution(dpi, dpi);
        const PDIGlyph ring = cachedRing(f.memory);
        const PDIPlacedGlyph run[] = {{50, 60, &ring}, {58, 61, &ring}, {40, 80, &bar}};
        PDIBox bounds;
        EXPECT_EQ(PDIGlyphRunBounds(f.state, run, darken, bounds), PDIResult::Ok);
        BoxBrush brush;
        if (whole) {
          EXPECT_EQ(PDIBrushGlyphRunFill(f.state, run, brush, darken), PDIResult::Ok);
        } else {
          for (const PDIPlacedGlyph& placed : run)
            EXPECT_EQ(PDIDrawGlyph(f.state, placed.x, placed.y, *placed.glyph, darken), PDIResult::Ok);
        }
        for (const auto& [x, y] : f.device->painted) {
          EXPECT_TRUE(x >= bounds.x0 && x < bounds.x1 && y + 3 >= bounds.y0 && y + 3 < bounds.y1) << x << "," << y;
        }
        return f.device->painted;
      };
      const Pixels alone = painted(false);
      EXPECT_GT(alone.size(), 150U);
      EXPECT_EQ(painted(true), alone);
    }
  }
}

// A run that a brush painting in pieces fills is filled in slabs where the run lies at an angle:
// the union of its glyphs' ink within the clip, as the whole box gives it, none twice, and every
// row of the box reached; runs without ink and runs through a polygon clip fill their box whole.
// Seeded runs of cached, fresh and outline glyphs along lines of every slope, across every edge
// of the clip, at a device origin.
TEST(GlyphFill, RunsAtAnAngleFillTheirInkInSlabs) {
  std::mt19937 random(5);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  pmContext memory;
  const PDIGlyph ring = cachedRing(memory);
  const PDIGlyph fresh = bitmap(kRing, -2, -4);
  const PDIGlyph wide = bitmap({std::string(45, '#'), "#" + std::string(43, '.') + "#", std::string(45, '#')}, 3, -2);
  const PDIGlyph blank = bitmap({"....", "...."}, 0, 0);
  const PDIGlyph square = squareOutline(memory);
  const PDIGlyph* const kinds[] = {&ring, &fresh, &wide, &square, &blank};
  constexpr std::int32_t kOriginX = 8, kOriginY = 3;
  int sloped = 0;
  for (int scene = 0; scene < 80; ++scene) {
    const int slope = scene % 6;  // rows per glyph step: 0 upright, 5 steep
    std::vector<PDIPlacedGlyph> run;
    const int count = pick(1, 40), x0 = pick(-30, 150), y0 = pick(-10, 150);
    run.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
      run.push_back({x0 + i * pick(2, 9), y0 + i * slope + pick(0, 1), kinds[pick(0, 4)]});
    const bool blankRun = scene % 10 == 9;
    if (blankRun)
      for (PDIPlacedGlyph& placed : run) placed.glyph = &blank;
    const bool polygon = scene % 7 == 3;
    struct Painted {
      Pixels pixels, clip;
      std::set<std::int32_t> rows;
      int fills = 0, twice = 0;
    };
    const auto paint = [&](bool inPieces) {
      Fixture f(kOriginX, kOriginY);
      if (polygon) f.clipTo({{-50, -50}, {900, -50}, {-50, 900}});
      Painted painted{.clip = f.clipPixels()};
      BoxBrush brush(inPieces);
      EXPECT_EQ(PDIBrushGlyphRunFill(f.state, run, brush), PDIResult::Ok);
      EXPECT_TRUE(f.device->clips().empty());
      painted.pixels = f.device->painted, painted.rows = f.device->rows;
      painted.fills = brush.fills, painted.twice = f.device->twice;
      return painted;
    };
    const Painted whole = paint(false), slabs = paint(true);
    Pixels ink;
    for (const PDIPlacedGlyph& placed : run) {
      Pixels glyph = inkOf(*placed.glyph, placed.x, placed.y);
      if (placed.glyph == &square)
        for (std::int32_t y = -10; y < 0; ++y)
          for (std::int32_t x = 2; x < 12; ++x) glyph.insert({placed.x + x, placed.y + y});
      for (const auto& [x, y] : glyph)
        if (whole.clip.contains({x - kOriginX, y - kOriginY})) ink.insert({x - kOriginX, y - kOriginY});
    }
    EXPECT_EQ(whole.pixels, ink) << scene;
    EXPECT_EQ(slabs.pixels, ink) << scene;
    EXPECT_EQ(slabs.rows, whole.rows) << scene;
    EXPECT_EQ(slabs.twice, 0) << scene;
    EXPECT_LE(whole.fills, 1) << scene;
    if (polygon || blankRun) {
      EXPECT_EQ(slabs.fills, whole.fills) << scene;
    }
    sloped += slabs.fills > 1;
  }
  EXPECT_GT(sloped, 20);
}

// A run painter draws each glyph as PDIDrawGlyph does, to the device call: cached and fresh
// bitmaps, blank and outline glyphs, in runs inside, across and outside a rectangular or
// polygonal clip, with and without darkening, at a device origin, from seeded scenes.
TEST(GlyphFill, RunPaintersDrawEachGlyphAsDrawGlyphDoes) {
  std::mt19937 random(11);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  pmContext memory;  // the glyphs outlive the scenes
  std::vector<PDIGlyph> glyphs;
  for (int k = 0; k < 6; ++k) {
    std::vector<std::string> rows(static_cast<std::size_t>(pick(1, 30)), std::string());
    const auto width = static_cast<std::size_t>(pick(1, 45));
    for (std::string& row : rows)
      for (std::size_t x = 0; x < width; ++x) row += pick(0, 2) == 0 ? '.' : '#';
    PDIGlyph fresh = bitmap(rows, pick(-3, 3), -static_cast<std::int32_t>(rows.size()));
    PDIGlyph cached;
    ASSERT_TRUE(fresh.copyTo(memory, cached));
    glyphs.push_back(std::move(k == 5 ? fresh : cached));  // one with words only
  }
  glyphs.push_back(bitmap({"....", "...."}, 0, -2));
  glyphs.push_back(squareOutline(memory));
  glyphs.emplace_back();  // empty
  int inside = 0;
  for (int scene = 0; scene < 90; ++scene) {
    const int clip = scene % 3;
    const float dpi = scene % 2 == 0 ? 600.0f : 300.0f;
    const auto darken = static_cast<std::uint8_t>(pick(0, 2));
    const bool tight = pick(0, 1) == 0;  // the run well inside the page and the rectangle
    std::vector<PDIPlacedGlyph> run(static_cast<std::size_t>(pick(1, 16)));
    for (PDIPlacedGlyph& placed : run) {
      placed.x = tight ? pick(60, 110) : pick(-60, 240);
      placed.y = tight ? pick(90, 120) : pick(-40, 240);
      placed.glyph = &glyphs[static_cast<std::size_t>(pick(0, static_cast<int>(glyphs.size()) - 1))];
    }
    SCOPED_TRACE(testing::Message() << "scene " << scene);
    const auto draw = [&](bool painter) {
      auto f = std::make_unique<Fixture>(scene % 4 == 0 ? 5 : 0, scene % 4 == 0 ? 7 : 0);
      f->state.PDIRsetresolution(dpi, dpi);
      if (clip == 1) f->clipTo({{30, 40}, {170, 40}, {170, 180}, {30, 180}});
      if (clip == 2) f->clipTo({{20, 20}, {190, 60}, {60, 190}});
      PDIGlyphRunPainter glyphRun(f->state, run, darken);
      for (const PDIPlacedGlyph& placed : run) {
        const PDIResult drawn =
            painter ? glyphRun.draw(placed) : PDIDrawGlyph(f->state, placed.x, placed.y, *placed.glyph, darken);
        EXPECT_EQ(drawn, PDIResult::Ok);
      }
      return f;
    };
    const auto plain = draw(false), fast = draw(true);
    // The glyph whose cached mask each call paints; a fresh glyph's copy is new at every call.
    const auto calls = [&](const PaintDevice& device) {
      std::vector<std::tuple<int, std::int32_t, std::int32_t>> seen;
      for (const auto& [mask, x, y] : device.maskCalls) {
        int owner = -1;
        for (std::size_t k = 0; k < glyphs.size(); ++k)
          if (glyphs[k].mask.get() == mask) owner = static_cast<int>(k);
        seen.emplace_back(owner, x, y);
      }
      return seen;
    };
    EXPECT_EQ(calls(*fast->device), calls(*plain->device));
    EXPECT_EQ(fast->device->painted, plain->device->painted);
    EXPECT_EQ(fast->device->twice, plain->device->twice);
    EXPECT_EQ(fast->device->pushes, plain->device->pushes);
    EXPECT_EQ(fast->device->maskClips, plain->device->maskClips);
    EXPECT_EQ(fast->device->spans, plain->device->spans);
    if (plain->device->pushes == 0 && !plain->device->maskCalls.empty()) ++inside;
  }
  EXPECT_GT(inside, 10);  // runs that the clip lets through whole
}

}  // namespace
}  // namespace xpsrender
