#include "graphics/image/image_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <set>
#include <tuple>
#include <variant>
#include <vector>

#include "display/null_device.h"
#include "graphics/fill/fill_device.h"
#include "graphics/fill/scan_converter.h"
#include "graphics/geometry/glue_list.h"
#include "graphics/image/image_grid.h"
#include "graphics/state.h"
#include "render/image/span_renderer.h"

namespace xpsrender {
namespace {

constexpr std::int32_t kCanvas = 420;

// Source pixel (x, y) holds x and y, low byte and high byte, in four samples; its alpha is
// 1 + (3x + y) mod 255, never 0.
struct CodedImage {
  std::int32_t width, height;
  std::vector<std::vector<std::uint8_t>> rows, alpha;

  CodedImage(std::int32_t w, std::int32_t h) : width(w), height(h) {
    for (std::int32_t y = 0; y < h; ++y) {
      auto& row = rows.emplace_back(std::size_t(w) * 4);
      auto& a = alpha.emplace_back(std::size_t(w));
      for (std::int32_t x = 0; x < w; ++x) {
        row[4 * x] = std::uint8_t(x), row[4 * x + 1] = std::uint8_t(x >> 8);
        row[4 * x + 2] = std::uint8_t(y), row[4 * x + 3] = std::uint8_t(y >> 8);
        a[x] = std::uint8_t(1 + (3 * x + y) % 255);
      }
    }
  }
};

// Paints every filled tile into a canvas, counting the times each pixel is painted.
class CanvasSink final : public IMGTileSink {
 public:
  struct Pixel {
    int count = 0;
    std::int32_t x = 0, y = 0;
    std::uint8_t alpha = 0;
  };
  std::vector<Pixel> canvas = std::vector<Pixel>(kCanvas * kCanvas);
  int tiles = 0;

  int resampled = 0;

  // The walk of the band renderers through a raster's plane: destination pixel (i, j) of the box
  // samples the plane at start + column[i] + row[j], as DLRasterStepSetup sets it up.
  struct Walk {
    std::int64_t start = 0;
    std::vector<std::int64_t> column, row;
    std::int64_t at(std::int32_t i, std::int32_t j) const { return start + column[i] + row[j]; }
  };
  static Walk walkOf(const IMGRaster& raster, const DLPlaneDesc& plane) {
    DLRasterSteps steps;
    Walk walk;
    walk.start = DLRasterStepSetup(raster, plane, 0, 0, steps);
    const auto moves = [](std::int32_t step, std::int64_t error, std::int64_t modulus, std::int64_t count,
                          std::int32_t n, std::vector<std::int64_t>& out) {
      std::int64_t moved = 0;
      for (std::int32_t k = 0; k < n; ++k) {
        out.push_back(moved);
        for (error -= count; error < 1; error += modulus) moved += step;
      }
    };
    moves(steps.xStep, steps.xError, steps.xModulus, steps.xCount, raster.band.width, walk.column);
    moves(steps.yStep, steps.yError, steps.yModulus, steps.yCount, raster.band.height, walk.row);
    return walk;
  }

  bool IMGTileDone(PDIState& state, IMGImage& image, IMGTile& tile) override {
    ++tiles;
    if ((tile.flags & IMGTile::kResampled) != 0) ++resampled;
    auto raster = IMGCreateRaster(state, image, tile);
    EXPECT_NE(raster, nullptr);
    if (raster == nullptr) return false;
    const DLBandDesc& band = raster->band;
    const bool interleaved = band.format.interleaved();
    const DLPlaneDesc* mask = nullptr;
    const DLPlaneDesc* alpha = nullptr;
    for (const DLPlaneDesc& plane : band.activePlanes()) {
      if (plane.type == PlaneType::Coverage) mask = &plane;
      if (plane.type == PlaneType::Alpha) alpha = &plane;
    }
    std::vector<Walk> walks;
    for (const DLPlaneDesc& plane : band.activePlanes()) walks.push_back(walkOf(*raster, plane));
    const Walk* alphaWalk = alpha != nullptr ? &walks[alpha - band.planes.data()] : nullptr;
    for (std::int32_t j = 0; j < band.height; ++j) {
      for (std::int32_t i = 0; i < band.width; ++i) {
        if (mask != nullptr && (mask->rowWords(j)[i / 32] & (0x80000000u >> (i % 32))) == 0) continue;
        if (alpha != nullptr && alpha->data[alphaWalk->at(i, j)] == 0) continue;
        const std::int32_t X = band.x + i, Y = band.y + j;
        if (X < 0 || Y < 0 || X >= kCanvas || Y >= kCanvas) {
          ADD_FAILURE() << "painted off the canvas at " << X << "," << Y;
          continue;
        }
        std::uint8_t s[4];
        for (int k = 0; k < 4; ++k) {
          const int plane = interleaved ? 0 : k;
          s[k] = band.planes[plane].data[walks[plane].at(i, j) + (interleaved ? k : 0)];
        }
        Pixel& p = canvas[Y * kCanvas + X];
        ++p.count;
        p.x = s[0] | s[1] << 8, p.y = s[2] | s[3] << 8;
        p.alpha = alpha != nullptr ? alpha->data[alphaWalk->at(i, j)] : 255;
      }
    }
    return true;
  }
};

// A page that takes rasters in every orientation and scales them itself, or one that does not.
class PageDevice final : public DLNullBase {
 public:
  PageDevice(pmContext& memory, bool scales, DLDeviceType type = DLDeviceType::Null)
      : DLNullBase(memory, type, format::kCmyk8), scales_(scales) {}
  DLResult DLQuery(DLQueryKey key, DLQueryData data) override {
    auto* answer = std::get_if<std::uint32_t*>(&data);
    if (scales_ && answer != nullptr && (key == DLQueryKey::Capability1 || key == DLQueryKey::Capability3)) {
      **answer = 1;
      return DLResult::Ok;
    }
    return DLNullBase::DLQuery(key, data);
  }

