#include "graphics/brush/opacity_mask.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "color/space_table.h"
#include "graphics/state.h"
#include "raster/raster.h"

namespace xpsrender {
namespace {

class Job final : public PDIJobCallbacks {
 public:
  std::uint32_t pageStart(PDIState&, DLRenderDevice&, bool) override { return 0; }
  std::uint32_t pageSpaces(PDIState&, PDIPageSpaces& spaces) override {
    spaces.device = std::make_shared<DLColorSpace>(DLColorSpace{0, format::kRgb8, DLSpaceType::Device, nullptr});
    return 0;
  }
};

// What a tile holds, in tile space (the viewport's units, 0 to 10 each way).
enum class Content : std::uint8_t {
  Soft,    // a translucent triangle reaching far past the tile, and an opaque square
  Opaque,  // the opaque square alone: a mask of 0 and 255 only
  Faint,   // a square of alpha 1/255 over the whole tile, which rounds to nothing
};

// One tile of content, filled through the tile's clip.
class Tile final : public PDITilePainter {
 public:
  explicit Tile(Content content) : content_(content) {}
  PDIResult PDIBrushPaint(PDIState& state) override {
    const auto fill = [&](float alpha, std::initializer_list<PDIPoint> points) {
      PDIResult code = state.PDIRsetCA(alpha);
      PDIPath& path = state.path();
      bool first = true;
      for (const PDIPoint p : points) {
        if (code == PDIResult::Ok)
          code = first ? path.PDIRmoveto(state.transform(), p) : path.PDIRlineto(state.transform(), p);
        first = false;
      }
      if (code == PDIResult::Ok) code = path.PDIRclosepath();
      return code == PDIResult::Ok ? state.PDIRfill() : code;
    };
    PDIResult code = PDIResult::Ok;
    if (content_ == Content::Soft) code = fill(0.5f, {{-40, -30}, {60, 5}, {-5, 70}});
    if (content_ == Content::Faint) code = fill(1.0f / 512, {{-1, -1}, {11, -1}, {11, 11}, {-1, 11}});
    if (code == PDIResult::Ok && content_ != Content::Faint) code = fill(1, {{2, 2}, {7, 2}, {7, 8}, {2, 8}});
    return code;
  }
  DLXOwner* PDIBrushBlendSpace(std::shared_ptr<DLColorSpace>&) override { return nullptr; }
  PDIResult PDIBrushSetAverage(PDIState&, const PDIAverageColor&) override { return PDIResult::Ok; }

 private:
  Content content_;
};

// A tiled brush of that content, which tells where it reaches as the page's tile brushes do.
class Brush final : public PDIBrushPainter {
 public:
  Brush(const PDITileBrush& tiles, Content content) : tiles_(tiles), tile_(content) {}
  PDIResult PDIBrushPaint(PDIState& state) override {
    return PDIBrushFillTiles(state, tiles_, tile_, FillRule::NonZero);
  }
  std::optional<PDIBox> PDIBrushExtent(const PDIState& state) const override {
    return PDITileBrushExtent(state, tiles_);
  }