 private:
  bool scales_;
};

struct Case {
  double scale;
  double degrees;
  bool mirror;
  bool transparency;
  bool clipped = false;        // a clip from 150 to 270 on both axes
  bool scaling = false;        // the device scales magnified images itself
  std::int32_t tileSize = 64;  // in bands of 64 rows
  double down = 0;             // how far below the canvas's centre the image's centre lies
  // The source's size, where not 300 by 200 for a shrunk image and 23 by 17 for a magnified one.
  std::int32_t sourceWidth = 0, sourceHeight = 0;
  bool poisonUnwanted = false;  // rows before IMGFirstRowWanted are handed over as junk
};

constexpr std::int32_t kClipLow = 150, kClipHigh = 270;
bool inClip(std::int32_t X, std::int32_t Y) { return X >= kClipLow && X < kClipHigh && Y >= kClipLow && Y < kClipHigh; }

// The coded image in CMYK, with its alpha or without.
void describeImage(IMGImage& image, const CodedImage& coded, bool transparency) {
  image.width = coded.width, image.height = coded.height;
  image.colorComponents = 4;
  image.kind = transparency ? IMGImageKind::Transparency : IMGImageKind::Contone;
  image.format = format::kCmyk8;
  if (transparency)
    image.softMaskWidth = std::uint16_t(coded.width), image.softMaskHeight = std::uint16_t(coded.height);
}

// The image's inverse matrix and footprint for the matrix given.
void placeByMatrix(IMGImage& image, const CodedImage& coded, const std::array<double, 6>& matrix) {
  const auto& [a, b, cc, d, tx, ty] = matrix;
  image.matrix = matrix;
  const double det = a * d - b * cc;
  image.inverse = {d / det, -b / det, -cc / det, a / det, (cc * ty - d * tx) / det, (b * tx - a * ty) / det};
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const auto& [u, v] : {std::pair{0, 0}, {coded.width, 0}, {0, coded.height}, {coded.width, coded.height}}) {
    const double X = a * u + cc * v + tx, Y = b * u + d * v + ty;
    x0 = std::min(x0, X), y0 = std::min(y0, Y), x1 = std::max(x1, X), y1 = std::max(y1, Y);
  }
  image.deviceX = std::int32_t(std::floor(x0 + 0.5)), image.deviceY = std::int32_t(std::floor(y0 + 0.5));
  image.deviceWidth = std::int32_t(std::floor(x1 + 0.5)) - image.deviceX;
  image.deviceHeight = std::int32_t(std::floor(y1 + 0.5)) - image.deviceY;
}

// The image's matrices and footprint: scaled, turned and mirrored, its centre at (centreX, centreY).
void placeImage(IMGImage& image, const CodedImage& coded, double scale, double degrees, bool mirror, double centreX,
                double centreY) {
  const double r = degrees * std::numbers::pi / 180, m = mirror ? -1 : 1;
  double a = scale * std::cos(r) * m, b = scale * std::sin(r) * m, cc = -scale * std::sin(r), d = scale * std::cos(r);
  const double cx = coded.width / 2.0, cy = coded.height / 2.0;
  placeByMatrix(image, coded, {a, b, cc, d, centreX - (a * cx + cc * cy), centreY - (b * cx + d * cy)});
}

// A square clip from kClipLow to kClipHigh: tiles across its edges take their coverage from it.
void clipToSquare(PDIState& state) {
  const float low = kClipLow, high = kClipHigh;
  ASSERT_EQ(state.path().PDIRmovetods({low, low}), PDIResult::Ok);
  ASSERT_EQ(state.path().PDIRlinetods({high, low}), PDIResult::Ok);
  ASSERT_EQ(state.path().PDIRlinetods({high, high}), PDIResult::Ok);
  ASSERT_EQ(state.path().PDIRlinetods({low, high}), PDIResult::Ok);
  ASSERT_EQ(state.path().PDIRclosepath(), PDIResult::Ok);
  ASSERT_EQ(state.PDIRclip(), PDIResult::Ok);
}

// Prepares the image in tiles of 64 pixels, or `tileSize`, and hands it rowWindow rows at a time
// from `first` on, as a decoder would; with `poison`, each row that the layer says no tile wants
// any longer as junk, colour and alpha, as a caller that does not convert it leaves it.
void drawImage(PDIState& state, IMGImage& image, const CodedImage& coded, bool transparency, IMGTileSink& sink,
               std::int32_t tileSize = 64, bool poison = false) {
  const std::vector<std::uint8_t> junk(std::size_t(coded.width) * 4, 0xEE), clear(std::size_t(coded.width), 0);
  image.tileWidth = image.tileHeight = tileSize;
  image.bandHeight = 64;
  IMGQueryDevice(state, image);
  ASSERT_EQ(IMGPrepare(state, image), IMGResult::Ok);
  const std::int32_t window = image.rowWindow;
  std::int32_t first = 0, advance = 1;
  while (advance != 0) {
    std::vector<const std::uint8_t*> rows, alpha;
    for (std::int32_t k = first; k < std::min(first + window, coded.height); ++k) {
      const bool wanted = !poison || k >= IMGFirstRowWanted(image);
      rows.push_back(wanted ? coded.rows[k].data() : junk.data());
      alpha.push_back(wanted ? coded.alpha[k].data() : clear.data());
    }
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(IMGDrawRows(state, image, first, rows, transparency ? std::span(alpha) : std::span<const std::uint8_t*>(),
                          sink, advance),
              IMGResult::Ok);
    if (first + std::int32_t(rows.size()) >= coded.height && advance != 0) {
      ADD_FAILURE() << "rows wanted past the image's end";
      break;
    }
    first += advance;
  }
}

// Draws the coded image through the matrix, delivering rows window by window as a decoder would,
// and checks each device pixel against the source pixel under its centre.
void drawAndCheck(const Case& c) {
  SCOPED_TRACE(testing::Message() << "scale " << c.scale << " angle " << c.degrees << " mirror " << c.mirror
                                  << " transparency " << c.transparency << " clipped " << c.clipped << " scaling "
                                  << c.scaling << " tiles " << c.tileSize << " down " << c.down);
  const auto side = [&](std::int32_t given, std::int32_t shrunk, std::int32_t magnified) {
    if (given != 0) return given;
    return c.scale < 1 ? shrunk : magnified;
  };
  const CodedImage coded(side(c.sourceWidth, 300, 23), side(c.sourceHeight, 200, 17));
  pmContext memory;
  PDIState state(memory);
  state.PDIGStateReset();
  state.setDevice(std::make_shared<PageDevice>(memory, c.scaling));
  ASSERT_EQ(state.PDIRinitclip(kCanvas, kCanvas), PDIResult::Ok);
  if (c.clipped) clipToSquare(state);
  if (::testing::Test::HasFatalFailure()) return;

  IMGImage image(memory);
  describeImage(image, coded, c.transparency);
  placeImage(image, coded, c.scale, c.degrees, c.mirror, kCanvas / 2.0, kCanvas / 2.0 + c.down);
  CanvasSink sink;
  drawImage(state, image, coded, c.transparency, sink, c.tileSize, c.poisonUnwanted);
  if (::testing::Test::HasFailure()) return;

  int painted = 0;
  for (std::int32_t Y = 0; Y < kCanvas; ++Y) {
    for (std::int32_t X = 0; X < kCanvas; ++X) {
      const auto& im = image.inverse;
      const double u = im[0] * (X + 0.5) + im[2] * (Y + 0.5) + im[4];
      const double v = im[1] * (X + 0.5) + im[3] * (Y + 0.5) + im[5];
      const CanvasSink::Pixel& p = sink.canvas[Y * kCanvas + X];
      // Within a hundredth of a pixel of the image's edge either answer is right.
      const double margin = 0.01 * std::max(1.0, 1 / c.scale);
      const bool inside = u > margin && v > margin && u < coded.width - margin && v < coded.height - margin;
      const bool outside = u < -margin || v < -margin || u > coded.width + margin || v > coded.height + margin;
      const bool clippedAway = c.clipped && !inClip(X, Y);
      if (clippedAway && p.count != 0) ADD_FAILURE() << "pixel " << X << "," << Y << " painted outside the clip";
      if (clippedAway) continue;
      const bool inBox = X >= image.deviceX && Y >= image.deviceY && X < image.deviceX + image.deviceWidth &&
                         Y < image.deviceY + image.deviceHeight;
      if (p.count > 1) ADD_FAILURE() << "pixel " << X << "," << Y << " painted " << p.count << " times";
      if (inside && inBox && p.count != 1) ADD_FAILURE() << "pixel " << X << "," << Y << " not painted";
      if (outside && p.count != 0) ADD_FAILURE() << "pixel " << X << "," << Y << " painted outside the image";
      if (p.count == 1) {
        ++painted;
        // The neighbouring source pixel is taken only where that pixel lies within a device pixel.
        const auto slack = [&](double at) { return std::fabs(at - std::round(at)) * c.scale < 1 ? 1 : 0; };
        if (std::abs(p.x - std::floor(u)) > slack(u) || std::abs(p.y - std::floor(v)) > slack(v))
          ADD_FAILURE() << "pixel " << X << "," << Y << " took " << p.x << "," << p.y << " for " << u << "," << v;
        if (c.transparency && p.alpha != std::uint8_t(1 + (3 * p.x + p.y) % 255))
          ADD_FAILURE() << "alpha of " << X << "," << Y << " is not its pixel's";
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(painted, 0);
  // Magnified quarter turns go to the device as source pixels, unless alpha meets a clip (the
  // square, or the canvas's edge).
  const bool square = std::fmod(c.degrees, 90) == 0;
  const bool onCanvas = image.deviceX >= 0 && image.deviceY >= 0 && image.deviceX + image.deviceWidth <= kCanvas &&
                        image.deviceY + image.deviceHeight <= kCanvas;
  const bool resamples = c.scaling && square && c.scale >= 1 && !(c.transparency && (c.clipped || !onCanvas));
  EXPECT_EQ(sink.resampled > 0, resamples);
}

TEST(ImageLayer, EveryFootprintPixelIsDrawnOnceFromItsSourcePixel) {
  const double angles[] = {0, 90, 180, 270, 17, 301};
  const double scales[] = {0.1, 0.37, 1, 2.5, 13, 50};
  for (const double scale : scales)
    for (const double angle : angles)
      for (const bool mirror : {false, true})
        for (const bool transparency : {false, true})
          for (const bool clipped : {false, true})
            for (const bool scaling : {false, true})
              drawAndCheck({scale, angle, mirror, transparency, clipped, scaling});
}

// A caller may leave the rows that no tile still to be filled reads unconverted (a clip or a
// viewbox that shows a window of a large image): junk in them reaches no pixel.
TEST(ImageLayer, RowsBeforeTheFirstWantedAreNeverRead) {
  for (const double scale : {0.37, 2.5})
    for (const double angle : {0.0, 90.0, 30.0})
      for (const bool transparency : {false, true})
        for (const double down : {-40.0, -60.0}) {
          Case c{scale, angle, false, transparency, true};
          c.down = down, c.tileSize = 32, c.poisonUnwanted = true;
          drawAndCheck(c);
        }
}

// Tiles lower than a band, as images given many source rows a device row get: the footprint's
// top at every offset in its band, below the first tile's rows or among them.
TEST(ImageLayer, ImagesInTilesLowerThanABandAreDrawnWhereverTheyStartInIt) {
  for (const std::int32_t tileSize : {32, 16})
    for (const double scale : {0.37, 2.5})
      for (const double angle : {0.0, 90.0, 17.0})
        for (int down = 0; down < 64; down += 5)
          drawAndCheck({scale, angle, false, down % 2 == 1, false, false, tileSize, down + 0.25});
}

// Counts the colour rasters by their coverage: none where the tile was given a mask, and a mask
// that covers the whole box, which should not reach the device.
class MaskKeptSink final : public IMGTileSink {
 public:
  int unmasked = 0, masked = 0, fullMasks = 0;
  bool IMGTileDone(PDIState& state, IMGImage& image, IMGTile& tile) override {
    const bool needed = (tile.flags & IMGTile::kNeedsMask) != 0;
    auto raster = IMGCreateRaster(state, image, tile);
    EXPECT_NE(raster, nullptr);
    if (raster == nullptr) return false;
    const DLPlaneDesc* coverage = nullptr;
    for (const DLPlaneDesc& plane : raster->band.activePlanes())
      if (plane.type == PlaneType::Coverage) coverage = &plane;
    if (coverage == nullptr) {
      if (needed) ++unmasked;
      return true;
    }
    ++masked;
    bool full = true;
    for (std::int32_t j = 0; j < raster->band.height && full; ++j)
      for (std::int32_t i = 0; i < raster->band.width && full; ++i)
        full = (coverage->rowWords(std::uint32_t(j))[i / 32] & (0x80000000u >> (i % 32))) != 0;
    if (full) ++fullMasks;
    return true;
  }
};

// Tiles are given a mask wherever their walk may leave the image or the clip may cut their cell; a
// colour tile whose mask came out set over its whole box is drawn without it, and every mask that
// is kept clears some pixel. An image on whole pixels leaves such tiles at its edges; a turned or
// clipped one keeps the masks of its edges. (Which pixels each tile then paints, mask or none, is
// what EveryFootprintPixelIsDrawnOnceFromItsSourcePixel checks.)
TEST(ImageLayer, ColourTilesWhoseMaskCoversTheirBoxGoWithoutIt) {
  // Boxes at the right edge reach on to the word grid past the image, so their masks stay.
  struct Shot {
    const char* name;
    double scale, degrees;
    bool clipped;
  };
  const Shot shots[] = {
      {"upright on whole pixels", 1, 0, false},
      {"enlarged on whole pixels", 3, 0, false},
      {"turned", 1.3, 17, false},
      {"clipped", 1, 0, true},
      {"enlarged and clipped", 2.5, 0, true},
  };
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    const CodedImage coded(101, 77);
    pmContext memory;
    PDIState state(memory);
    state.PDIGStateReset();
    state.setDevice(std::make_shared<PageDevice>(memory, false, DLDeviceType::Page));
    ASSERT_EQ(state.PDIRinitclip(kCanvas, kCanvas), PDIResult::Ok);
    if (shot.clipped) clipToSquare(state);
    if (::testing::Test::HasFatalFailure()) return;
    IMGImage image(memory);
    describeImage(image, coded, false);
    // The centre on a whole pixel and the image's size odd: its corners fall on pixel edges at the
    // whole scales.
    placeImage(image, coded, shot.scale, shot.degrees, false, 200.5, 190.5);
    MaskKeptSink sink;
    drawImage(state, image, coded, false, sink, 32);
    EXPECT_EQ(sink.fullMasks, 0);
    EXPECT_GT(sink.masked, 0);
    if (shot.degrees == 0) {
      EXPECT_GT(sink.unmasked, 0);
    }
  }
}

// Job memory whose new blocks come filled with one byte, as fresh or reused memory may hold anything.
class FillingHeap final : public pmHeap {
 public:
  explicit FillingHeap(std::uint8_t fill) : fill_(fill) {}
  void* reallocate(void* block, std::size_t size) noexcept override {
    if (block != nullptr) return std::realloc(block, size);
    void* fresh = std::malloc(size);
    if (fresh != nullptr) std::memset(fresh, fill_, size);
    return fresh;
  }
  void release(void* block) noexcept override { std::free(block); }

 private:
  std::uint8_t fill_;
};

// Every byte of every plane of every tile that reaches the page, in order.
class PlaneBytesSink final : public IMGTileSink {
 public:
  std::vector<std::vector<std::uint8_t>> planes;
  bool IMGTileDone(PDIState& state, IMGImage& image, IMGTile& tile) override {
    auto raster = IMGCreateRaster(state, image, tile);
    EXPECT_NE(raster, nullptr);
    if (raster == nullptr) return false;
    for (std::uint32_t p = 0; p < raster->band.planeCount; ++p) {
      const DLPlaneDesc& plane = raster->band.planes[p];
      planes.emplace_back(plane.data, plane.data + plane.size);
    }
    return true;
  }
};

// The planes of the case's image drawn in `format` in tiles of `tileSize`, from memory that comes
// filled with `fill`.
std::vector<std::vector<std::uint8_t>> drawnPlanes(const Case& c, RasterFormatCode format, std::int32_t tileSize,
                                                   std::uint8_t fill) {
  FillingHeap heap(fill);
  pmContext memory(pmContext::kNoCap, heap);
  PDIState state(memory);
  state.PDIGStateReset();
  state.setDevice(std::make_shared<PageDevice>(memory, c.scaling));
  EXPECT_EQ(state.PDIRinitclip(kCanvas, kCanvas), PDIResult::Ok);
  if (c.clipped) clipToSquare(state);
  // Magnified a little, rows long enough that a tile's rows are cleared past their pixels one by one.
  const CodedImage coded(c.scale < 1 ? 300 : c.scale < 2 ? 301 : 67, c.scale < 1 ? 200 : 29);
  PlaneBytesSink sink;
  {
    IMGImage image(memory);
    describeImage(image, coded, c.transparency);
    image.format = format;
    image.colorComponents = format.components();
    placeImage(image, coded, c.scale, c.degrees, c.mirror, kCanvas / 2.0, kCanvas / 2.0);
    drawImage(state, image, coded, c.transparency, sink, tileSize);
  }
  return std::move(sink.planes);
}

// Tiles are handed to their renderers unwritten wherever the renderer sets every byte: each tile
// must then come out the same whatever its fresh memory held. Gray, planar and word formats,
// opaque and translucent, magnified, reduced, turned, slanted and mirrored, clipped or not, with
// the device taking source pixels (resampled tiles) or not, in tiles of narrow rows and of wide.
TEST(ImageLayer, TilesComeOutTheSameWhateverTheirFreshMemoryHeld) {
  const RasterFormatCode formats[] = {format::kCmyk8, format::kRgb8, format::kRgb8Word,
                                      format::kK8,    format::kK1,   format::kCmyk1};
  const double angles[] = {0, 90, 180, 17};
  const double scales[] = {0.37, 1, 1.25, 2.5, 13};
  for (const RasterFormatCode format : formats)
    for (const double scale : scales)
      for (const double angle : angles)
        for (const bool transparency : {false, true})
          for (const bool clipped : {false, true})
            for (const bool scaling : {false, true})
              for (const std::int32_t tileSize : {64, 320}) {
                const Case c{scale, angle, angle == 180, transparency, clipped, scaling};
                SCOPED_TRACE(testing::Message() << "format " << format.value() << " scale " << scale << " angle "
                                                << angle << " transparency " << transparency << " clipped " << clipped
                                                << " scaling " << scaling << " tiles " << tileSize);
                const auto zeroed = drawnPlanes(c, format, tileSize, 0x00);
                ASSERT_FALSE(zeroed.empty());
                ASSERT_EQ(drawnPlanes(c, format, tileSize, 0xA5), zeroed);
              }
}

// Tiles of a translucent image carry to the page whether their alpha holds only 0 and 255. A
// tile that says so must hold nothing else, and where the source rows under it hold nothing else,
// it must say so.
class AlphaKindSink final : public IMGTileSink {
 public:
  int tiles = 0, told = 0;
  bool IMGTileDone(PDIState& state, IMGImage& image, IMGTile& tile) override {
    auto raster = IMGCreateRaster(state, image, tile);
    EXPECT_NE(raster, nullptr);
    if (raster == nullptr) return false;
    const DLPlaneDesc& alpha = raster->band.lastPlane();
    EXPECT_EQ(alpha.type, PlaneType::Alpha);
    ++tiles;
    if ((raster->flags & IMGRaster::kBilevelAlpha) == 0) return true;
    ++told;
    for (std::uint32_t y = 0; y < alpha.height; ++y)
      for (std::uint32_t x = 0; x < alpha.width; ++x)
        if (const std::uint8_t v = alpha.row(y)[x]; v != 0 && v != 255) {
          ADD_FAILURE() << "a tile at " << raster->band.x << "," << raster->band.y << " said 0 and 255 but holds "
                        << int(v);
          return false;
        }
    return true;
  }
};

TEST(ImageLayer, TilesSayWhenTheirAlphaHoldsOnlyZeroAndFull) {
  // Source alpha: all opaque; 0 and 255 in stripes and holes; one partial pixel in row 40;
  // partial everywhere.
  enum Source { kOpaque, kHoles, kOnePartial, kPartial };
  for (const Source source : {kOpaque, kHoles, kOnePartial, kPartial}) {
    for (const double scale : {0.37, 1.0, 2.5}) {
      for (const double degrees : {0.0, 90.0, 17.0}) {
        for (const bool clipped : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << "source " << source << " scale " << scale << " angle " << degrees << " clipped " << clipped);
          CodedImage coded(160, 120);
          for (std::int32_t y = 0; y < coded.height; ++y)
            for (std::int32_t x = 0; x < coded.width; ++x) {
              std::uint8_t& a = coded.alpha[y][x];
              switch (source) {
                case kOpaque: a = 255; break;
                case kHoles: a = (x / 7 + y / 5) % 3 == 0 ? 0 : 255; break;
                case kOnePartial: a = x == 77 && y == 40 ? 128 : 255; break;
                case kPartial: break;  // as coded: 1 to 255
              }
            }
          pmContext memory;
          PDIState state(memory);
          state.PDIGStateReset();
          state.setDevice(std::make_shared<PageDevice>(memory, false));
          ASSERT_EQ(state.PDIRinitclip(kCanvas, kCanvas), PDIResult::Ok);
          if (clipped) {
            ASSERT_EQ(state.path().PDIRmovetods({150.3f, 140.6f}), PDIResult::Ok);
            ASSERT_EQ(state.path().PDIRlinetods({290.1f, 170.2f}), PDIResult::Ok);
            ASSERT_EQ(state.path().PDIRlinetods({230.7f, 300.9f}), PDIResult::Ok);
            ASSERT_EQ(state.path().PDIRclosepath(), PDIResult::Ok);
            ASSERT_EQ(state.PDIRclip(), PDIResult::Ok);
          }
          IMGImage image(memory);
          describeImage(image, coded, true);
          placeImage(image, coded, scale, degrees, false, kCanvas / 2.0, kCanvas / 2.0);
          AlphaKindSink sink;
          drawImage(state, image, coded, true, sink);
          ASSERT_GT(sink.tiles, 0);
          if (source == kOpaque || source == kHoles) {
            EXPECT_EQ(sink.told, sink.tiles);
          } else if (source == kOnePartial) {
            EXPECT_LT(sink.told, sink.tiles);
            EXPECT_GT(sink.told, 0);
          } else {
            EXPECT_EQ(sink.told, 0);
          }
        }
      }
    }
  }
}

// Each tile of a translucent image drawn again by the transparency sampler from the same rows,
// without a clip: a tile given zeros, rather than sampled, must be one whose sampled alpha is 0
// everywhere, so that it leaves the page as it would have; any other tile, when nothing clips
// it, must be the sampler's own.
class ClearTileSink final : public IMGTileSink {
 public:
  ClearTileSink(const std::vector<std::vector<std::uint8_t>>& rows, const std::vector<std::vector<std::uint8_t>>& alpha,
                std::uint32_t samples, bool clipped)
      : samples_(samples), clipped_(clipped) {
    for (const auto& row : rows) rows_.push_back(row.data());
    for (const auto& row : alpha) alpha_.push_back(row.data());
  }
  int tiles = 0, zeroed = 0, clearSampled = 0;

  bool IMGTileDone(PDIState&, IMGImage& image, IMGTile& tile) override {
    ++tiles;
    EXPECT_NE(tile.alpha.data(), nullptr);
    EXPECT_EQ(tile.planeCount, 1u);
    if (tile.alpha.data() == nullptr || tile.planeCount != 1) return false;
    const std::size_t rows = std::size_t(tile.y1 - tile.y0) + 1;
    std::vector<std::uint8_t> colour(std::size_t{tile.planeStride} * rows), alpha(std::size_t{tile.alphaStride} * rows);
    IMGSpanTile span;
    span.x0 = tile.x0, span.y0 = tile.y0, span.x1 = tile.x1, span.y1 = tile.y1;
    span.planeCount = 1, span.planeStride = tile.planeStride, span.planes[0] = colour.data();
    span.alpha = alpha.data(), span.alphaStride = tile.alphaStride;
    span.startX = tile.startX, span.startY = tile.startY;
    span.stepXPerPixel = tile.stepXPerPixel, span.stepYPerPixel = tile.stepYPerPixel;
    span.stepXPerRow = tile.stepXPerRow, span.stepYPerRow = tile.stepYPerRow;
    span.unwritten = true;
    IMGSpanSource source;
    source.width = image.width, source.height = image.height, source.samples = samples_;
    source.first = 0, source.rowCount = image.height;
    source.rows = rows_.data(), source.alphaRows = alpha_.data();
    IMGRenderTransparency({}, source, span);
    const auto zero = [](std::span<const std::uint8_t> bytes) {
      return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
    };
    const bool given = zero({tile.planes[0].data(), colour.size()}) && zero({tile.alpha.data(), alpha.size()});
    const bool clear = zero(alpha);
    zeroed += given;
    clearSampled += clear;
    if (given && !clear) {
      ADD_FAILURE() << "the tile at " << tile.x0 << "," << tile.y0 << " was given zeros over alpha above 0";
      return false;
    }
    if (!given && !clipped_ &&
        (std::memcmp(tile.planes[0].data(), colour.data(), colour.size()) != 0 ||
         std::memcmp(tile.alpha.data(), alpha.data(), alpha.size()) != 0)) {
      ADD_FAILURE() << "the tile at " << tile.x0 << "," << tile.y0 << " is not the sampler's";
      return false;
    }
    return true;
  }

 private:
  std::uint32_t samples_;
  bool clipped_;
  std::vector<const std::uint8_t*> rows_, alpha_;
};

// Translucent images as real pages have them: long bars of 2,550 and 4,961 pixels, 11 and 13 rows
// high, clear but for scattered columns and spots of partial and full alpha (so that many tiles
// read only clear alpha, and others a single visible column at their edge), and a photograph with
// clear margins. Turned by each quarter turn, mirrored, slanted and upright, enlarged twice (as
// a 96 dpi bar prints at 192) and by other factors, clipped or not, in three and four samples a
// pixel: the tiles given zeros rather than sampled are just those whose sampled alpha is all 0.
// An image's placing on a square canvas about its centre, and whether a triangle clips it.
struct Placing {
  double scale, degrees;
  bool mirror, clipped;
};

// A translucent image of 8-bit samples, with alpha rows or without.
struct Translucent {
  std::int32_t width, height;
  std::uint32_t samples;
  bool alpha;
};

// Sets the canvas's clip (a triangle across the image, off the pixel grid, when the placing is
// clipped), places the image and prepares it in tiles of 64 pixels.
void prepareTranslucent(PDIState& state, IMGImage& image, const Translucent& kind, const Placing& place,
                        std::int32_t canvas) {
  ASSERT_EQ(state.PDIRinitclip(canvas, canvas), PDIResult::Ok);
  if (place.clipped) {
    ASSERT_EQ(state.path().PDIRmovetods({10.3f, 20.6f}), PDIResult::Ok);
    ASSERT_EQ(state.path().PDIRlinetods({float(canvas) - 7.1f, 30.2f}), PDIResult::Ok);
    ASSERT_EQ(state.path().PDIRlinetods({float(canvas) / 2 + 0.7f, float(canvas) - 5.9f}), PDIResult::Ok);
    ASSERT_EQ(state.path().PDIRclosepath(), PDIResult::Ok);
    ASSERT_EQ(state.PDIRclip(), PDIResult::Ok);
  }
  image.width = kind.width, image.height = kind.height;
  image.colorComponents = kind.samples;
  image.kind = IMGImageKind::Transparency;
  image.format = kind.samples == 3 ? format::kRgb8 : format::kCmyk8;
  if (kind.alpha) image.softMaskWidth = std::uint16_t(kind.width), image.softMaskHeight = std::uint16_t(kind.height);
  placeImage(image, CodedImage(kind.width, kind.height), place.scale, place.degrees, place.mirror, canvas / 2.0,
             canvas / 2.0);
  image.tileWidth = image.tileHeight = 64;
  image.bandHeight = 64;
  IMGQueryDevice(state, image);
  ASSERT_EQ(IMGPrepare(state, image), IMGResult::Ok);
}

// A translucent source that is mostly clear: colours never 0, so that a sampled tile is told from
// one given zeros.
struct ClearSource {
  const char* name;
  std::int32_t width, height;
  int spotsPerThousand;  // of the pixels, scattered, with alpha above 0
  int visibleColumns;    // whole columns with alpha above 0
  bool margins;          // clear margins around a visible middle
};
constexpr ClearSource kClearSources[] = {
    {"bar of 2,550 pixels", 2550, 11, 2, 6, false},
    {"bar of 4,961 pixels", 4961, 13, 1, 4, false},
    {"photograph with clear margins", 300, 220, 0, 0, true},
};
constexpr Placing kClearPlacings[] = {
    {2, 90, false, false},  {2, 270, false, true},  {2, 90, true, false},   {2, 0, false, true},
    {2, 180, true, false},  {2.5, 90, false, true}, {1, 270, false, false}, {0.37, 90, false, false},
    {1.7, 17, false, true}, {2, 301, true, false},
};

void makeClearSource(const ClearSource& kind, std::uint32_t samples, const Placing& place,
                     std::vector<std::vector<std::uint8_t>>& rows, std::vector<std::vector<std::uint8_t>>& alpha) {
  std::mt19937 random(kind.width + samples + static_cast<unsigned>(10 * place.degrees + place.scale));
  rows.assign(kind.height, {});
  alpha.assign(kind.height, {});
  for (std::int32_t y = 0; y < kind.height; ++y) {
    rows[y].resize(std::size_t(kind.width) * samples);
    for (auto& byte : rows[y]) byte = static_cast<std::uint8_t>(1 + random() % 255);
    alpha[y].assign(kind.width, 0);
  }
  const auto level = [&] { return static_cast<std::uint8_t>(random() % 2 == 0 ? 255 : 1 + random() % 254); };
  for (int c = 0; c < kind.visibleColumns; ++c) {
    const auto x = static_cast<std::size_t>(random() % kind.width);
    for (auto& row : alpha) row[x] = level();
  }
  for (auto& row : alpha)
    for (auto& a : row)
      if (static_cast<int>(random() % 1000) < kind.spotsPerThousand) a = level();
  if (kind.margins)
    for (std::int32_t y = 60; y < kind.height - 60; ++y)
      for (std::int32_t x = 90; x < kind.width - 90; ++x) alpha[y][x] = level();
}

TEST(ImageLayer, TilesThatReadOnlyClearAlphaAreGivenZeros) {
  const auto& sources = kClearSources;
  const auto& placings = kClearPlacings;
  for (const ClearSource& kind : sources)
    for (const std::uint32_t samples : {3u, 4u})
      for (const Placing& place : placings) {
        SCOPED_TRACE(testing::Message() << kind.name << ", " << samples << " samples, scale " << place.scale
                                        << ", angle " << place.degrees << (place.mirror ? ", mirrored" : "")
                                        << (place.clipped ? ", clipped" : ""));
        std::vector<std::vector<std::uint8_t>> rows, alpha;
        makeClearSource(kind, samples, place, rows, alpha);
        const double longest = place.scale * std::max(kind.width, kind.height);
        const auto canvas = static_cast<std::int32_t>(longest + 64);
        pmContext memory;
        PDIState state(memory);
        state.PDIGStateReset();
        state.setDevice(std::make_shared<PageDevice>(memory, false));
        IMGImage image(memory);
        prepareTranslucent(state, image, {kind.width, kind.height, samples, true}, place, canvas);
        if (testing::Test::HasFatalFailure()) return;
        // Every row at once, as an image that the store keeps is drawn.
        std::vector<const std::uint8_t*> rowTable, alphaTable;
        for (std::int32_t y = 0; y < kind.height; ++y)
          rowTable.push_back(rows[y].data()), alphaTable.push_back(alpha[y].data());
        ClearTileSink sink(rows, alpha, samples, place.clipped);
        std::int32_t advance = 1;
        ASSERT_EQ(IMGDrawRows(state, image, 0, rowTable, alphaTable, sink, advance), IMGResult::Ok);
        if (testing::Test::HasFailure()) return;
        EXPECT_GT(sink.tiles, 1);
        // Most tiles whose sampled alpha is clear are found so before they are sampled; a slanted or
        // reduced walk reads fewer pixels than the bounds of its positions, which may hold others.
        if (place.scale >= 1) {
          EXPECT_GT(sink.zeroed, 0);
        }
        EXPECT_LE(sink.zeroed, sink.clearSampled);
        if (std::fmod(place.degrees, 90) == 0 && place.scale >= 1) {
          EXPECT_EQ(sink.zeroed, sink.clearSampled);
        }
      }
}

// Every tile's raster as the device takes it: its box, flags and planes, byte for byte. A raster
// that comes clear must have no buffers yet; it is recorded with the zeros that the page gives it.
class RasterRecordSink final : public IMGTileSink {
 public:
  struct Drawn {
    std::int32_t x, y, width, height;
    std::uint32_t format;
    std::uint8_t flags;
    std::vector<std::vector<std::uint8_t>> planes;  // each plane's description, then its bytes
    bool operator==(const Drawn&) const = default;
  };
  struct Recorded {
    std::vector<Drawn> rasters;
    int clear = 0;   // rasters that came clear
    int shared = 0;  // rasters that share planes kept elsewhere
  };
  // Where the rasters are kept once recorded, or none.
  std::vector<std::shared_ptr<IMGRaster>>* kept = nullptr;

  // What was drawn, without the zeros of the job's memory that the sink keeps.
  Recorded recorded() {
    zeros_.reset();
    return std::move(recorded_);
  }

  bool IMGTileDone(PDIState& state, IMGImage& image, IMGTile& tile) override {
    auto raster = IMGCreateRaster(state, image, tile);
    EXPECT_NE(raster, nullptr);
    if (raster == nullptr) return false;
    DLBandDesc& band = raster->band;
    if (raster->shared != nullptr && (raster->flags & IMGRaster::kClear) == 0) ++recorded_.shared;
    if ((raster->flags & IMGRaster::kClear) != 0) {
      ++recorded_.clear;
      for (const DLPlaneDesc& plane : band.activePlanes()) EXPECT_EQ(plane.data, nullptr);
      EXPECT_EQ(DLRasterMaterialise(state.memory(), *raster, zeros_), DLResult::Ok);
      EXPECT_EQ(raster->flags & IMGRaster::kClear, 0);
    }
    Drawn drawn{band.x, band.y, band.width, band.height, band.format.value(), raster->flags, {}};
    for (const DLPlaneDesc& plane : band.activePlanes()) {
      EXPECT_NE(plane.data, nullptr);
      if (plane.data == nullptr) return false;
      const std::uint32_t layout[] = {plane.width, plane.height,     plane.stride,
                                      plane.size,  plane.secondSize, static_cast<std::uint32_t>(plane.type)};
      drawn.planes.emplace_back(reinterpret_cast<const std::uint8_t*>(layout),
                                reinterpret_cast<const std::uint8_t*>(layout) + sizeof layout);
      drawn.planes.emplace_back(plane.data, plane.data + plane.size);
    }
    recorded_.rasters.push_back(std::move(drawn));
    if (kept != nullptr) kept->push_back(std::move(raster));
    return true;
  }

 private:
  Recorded recorded_;
  std::shared_ptr<DLSharedZeros> zeros_;
};

// Whether the page's raster is the other device's, byte for byte, or, where the page's tile read
// only opaque alpha and so came without an alpha plane, what the page makes of the other's: the
// same box, format and colour bytes, and an alpha plane of 0 and 255 whose pixels above 0 are
// those that the page's coverage sets (every pixel, without coverage). The page reads no colour
// of a pixel of alpha 0, so where both have the alpha plane, a row of colour may instead be all
// 0 where the other's alpha is 0 throughout that row.
bool samePageRaster(const RasterRecordSink::Drawn& page, const RasterRecordSink::Drawn& plain) {
  if (page == plain) return true;
  if (page.x == plain.x && page.y == plain.y && page.width == plain.width && page.height == plain.height &&
      page.format == plain.format && page.planes.size() == 4 && plain.planes.size() == 4 &&
      page.planes[0] == plain.planes[0] && page.planes[2] == plain.planes[2] && page.planes[3] == plain.planes[3] &&
      page.planes[1] != plain.planes[1]) {
    std::uint32_t colourLayout[6], alphaLayout[6];
    std::memcpy(colourLayout, plain.planes[0].data(), sizeof colourLayout);
    std::memcpy(alphaLayout, plain.planes[2].data(), sizeof alphaLayout);
    if (alphaLayout[5] != static_cast<std::uint32_t>(PlaneType::Alpha)) return false;
    for (std::uint32_t j = 0; j < colourLayout[1]; ++j) {
      const auto row = [&](const std::vector<std::uint8_t>& bytes) {
        return std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t{j} * colourLayout[2],
                                         bytes.begin() + std::ptrdiff_t{j + 1} * colourLayout[2]);
      };
      if (row(page.planes[1]) == row(plain.planes[1])) continue;
      const auto* alpha = plain.planes[3].data() + std::size_t{j} * alphaLayout[2];
      if (std::any_of(alpha, alpha + alphaLayout[0], [](std::uint8_t a) { return a != 0; }) ||
          row(page.planes[1]) != std::vector<std::uint8_t>(colourLayout[2], 0))
        return false;
    }
    return true;
  }
  const auto typeOf = [](const std::vector<std::uint8_t>& layout) {
    std::uint32_t words[6];
    std::memcpy(words, layout.data(), sizeof words);
    return words[5];
  };
  const auto alpha = static_cast<std::uint32_t>(PlaneType::Alpha);
  const auto coverage = static_cast<std::uint32_t>(PlaneType::Coverage);
  // Plain: colour, then alpha; page: colour, then coverage or nothing.
  if (page.x != plain.x || page.y != plain.y || page.width != plain.width || page.height != plain.height ||
      page.format != plain.format || plain.planes.size() != 4 || typeOf(plain.planes[2]) != alpha ||
      (page.planes.size() != 2 && page.planes.size() != 4) || page.planes[0] != plain.planes[0] ||
      page.planes[1] != plain.planes[1] || (page.planes.size() == 4 && typeOf(page.planes[2]) != coverage))
    return false;
  std::uint32_t alphaLayout[6], maskLayout[6] = {};
  std::memcpy(alphaLayout, plain.planes[2].data(), sizeof alphaLayout);
  if (page.planes.size() == 4) std::memcpy(maskLayout, page.planes[2].data(), sizeof maskLayout);
  for (std::int32_t j = 0; j < plain.height; ++j)
    for (std::int32_t i = 0; i < plain.width; ++i) {
      const std::uint8_t a = plain.planes[3][std::size_t(j) * alphaLayout[2] + std::size_t(i)];
      bool covered = true;
      if (page.planes.size() == 4) {
        std::uint32_t word;
        std::memcpy(&word, page.planes[3].data() + std::size_t(j) * maskLayout[2] + std::size_t(i / 32) * 4, 4);
        covered = (word & (0x80000000u >> (i % 32))) != 0;
      }
      if ((a != 0 && a != 255) || (a == 255) != covered) return false;
    }
  return true;
}

// Rows y .. y + rows - 1 of a raster that holds colour, then alpha: its planes' rows, and their
// bytes, or zeros in their place.
RasterRecordSink::Drawn rowsOf(const RasterRecordSink::Drawn& raster, std::int32_t y, std::int32_t rows, bool zeros) {
  RasterRecordSink::Drawn part{raster.x, y, raster.width, rows, raster.format, raster.flags, {}};
  for (std::size_t p = 0; p + 1 < raster.planes.size(); p += 2) {
    std::uint32_t layout[6];
    std::memcpy(layout, raster.planes[p].data(), sizeof layout);
    const std::size_t from = std::size_t(y - raster.y) * layout[2], bytes = std::size_t(rows) * layout[2];
    layout[1] = std::uint32_t(rows), layout[3] = layout[4] = std::uint32_t(bytes);
    part.planes.emplace_back(reinterpret_cast<const std::uint8_t*>(layout),
                             reinterpret_cast<const std::uint8_t*>(layout) + sizeof layout);
    if (zeros)
      part.planes.emplace_back(bytes, std::uint8_t{0});
    else
      part.planes.emplace_back(raster.planes[p + 1].begin() + std::ptrdiff_t(from),
                               raster.planes[p + 1].begin() + std::ptrdiff_t(from + bytes));
  }
  return part;
}

// Whether the page's rasters from `next` on are what it makes of the other device's raster
// (samePageRaster), moving `next` past them: one raster, or the rows between its clear rows at
// the top and bottom (of alpha 0 in every pixel) followed by a raster of zeros for those above and
// one for those below, all within one band.
bool takePageRasters(const std::vector<RasterRecordSink::Drawn>& page, std::size_t& next,
                     const RasterRecordSink::Drawn& plain) {
  if (next >= page.size()) return false;
  const RasterRecordSink::Drawn& kept = page[next++];
  if (kept.y == plain.y && kept.height == plain.height) return samePageRaster(kept, plain);
  if (plain.planes.size() != 4 || kept.x != plain.x || kept.width != plain.width || kept.y < plain.y ||
      kept.y + kept.height > plain.y + plain.height || plain.y / 64 != (plain.y + plain.height - 1) / 64 ||
      !samePageRaster(kept, rowsOf(plain, kept.y, kept.height, false)))
    return false;
  std::uint32_t alphaLayout[6];
  std::memcpy(alphaLayout, plain.planes[2].data(), sizeof alphaLayout);
  const auto clear = [&](std::int32_t y0, std::int32_t y1) {
    for (std::int32_t y = y0; y < y1; ++y) {
      const auto* alpha = plain.planes[3].data() + std::size_t(y - plain.y) * alphaLayout[2];
      if (std::any_of(alpha, alpha + plain.width, [](std::uint8_t a) { return a != 0; })) return false;
    }
    return true;
  };
  for (const auto& [y0, y1] : {std::pair{plain.y, kept.y}, std::pair{kept.y + kept.height, plain.y + plain.height}}) {
    if (y0 == y1) continue;
    if (next >= page.size() || !clear(y0, y1) || !(page[next++] == rowsOf(plain, y0, y1 - y0, true))) return false;
  }
  return true;
}

// On the page, a tile that would be given zeros is given no buffers at all: the page has its
// raster's zeros made only where it draws it. Every raster is then the one that any other device
// is given, byte for byte, or what the page would make of it (samePageRaster), or that cut to the
// rows between its clear ones with clear rasters for the rest (takePageRasters), over the sources
// and placings above (bars of 2,550 and 4,961 pixels enlarged, turned, mirrored, slanted, clipped
// by a triangle), window by window and all at once.
TEST(ImageLayer, TilesKnownClearReachThePageWithoutBuffersAsTheZerosOtherDevicesGet) {
  std::size_t pieces = 0;  // clear rasters cut from sampled tiles
  for (const ClearSource& kind : kClearSources)
    for (const std::uint32_t samples : {3u, 4u})
      for (const Placing& place : kClearPlacings)
        for (const std::int32_t window : {7, 0}) {
          SCOPED_TRACE(testing::Message() << kind.name << ", " << samples << " samples, scale " << place.scale
                                          << ", angle " << place.degrees << (place.mirror ? ", mirrored" : "")
                                          << (place.clipped ? ", clipped" : "") << ", window " << window);
          std::vector<std::vector<std::uint8_t>> rows, alpha;
          makeClearSource(kind, samples, place, rows, alpha);
          const auto canvas = static_cast<std::int32_t>(place.scale * std::max(kind.width, kind.height) + 64);
          const auto draw = [&](DLDeviceType type) {
            pmContext memory;
            PDIState state(memory);
            state.PDIGStateReset();
            state.setDevice(std::make_shared<PageDevice>(memory, false, type));
            IMGImage image(memory);
            RasterRecordSink sink;
            prepareTranslucent(state, image, {kind.width, kind.height, samples, true}, place, canvas);
            if (testing::Test::HasFatalFailure()) return sink.recorded();
            // Rows a few at a time, as a decoder gives them, or all at once, as the image store does.
            const std::int32_t step = window == 0 ? kind.height : std::max(window, image.rowWindow);
            std::int32_t first = 0, advance = 1;
            while (advance != 0 && first < kind.height) {
              std::vector<const std::uint8_t*> rowTable, alphaTable;
              for (std::int32_t y = first; y < std::min(first + step, kind.height); ++y)
                rowTable.push_back(rows[y].data()), alphaTable.push_back(alpha[y].data());
              EXPECT_EQ(IMGDrawRows(state, image, first, rowTable, alphaTable, sink, advance), IMGResult::Ok);
              if (testing::Test::HasFailure()) break;
              first += advance;
            }
            return sink.recorded();
          };
          const RasterRecordSink::Recorded plain = draw(DLDeviceType::Null);
          const RasterRecordSink::Recorded page = draw(DLDeviceType::Page);
          if (testing::Test::HasFailure()) return;
          EXPECT_EQ(plain.clear, 0);
          if (place.scale >= 1) {
            EXPECT_GT(page.clear, 0);
          }
          std::size_t next = 0;
          for (std::size_t i = 0; i < plain.rasters.size(); ++i)
            ASSERT_TRUE(takePageRasters(page.rasters, next, plain.rasters[i]))
                << "raster " << i << " at " << plain.rasters[i].x << "," << plain.rasters[i].y;
          EXPECT_EQ(next, page.rasters.size());
          pieces += page.rasters.size() - plain.rasters.size();
        }
  EXPECT_GT(pieces, 0u);
}

// Magnified tiles whose source rows go in order point into the held source of the image's rows
// rather than each taking a copy, and every paint of those rows shares it while rasters of it
// live, whatever rows of it an earlier paint wrote. Each raster is, byte for byte, the one that a
// tile of its own gives, and stays so while later paints write further rows: placed at several
// phases in the bands and across source pixels (tiles of one column fewer, or of that column
// alone), with alpha, under a clip that cuts tiles; mirrored tiles, whose rows go in reversed,
// keep copies of their own.
TEST(ImageLayer, ResampledTilesShareTheHeldRowsAndKeepTheirBytes) {
  const CodedImage coded(23, 17);
  const struct {
    double scale;
    bool mirror, transparency, clipped, shares;
  } cases[] = {{2.5, false, false, false, true},
               {2.5, false, true, false, true},
               {4, false, true, false, true},
               {7, false, false, true, true},
               {2.5, true, false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << (c.mirror ? ", mirrored" : "")
                                    << (c.transparency ? ", alpha" : "") << (c.clipped ? ", clipped" : ""));
    pmContext memory;
    std::vector<std::shared_ptr<IMGRaster>> kept;  // the shared paints' rasters, which keep the sources
    std::vector<RasterRecordSink::Drawn> drawn;    // and their bytes when they were made
    IMGHeldSources held;
    for (const double down : {0.0, 21.0, 40.5, -13.0}) {
      SCOPED_TRACE(testing::Message() << "down " << down);
      const auto paint = [&](bool shared) {
        PDIState state(memory);
        state.PDIGStateReset();
        state.setDevice(std::make_shared<PageDevice>(memory, true));
        RasterRecordSink sink;
        EXPECT_EQ(state.PDIRinitclip(kCanvas, kCanvas), PDIResult::Ok);
        if (c.clipped) clipToSquare(state);
        IMGImage image(memory);
        describeImage(image, coded, c.transparency);
        placeImage(image, coded, c.scale, 0, c.mirror, kCanvas / 2.0, kCanvas / 2.0 + down);
        if (shared) image.heldSources = &held, sink.kept = &kept;
        drawImage(state, image, coded, c.transparency, sink);
        EXPECT_NE(image.flags & IMGImage::kResampled, 0u);
        return sink.recorded();
      };
      const RasterRecordSink::Recorded own = paint(false);
      const RasterRecordSink::Recorded shared = paint(true);
      if (testing::Test::HasFailure()) return;
      EXPECT_EQ(own.shared, 0);
      EXPECT_EQ(shared.shared != 0, c.shares);
      ASSERT_GT(own.rasters.size(), 0u);
      ASSERT_EQ(shared.rasters.size(), own.rasters.size());
      for (std::size_t i = 0; i < own.rasters.size(); ++i)
        ASSERT_TRUE(shared.rasters[i] == own.rasters[i])
            << "raster " << i << " at " << own.rasters[i].x << "," << own.rasters[i].y;
      drawn.insert(drawn.end(), shared.rasters.begin(), shared.rasters.end());
    }
    // A few sources serve every paint, one for each run of columns.
    std::vector<const void*> sources;
    for (const auto& raster : kept)
      if (raster->shared && std::find(sources.begin(), sources.end(), raster->shared.get()) == sources.end())
        sources.push_back(raster->shared.get());
    EXPECT_LE(sources.size(), held.size());
    ASSERT_EQ(kept.size(), drawn.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const DLBandDesc& band = kept[i]->band;
      for (std::size_t p = 0; p < band.planeCount; ++p) {
        const DLPlaneDesc& plane = band.planes[p];
        ASSERT_TRUE(std::equal(plane.data, plane.data + plane.size, drawn[i].planes[2 * p + 1].begin(),
                               drawn[i].planes[2 * p + 1].end()))
            << "raster " << i << " plane " << p << " changed";
      }
    }
  }
}

// What the page draws of each tile: a pixel where its coverage (when it has some) is set and its
// alpha (when it has some) is above 0, with its colour bytes and alpha; over a canvas of the
// image's box and a margin. Counts the rasters with an alpha plane and those without.
class PaintedSink final : public IMGTileSink {
 public:
  struct Pixel {
    std::uint8_t count = 0, alpha = 0;
    std::array<std::uint8_t, 4> colour{};
    bool operator==(const Pixel&) const = default;
  };
  PaintedSink(std::int32_t x0, std::int32_t y0, std::int32_t width, std::int32_t height, std::uint32_t samples)
      : x0_(x0),
        y0_(y0),
        width_(width),
        height_(height),
        samples_(samples),
        canvas(std::size_t(width) * std::size_t(height)) {}
  std::int32_t x0_, y0_, width_, height_;
  std::uint32_t samples_;
  std::vector<Pixel> canvas;
  int withAlpha = 0, withoutAlpha = 0;
  std::int64_t boxPixels = 0;  // of the rasters' boxes

  bool IMGTileDone(PDIState& state, IMGImage& image, IMGTile& tile) override {
    auto raster = IMGCreateRaster(state, image, tile);
    EXPECT_NE(raster, nullptr);
    if (raster == nullptr) return false;
    const DLBandDesc& band = raster->band;
    boxPixels += std::int64_t{band.width} * band.height;
    if ((raster->flags & IMGRaster::kClear) != 0) return true;  // paints nothing
    const DLPlaneDesc *colour = nullptr, *mask = nullptr, *alpha = nullptr;
    for (const DLPlaneDesc& plane : band.activePlanes())
      (plane.type == PlaneType::Coverage ? mask : plane.type == PlaneType::Alpha ? alpha : colour) = &plane;
    EXPECT_NE(colour, nullptr);
    if (colour == nullptr) return false;
    ++(alpha != nullptr ? withAlpha : withoutAlpha);
    const CanvasSink::Walk colours = CanvasSink::walkOf(*raster, *colour);
    const CanvasSink::Walk alphas = alpha != nullptr ? CanvasSink::walkOf(*raster, *alpha) : CanvasSink::Walk{};
    for (std::int32_t j = 0; j < band.height; ++j)
      for (std::int32_t i = 0; i < band.width; ++i) {
        if (mask != nullptr && (mask->rowWords(j)[i / 32] & (0x80000000u >> (i % 32))) == 0) continue;
        const std::uint8_t level = alpha != nullptr ? alpha->data[alphas.at(i, j)] : 255;
        if (level == 0) continue;
        const std::int64_t X = std::int64_t{band.x} + i - x0_, Y = std::int64_t{band.y} + j - y0_;
        if (X < 0 || Y < 0 || X >= width_ || Y >= height_) {
          ADD_FAILURE() << "painted off the canvas at " << X << "," << Y;
          return false;
        }
        Pixel& p = canvas[std::size_t(Y) * std::size_t(width_) + std::size_t(X)];
        ++p.count;
        p.alpha = level;
        for (std::uint32_t k = 0; k < samples_; ++k) p.colour[k] = colour->data[colours.at(i, j) + k];
      }
    return true;
  }
};

// Clips the state to the polygon of `corners`; none leaves the clip as it is.
void clipToPolygon(PDIState& state, const std::vector<PDIPoint>& corners) {
  for (std::size_t k = 0; k < corners.size(); ++k)
    EXPECT_EQ(k == 0 ? state.path().PDIRmovetods(corners[k]) : state.path().PDIRlinetods(corners[k]), PDIResult::Ok);
  if (corners.empty()) return;
  EXPECT_EQ(state.path().PDIRclosepath(), PDIResult::Ok);
  EXPECT_EQ(state.PDIRclip(), PDIResult::Ok);
}

// Prepares the image in tiles and bands of 128 rows, and a sink of its footprint and 48 pixels
// about it.
PaintedSink prepareToPaint(PDIState& state, IMGImage& image, std::uint32_t samples) {
  image.tileWidth = image.tileHeight = 128;
  image.bandHeight = 128;
  IMGQueryDevice(state, image);
  EXPECT_EQ(IMGPrepare(state, image), IMGResult::Ok);
  return PaintedSink(image.deviceX - 48, image.deviceY - 48, image.deviceWidth + 96, image.deviceHeight + 96, samples);
}

// The pixels that `want` paints, once `got` is found to paint each pixel as `want` does; 0 when a
// pixel differs.
std::size_t paintedAlike(const PaintedSink& got, const PaintedSink& want) {
  EXPECT_EQ(got.canvas.size(), want.canvas.size());
  if (got.canvas.size() != want.canvas.size()) return 0;
  std::size_t painted = 0;
  for (std::size_t i = 0; i < want.canvas.size(); ++i) {
    painted += want.canvas[i].count != 0;
    if (got.canvas[i] == want.canvas[i]) continue;
    ADD_FAILURE() << "pixel " << i % std::size_t(want.width_) << "," << i / std::size_t(want.width_);
    return 0;
  }
  return painted;
}

// A state that draws onto a device of the type given, which does not scale rasters, and an image.
struct Drawing {
  explicit Drawing(DLDeviceType type) {
    state.PDIGStateReset();
    state.setDevice(std::make_shared<PageDevice>(memory, false, type));
  }
  pmContext memory;
  PDIState state{memory};
  IMGImage image{memory};
};

// A tile drawn on the page whose walk reads only opaque alpha goes without an alpha plane, its
// coverage in its mask: the page draws every pixel as it draws the plain tile's, whose alpha it
// would have found 255 or 0. Opaque sources (a bar of 2,550 pixels, a photograph) and one with a
// few clear and translucent pixels, whose tiles that read them keep their alpha; enlarged as a
// 96 dpi screenshot prints at 600, shrunk, turned, mirrored, slanted; unclipped, clipped by a
// rectangle off the pixel grid and by a triangle; rows window by window and all at once.
TEST(ImageLayer, OpaqueTilesOnThePageDrawAsTheirAlphaWould) {
  enum class Clip { None, Rectangle, Triangle };
  struct Source {
    const char* name;
    std::int32_t width, height;
    int spotsPerMillion;  // of the pixels, scattered, given alpha 0 or between 0 and 255
  };
  struct Shot {
    double scale, degrees;
    bool mirror;
    Clip clip;
  };
  const Source sources[] = {{"opaque bar of 2,550 pixels", 2550, 12, 0},
                            {"opaque photograph", 300, 220, 0},
                            {"photograph with some clear and translucent pixels", 300, 220, 170}};
  const Shot shots[] = {{3.33, 0, false, Clip::Rectangle}, {2, 0, false, Clip::None},
                        {0.6, 0, false, Clip::Rectangle},  {2, 90, false, Clip::Rectangle},
                        {2.5, 270, true, Clip::Triangle},  {2, 180, true, Clip::None},
                        {1.7, 17, false, Clip::Triangle},  {1, 90, true, Clip::Rectangle}};
  int spottedOpaque = 0;  // tiles of the spotted source that read none of its spots
  for (const Source& kind : sources)
    for (const std::uint32_t samples : {3u, 4u})
      for (const Shot& shot : shots)
        for (const std::int32_t window : {5, 0}) {
          if (kind.height < 20 && std::fmod(shot.degrees, 90) != 0) continue;  // a slanted bar only adds canvas
          SCOPED_TRACE(testing::Message()
                       << kind.name << ", " << samples << " samples, scale " << shot.scale << ", angle " << shot.degrees
                       << (shot.mirror ? ", mirrored" : "") << ", clip " << int(shot.clip) << ", window " << window);
          std::mt19937 random(kind.width + samples + static_cast<unsigned>(10 * shot.degrees + shot.scale));
          std::vector<std::vector<std::uint8_t>> rows(kind.height), alpha(kind.height);
          for (std::int32_t y = 0; y < kind.height; ++y) {
            rows[y].resize(std::size_t(kind.width) * samples);
            for (auto& byte : rows[y]) byte = static_cast<std::uint8_t>(random());
            alpha[y].assign(kind.width, 255);
            for (auto& a : alpha[y])
              if (static_cast<int>(random() % 1000000) < kind.spotsPerMillion)
                a = static_cast<std::uint8_t>(random() % 2 == 0 ? 0 : 1 + random() % 254);
          }
          const auto draw = [&](DLDeviceType type) {
            Drawing drawing(type);
            PDIState& state = drawing.state;
            IMGImage& image = drawing.image;
            image.width = kind.width, image.height = kind.height;
            image.colorComponents = samples;
            image.kind = IMGImageKind::Transparency;
            image.format = samples == 3 ? format::kRgb8 : format::kCmyk8;
            image.softMaskWidth = std::uint16_t(kind.width), image.softMaskHeight = std::uint16_t(kind.height);
            const double longest = shot.scale * std::max(kind.width, kind.height);
            placeImage(image, CodedImage(kind.width, kind.height), shot.scale, shot.degrees, shot.mirror,
                       longest / 2 + 40.3, longest / 2 + 40.6);
            const auto canvas = static_cast<std::int32_t>(longest + 96);
            EXPECT_EQ(state.PDIRinitclip(canvas, canvas), PDIResult::Ok);
            const float x0 = float(image.deviceX), y0 = float(image.deviceY);
            const float x1 = x0 + float(image.deviceWidth), y1 = y0 + float(image.deviceHeight);
            std::vector<PDIPoint> corners;
            if (shot.clip == Clip::Rectangle) {  // each side cuts the box off the pixel grid
              const float w = x1 - x0, h = y1 - y0;
              const float left = x0 + 0.1f * w + 0.3f, right = x1 - 0.07f * w - 0.2f;
              const float top = y0 + 0.1f * h + 0.6f, bottom = y1 - 0.12f * h - 0.7f;
              corners = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
            }
            if (shot.clip == Clip::Triangle)
              corners = {{x0 + 0.3f, y0 + 1.6f}, {x1 - 0.1f, (y0 + y1) / 2 + 0.2f}, {(x0 + x1) / 2 + 0.7f, y1 - 0.9f}};
            clipToPolygon(state, corners);
            PaintedSink sink = prepareToPaint(state, image, samples);
            const std::int32_t step = window == 0 ? kind.height : std::max(window, image.rowWindow);
            std::int32_t first = 0, advance = 1;
            while (advance != 0 && first < kind.height && !testing::Test::HasFailure()) {
              std::vector<const std::uint8_t*> rowTable, alphaTable;
              for (std::int32_t y = first; y < std::min(first + step, kind.height); ++y)
                rowTable.push_back(rows[y].data()), alphaTable.push_back(alpha[y].data());
              EXPECT_EQ(IMGDrawRows(state, image, first, rowTable, alphaTable, sink, advance), IMGResult::Ok);
              first += advance;
            }
            return sink;
          };
          const PaintedSink plain = draw(DLDeviceType::Null);
          const PaintedSink page = draw(DLDeviceType::Page);
          if (testing::Test::HasFailure()) return;
          EXPECT_EQ(plain.withoutAlpha, 0);
          if (kind.spotsPerMillion != 0) {
            EXPECT_GT(page.withAlpha, 0);
            spottedOpaque += page.withoutAlpha;
          } else {
            EXPECT_EQ(page.withAlpha, 0);
            EXPECT_GT(page.withoutAlpha, 0);
          }
          EXPECT_GT(paintedAlike(page, plain), 1000u);
        }
  EXPECT_GT(spottedOpaque, 20);
}

// A translucent tile cut to the columns that sample the image paints every pixel that its whole
// cell of the grid paints, with the same colour and alpha, and nothing else. Strips a few pixels
// wide and a small picture, with alpha clear, opaque and between; upright, turned, mirrored and
// slanted, enlarged and shrunk, at offsets that put them within one word of the grid and across
// two; unclipped and clipped off the pixel grid; on the page and on another device.
TEST(ImageLayer, TranslucentTilesCutToTheirSourceColumnsPaintAsTheirCells) {
  struct Source {
    const char* name;
    std::int32_t width, height;
  };
  const Source sources[] = {{"strip", 60, 4}, {"long strip", 300, 7}, {"picture", 23, 17}};
  const double scales[] = {0.37, 1, 2.5};
  const double angles[] = {0, 90, 180, 270, 17};
  const double offsets[] = {0.3, 7.6, 25.2, 29.9};
  std::int64_t cutPixels = 0, cellPixels = 0;
  for (const Source& kind : sources)
    for (const double scale : scales)
      for (const double degrees : angles)
        for (const bool mirror : {false, true})
          for (const double offset : offsets)
            for (const bool clipped : {false, true})
              for (const DLDeviceType type : {DLDeviceType::Null, DLDeviceType::Page}) {
                if (scale < 1 && kind.width < 100) continue;  // too few pixels to tell
                SCOPED_TRACE(testing::Message() << kind.name << ", scale " << scale << ", angle " << degrees
                                                << (mirror ? ", mirrored" : "") << ", offset " << offset
                                                << (clipped ? ", clipped" : "") << ", type " << int(type));
                std::mt19937 random(static_cast<unsigned>(kind.width * 7 + 100 * scale + degrees + 10 * offset));
                std::vector<std::vector<std::uint8_t>> rows(kind.height), alpha(kind.height);
                for (std::int32_t y = 0; y < kind.height; ++y) {
                  rows[y].resize(std::size_t(kind.width) * 3);
                  for (auto& byte : rows[y]) byte = static_cast<std::uint8_t>(random());
                  alpha[y].resize(std::size_t(kind.width));
                  for (auto& a : alpha[y]) {
                    const auto pick = random() % 4;
                    a = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<std::uint8_t>(random());
                  }
                }
                const auto draw = [&](bool wholeCells) {
                  Drawing drawing(type);
                  PDIState& state = drawing.state;
                  IMGImage& image = drawing.image;
                  image.width = kind.width, image.height = kind.height;
                  image.colorComponents = 3;
                  image.kind = IMGImageKind::Transparency;
                  image.format = format::kRgb8;
                  image.softMaskWidth = std::uint16_t(kind.width), image.softMaskHeight = std::uint16_t(kind.height);
                  if (wholeCells) image.flags |= IMGImage::kWholeCells;
                  const double longest = scale * std::max(kind.width, kind.height);
                  placeImage(image, CodedImage(kind.width, kind.height), scale, degrees, mirror,
                             longest / 2 + 40 + offset, longest / 2 + 40.6);
                  const auto canvas = static_cast<std::int32_t>(longest + 96);
                  EXPECT_EQ(state.PDIRinitclip(canvas, canvas), PDIResult::Ok);
                  if (clipped) {  // cuts the footprint off the pixel grid on every side
                    const float x0 = float(image.deviceX) + 0.3f, y0 = float(image.deviceY) + 2.6f;
                    const float x1 = float(image.deviceX + image.deviceWidth) - 0.2f;
                    const float y1 = float(image.deviceY + image.deviceHeight) - 3.2f;
                    clipToPolygon(state, {{x0, y0}, {x1, y0 + 1.4f}, {x1, y1}, {x0, y1}});
                  }
                  PaintedSink sink = prepareToPaint(state, image, 3);
                  std::int32_t first = 0, advance = 1;
                  while (advance != 0 && first < kind.height && !testing::Test::HasFailure()) {
                    std::vector<const std::uint8_t*> rowTable, alphaTable;
                    for (std::int32_t y = first; y < std::min(first + std::max(5, image.rowWindow), kind.height); ++y)
                      rowTable.push_back(rows[y].data()), alphaTable.push_back(alpha[y].data());
                    EXPECT_EQ(IMGDrawRows(state, image, first, rowTable, alphaTable, sink, advance), IMGResult::Ok);
                    first += advance;
                  }
                  return sink;
                };
                const PaintedSink cells = draw(true);
                const PaintedSink cut = draw(false);
                if (testing::Test::HasFailure()) return;
                EXPECT_LE(cut.boxPixels, cells.boxPixels);
                cutPixels += cut.boxPixels, cellPixels += cells.boxPixels;
                EXPECT_GT(paintedAlike(cut, cells), 20u);
              }
  // The strips turned across two words of the grid hold one.
  EXPECT_LT(cutPixels * 10, cellPixels * 9);
}

// Records each tile's raster as the device would take it: its box, whether it holds colour, and
// the bytes of its alpha plane row by row (without the padding at the end of each row).
class AlphaRecordSink final : public IMGTileSink {
 public:
  struct Drawn {
    std::int32_t x0, y0, x1, y1;
    bool colour;
    std::vector<std::uint8_t> alpha;
    bool operator==(const Drawn&) const = default;
  };
  std::vector<Drawn> tiles;