 private:
  PDITileBrush tiles_;
  Tile tile_;
};

// What a mask left: the code, the raster in force (its place and bytes), and the size of the
// raster kept for the next mask.
struct Made {
  PDIResult code = PDIResult::Ok;
  std::string raster;
  std::size_t kept = 0;
  bool operator==(const Made&) const = default;
};

std::string describe(const IMGRaster& raster) {
  const DLBandDesc& band = raster.band;
  std::string text = std::to_string(band.x) + "," + std::to_string(band.y) + " " + std::to_string(band.width) + "x" +
                     std::to_string(band.height) + ":";
  const DLPlaneDesc& plane = band.planes[0];
  for (std::uint32_t y = 0; y < plane.height; ++y)
    text.append(reinterpret_cast<const char*>(plane.data) + std::size_t{y} * plane.stride, plane.width);
  return text;
}

struct Case {
  const char* name;
  PDIMatrix ctm;
  PDIMatrix brush;  // brush space to user space
  PDIBox viewport;
  PDITileMode mode;
  Content content;
  PDIMaskKind kind;
  bool outer;    // a mask of the whole page is in force first, which shows through
  bool reaches;  // the mask is painted over the brush's reach alone
};

// Makes the mask of the case on a fresh page of 300 × 400 pixels.
Made make(const Case& c, bool bounded) {
  pmContext memory;
  PDIState state(memory);
  Job job;
  Made made;
  if (state.PDIRprolog(100, &job) != PDIResult::Ok) {
    made.code = PDIResult::DeviceFailure;
    return made;
  }
  state.PDIRsetTransparency(true);
  if (state.PDIdimensions(300, 400, format::kRgb8Word, PDIMatrix{}) != PDIResult::Ok || !state.PDIRealizeDevice()) {
    made.code = PDIResult::DeviceFailure;
    return made;
  }
  state.boundOpacityMasks = bounded;
  PDISoftMaskList current;
  if (c.outer) {
    Brush whole({{0, 0, 10, 10}, PDIMatrix{30, 0, 0, 40, 0, 0, 0}, PDITileMode::None, nullptr}, Content::Soft);
    if (PDIBrushSetOpacityMask(state, current, whole, PDIMaskKind::Canvas) != PDIResult::Ok) {
      made.code = PDIResult::Refused;
      return made;
    }
  }
  static_cast<void>(state.transform().set(c.ctm));
  if (c.kind != PDIMaskKind::Canvas) {
    PDIPath& path = state.path();
    static_cast<void>(path.PDIRmovetods({20.5f, 30.25f}));
    for (const PDIPoint p : {PDIPoint{250, 30.25f}, PDIPoint{250, 330.5f}, PDIPoint{20.5f, 330.5f}})
      static_cast<void>(path.PDIRlinetods(p));
    static_cast<void>(path.PDIRclosepath());
  }
  Brush brush({c.viewport, c.brush, c.mode, nullptr}, c.content);
  made.code = PDIBrushSetOpacityMask(state, current, brush, c.kind);
  if (made.code == PDIResult::Ok && current.masks && !current.masks->masks.empty() && current.masks->masks[0])
    made.raster = describe(*current.masks->masks[0]);
  if (state.keptMaskRaster) {
    const DLBandDesc& kept = state.keptMaskRaster->band;
    made.kept = static_cast<std::size_t>(kept.width) * static_cast<std::size_t>(kept.height);
  }
  if (made.code == PDIResult::MaskIsClip) static_cast<void>(state.currentDevice()->DLPopClip());
  state.PDIRepilog();
  return made;
}

// A mask whose brush reaches a small part of its box, painted over that part alone, is the
// raster (its bytes and its place on the page) or the clip that painting the whole box gives:
// content cut by the tile's edges under turned, skewed and mirrored matrices, tiles that leave
// the page or are thinner than a pixel, masks of only 0 and 255, masks over another one in
// force, and the masks of glyphs and paths. A brush that repeats, or reaches more than half of
// the box, is painted over the whole box.
TEST(OpacityMask, PaintedOverTheBrushsReachGivesTheMaskOfTheWholeBox) {
  const PDIMatrix identity{};
  const PDIMatrix turned{0.8660254f, 0.5f, -0.5f, 0.8660254f, 120.3f, 40.7f, 0};
  const PDIMatrix skewed{-1.5f, 0, 0.7f, 1.25f, 210.6f, 150.2f, 0};
  const PDIMatrix scaled{3.3f, 0, 0, 2.7f, 0.4f, 0.6f, 0};
  const PDIMatrix thin{0.03f, 0, 0, 2, 100.2f, 50, 0};
  const PDIMatrix large{25, 0, 0, 30, 20, 20, 0};
  // A tile tens of millions of units out that the brush brings back onto the page: floats carry
  // whole units there, so the drawing's rounding moves the tile by pixels.
  const PDIMatrix back{1.0001f, 0, 0, 1.0001f, -10000955.5173f, -10000960.66f, 0};
  const PDIMatrix print{3.125f, 0, 0, 3.125f, 0, 0, 0};
  constexpr PDITileMode once = PDITileMode::None, tiled = PDITileMode::Tile;
  constexpr Content soft = Content::Soft, opaque = Content::Opaque, faint = Content::Faint;
  constexpr PDIMaskKind canvas = PDIMaskKind::Canvas;
  const std::vector<Case> cases = {
      {"plain", identity, scaled, {10, 12, 20, 22}, once, soft, canvas, false, true},
      {"turned", turned, scaled, {0, 0, 10, 10}, once, soft, canvas, false, true},
      {"skewed and mirrored", skewed, scaled, {-3, 4, 7, 14}, once, soft, canvas, false, true},
      {"past the left edge", identity, scaled, {-5, 50, 5, 60}, once, soft, canvas, false, true},
      {"past the bottom corner", turned, scaled, {40, 100, 50, 110}, once, soft, canvas, false, true},
      {"off the page", identity, scaled, {200, 300, 210, 310}, once, soft, canvas, false, true},
      {"thinner than a pixel", identity, thin, {0, 0, 10, 10}, once, soft, canvas, false, true},
      {"rounds to nothing", identity, scaled, {10, 12, 20, 22}, once, faint, canvas, false, true},
      {"only 0 and 255", turned, scaled, {0, 0, 10, 10}, once, opaque, canvas, false, false},
      {"over a mask in force", turned, scaled, {0, 0, 10, 10}, once, soft, canvas, true, true},
      {"glyphs", skewed, scaled, {-3, 4, 7, 14}, once, opaque, PDIMaskKind::Glyphs, false, true},
      {"a path", turned, scaled, {5, 5, 15, 15}, once, soft, PDIMaskKind::Path, false, true},
      {"more than half", identity, large, {0, 0, 10, 10}, once, soft, canvas, false, false},
      {"repeating", turned, scaled, {0, 0, 10, 10}, tiled, soft, canvas, false, false},
      {"far out and back",
       print,
       back,
       {10000000.946f, 10000001.5415f, 10000051.1189f, 10000054.3088f},
       once,
       soft,
       canvas,
       false,
       false},
  };
  constexpr std::size_t kWholeBox = 300 * 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Made whole = make(c, false), reached = make(c, true);
    ASSERT_TRUE(whole.code == PDIResult::Ok || whole.code == PDIResult::MaskIsClip) << static_cast<int>(whole.code);
    EXPECT_EQ(reached.code, whole.code);
    EXPECT_TRUE(reached.raster == whole.raster);
    EXPECT_EQ(whole.code == PDIResult::MaskIsClip, c.content == Content::Opaque && c.kind != PDIMaskKind::Glyphs);
    if (whole.code == PDIResult::Ok) {
      EXPECT_FALSE(whole.raster.empty());
    }
    // The painted raster that stays for the next mask shows what was painted.
    if (c.reaches) {
      EXPECT_LE(reached.kept * 2, kWholeBox);
    } else if (!c.outer && whole.code == PDIResult::Ok) {
      EXPECT_EQ(reached.kept, whole.kept);
    }
  }
}

}  // namespace
}  // namespace xpsrender