  bool IMGTileDone(PDIState& state, IMGImage& image, IMGTile& tile) override {
    auto raster = IMGCreateRaster(state, image, tile);
    if (raster == nullptr) return false;
    Drawn drawn{tile.x0, tile.y0, tile.x1, tile.y1, false, {}};
    for (const DLPlaneDesc& plane : raster->band.activePlanes()) {
      if (plane.type == PlaneType::Coverage) continue;
      if (plane.type != PlaneType::Alpha) {
        drawn.colour = true;
        continue;
      }
      for (std::uint32_t r = 0; r < plane.height; ++r)
        drawn.alpha.insert(drawn.alpha.end(), plane.data + std::size_t(r) * plane.stride,
                           plane.data + std::size_t(r) * plane.stride + plane.width);
    }
    tiles.push_back(std::move(drawn));
    return true;
  }
};

// Translucent images drawn onto a device that keeps only alpha give every tile the alpha plane
// that the colour route gives it, and no colour; images without alpha keep their colour there.
// Bars as wide as a page at 300 and 600 dpi and a photograph with clear margins, in three and
// four samples, enlarged, reduced, turned, mirrored and clipped.
TEST(ImageLayer, AlphaOnlyDevicesTakeTheSameAlphaWithoutColour) {
  struct Source {
    const char* name;
    std::int32_t width, height;
  };
  const Source sources[] = {
      {"bar of 2,550 pixels", 2550, 9}, {"bar of 4,961 pixels", 4961, 7}, {"photograph", 300, 220}};
  const Placing placings[] = {
      {2, 90, false, false}, {2, 270, false, true},   {2.5, 90, true, false}, {1, 0, false, true},
      {2, 180, true, false}, {0.37, 90, false, true}, {1.7, 17, false, true}, {3, 0, false, false},
  };
  for (const Source& kind : sources)
    for (const std::uint32_t samples : {3u, 4u})
      for (const bool withAlpha : {true, false})
        for (const Placing& place : placings) {
          SCOPED_TRACE(testing::Message() << kind.name << ", " << samples << " samples" << (withAlpha ? ", alpha" : "")
                                          << ", scale " << place.scale << ", angle " << place.degrees
                                          << (place.mirror ? ", mirrored" : "") << (place.clipped ? ", clipped" : ""));
          std::mt19937 random(kind.width + samples + static_cast<unsigned>(10 * place.degrees));
          std::vector<std::vector<std::uint8_t>> rows(kind.height), alpha(kind.height);
          for (std::int32_t y = 0; y < kind.height; ++y) {
            rows[y].resize(std::size_t(kind.width) * samples);
            for (auto& byte : rows[y]) byte = static_cast<std::uint8_t>(random());
            alpha[y].resize(kind.width);
            // Mostly clear or opaque, as real images are, with some partial levels.
            for (auto& a : alpha[y]) a = random() % 3 == 0 ? 0 : random() % 4 == 0 ? std::uint8_t(random()) : 255;
          }
          const double longest = place.scale * std::max(kind.width, kind.height);
          const auto canvas = static_cast<std::int32_t>(longest + 64);
          std::vector<AlphaRecordSink::Drawn> routes[2];
          for (const bool alphaOnly : {false, true}) {
            pmContext memory;
            PDIState state(memory);
            state.PDIGStateReset();
            state.setDevice(std::make_shared<PageDevice>(memory, false));
            if (alphaOnly) state.alphaOnlyDevice = state.currentDevice().get();
            IMGImage image(memory);
            prepareTranslucent(state, image, {kind.width, kind.height, samples, withAlpha}, place, canvas);
            if (testing::Test::HasFatalFailure()) return;
            std::vector<const std::uint8_t*> rowTable, alphaTable;
            for (std::int32_t y = 0; y < kind.height; ++y) {
              rowTable.push_back(rows[y].data());
              if (withAlpha) alphaTable.push_back(alpha[y].data());
            }
            AlphaRecordSink sink;
            std::int32_t advance = 1;
            ASSERT_EQ(IMGDrawRows(state, image, 0, rowTable, alphaTable, sink, advance), IMGResult::Ok);
            routes[alphaOnly] = std::move(sink.tiles);
          }
          ASSERT_GT(routes[0].size(), 1u);
          ASSERT_EQ(routes[0].size(), routes[1].size());
          for (std::size_t t = 0; t < routes[0].size(); ++t) {
            SCOPED_TRACE(testing::Message() << "tile " << t);
            const AlphaRecordSink::Drawn& plain = routes[0][t];
            const AlphaRecordSink::Drawn& alone = routes[1][t];
            EXPECT_TRUE(plain.colour);
            EXPECT_EQ(alone.colour, !withAlpha);
            EXPECT_EQ(plain.alpha.empty(), !withAlpha);
            AlphaRecordSink::Drawn expected = plain;
            expected.colour = alone.colour;
            ASSERT_EQ(alone, expected);
          }
        }
}

// Rows of 8000 bytes (2000 pixels of 32 bits) shrunk ten times: a tile 128 rows high would need
// 10 MB of source rows, so tiles are made 4 MB / 80000 + 1 = 53 rows high, and no tile needs much
// more than 4 MB. Rows of 1978 pixels take 7912 bytes, whole words, and tiles of 54 rows.
// The clip's coverage of the pixels of columns x0..x1 and rows y0..y1, scanned on its own.
class CoverageGrid final : public PDIFillDevice {
 public:
  CoverageGrid(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
      : x0_(x0), y0_(y0), x1_(x1), y1_(y1), bits_(std::size_t(x1 - x0 + 1) * (y1 - y0 + 1)) {}
  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override {
    for (std::int32_t x = std::max(x0, x0_); x <= std::min(x1, x1_); ++x)
      if (y >= y0_ && y <= y1_) bits_[std::size_t(y - y0_) * (x1_ - x0_ + 1) + (x - x0_)] = true;
    return GlueResult::Ok;
  }
  GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override {
    for (std::int32_t y = y0; y <= y1; ++y) static_cast<void>(fillSpan(y, x0, x1));
    return GlueResult::Ok;
  }
  GlueResult fillTrapezoid(const PDITrapezoid& trapezoid) override { return PDITrapezoidToSpans(trapezoid, *this); }
  bool takesTrapezoids() const override { return false; }
  bool at(std::int32_t x, std::int32_t y) const { return bits_[std::size_t(y - y0_) * (x1_ - x0_ + 1) + (x - x0_)]; }

 private:
  std::int32_t x0_, y0_, x1_, y1_;
  std::vector<bool> bits_;
};

// Checks each tile's coverage against the clip scanned over that tile alone, as the tiles once
// each scanned it: the footprint's columns within the tile, all the tile's rows.
class ClipCheckSink final : public IMGTileSink {
 public:
  int tiles = 0, cut = 0;

  bool IMGTileDone(PDIState& state, IMGImage& image, IMGTile& tile) override {
    ++tiles;
    const std::int32_t x0 = std::max(image.deviceX, tile.x0);
    const std::int32_t x1 = std::min(tile.x1, image.deviceX + image.deviceWidth - 1);
    CoverageGrid scanned(tile.x0, tile.y0, tile.x1, tile.y1);
    if (x0 <= x1) {
      PDIGlueList glue(&state.memory());
      glue.moveTo({float(x0), float(tile.y0)});
      for (const PDIPoint p : {PDIPoint{float(x1 + 1), float(tile.y0)}, PDIPoint{float(x1 + 1), float(tile.y1 + 1)},
                               PDIPoint{float(x0), float(tile.y1 + 1)}, PDIPoint{float(x0), float(tile.y0)}})
        EXPECT_EQ(glue.lineTo(p), GlueResult::Ok);
      EXPECT_EQ(PDIFillScanConvert(scanned, glue, state.clips().top(), {0, PixelRule::Centre, false}, &state.memory()),
                GlueResult::Ok);
    }
    const bool inside = state.PDIClipRectInside(tile.x0, tile.y0, tile.x1, tile.y1) == 1;
    if (!inside) ++cut;
    // Only pixels inside the source: the sampler clears the coverage of the others.
    for (std::int32_t y = std::max(tile.y0, image.deviceY);
         y <= std::min(tile.y1, image.deviceY + image.deviceHeight - 1); ++y)
      for (std::int32_t x = x0; x <= x1; ++x) {
        const auto& im = image.inverse;
        const double u = im[0] * (x + 0.5) + im[2] * (y + 0.5) + im[4];
        const double v = im[1] * (x + 0.5) + im[3] * (y + 0.5) + im[5];
        if (u < 0.01 || v < 0.01 || u > image.width - 0.01 || v > image.height - 0.01) continue;
        const std::size_t i = std::size_t(x - tile.x0), j = std::size_t(y - tile.y0);
        // A colour tile without a mask covers its whole box.
        const bool covered =
            tile.alpha.data() != nullptr ? tile.alpha[j * tile.alphaStride + i] != 0
            : tile.mask.data() == nullptr
                ? true
                : (reinterpret_cast<const std::uint32_t*>(tile.mask.data() + j * tile.maskStride)[i / 32] &
                   (0x80000000u >> (i % 32))) != 0;
        if (covered != (inside || scanned.at(x, y))) {
          ADD_FAILURE() << "pixel " << x << "," << y << " of the tile at " << tile.x0 << "," << tile.y0
                        << (covered ? " covered" : " not covered");
          return false;
        }
      }
    return true;
  }
};

// At print scale a clip with hundreds of curved edges cuts an image of many tiles, or reaches past
// its sides; each tile takes its part of one scan of the clip, and must cover just what scanning it
// alone did.
TEST(ImageLayer, TilesTakeTheCoverageThatScanningTheClipOverEachGives) {
  const CodedImage coded(560, 470);  // a megabyte of samples
  struct Shot {
    const char* name;
    double scale, degrees;
    bool transparency;
    double centreX = 600;
    std::int32_t tileSize = 64;
    bool mirror = false;
    // A rectangle clip (x0, y0, x1, y1) instead of the disc: its coverage is set a rectangle of
    // rows at once, within one word of a row or across several.
    std::array<double, 4> rectangle{};
  };
  // The footprint's first column on the tiles' word grid (the tiles' words are the coverage's own)
  // and off it (each word comes from two), and clips that reach past the image's sides. Small tiles,
  // as pattern brushes cut, take one word a row or a part of one, at every shift. Rectangle clips
  // set their coverage a rectangle of rows at a time: across many words, within one (columns 610
  // to 630, the coverage's words starting at column 96), and across a word's edge.
  constexpr double kStep = 1.0 / 256;  // of a position in 24.8
  constexpr std::array<double, 4> kOffCentres{300.5 - kStep, 220.5 + kStep, 702.5 + kStep, 780.5 - kStep};
  const Shot shots[] = {
      {"upright", 1.7, 0, false},
      {"upright, on the word grid", 1.7, 0, false, 604},
      {"quarter turn", 1.7, 90, false},
      {"turned", 1.3, 23, false},
      {"translucent", 1.7, 90, true},
      {"translucent, on the word grid", 1.7, 0, true, 604},
      {"within the clip", 0.9, 0, false},
      {"turned within the clip", 0.8, 23, false},
      {"small tiles", 1.7, 0, false, 600, 32},
      {"small tiles, on the word grid", 1.7, 0, false, 604, 32},
      {"smaller tiles, flipped", 1.3, 0, false, 601, 23, true},
      {"small tiles, skewed and flipped", 1.1, 37, false, 603, 29, true},
      {"small translucent tiles", 1.7, 90, true, 602, 32},
      {"rectangle across many words", 1.7, 0, false, 600, 23, false, {131.4, 150.6, 1013.2, 861.7}},
      {"narrow rectangle within a word", 1.7, 0, false, 600, 11, false, {610.2, 100.2, 630.7, 900.4}},
      {"narrow rectangle across a word's edge", 1.3, 23, false, 600, 23, false, {620.6, 100.2, 647.1, 900.4}},
      {"translucent rectangle", 1.7, 90, true, 602, 32, false, {301.5, 220.5, 702.5, 780.5}},
      // A rectangle's coverage is set without a scan: on whole pixels (the box alone), with sides
      // a 24.8 step either side of the pixel centres, reaching past the image on every side, and a
      // strip a few words wide that cuts a quarter-turned translucent image, as a page of turned
      // strips under their own rectangles.
      {"rectangle on whole pixels", 1.7, 0, false, 600, 23, false, {300, 220, 703, 781}},
      {"rectangle a step off the centres", 1.3, 23, false, 601, 29, false, kOffCentres},
      {"rectangle past the image", 1.7, 0, true, 600, 32, false, {50.5, 80.25, 1150.75, 950.5}},
      {"translucent strip turned a quarter", 1.7, 90, true, 600, 11, false, {538, 60.5, 601.25, 940}}};
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    pmContext memory;
    PDIState state(memory);
    state.PDIGStateReset();
    state.setDevice(std::make_shared<PageDevice>(memory, false));
    ASSERT_EQ(state.PDIRinitclip(1200, 1000), PDIResult::Ok);
    if (const auto [rx0, ry0, rx1, ry1] = shot.rectangle; rx1 > rx0) {
      const PDIPoint corners[] = {
          {float(rx0), float(ry0)}, {float(rx1), float(ry0)}, {float(rx1), float(ry1)}, {float(rx0), float(ry1)}};
      for (const PDIPoint& p : corners)
        ASSERT_EQ(&p == corners ? state.path().PDIRmovetods(p) : state.path().PDIRlinetods(p), PDIResult::Ok);
    } else {
      // A wavy disc of 720 edges, off the pixel grid.
      for (int k = 0; k <= 720; ++k) {
        const double t = k * std::numbers::pi / 360, r = 380 + 23 * std::sin(9 * t);
        const PDIPoint p{float(600.37 + r * std::cos(t)), float(500.61 + 0.8 * r * std::sin(t))};
        ASSERT_EQ(k == 0 ? state.path().PDIRmovetods(p) : state.path().PDIRlinetods(p), PDIResult::Ok);
      }
    }
    ASSERT_EQ(state.path().PDIRclosepath(), PDIResult::Ok);
    ASSERT_EQ(state.PDIRclip(), PDIResult::Ok);

    IMGImage image(memory);
    describeImage(image, coded, shot.transparency);
    placeImage(image, coded, shot.scale, shot.degrees, shot.mirror, shot.centreX, 500);
    ClipCheckSink sink;
    drawImage(state, image, coded, shot.transparency, sink, shot.tileSize);
    EXPECT_GT(sink.tiles, 50);
    EXPECT_GT(sink.cut, 20);
    // A clip of one rectangle is never scanned; any other is, once.
    const PDIClipNode* clip = state.clips().top();
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(image.clipCoverage.state, !clip->polygon || clip->polygon->rectangle
                                            ? IMGImage::ClipCoverage::State::Untried
                                            : IMGImage::ClipCoverage::State::Made);
  }
}

// A page of the canvas's size and an RGB image of a word a pixel, for IMGPrepare alone.
struct WordImageOnPage {
  pmContext memory;
  PDIState state{memory};
  IMGImage image{memory};

  WordImageOnPage(std::int32_t width, std::int32_t height) {
    state.PDIGStateReset();
    state.setDevice(std::make_shared<PageDevice>(memory, false));
    EXPECT_EQ(state.PDIRinitclip(kCanvas, kCanvas), PDIResult::Ok);
    image.width = width, image.height = height;
    image.colorComponents = 3;
    image.kind = IMGImageKind::Contone;
    image.format = format::kRgb8Word;
    image.bandHeight = 128;
  }
};

TEST(ImageLayer, ShrunkTallTilesKeepTheirSourceRowsWithinTheBudget) {
  for (const auto& [width, height] : {std::pair{2000, 53}, std::pair{1978, 54}}) {
    SCOPED_TRACE(width);
    WordImageOnPage page(width, 3000);
    IMGImage& image = page.image;
    image.matrix = {0.1, 0, 0, 0.1, 0, 0};
    image.inverse = {10, 0, 0, 10, 0, 0};
    image.deviceX = image.deviceY = 0;
    image.deviceWidth = width / 10, image.deviceHeight = 300;
    image.tileWidth = 256, image.tileHeight = 128;
    IMGQueryDevice(page.state, image);
    ASSERT_EQ(IMGPrepare(page.state, image), IMGResult::Ok);
    ASSERT_FALSE(image.tiles.empty());
    std::int32_t tallest = 0;
    for (const IMGTile& tile : image.tiles) {
      tallest = std::max(tallest, tile.y1 - tile.y0 + 1);
      EXPECT_LE(std::int64_t{tile.srcRowLast - tile.srcRowFirst + 1} * width * 4, 4.5 * 1024 * 1024);
    }
    EXPECT_EQ(tallest, height);
  }
}

// A large image shrunk much and turned by any angle but a quarter: a tile a band high would need
// thousands of its rows, which the ring of rows holds at once. Its tiles shrink until their rows
// fit the budget.
TEST(ImageLayer, TurnedShrunkTilesKeepTheirSourceRowsWithinTheBudget) {
  CodedImage size(0, 0);  // only its sides are read
  size.width = 2400, size.height = 6000;
  for (const double angle : {30.0, 135.0, 301.0}) {
    SCOPED_TRACE(angle);
    WordImageOnPage page(size.width, size.height);
    IMGImage& image = page.image;
    placeImage(image, size, 1.0 / 40, angle, false, kCanvas / 2.0, kCanvas / 2.0);
    image.tileWidth = image.tileHeight = 128;
    IMGQueryDevice(page.state, image);
    ASSERT_EQ(IMGPrepare(page.state, image), IMGResult::Ok);
    ASSERT_FALSE(image.tiles.empty());
    // The window holds the rows of the tile that needs most, of a word a pixel.
    EXPECT_LE(std::int64_t{image.rowWindow} * size.width * 4, 1.1 * kIMGTurnedRowBudgetBytes);
  }
}

// A state drawing on a page device that scales rasters itself, or (`scales` false) one that
// does not.
struct DrawingPage {
  pmContext memory;
  PDIState state{memory};

  explicit DrawingPage(bool scales = true) {
    state.PDIGStateReset();
    state.setDevice(std::make_shared<PageDevice>(memory, scales));
  }
};

// A tall image squeezed into a few device rows (or columns, turned a quarter): each tile samples a
// source row a device row, though the box of its corners spans thousands. The window holds only
// what the tiles read, and every pixel still takes the source pixel under its centre.
TEST(ImageLayer, ImagesSqueezedFarAlongTheirRowsBufferOnlyTheRowsTheyRead) {
  const CodedImage coded(64, 65000);
  constexpr double kSqueeze = 2.0 / 65000;
  struct Placement {
    const char* name;
    std::array<double, 6> matrix;
  };
  const Placement placements[] = {
      {"upright", {3, 0, 0, kSqueeze, 100, 200.3}},
      {"mirrored", {3, 0, 0, -kSqueeze, 100, 202.3}},
      {"quarter turn", {0, 3, kSqueeze, 0, 150.6, 90}},
      {"turned", {2.9, 0.78, -0.78 * kSqueeze * 40, 2.9 * kSqueeze * 40, 120, 150}},
  };
  for (const Placement& placement : placements) {
    SCOPED_TRACE(placement.name);
    DrawingPage page(false);
    ASSERT_EQ(page.state.PDIRinitclip(kCanvas, kCanvas), PDIResult::Ok);
    IMGImage image(page.memory);
    describeImage(image, coded, false);
    placeByMatrix(image, coded, placement.matrix);
    CanvasSink sink;
    drawImage(page.state, image, coded, false, sink, 64, true);
    if (::testing::Test::HasFailure()) return;
    // Each tile's rows are those under the centres of its corner pixels, within a row for rounding:
    // the box of its corners widened by half a pixel would take a device row's worth more.
    const auto& im = image.inverse;
    std::int32_t widest = 0;
    for (const IMGTile& tile : image.tiles) {
      double low = 1e18, high = -1e18;
      for (const std::int32_t X : {tile.x0, tile.x1})
        for (const std::int32_t Y : {tile.y0, tile.y1}) {
          const double v = std::clamp(im[1] * (X + 0.5) + im[3] * (Y + 0.5) + im[5], 0.0, coded.height - 1.0);
          low = std::min(low, v), high = std::max(high, v);
        }
      EXPECT_GE(tile.srcRowFirst, std::floor(low) - 1) << "tile at " << tile.x0 << "," << tile.y0;
      EXPECT_LE(tile.srcRowLast, std::floor(high) + 1) << "tile at " << tile.x0 << "," << tile.y0;
      widest = std::max(widest, tile.srcRowLast - tile.srcRowFirst + 1);
    }
    EXPECT_EQ(image.rowWindow, widest);
    int painted = 0;
    for (std::int32_t Y = 0; Y < kCanvas; ++Y) {
      for (std::int32_t X = 0; X < kCanvas; ++X) {
        const double u = im[0] * (X + 0.5) + im[2] * (Y + 0.5) + im[4];
        const double v = im[1] * (X + 0.5) + im[3] * (Y + 0.5) + im[5];
        const CanvasSink::Pixel& p = sink.canvas[Y * kCanvas + X];
        const bool inside = u > 0.01 && v > 1 && u < coded.width - 0.01 && v < coded.height - 1;
        if (p.count > 1) ADD_FAILURE() << "pixel " << X << "," << Y << " painted " << p.count << " times";
        if (inside && p.count != 1) ADD_FAILURE() << "pixel " << X << "," << Y << " not painted";
        if (p.count == 1) {
          ++painted;
          // Down the rows the walk spreads its steps between its first and last positions, both
          // kept inside the image: a row within a device pixel's span of rows is right. A junk row
          // or one never buffered shows in the columns, or leaves the pixel unpainted.
          const double x = std::clamp(std::floor(u), 0.0, coded.width - 1.0);
          const double y = std::clamp(std::floor(v), 0.0, coded.height - 1.0);
          if (std::abs(p.x - x) > 1 || std::abs(p.y - y) > 1 / kSqueeze)
            ADD_FAILURE() << "pixel " << X << "," << Y << " took " << p.x << "," << p.y << " for " << u << "," << v;
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
    EXPECT_GT(painted, 100);
  }
}

// A device that scales rasters itself is given the source pixels of magnified images, and of
// images shrunk so little that every source pixel still spans a device pixel; the others are
// sampled here.
TEST(ImageLayer, OnlyImagesWithAPixelForEverySourcePixelAreResampled) {
  const struct {
    double scale;
    bool resampled;
  } cases[] = {{2.5, true}, {1.0, true}, {0.95, false}, {0.8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    pmContext memory;
    PDIState state(memory);
    state.PDIGStateReset();
    state.setDevice(std::make_shared<PageDevice>(memory, true));
    ASSERT_EQ(state.PDIRinitclip(kCanvas, kCanvas), PDIResult::Ok);
    IMGImage image(memory);
    image.width = image.height = 100;
    image.colorComponents = 4;
    image.kind = IMGImageKind::Contone;
    image.format = format::kCmyk8;
    image.matrix = {c.scale, 0, 0, c.scale, 0, 0};
    image.inverse = {1 / c.scale, 0, 0, 1 / c.scale, 0, 0};
    image.deviceWidth = image.deviceHeight = static_cast<std::int32_t>(100 * c.scale);
    image.tileWidth = image.tileHeight = 64;
    image.bandHeight = 128;
    IMGQueryDevice(state, image);
    EXPECT_EQ((image.flags & IMGImage::kResampled) != 0, c.resampled);
  }
}

// The tiles of a resampled image go out in source row order, tiles of one source row in the
// order of the grid (device rows, then device columns), whatever the image's orientation.
TEST(ImageLayer, ResampledTilesGoInSourceRowOrderThenInGridOrder) {
  constexpr double kScale = 3;
  constexpr std::int32_t kWidth = 100, kHeight = 60;
  const struct {
    double a, b, c, d;
  } cases[] = {{kScale, 0, 0, kScale}, {-kScale, 0, 0, kScale}, {kScale, 0, 0, -kScale}, {-kScale, 0, 0, -kScale},
               {0, kScale, kScale, 0}, {0, -kScale, kScale, 0}, {0, kScale, -kScale, 0}, {0, -kScale, -kScale, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ' ' << c.b << ' ' << c.c << ' ' << c.d);
    DrawingPage page;
    ASSERT_EQ(page.state.PDIRinitclip(kCanvas, kCanvas), PDIResult::Ok);
    IMGImage image(page.memory);
    image.width = kWidth, image.height = kHeight;
    image.colorComponents = 4, image.format = format::kCmyk8;
    // The image's box starts at the device origin.
    const double tx = -std::min(0.0, c.a * kWidth) - std::min(0.0, c.c * kHeight);
    const double ty = -std::min(0.0, c.b * kWidth) - std::min(0.0, c.d * kHeight);
    const double det = c.a * c.d - c.b * c.c;
    image.matrix = {c.a, c.b, c.c, c.d, tx, ty};
    image.inverse = {
        c.d / det, -c.b / det, -c.c / det, c.a / det, (c.c * ty - c.d * tx) / det, (c.b * tx - c.a * ty) / det};
    const bool turned = c.a == 0;
    image.deviceX = image.deviceY = 0;
    image.deviceWidth = static_cast<std::int32_t>(kScale * (turned ? kHeight : kWidth));
    image.deviceHeight = static_cast<std::int32_t>(kScale * (turned ? kWidth : kHeight));
    image.tileWidth = image.tileHeight = 64;
    image.bandHeight = 32;
    IMGQueryDevice(page.state, image);
    ASSERT_NE(image.flags & IMGImage::kResampled, 0u);
    ASSERT_EQ(IMGPrepare(page.state, image), IMGResult::Ok);
    ASSERT_GT(image.tiles.size(), 2u);
    std::int64_t covered = 0;
    for (std::size_t i = 0; i < image.tiles.size(); ++i) {
      const IMGTile& tile = image.tiles[i];
      covered += std::int64_t{tile.x1 - tile.x0 + 1} * (tile.y1 - tile.y0 + 1);
      if (i == 0) continue;
      const IMGTile& before = image.tiles[i - 1];
      ASSERT_LE(before.srcRowFirst, tile.srcRowFirst) << i;
      if (before.srcRowFirst == tile.srcRowFirst) {
        EXPECT_TRUE(before.y0 < tile.y0 || (before.y0 == tile.y0 && before.x0 < tile.x0)) << i;
      }
    }
    EXPECT_EQ(covered, std::int64_t{image.deviceWidth} * image.deviceHeight);
  }
}

// The tiles of a sampled image go out in order of their first source row, tiles of one row in the
// order of the grid (device rows, then device columns), whatever the image's orientation, each
// cell of the grid once.
TEST(ImageLayer, SampledTilesGoInSourceRowOrderThenInGridOrder) {
  constexpr std::int32_t kWidth = 150, kHeight = 85;
  const double cosine = 1.5 * std::cos(std::numbers::pi / 6), sine = 1.5 * std::sin(std::numbers::pi / 6);
  const struct {
    double a, b, c, d;
  } cases[] = {{2, 0, 0, 2},         {-2, 0, 0, 2},  {2, 0, 0, -2},
               {-2, 0, 0, -2},       {0, 2, 2, 0},   {0, -2, 2, 0},
               {0, 2, -2, 0},        {0, -2, -2, 0}, {cosine, sine, -sine, cosine},
               {0.7, -0.3, 0.4, 0.9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ' ' << c.b << ' ' << c.c << ' ' << c.d);
    DrawingPage page(false);
    PDIState& state = page.state;
    ASSERT_EQ(state.PDIRinitclip(kCanvas, kCanvas), PDIResult::Ok);
    IMGImage image(page.memory);
    image.width = kWidth, image.height = kHeight;
    image.colorComponents = 3;
    image.kind = IMGImageKind::Transparency;
    image.format = format::kRgb8Word;
    // The image's box starts a little right of and below the device origin.
    const auto [left, right] = std::minmax({0.0, c.a * kWidth, c.c * kHeight, c.a * kWidth + c.c * kHeight});
    const auto [top, bottom] = std::minmax({0.0, c.b * kWidth, c.d * kHeight, c.b * kWidth + c.d * kHeight});
    const double tx = 7.25 - left, ty = 3.5 - top;
    const double det = c.a * c.d - c.b * c.c;
    image.matrix = {c.a, c.b, c.c, c.d, tx, ty};
    image.inverse = {
        c.d / det, -c.b / det, -c.c / det, c.a / det, (c.c * ty - c.d * tx) / det, (c.b * tx - c.a * ty) / det};
    image.deviceX = 7, image.deviceY = 3;
    image.deviceWidth = static_cast<std::int32_t>(std::ceil(right - left));
    image.deviceHeight = static_cast<std::int32_t>(std::ceil(bottom - top));
    image.tileWidth = 64, image.tileHeight = 32;
    image.bandHeight = 32;
    IMGQueryDevice(state, image);
    ASSERT_EQ(image.flags & IMGImage::kResampled, 0u);
    ASSERT_EQ(IMGPrepare(state, image), IMGResult::Ok);
    ASSERT_GT(image.tiles.size(), 8u);
    std::set<std::pair<std::int32_t, std::int32_t>> cells;
    std::size_t ties = 0;
    for (std::size_t i = 0; i < image.tiles.size(); ++i) {
      const IMGTile& tile = image.tiles[i];
      EXPECT_TRUE(cells.emplace(tile.y0, tile.cellX0).second) << i;
      if (i == 0) continue;
      const IMGTile& before = image.tiles[i - 1];
      ASSERT_LE(before.srcRowFirst, tile.srcRowFirst) << i;
      if (before.srcRowFirst == tile.srcRowFirst) {
        ++ties;
        EXPECT_TRUE(before.y0 < tile.y0 || (before.y0 == tile.y0 && before.cellX0 < tile.cellX0)) << i;
      }
    }
    EXPECT_GT(ties, 0u);
    // Every cell of the grid over the footprint: the columns of 64 and the rows of 32 it reaches.
    const std::int32_t columns = (image.deviceX + image.deviceWidth - 1) / 64 - image.deviceX / 64 + 1;
    const std::int32_t rows = (image.deviceY + image.deviceHeight - 1) / 32 - image.deviceY / 32 + 1;
    EXPECT_EQ(cells.size(), static_cast<std::size_t>(columns * rows));
  }
}

TEST(ImageLayer, ClassifiesOrientationsWithinTheZeroBand) {
  EXPECT_EQ(IMGClassifyMatrix(2, 4e-6, 0, 2), 0);
  EXPECT_EQ(IMGClassifyMatrix(2, 5e-6, 0, 2), -1);
  EXPECT_EQ(IMGClassifyMatrix(0, -1, 1, 0), 1);
  EXPECT_EQ(IMGClassifyMatrix(-1, 0, 0, -1), 2);
  EXPECT_EQ(IMGClassifyMatrix(1, 0, 0, -1), 6);
  EXPECT_EQ(IMGClassifyMatrix(0, -1, -1, 0), 7);
}

TEST(ImageLayer, FixedStepCentresTheWalk) {
  constexpr IMGFixed one = kIMGFixedOne;
  IMGFixed first = one / 2;
  EXPECT_EQ(IMGFixedStep(first, 10 * one, 3), (10 * one - one / 2) / 3);
  EXPECT_EQ(first, one / 2);
  first = 0;
  EXPECT_EQ(IMGFixedStep(first, one, 3), one / 3);
  EXPECT_EQ(first, 0);
}

// Keeps every raster that the tiles make, each as the page leaves it once it has recorded it
// (reading its alpha plane, which is held until then).
class KeepingSink final : public IMGTileSink {
 public:
  std::vector<std::shared_ptr<IMGRaster>> rasters;
  int alphaLetGo = 0;  // rasters whose alpha plane was held for the recording and is fetched after it
  bool IMGTileDone(PDIState& state, IMGImage& image, IMGTile& tile) override {
    auto raster = IMGCreateRaster(state, image, tile);
    EXPECT_NE(raster, nullptr);
    if (raster == nullptr) return false;
    const DLBandDesc& band = raster->band;
    const bool heldAlpha = band.planeCount != 0 && band.lastPlane().type == PlaneType::Alpha &&
                           band.lastPlane().data != nullptr && band.lastPlane().fetch == nullptr;
    IMGRasterRecorded(*raster);
    if (heldAlpha && band.lastPlane().data == nullptr) {
      EXPECT_EQ(band.lastPlane().fetch, band.planes[0].fetch);
      ++alphaLetGo;
    }
    rasters.push_back(std::move(raster));
    return true;
  }
};

// A raster's planes as a renderer reads them: each plane's bytes, fetched where it keeps none.
using PlaneBytes = std::vector<std::vector<std::uint8_t>>;

// Whether `coverage`, a coverage plane over the raster's box, sets every pixel of it.
bool coversBox(const DLPlaneDesc& coverage, std::span<const std::uint8_t> bytes, std::int32_t width) {
  for (std::uint32_t y = 0; y < coverage.height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      if ((bytes[y * coverage.stride + std::size_t(x) / 8] & (0x80u >> (x % 8))) == 0) return false;
  return true;
}

// Turned tiles drawn on the page from rows that stay as they are keep no planes until they are
// read, and are then what sampling them at once gives: the same colour bytes, and the same
// coverage, or coverage of the whole box where the tile sampled at once dropped a mask that set
// all of it. The planes are read across the rasters, last plane first, so that the job's one
// slot of sampled planes passes from tile to tile and back (and from block to block, one tile's
// planes larger than a block), each plane read in place as it is copied: under turns and mirrors, magnified
// and reduced, clipped by a rectangle or a polygon or not at all, in every 8-bit layout, and for
// images with alpha: one that reads only opaque, and translucent ones, whose tiles have their
// alpha sampled alone for the page to record, and then their colours and alpha sampled together
// when read, from the clip's coverage as it was before (smooth alpha with clear rows and columns,
// and alpha of only 0 and 255 with a clear margin, which leaves tiles clear throughout and tiles
// whose clear rows are cut off); the alpha so read is the alpha recorded. Rows
// that would hold more than the tiles' samples are not kept for them, and the tiles are sampled at
// once. Upright and quarter-turned tiles are sampled when read only from rows decoded for them
// alone, and give the same bytes; from rows that are merely held, they are sampled at once.
TEST(ImageLayer, TurnedTilesSampledWhenReadGiveTheBytesOfTilesSampledAtOnce) {
  const CodedImage coded(23, 17), large(300, 200);
  enum class Alpha { None, Opaque, Smooth, Binary };
  // Alpha rows of each kind, over the larger image's size.
  const auto alphaOf = [](Alpha kind) {
    std::vector<std::uint8_t> values(std::size_t{300} * 200, 255);
    for (std::int32_t y = 0; y < 200; ++y)
      for (std::int32_t x = 0; x < 300; ++x) {
        std::uint8_t& a = values[std::size_t(y) * 300 + std::size_t(x)];
        if (kind == Alpha::Smooth) a = y % 9 < 3 || x % 7 == 0 ? 0 : std::uint8_t(1 + (5 * x + 3 * y) % 255);
        if (kind == Alpha::Binary) a = y < 4 || y % 11 > 7 || (x / 2 + y / 3) % 3 == 0 ? 0 : 255;
      }
    return values;
  };
  enum class Clip { None, Square, Polygon };
  const struct {
    double scale, degrees;
    bool mirror;
    RasterFormatCode format;
    std::uint32_t components;
    Alpha alpha;
    Clip clip;
    bool oneBlock;           // the rows lie evenly spaced in one block, as rows held whole do
    std::int32_t tile = 64;  // the tiles' side, and the band's height
    bool decoded = false;    // the rows are a decode made for the tiles alone
  } cases[] = {
      {2.5, 25, false, format::kCmyk8, 4, Alpha::None, Clip::None, true},
      {2.5, 25, false, format::kRgb8Word, 3, Alpha::None, Clip::Square, false},
      {7, 301, true, format::kRgb8, 3, Alpha::None, Clip::Polygon, true},
      {13, 17, false, format::kK8, 1, Alpha::None, Clip::Square, false},
      {0.37, 45, true, format::kCmy8, 3, Alpha::None, Clip::None, true},
      {0.37, 45, true, format::kCmy8, 3, Alpha::None, Clip::None, false},
      {3.3, 133, false, format::kCmyk8, 4, Alpha::Opaque, Clip::Polygon, false},
      {2.5, 210, true, format::kRgb8, 3, Alpha::Opaque, Clip::None, true},
      {3.3, 133, false, format::kCmyk8, 4, Alpha::Smooth, Clip::Polygon, false},
      {2.5, 210, true, format::kRgb8, 3, Alpha::Smooth, Clip::None, true},
      {7, 301, false, format::kK8, 1, Alpha::Smooth, Clip::Square, true},
      {0.37, 45, true, format::kCmy8, 3, Alpha::Binary, Clip::Polygon, true},
      {13, 17, false, format::kRgb8, 3, Alpha::Binary, Clip::Square, false},
      {2.5, 25, false, format::kCmyk8, 4, Alpha::Binary, Clip::None, true, 32},
      // One tile whose planes take more than a block of the slot.
      {13, 25, false, format::kRgb8Word, 3, Alpha::None, Clip::Polygon, true, 512},
      {13, 25, false, format::kRgb8, 3, Alpha::Smooth, Clip::Polygon, true, 512},
      // Upright, quarter-turned and mirrored, from rows decoded for the tiles.
      {0.37, 0, false, format::kRgb8, 3, Alpha::None, Clip::None, true, 64, true},
      {0.37, 180, true, format::kCmyk8, 4, Alpha::Opaque, Clip::Square, true, 64, true},
      {2.5, 90, false, format::kRgb8, 3, Alpha::Smooth, Clip::Polygon, true, 64, true},
      {3.3, 270, true, format::kRgb8Word, 3, Alpha::Opaque, Clip::Square, true, 32, true},
      {7, 0, true, format::kK8, 1, Alpha::Smooth, Clip::Square, true, 64, true},
      {2.5, 180, false, format::kCmy8, 3, Alpha::Binary, Clip::Polygon, true, 64, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " angle " << c.degrees << (c.mirror ? ", mirrored" : "")
                                    << " format " << c.format.value() << " alpha " << static_cast<int>(c.alpha)
                                    << (c.oneBlock ? ", one block" : ""));
    const CodedImage& source = c.scale < 1 ? large : coded;
    std::vector<std::uint8_t> block, other;
    for (const auto& row : source.rows) block.insert(block.end(), row.begin(), row.end());
    // Other rows of the same size, of another image.
    for (const std::uint8_t value : block) other.push_back(static_cast<std::uint8_t>(value * 7 + 31));
    const auto rowAt = [&](std::int32_t k, bool others) -> const std::uint8_t* {
      if (others) return other.data() + std::size_t(k) * source.rows[0].size();
      return c.oneBlock ? block.data() + std::size_t(k) * source.rows[0].size() : source.rows[k].data();
    };
    const bool transparency = c.alpha != Alpha::None;
    // The alpha rows lie in one block, or apart (every other row of a block of twice their size).
    const std::vector<std::uint8_t> alphaBlock = alphaOf(c.alpha);
    std::vector<std::uint8_t> alphaApart(alphaBlock.size() * 2);
    for (std::size_t y = 0; y < 200; ++y)
      std::copy_n(alphaBlock.begin() + std::ptrdiff_t(y * 300), 300,
                  alphaApart.begin() + std::ptrdiff_t(y * 600 + (y % 3) * 100));
    const auto alphaAt = [&](std::int32_t k) {
      const auto y = static_cast<std::size_t>(k);
      return c.oneBlock ? alphaBlock.data() + y * 300 : alphaApart.data() + y * 600 + (y % 3) * 100;
    };
    pmContext memory;
    const auto paint = [&](bool onRead, std::size_t ownedBytes, bool decoded) {
      PDIState state(memory);
      state.PDIGStateReset();
      state.setDevice(std::make_shared<PageDevice>(memory, false, DLDeviceType::Page));
      EXPECT_EQ(state.PDIRinitclip(kCanvas, kCanvas), PDIResult::Ok);
      if (c.clip == Clip::Square) clipToSquare(state);
      if (c.clip == Clip::Polygon) clipToPolygon(state, {{120, 90}, {330, 160}, {260, 340}, {95, 250}});
      KeepingSink sink;
      // Three paints: the rows, the same rows moved by a fraction of a pixel and more, as a tile
      // brush paints them (its tiles may share what the first's keep of the rows), and another
      // image's rows moved so (whose tiles may not).
      const std::shared_ptr<const void> owner = std::make_shared<int>(0), otherOwner = std::make_shared<int>(1);
      for (const auto& [moved, others] : {std::pair{0.0, false}, std::pair{37.3, false}, std::pair{37.3, true}}) {
        IMGImage image(memory);
        image.width = source.width, image.height = source.height;
        image.colorComponents = c.components;
        image.kind = transparency ? IMGImageKind::Transparency : IMGImageKind::Contone;
        image.format = c.format;
        if (transparency) image.softMaskWidth = image.softMaskHeight = 1;
        placeImage(image, source, c.scale, c.degrees, c.mirror, kCanvas / 2.0 + moved, kCanvas / 2.0 + moved / 3);
        if (onRead) image.rowsOwner = others ? otherOwner : owner, image.ownedRowBytes = ownedBytes;
        image.rowsDecodedForTiles = onRead && decoded;
        image.tileWidth = image.tileHeight = c.tile;
        image.bandHeight = c.tile;
        IMGQueryDevice(state, image);
        EXPECT_EQ(IMGPrepare(state, image), IMGResult::Ok);
        // What a caller asks before decoding the rows for the tiles.
        EXPECT_EQ(IMGSampledWhenReadFrom(state, image, ownedBytes), ownedBytes == 0);
        std::int32_t first = 0, advance = 1;
        while (advance != 0 && !testing::Test::HasFailure()) {
          // The window's pointers go once it is drawn, as a caller's ring moves on.
          std::vector<const std::uint8_t*> rows, alpha;
          for (std::int32_t k = first; k < std::min(first + image.rowWindow, source.height); ++k) {
            rows.push_back(rowAt(k, others));
            alpha.push_back(alphaAt(k));
          }
          EXPECT_EQ(IMGDrawRows(state, image, first, rows,
                                transparency ? std::span(alpha) : std::span<const std::uint8_t*>(), sink, advance),
                    IMGResult::Ok);
          first += advance;
        }
      }
      // Read across the rasters, last plane first. A raster that came clear has no bytes to read.
      std::vector<PlaneBytes> read(sink.rasters.size());
      int fetched = 0;
      for (std::size_t p = DLBandDesc::kMaxPlanes; p-- > 0;)
        for (std::size_t i = 0; i < sink.rasters.size(); ++i) {
          const DLBandDesc& band = sink.rasters[i]->band;
          if (p >= band.planeCount) continue;
          read[i].resize(band.planeCount);
          if ((sink.rasters[i]->flags & IMGRaster::kClear) != 0) continue;
          const DLPlaneDesc& plane = band.planes[p];
          if (plane.data != nullptr) {
            read[i][p].assign(plane.data, plane.data + plane.size);
            continue;
          }
          EXPECT_NE(plane.fetch, nullptr);
          if (plane.fetch == nullptr) continue;
          read[i][p].assign(plane.size, 0xA5);
          EXPECT_EQ(plane.fetch->fetch(plane, read[i][p]), DLResult::Ok);
          // Read in place, the same bytes.
          const std::uint8_t* held = plane.fetch->held(plane);
          EXPECT_TRUE(held != nullptr && std::equal(read[i][p].begin(), read[i][p].end(), held));
          ++fetched;
        }
      return std::tuple{std::move(sink.rasters), std::move(read), fetched, sink.alphaLetGo};
    };
    const auto [now, nowBytes, nowFetched, nowLetGo] = paint(false, 0, c.decoded);
    const auto [later, laterBytes, laterFetched, laterLetGo] = paint(true, 0, c.decoded);
    // Rows that hold more than the tiles' samples are not kept for them.
    const auto [pinned, pinnedBytes, pinnedFetched, pinnedLetGo] = paint(true, std::size_t{1} << 30, c.decoded);
    if (c.decoded) {
      const auto [merely, merelyBytes, merelyFetched, merelyLetGo] = paint(true, 0, false);
      EXPECT_EQ(merelyFetched + merelyLetGo, 0);
      EXPECT_TRUE(merelyBytes == nowBytes);
    }
    if (testing::Test::HasFailure()) return;
    EXPECT_EQ(nowFetched, 0);
    EXPECT_GT(laterFetched, 0);
    // Translucent tiles took the way: their alpha held until recorded, then fetched with the colours.
    EXPECT_EQ(nowLetGo + pinnedLetGo, 0);
    if (c.alpha == Alpha::Smooth || c.alpha == Alpha::Binary) {
      EXPECT_GT(laterLetGo, 0);
    } else {
      EXPECT_EQ(laterLetGo, 0);
    }
    EXPECT_EQ(pinnedFetched, 0);
    EXPECT_TRUE(pinnedBytes == nowBytes);
    ASSERT_GT(now.size(), 0u);
    // A translucent tile sampled on read keeps the clear rows at its top and bottom that a tile
    // sampled at once cuts off to clear rasters of their own, drawn after it: the rows between are
    // the same, and in the rows cut its alpha is clear (the page reads no colour there).
    std::size_t i = 0;
    int kept = 0;  // tiles sampled on read that keep rows cut from the tile sampled at once
    for (std::size_t j = 0; j < later.size(); ++j, ++i) {
      SCOPED_TRACE(testing::Message() << "raster " << j << ", at once " << i);
      ASSERT_LT(i, now.size());
      const DLBandDesc &held = now[i]->band, &made = later[j]->band;
      const std::int32_t above = held.y - made.y, below = made.y + made.height - held.y - held.height;
      ASSERT_EQ(std::tie(made.x, made.width), std::tie(held.x, held.width));
      ASSERT_TRUE(above >= 0 && below >= 0);
      EXPECT_EQ(made.format.value(), held.format.value());
      EXPECT_EQ(later[j]->flags, now[i]->flags);
      const bool heldMask = held.planeCount != 0 && held.lastPlane().type == PlaneType::Coverage;
      const bool madeMask = made.planeCount != 0 && made.lastPlane().type == PlaneType::Coverage;
      const std::uint32_t colours = held.planeCount - (heldMask ? 1 : 0);
      ASSERT_EQ(made.planeCount - (madeMask ? 1 : 0), colours);
      if (above != 0 || below != 0) {
        ASSERT_FALSE(madeMask || heldMask);
        // The clear pieces of the rows cut, above and then below.
        std::int32_t top = made.y;
        for (const std::int32_t rows : {above, below}) {
          if (rows == 0) {
            top = held.y + held.height;
            continue;
          }
          ++i;
          ASSERT_LT(i, now.size());
          const DLBandDesc& piece = now[i]->band;
          EXPECT_NE(now[i]->flags & IMGRaster::kClear, 0);
          EXPECT_EQ(std::tie(piece.x, piece.y, piece.width, piece.height), std::tie(made.x, top, made.width, rows));
          top = held.y + held.height;
        }
        for (std::uint32_t p = 0; p < colours; ++p) {
          SCOPED_TRACE(testing::Message() << "plane " << p);
          EXPECT_EQ(made.planes[p].type, held.planes[p].type);
          const std::size_t stride = made.planes[p].stride;
          ASSERT_EQ(stride, held.planes[p].stride);
          const std::vector<std::uint8_t>&whole = laterBytes[j][p],
                &between = nowBytes[i - (above != 0) - (below != 0)][p];
          ASSERT_EQ(whole.size(), stride * static_cast<std::uint32_t>(made.height));
          const auto cutFrom = static_cast<std::ptrdiff_t>(stride * static_cast<std::uint32_t>(above));
          EXPECT_TRUE(std::equal(between.begin(), between.end(), whole.begin() + cutFrom));
          if (made.planes[p].type != PlaneType::Alpha) continue;
          EXPECT_TRUE(std::all_of(whole.begin(), whole.begin() + cutFrom, [](std::uint8_t a) { return a == 0; }));
          EXPECT_TRUE(std::all_of(whole.begin() + cutFrom + static_cast<std::ptrdiff_t>(between.size()), whole.end(),
                                  [](std::uint8_t a) { return a == 0; }));
        }
        ++kept;
        continue;
      }
      for (std::uint32_t p = 0; p < colours; ++p) {
        EXPECT_EQ(made.planes[p].type, held.planes[p].type);
        EXPECT_TRUE(laterBytes[j][p] == nowBytes[i][p]) << "plane " << p;
      }
      if (heldMask) {
        ASSERT_TRUE(madeMask);
        EXPECT_TRUE(laterBytes[j][colours] == nowBytes[i][colours]) << "coverage";
      } else if (madeMask) {
        EXPECT_TRUE(coversBox(made.lastPlane(), laterBytes[j][colours], made.width)) << "coverage";
      }
    }
    EXPECT_EQ(i, now.size());
    if (c.alpha == Alpha::Binary) {
      EXPECT_GT(kept, 0);
    }
  }
}

// Rows decoded for the tiles are kept for them only where the tiles that hold colour would hold at
// least the rows' bytes, which a caller weighs before decoding them by every tile's box. Of a
// translucent strip, enlarged and turned a quarter, whose rows take a third of its tiles' samples,
// the tiles over columns clear in every row hold none: drawn in a few columns only, or in none, its
// rows would hold more than the tiles that do, and its tiles are sampled at once; drawn in every
// column, its tiles are sampled when read.
TEST(ImageLayer, RowsAreKeptForTilesSampledWhenReadOnlyWhereTheirColourWouldTakeMore) {
  const CodedImage strip(200, 16);
  const std::size_t rowBytes = std::size_t{200} * (3 + 1) * 16;  // colour and alpha rows
  const struct {
    std::int32_t drawnColumns;  // from the left; alpha 0 in the others
    bool kept;
  } cases[] = {{200, true}, {24, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "drawn columns " << c.drawnColumns);
    std::vector<std::vector<std::uint8_t>> alphaRows = strip.alpha;
    for (auto& row : alphaRows) std::fill(row.begin() + c.drawnColumns, row.end(), std::uint8_t{0});
    pmContext memory;
    PDIState state(memory);
    state.PDIGStateReset();
    state.setDevice(std::make_shared<PageDevice>(memory, false, DLDeviceType::Page));
    ASSERT_EQ(state.PDIRinitclip(kCanvas, kCanvas), PDIResult::Ok);
    IMGImage image(memory);
    image.width = strip.width, image.height = strip.height;
    image.colorComponents = 3;
    image.kind = IMGImageKind::Transparency;
    image.format = format::kRgb8;
    image.softMaskWidth = image.softMaskHeight = 1;
    placeImage(image, strip, 2, 90, false, kCanvas / 2.0, kCanvas / 2.0);
    image.rowsOwner = std::make_shared<int>(0);
    image.ownedRowBytes = rowBytes;
    image.rowsDecodedForTiles = true;
    image.tileWidth = image.tileHeight = image.bandHeight = 64;
    IMGQueryDevice(state, image);
    ASSERT_EQ(IMGPrepare(state, image), IMGResult::Ok);
    EXPECT_TRUE(IMGSampledWhenReadFrom(state, image, rowBytes));
    KeepingSink sink;
    std::int32_t first = 0, advance = 1;
    while (advance != 0 && !testing::Test::HasFailure()) {
      std::vector<const std::uint8_t*> rows, alpha;
      for (std::int32_t k = first; k < std::min(first + image.rowWindow, strip.height); ++k) {
        rows.push_back(strip.rows[std::size_t(k)].data());
        alpha.push_back(alphaRows[std::size_t(k)].data());
      }
      EXPECT_EQ(IMGDrawRows(state, image, first, rows, alpha, sink, advance), IMGResult::Ok);
      first += advance;
    }
    const bool onRead = std::any_of(sink.rasters.begin(), sink.rasters.end(), [](const auto& raster) {
      return raster->band.planeCount != 0 && raster->band.planes[0].fetch != nullptr;
    });
    EXPECT_EQ(onRead, c.kept);
    EXPECT_EQ(image.rowsOwner != nullptr, c.kept);
  }
}

}  // namespace
}  // namespace xpsrender
