#include "render/image/span_renderer.h"

#include "render/image/image_mask.h"
#include "render/image/span_walk.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace xpsrender {
namespace {

__extension__ using Wide = __int128;

constexpr std::uint8_t kPlaneFill = 0x5A;  // what a renderer must leave alone outside the run
constexpr std::int32_t kGuardRows = 4;     // null row pointers around the window: a read of one faults

// Source rows as the image layer buffers them: a table of exactly the window's rows, with null
// entries on both sides.
struct Image {
  std::int32_t width;
  std::int32_t height;
  std::uint32_t samples;
  std::vector<std::vector<std::uint8_t>> pixels;  // all rows of the image
  std::vector<std::vector<std::uint8_t>> alpha;   // empty without alpha
  std::vector<const std::uint8_t*> rowTable;
  std::vector<const std::uint8_t*> alphaTable;

  IMGSpanSource window(std::int32_t first, std::int32_t count) {
    rowTable.assign(count + 2 * kGuardRows, nullptr);
    alphaTable.assign(count + 2 * kGuardRows, nullptr);
    for (std::int32_t k = 0; k < count; ++k) {
      if (first + k < 0 || first + k >= height) continue;
      rowTable[kGuardRows + k] = pixels[first + k].data();
      if (!alpha.empty()) alphaTable[kGuardRows + k] = alpha[first + k].data();
    }
    IMGSpanSource source;
    source.width = width;
    source.height = height;
    source.samples = samples;
    source.first = first;
    source.rowCount = count;
    source.rows = rowTable.data() + kGuardRows;
    source.alphaRows = alpha.empty() ? nullptr : alphaTable.data() + kGuardRows;
    return source;
  }
};

Image randomImage(std::mt19937& random, std::int32_t width, std::int32_t height, std::uint32_t samples, bool alpha,
                  bool packedBits = false) {
  Image image{width, height, samples, {}, {}, {}, {}};
  const std::size_t rowBytes = packedBits ? (width + 7) / 8 : std::size_t(width) * samples;
  for (std::int32_t y = 0; y < height; ++y) {
    image.pixels.emplace_back(rowBytes);
    for (auto& byte : image.pixels.back()) byte = static_cast<std::uint8_t>(random());
    if (alpha) {
      image.alpha.emplace_back(width);
      for (auto& byte : image.alpha.back()) byte = static_cast<std::uint8_t>(random());
    }
  }
  return image;
}

// A tile with its own buffers: planes filled with kPlaneFill, a mask of given bits.
struct Tile {
  IMGSpanTile tile;
  std::vector<std::vector<std::uint8_t>> planes;
  std::vector<std::uint32_t> mask;
  std::vector<std::uint8_t> alpha;

  Tile(const IMGSpanTile& box, std::uint32_t planeCount, std::uint32_t stride, bool withMask, bool withAlpha,
       std::mt19937* maskBits)
      : tile(box) {
    tile.planeCount = planeCount;
    tile.planeStride = stride;
    for (std::uint32_t p = 0; p < planeCount; ++p) {
      planes.emplace_back(std::size_t(stride) * tile.height(), kPlaneFill);
      tile.planes[p] = planes.back().data();
    }
    if (withMask) {
      mask.assign(std::size_t(tile.width() / 32) * tile.height(), 0xFFFFFFFF);
      if (maskBits != nullptr)
        for (auto& word : mask)
          word = static_cast<std::uint32_t>((*maskBits)()) | static_cast<std::uint32_t>((*maskBits)());
      tile.mask = mask.data();
    }
    if (withAlpha) {
      alpha.assign(std::size_t(tile.width()) * tile.height(), kPlaneFill);
      tile.alpha = alpha.data();
      tile.alphaStride = tile.width();
    }
  }
};

bool maskBit(const std::vector<std::uint32_t>& mask, std::int32_t words, std::int32_t row, std::int32_t i) {
  return (mask[std::size_t(row) * words + i / 32] >> (31 - i % 32)) & 1;
}

enum class Member { Gray8, Gray1, Planar8, Planar1, Packed32, Transparency, Bilevel };

struct MemberInfo {
  Member member;
  IMGRenderer render;
  const char* name;
};
constexpr MemberInfo kMembers[] = {
    {Member::Gray8, IMGRenderGray8, "gray 8"},          {Member::Gray1, IMGRenderGray1, "gray 1"},
    {Member::Planar8, IMGRenderPlanar8, "planar 8"},    {Member::Planar1, IMGRenderPlanar1, "planar 1"},
    {Member::Packed32, IMGRenderPacked32, "packed 32"}, {Member::Transparency, IMGRenderTransparency, "alpha"},
    {Member::Bilevel, IMGRenderBilevel, "bilevel"},
};

bool oneBit(Member m) { return m == Member::Gray1 || m == Member::Planar1 || m == Member::Bilevel; }

// The plain sampler that every renderer must equal: each pixel's position computed afresh from the
// tile's start and steps, tested against the buffered rows, and written as the layout says.
struct Expected {
  std::vector<std::vector<std::uint8_t>> planes;
  std::vector<std::uint32_t> mask;
  std::vector<std::uint8_t> alpha;
};

Expected naive(Member member, const IMGSpanContext& context, const IMGSpanSource& source, const Image& image,
               const Tile& before) {
  Expected out{before.planes, before.mask, before.alpha};
  const IMGSpanTile& t = before.tile;
  const std::int32_t n = t.width();
  const std::int32_t words = n / 32;
  const std::int64_t rowLow = std::max(source.first, 0);
  const std::int64_t rowHigh = std::min<std::int64_t>(image.height, std::int64_t{source.first} + source.rowCount);
  for (std::int32_t r = 0; r < t.height(); ++r) {
    std::int32_t k = n, m = -1;
    std::vector<std::int32_t> sx(n), sy(n);
    std::vector<bool> inside(n);
    for (std::int32_t i = 0; i < n; ++i) {
      const Wide x = Wide{t.startX} + Wide{t.stepXPerRow} * r + Wide{t.stepXPerPixel} * i;
      const Wide y = Wide{t.startY} + Wide{t.stepYPerRow} * r + Wide{t.stepYPerPixel} * i;
      const Wide fx = x >> 32, fy = y >> 32;
      inside[i] = fx >= 0 && fx < image.width && fy >= rowLow && fy < rowHigh;
      if (!inside[i]) continue;
      sx[i] = static_cast<std::int32_t>(fx);
      sy[i] = static_cast<std::int32_t>(fy);
      k = std::min(k, i);
      m = std::max(m, i);
    }
    for (std::int32_t i = 0; i < n; ++i) {
      if (!out.mask.empty() && !inside[i]) out.mask[std::size_t(r) * words + i / 32] &= ~(0x80000000u >> (i % 32));
    }
    if (m < 0) continue;
    // The words of 1-bit planes from the run's first to its last pixel are written whole.
    if (oneBit(member))
      for (auto& plane : out.planes)
        for (std::int32_t w = k / 32; w <= m / 32; ++w)
          std::memset(&plane[std::size_t(r) * t.planeStride + 4 * w], 0, 4);
    const auto setBit = [&](std::vector<std::uint8_t>& plane, std::int32_t i) {
      std::uint32_t word;
      std::memcpy(&word, &plane[std::size_t(r) * t.planeStride + 4 * (i / 32)], 4);
      word |= 0x80000000u >> (i % 32);
      std::memcpy(&plane[std::size_t(r) * t.planeStride + 4 * (i / 32)], &word, 4);
    };
    const auto threshold = [&](std::uint32_t plane, std::int32_t i) -> std::uint8_t {
      const IMGScreen& s = context.screens[plane];
      if (!s.present()) return 128;
      const std::int64_t X = std::int64_t{t.x0} + i - context.originX;
      const std::int64_t Y = std::int64_t{t.y0} + r - context.originY;
      const std::int64_t row = ((Y % s.height) + s.height) % s.height;
      const std::int64_t column = ((X % s.width) + s.width) % s.width;
      return s.thresholds[row * s.width + column];
    };
    for (std::int32_t i = k; i <= m; ++i) {
      const std::uint8_t* pixel = image.pixels[sy[i]].data() + std::size_t(sx[i]) * image.samples;
      const std::size_t at = std::size_t(r) * t.planeStride;
      switch (member) {
        case Member::Gray8: out.planes[0][at + i] = pixel[0]; break;
        case Member::Gray1:
          if (pixel[0] >= threshold(0, i)) setBit(out.planes[0], i);
          break;
        case Member::Planar8:
          for (std::uint32_t j = 0; j < image.samples; ++j) out.planes[source.planeMap[j]][at + i] = pixel[j];
          break;
        case Member::Planar1:
          for (std::uint32_t j = 0; j < image.samples; ++j)
            if (pixel[j] >= threshold(source.planeMap[j], i)) setBit(out.planes[source.planeMap[j]], i);
          break;
        case Member::Packed32: {
          const std::uint8_t word[4] = {pixel[2], pixel[1], pixel[0], 0};
          std::memcpy(&out.planes[0][at + 4 * i], word, 4);
          break;
        }
        case Member::Transparency:
          std::memcpy(&out.planes[0][at + std::size_t(i) * image.samples], pixel, image.samples);
          if (!out.alpha.empty() && !image.alpha.empty()) {
            const bool covered = before.mask.empty() || maskBit(before.mask, words, r, i);
            out.alpha[std::size_t(r) * n + i] = covered ? image.alpha[sy[i]][sx[i]] : 0;
          }
          break;
        case Member::Bilevel: {
          const std::uint8_t byte = image.pixels[sy[i]][sx[i] / 8];
          if (((byte >> (7 - sx[i] % 8)) & 1) == 0) setBit(out.planes[0], i);
          break;
        }
      }
    }
  }
  return out;
}

// The alpha-only renderer, given the tile as it was before the transparency writer drew it but
// without its colour plane, leaves the alpha plane and the coverage as the plain sampler draws
// them; a tile without an alpha plane or a source without alpha rows it leaves as it was.
void expectAlphaAloneAsTransparency(const Tile& before, const IMGSpanSource& source, const Expected& expected) {
  Tile alone = before;
  alone.tile.planeCount = 0;
  alone.tile.planes = {};
  alone.tile.planeStride = 0;
  alone.tile.mask = alone.mask.empty() ? nullptr : alone.mask.data();
  alone.tile.alpha = alone.alpha.empty() ? nullptr : alone.alpha.data();
  IMGRenderTransparencyAlpha({}, source, alone.tile);
  EXPECT_FALSE(alone.tile.unwritten);
  if (before.alpha.empty() || source.alphaRows == nullptr) {
    EXPECT_EQ(alone.mask, before.mask);
    const std::vector<std::uint8_t> zeroed(before.alpha.size(), 0);
    EXPECT_EQ(alone.alpha, before.tile.unwritten ? zeroed : before.alpha);
    return;
  }
  ASSERT_EQ(alone.mask, expected.mask);
  ASSERT_EQ(alone.alpha, expected.alpha);
}

// Steps of every kind the walk must handle: none, within a pixel either way, exactly one either
// way, and whole-pixel skips.
IMGFixed randomStep(std::mt19937& random) {
  const IMGFixed steps[] = {0, kIMGFixedOne, -kIMGFixedOne, kIMGFixedOne / 2, -kIMGFixedOne / 3, 3 * kIMGFixedOne + 7};
  switch (random() % 3) {
    case 0: return steps[random() % std::size(steps)];
    case 1: return static_cast<IMGFixed>(random() % (2 * kIMGFixedOne)) - kIMGFixedOne;  // within (-1, 1)
    default: return static_cast<IMGFixed>(random() % (8 * kIMGFixedOne)) - 4 * kIMGFixedOne;
  }
}

TEST(ImageSpanRenderers, EveryWriterEqualsThePlainSampler) {
  std::mt19937 random(20261228);
  std::vector<std::uint8_t> thresholds(40 * 40);
  for (auto& t : thresholds) t = static_cast<std::uint8_t>(random());
  thresholds[5] = 0;  // a threshold of 0 sets every sample
  for (const auto& info : kMembers) {
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE(testing::Message() << info.name << " round " << round);
      const Member member = info.member;
      std::uint32_t samples = 1;
      if (member == Member::Planar8) samples = 3 + random() % 6;
      if (member == Member::Planar1) samples = 3 + random() % 3;
      if (member == Member::Packed32) samples = 3 + random() % 2;
      if (member == Member::Transparency) samples = 1 + random() % 8;
      const bool alpha = member == Member::Transparency && random() % 3 != 0;
      const std::int32_t width = 1 + random() % 40, height = 1 + random() % 30;
      Image image = randomImage(random, width, height, samples, alpha, member == Member::Bilevel);

      IMGSpanContext context;
      context.originX = static_cast<std::int32_t>(random() % 200) - 100;
      context.originY = static_cast<std::int32_t>(random() % 200) - 100;
      for (auto& screen : context.screens)
        screen = {thresholds.data(), 1 + static_cast<std::uint32_t>(random() % 40),
                  1 + static_cast<std::uint32_t>(random() % 40)};
      if (random() % 8 == 0) context.screens[0] = {};  // no screen: half level

      // A window of the image's rows, sometimes cut short on either side.
      std::int32_t first = 0, rows = height;
      if (random() % 3 == 0) {
        first = random() % height;
        rows = 1 + random() % height;
      }
      IMGSpanSource source = image.window(first, rows);
      if (member == Member::Planar8 || member == Member::Planar1)
        std::shuffle(source.planeMap.begin(), source.planeMap.begin() + samples, random);

      IMGSpanTile box;
      box.x0 = 32 * (static_cast<std::int32_t>(random() % 9) - 4);
      box.y0 = static_cast<std::int32_t>(random() % 100) - 50;
      box.x1 = box.x0 + 32 * (1 + random() % 3) - 1;
      box.y1 = box.y0 + static_cast<std::int32_t>(random() % 6);
      box.startX = static_cast<IMGFixed>(random() % (std::uint64_t(width + 8) << 32)) - (IMGFixed{4} << 32);
      box.startY = static_cast<IMGFixed>(random() % (std::uint64_t(height + 8) << 32)) - (IMGFixed{4} << 32);
      box.stepXPerPixel = randomStep(random);
      box.stepYPerPixel = randomStep(random);
      box.stepXPerRow = randomStep(random);
      box.stepYPerRow = randomStep(random);
      const std::uint32_t planeCount = member == Member::Planar8 || member == Member::Planar1 ? samples : 1;
      const std::uint32_t pixelBytes = member == Member::Packed32 ? 4 : member == Member::Transparency ? samples : 1;
      const std::uint32_t stride =
          oneBit(member) ? box.x1 - box.x0 + 1 < 0 ? 0 : (box.x1 - box.x0 + 1) / 8 : pixelBytes * (box.x1 - box.x0 + 1);
      const bool withMask = random() % 4 != 0;
      Tile tile(box, planeCount, stride, withMask, alpha, &random);
      // An unwritten tile comes out as a zeroed one, whatever its buffers held.
      const bool unwritten = random() % 3 == 0;
      if (unwritten) {
        for (auto& plane : tile.planes) std::fill(plane.begin(), plane.end(), 0);
        std::fill(tile.alpha.begin(), tile.alpha.end(), 0);
      }
      const Expected expected = naive(member, context, source, image, tile);
      if (unwritten) {
        for (auto& plane : tile.planes)
          for (auto& byte : plane) byte = static_cast<std::uint8_t>(random());
        for (auto& byte : tile.alpha) byte = static_cast<std::uint8_t>(random());
        tile.tile.unwritten = true;
      }
      if (member == Member::Transparency) expectAlphaAloneAsTransparency(tile, source, expected);
      info.render(context, source, tile.tile);
      ASSERT_EQ(tile.planes, expected.planes);
      ASSERT_EQ(tile.mask, expected.mask);
      ASSERT_EQ(tile.alpha, expected.alpha);
    }
  }
}

// A tile handed over unwritten, its planes full of another byte, comes out through the
// transparency writer as a zeroed one drawn by the plain sampler.
void expectUnwrittenAsZeroed(Tile& tile, const IMGSpanSource& source, const Image& image) {
  for (auto& plane : tile.planes) std::fill(plane.begin(), plane.end(), 0);
  std::fill(tile.alpha.begin(), tile.alpha.end(), 0);
  const Expected expected = naive(Member::Transparency, {}, source, image, tile);
  std::fill(tile.planes[0].begin(), tile.planes[0].end(), kPlaneFill);
  std::fill(tile.alpha.begin(), tile.alpha.end(), kPlaneFill);
  tile.tile.unwritten = true;
  expectAlphaAloneAsTransparency(tile, source, expected);
  IMGRenderTransparency({}, source, tile.tile);
  ASSERT_EQ(tile.planes, expected.planes);
  ASSERT_EQ(tile.mask, expected.mask);
  ASSERT_EQ(tile.alpha, expected.alpha);
}

// A translucent photograph at print scale, a megabyte of colour, opaque but for a few small
// regions of partial alpha and a clear margin, enlarged onto a tile that a curved clip cuts: the
// renderer hands whole stretches of one source row to the writer, and must still give the plain
// sampler's bytes when the rows drift by a hair, when a step lands exactly on a row's edge, and
// when the image is mirrored. Enlarged many times, each source pixel's stretch is written at once,
// in one, three and four bytes a pixel.
TEST(ImageSpanRenderers, ClippedTranslucentImageAtPrintScaleEqualsThePlainSampler) {
  constexpr std::int32_t kWidth = 640, kHeight = 560;  // 3 bytes a pixel: just over a megabyte
  struct Case {
    const char* name;
    IMGFixed startX, startY, stepX, stepY;  // per device pixel along a row
    IMGFixed rowStepX, rowStepY;            // per device row
  };
  const IMGFixed third = kIMGFixedOne * 3 / 4;  // enlarged by a third
  const Case cases[] = {
      {"upright", kIMGFixedOne / 3, kIMGFixedOne / 5, third, 0, 0, third},
      {"rows drifting by a hair", kIMGFixedOne / 3, kIMGFixedOne / 5, third, 3, 0, third},
      {"rows drifting upwards", kIMGFixedOne / 3, IMGFixed{200} << 32, third, -kIMGFixedOne / 4096, 0, third},
      {"steps onto row edges", 0, 0, third, kIMGFixedOne / 16, 0, third},
      {"steps onto row edges upwards", 0, IMGFixed{300} << 32, third, -kIMGFixedOne / 32, 0, third},
      {"rows changing fast", 0, kIMGFixedOne / 7, third, kIMGFixedOne / 15, 0, third},
      {"mirrored", (IMGFixed{kWidth} << 32) - 1, kIMGFixedOne / 2, -third, kIMGFixedOne / 1024, 0, third},
      // A device row runs down a source column, and each device row moves one column on.
      {"quarter turn", IMGFixed{kWidth - 1} << 32, 0, 0, third, -third, 0},
      {"quarter turn, starting mid-pixel", IMGFixed{kWidth - 1} << 32, kIMGFixedOne / 3, 0, third + 5, -third, 0},
      {"quarter turn the other way", IMGFixed{40} << 32, IMGFixed{kHeight} << 32, 0, -third, third, 0},
      {"quarter turn, sheared", IMGFixed{kWidth - 1} << 32, 0, 0, third, -third, kIMGFixedOne / 64},
      {"enlarged sixteen times", kIMGFixedOne / 3, kIMGFixedOne / 5, kIMGFixedOne / 16, 0, 0, kIMGFixedOne / 16},
      {"enlarged, columns drifting", 7, 0, kIMGFixedOne / 16 + 3, 0, 0, kIMGFixedOne / 9},
      {"enlarged twice, steps onto column edges", 0, 0, kIMGFixedOne / 2, kIMGFixedOne / 64, 0, third},
      {"enlarged a little less than twice", kIMGFixedOne - 1, 0, kIMGFixedOne / 2 + 1, 0, 0, third},
      {"mirrored, enlarged", (IMGFixed{kWidth} << 32) - 1, kIMGFixedOne / 2, -kIMGFixedOne / 16 - 5, 0, 0, third},
      {"quarter turn, enlarged", IMGFixed{kWidth - 1} << 32, kIMGFixedOne / 3, 0, kIMGFixedOne / 16, -kIMGFixedOne / 16,
       0},
      {"quarter turn the other way, enlarged", IMGFixed{40} << 32, IMGFixed{kHeight} << 32, 0, -kIMGFixedOne / 13,
       kIMGFixedOne / 11, 0},
      {"quarter turn, enlarged twice", IMGFixed{kWidth - 1} << 32, 0, 0, kIMGFixedOne / 2, -third, 0},
      {"quarter turn, enlarged a little less than twice", IMGFixed{kWidth - 1} << 32, 0, 0, kIMGFixedOne / 2 + 1,
       -third, 0},
  };
  for (const std::uint32_t samples : {3u, 1u, 4u}) {
    std::mt19937 random(25);
    Image image = randomImage(random, kWidth, kHeight, samples, true);
    for (std::int32_t y = 0; y < kHeight; ++y)
      for (std::int32_t x = 0; x < kWidth; ++x) {
        std::uint8_t& a = image.alpha[y][x];
        const bool spot = (x / 40 + y / 40) % 7 == 0 && x % 40 < 6 && y % 40 < 5;
        a = x < 8 ? 0 : spot ? static_cast<std::uint8_t>(1 + a % 254) : 255;
      }
    // Clipped, at the widest tile whose rows keep their alpha for the rows below, then wider; and
    // with no coverage at all.
    struct Layout {
      std::int32_t words;
      bool clipped;
    };
    for (const Layout layout : {Layout{16, true}, Layout{20, true}, Layout{16, false}})
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << samples << " bytes a pixel, " << 32 * layout.words
                                        << " pixels wide" << (layout.clipped ? ", clipped" : ""));
        IMGSpanTile box;
        box.x0 = 0, box.x1 = 32 * layout.words - 1, box.y0 = 0, box.y1 = 799;
        box.startX = c.startX, box.startY = c.startY;
        box.stepXPerPixel = c.stepX, box.stepYPerPixel = c.stepY;
        box.stepXPerRow = c.rowStepX, box.stepYPerRow = c.rowStepY;
        const IMGSpanSource source = image.window(0, kHeight);
        Tile tile(box, 1, samples * box.width(), layout.clipped, true, nullptr);
        // The clip: a disc, and a notch of single pixels on its left.
        const std::int32_t words = box.width() / 32;
        for (std::int32_t r = 0; r < box.height() && layout.clipped; ++r)
          for (std::int32_t i = 0; i < box.width(); ++i) {
            const std::int64_t dx = i - 300, dy = r - 400;
            const bool inside = dx * dx + dy * dy < 420 * 420 && !(i < 200 && i % 3 == 0);
            if (!inside) tile.mask[std::size_t(r) * words + i / 32] &= ~(0x80000000u >> (i % 32));
          }
        // The image layer hands such tiles over unwritten: they come out as zeroed ones would.
        expectUnwrittenAsZeroed(tile, source, image);
        if (testing::Test::HasFatalFailure()) return;
      }
  }
}

// An unwritten quarter-turned tile clears the bytes between the runs of consecutive rows, all as
// long, by stores chosen for their length: every run and tile width that gives gaps of no bytes
// to past the longest stretch that stores alone clear, in one to five bytes a pixel, comes out
// as a zeroed tile drawn by the plain sampler.
TEST(ImageSpanRenderers, UnwrittenTurnedTilesClearEveryGapLength) {
  std::mt19937 random(2512);
  for (const std::uint32_t samples : {1u, 2u, 3u, 4u, 5u})
    for (const std::int32_t width : {32, 64})
      for (std::int32_t run = 1; run <= width; ++run)
        for (const std::int32_t k : {0, 1, 5, width - run}) {
          if (k < 0 || k + run > width) continue;
          SCOPED_TRACE(testing::Message()
                       << samples << " bytes a pixel, " << width << " wide, run " << k << " to " << k + run);
          // Source rows run along the tile's pixels, one a pixel; device rows go down 5 source columns,
          // two rows a column, the last ones past the image.
          Image image = randomImage(random, 5, run, samples, true);
          const IMGSpanSource source = image.window(0, run);
          IMGSpanTile box;
          box.x0 = 0, box.x1 = width - 1, box.y0 = 0, box.y1 = 11;
          box.startX = kIMGFixedOne / 4, box.startY = -(IMGFixed{k} << 32) + kIMGFixedOne / 2;
          box.stepYPerPixel = kIMGFixedOne, box.stepXPerRow = kIMGFixedOne / 2;
          Tile tile(box, 1, samples * static_cast<std::uint32_t>(width), false, true, nullptr);
          expectUnwrittenAsZeroed(tile, source, image);
          if (testing::Test::HasFatalFailure()) return;
        }
}

// The images of the print-scale tests: mostly clear or opaque where they have alpha, as real
// images are.
Image printScaleImage(std::mt19937& random, std::int32_t width, std::int32_t height, std::uint32_t samples,
                      bool alpha) {
  Image image = randomImage(random, width, height, samples, alpha);
  if (alpha)
    for (auto& row : image.alpha)
      for (auto& a : row) a = a < 64 ? 0 : a < 192 ? 255 : a;
  return image;
}

// All the image's rows, or half the time a window of them, as when a band cuts the image.
IMGSpanSource printScaleWindow(std::mt19937& random, Image& image, std::int32_t height) {
  std::int32_t first = 0, rows = height;
  if (random() % 2 == 0) {
    first = static_cast<std::int32_t>(random() % height) - 2;
    rows = 1 + static_cast<std::int32_t>(random() % height);
  }
  return image.window(first, rows);
}

// A tile of one of `widths` somewhere about the image, up to 150 rows high.
template <std::size_t N>
IMGSpanTile printScaleTile(std::mt19937& random, const std::int32_t (&widths)[N]) {
  IMGSpanTile box;
  box.x0 = 32 * (static_cast<std::int32_t>(random() % 5) - 2);
  box.y0 = static_cast<std::int32_t>(random() % 300) - 150;
  box.x1 = box.x0 + widths[random() % N] - 1;
  box.y1 = box.y0 + static_cast<std::int32_t>(random() % 150);
  return box;
}

// The tile through the transparency writer, clipped or not, with or without an alpha plane (one
// without alpha rows stays 0), written before or not, as the plain sampler draws it.
void expectTransparencyAsPlainSampler(std::mt19937& random, const IMGSpanTile& box, std::uint32_t samples,
                                      const IMGSpanSource& source, const Image& image) {
  const bool withMask = random() % 3 != 0;
  const bool alphaPlane = random() % 8 != 0;
  Tile tile(box, 1, samples * box.width() + 4 * (random() % 2), withMask, alphaPlane, &random);
  if (withMask && random() % 2 == 0) std::fill(tile.mask.begin(), tile.mask.end(), 0xFFFFFFFFu);
  // Or, half of the other times, rows that the clip covers whole among rows that it cuts, as along
  // a clip's edge: the rows of one source column may then differ.
  if (withMask && tile.mask[0] != 0xFFFFFFFFu && random() % 2 == 0) {
    const auto words = static_cast<std::size_t>(box.width() / 32);
    for (std::size_t row = 0; row < tile.mask.size() / words; ++row)
      if (random() % 2 == 0)
        std::fill_n(tile.mask.begin() + static_cast<std::ptrdiff_t>(row * words), words, 0xFFFFFFFFu);
  }
  const bool unwritten = random() % 2 == 0;
  if (unwritten) {
    for (auto& plane : tile.planes) std::fill(plane.begin(), plane.end(), 0);
    std::fill(tile.alpha.begin(), tile.alpha.end(), 0);
  }
  const Expected expected = naive(Member::Transparency, {}, source, image, tile);
  if (unwritten) {
    for (auto& plane : tile.planes)
      for (auto& byte : plane) byte = static_cast<std::uint8_t>(random());
    for (auto& byte : tile.alpha) byte = static_cast<std::uint8_t>(random());
    tile.tile.unwritten = true;
  }
  expectAlphaAloneAsTransparency(tile, source, expected);
  IMGRenderTransparency({}, source, tile.tile);
  ASSERT_EQ(tile.planes, expected.planes);
  ASSERT_EQ(tile.mask, expected.mask);
  ASSERT_EQ(tile.alpha, expected.alpha);
}

// Images at print scale under each of the eight orientations (upright, flipped either way or both,
// and the four quarter turns, each of which walks a device row down a source column), enlarged and
// reduced by factors that give one, two or more device pixels a source pixel and that alternate,
// in one to five bytes a pixel, with and without alpha, on tiles up to the widest whose column a
// quarter-turned walk tabulates and past it, reaching past the image on every side, clipped, cut
// by the window of buffered rows, and unwritten or not: every tile as the plain sampler draws it.
TEST(ImageSpanRenderers, TurnedAndFlippedImagesAtPrintScaleEqualThePlainSampler) {
  std::mt19937 random(20261230);
  struct Orientation {
    const char* name;
    bool turned;        // a device row runs down a source column
    int along, across;  // the signs of the steps along a device row and from row to row
  };
  const Orientation orientations[] = {
      {"upright", false, 1, 1},
      {"flipped left-right", false, -1, 1},
      {"flipped top-bottom", false, 1, -1},
      {"half turn", false, -1, -1},
      {"quarter turn", true, 1, -1},
      {"quarter turn the other way", true, -1, 1},
      {"turned and flipped", true, 1, 1},
      {"turned the other way and flipped", true, -1, -1},
  };
  // Source pixels a device pixel: enlarged 2, 2.5, 3.125, 4/3 and 1.6 times and a hair under 2,
  // 1 to 1, reduced.
  const IMGFixed scales[] = {kIMGFixedOne / 2,     kIMGFixedOne * 2 / 5,   kIMGFixedOne * 8 / 25,
                             kIMGFixedOne * 3 / 4, kIMGFixedOne * 5 / 8,   kIMGFixedOne,
                             kIMGFixedOne * 3 / 2, kIMGFixedOne * 27 / 10, kIMGFixedOne / 2 + 3};
  const std::int32_t widths[] = {32, 64, 128, 512, 544};
  for (int round = 0; round < 640; ++round) {
    const Orientation& o = orientations[round % 8];
    const IMGFixed along = scales[random() % std::size(scales)], across = scales[random() % std::size(scales)];
    const std::uint32_t samples = 1 + random() % 5;
    const bool alpha = random() % 4 != 0;
    const std::int32_t width = 1 + random() % 300, height = 1 + random() % 300;
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << o.name << ", " << samples << " bytes a pixel, "
                                    << width << " by " << height << (alpha ? ", alpha" : ""));
    Image image = printScaleImage(random, width, height, samples, alpha);
    const IMGSpanSource source = printScaleWindow(random, image, height);
    IMGSpanTile box = printScaleTile(random, widths);
    // A start anywhere over the image or a few pixels off it, with a fraction of its own.
    const auto start = [&](std::int32_t extent) {
      return static_cast<IMGFixed>(random() % (std::uint64_t(extent + 8) << 32)) - (IMGFixed{4} << 32);
    };
    box.startX = start(width), box.startY = start(height);
    (o.turned ? box.stepYPerPixel : box.stepXPerPixel) = o.along * along;
    (o.turned ? box.stepXPerRow : box.stepYPerRow) = o.across * across;
    expectTransparencyAsPlainSampler(random, box, samples, source, image);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Quarter-turned translucent tiles whose clear colours go unread, from images whose source columns
// are each clear throughout or of print-scale alpha, at every scale, in one to five bytes a pixel,
// clipped or not, cut by the window, zeroed or unwritten, as the image layer hands them over: the
// alpha plane comes out as the plain sampler draws it, and so do the colour and coverage of every
// device row that samples any alpha above 0. A row that samples only alpha 0 keeps the sampler's
// colour and coverage or has both cleared, as a row outside the source; most such rows are.
TEST(ImageSpanRenderers, TurnedTilesWhoseClearColoursGoUnreadClearOnlyClearRows) {
  std::mt19937 random(20270103);
  const IMGFixed scales[] = {kIMGFixedOne / 2, kIMGFixedOne * 2 / 5, kIMGFixedOne * 3 / 4,
                             kIMGFixedOne,     kIMGFixedOne * 3 / 2, kIMGFixedOne / 2 + 3};
  const std::int32_t widths[] = {32, 64, 128, 512, 544};
  std::size_t clearRows = 0, clearedRows = 0;
  for (int round = 0; round < 400; ++round) {
    const int along = round % 2 == 0 ? 1 : -1, across = round % 4 < 2 ? 1 : -1;
    const std::uint32_t samples = 1 + random() % 5;
    const std::int32_t width = 1 + random() % 200, height = 1 + random() % 300;
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << samples << " bytes a pixel, " << width << " by "
                                    << height);
    Image image = printScaleImage(random, width, height, samples, true);
    for (std::int32_t x = 0; x < width; ++x)
      if (random() % 2 == 0)
        for (auto& row : image.alpha) row[static_cast<std::size_t>(x)] = 0;
    const IMGSpanSource source = printScaleWindow(random, image, height);
    IMGSpanTile box = printScaleTile(random, widths);
    box.startX = static_cast<IMGFixed>(random() % (std::uint64_t(width + 8) << 32)) - (IMGFixed{4} << 32);
    box.startY = static_cast<IMGFixed>(random() % (std::uint64_t(height + 8) << 32)) - (IMGFixed{4} << 32);
    box.stepYPerPixel = along * scales[random() % std::size(scales)];
    box.stepXPerRow = across * scales[random() % std::size(scales)];
    const bool withMask = random() % 2 == 0;
    Tile tile(box, 1, samples * static_cast<std::uint32_t>(box.width()), withMask, true, &random);
    for (auto& plane : tile.planes) std::fill(plane.begin(), plane.end(), 0);
    std::fill(tile.alpha.begin(), tile.alpha.end(), 0);
    const Expected expected = naive(Member::Transparency, {}, source, image, tile);
    if (random() % 2 == 0) {
      for (auto& byte : tile.planes[0]) byte = static_cast<std::uint8_t>(random());
      for (auto& byte : tile.alpha) byte = static_cast<std::uint8_t>(random());
      tile.tile.unwritten = true;
    }
    tile.tile.clearColorUnread = true;
    IMGRenderTransparency({}, source, tile.tile);
    ASSERT_EQ(tile.alpha, expected.alpha);
    const std::int64_t rowLow = std::max(source.first, 0);
    const std::int64_t rowHigh = std::min<std::int64_t>(height, std::int64_t{source.first} + source.rowCount);
    const std::size_t stride = tile.tile.planeStride, words = static_cast<std::size_t>(box.width() / 32);
    for (std::int32_t r = 0; r < box.height(); ++r) {
      // Whether the row samples any source pixel, and whether all it samples are clear.
      const Wide column = (Wide{box.startX} + Wide{box.stepXPerRow} * r) >> 32;
      bool reads = false, clear = true;
      for (std::int32_t i = 0; i < box.width() && column >= 0 && column < width; ++i) {
        const Wide y = (Wide{box.startY} + Wide{box.stepYPerPixel} * i) >> 32;
        if (y < rowLow || y >= rowHigh) continue;
        reads = true;
        clear = clear && image.alpha[static_cast<std::size_t>(y)][static_cast<std::size_t>(column)] == 0;
      }
      const auto colour = [&](const std::vector<std::uint8_t>& plane) {
        return std::vector<std::uint8_t>(plane.begin() + static_cast<std::ptrdiff_t>(stride * r),
                                         plane.begin() + static_cast<std::ptrdiff_t>(stride * (r + 1)));
      };
      const auto coverage = [&](const std::vector<std::uint32_t>& mask) {
        return mask.empty() ? std::vector<std::uint32_t>{}
                            : std::vector<std::uint32_t>(mask.begin() + static_cast<std::ptrdiff_t>(words * r),
                                                         mask.begin() + static_cast<std::ptrdiff_t>(words * (r + 1)));
      };
      if (!reads || !clear) {
        ASSERT_EQ(colour(tile.planes[0]), colour(expected.planes[0])) << "row " << r;
        ASSERT_EQ(coverage(tile.mask), coverage(expected.mask)) << "row " << r;
        continue;
      }
      ++clearRows;
      if (colour(tile.planes[0]) == colour(expected.planes[0]) && coverage(tile.mask) == coverage(expected.mask))
        continue;
      ASSERT_EQ(colour(tile.planes[0]), std::vector<std::uint8_t>(stride, 0)) << "row " << r;
      ASSERT_EQ(coverage(tile.mask), std::vector<std::uint32_t>(withMask ? words : 0, 0)) << "row " << r;
      ++clearedRows;
    }
  }
  EXPECT_GT(clearedRows, clearRows / 2);
}

// Images at print scale turned by angles that are not quarter turns, so that the source row
// moves along each device row: steeply (a row in two or three device pixels, as a photograph turned
// by sixty degrees), gently (slanted by a degree or two, where the walk hands stretches of one
// source row to the writer), and mirrored; and upright or turned by half, where each source column
// is read once for its stretch of device pixels. Enlarged up to twenty times (stretches of one to
// seven pixels and more) and reduced, in one to five bytes a pixel, with
// and without alpha, on tiles reaching past the image on every side, clipped, cut by the window of
// buffered rows, with padded rows, unwritten or not: every tile as the plain sampler draws it.
TEST(ImageSpanRenderers, SlantedImagesAtPrintScaleEqualThePlainSampler) {
  std::mt19937 random(20261231);
  struct Slant {
    const char* name;
    double degrees;
    bool mirrored;
  };
  const Slant slants[] = {
      {"sixty degrees", 60, false},      {"minus sixty degrees", -60, false}, {"a hundred and twenty", 120, false},
      {"thirty, mirrored", 30, true},    {"two hundred degrees", 200, false}, {"one degree", 1, false},
      {"minus two, mirrored", -2, true}, {"eighty-nine degrees", 89, false},  {"upright", 0, false},
      {"half turn", 180, false},         {"upright, mirrored", 0, true},
  };
  // Source pixels a device pixel: enlarged 20, 7, 6.25 (a screen image printed at 600 dpi), 5.5, 5,
  // 4, 3, 2.5, 1.56 and 1.1 times, 1 to 1, reduced.
  const double scales[] = {0.05, 1.0 / 7, 0.16, 1 / 5.5, 0.2, 0.25, 1.0 / 3, 0.4, 0.64, 0.9, 1.0, 1.5, 2.7};
  const std::int32_t widths[] = {32, 128, 512, 544};
  for (int round = 0; round < 990; ++round) {
    const Slant& slant = slants[round % std::size(slants)];
    const double scale = scales[random() % std::size(scales)];
    const std::uint32_t samples = 1 + random() % 5;
    const bool alpha = random() % 4 != 0;
    const std::int32_t width = 1 + random() % 600, height = 1 + random() % 400;
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << slant.name << ", scale " << scale << ", " << samples
                                    << " bytes a pixel, " << width << " by " << height << (alpha ? ", alpha" : ""));
    Image image = printScaleImage(random, width, height, samples, alpha);
    const IMGSpanSource source = printScaleWindow(random, image, height);
    IMGSpanTile box = printScaleTile(random, widths);
    const double angle = slant.degrees * 3.14159265358979 / 180;
    const double flip = slant.mirrored ? -1 : 1;
    const double along[2] = {scale * std::cos(angle) * flip, scale * std::sin(angle)};
    const double across[2] = {-scale * std::sin(angle) * flip, scale * std::cos(angle)};
    box.stepXPerPixel = IMGFixedFromDouble(along[0]);
    box.stepYPerPixel = IMGFixedFromDouble(along[1]);
    box.stepXPerRow = IMGFixedFromDouble(across[0]);
    box.stepYPerRow = IMGFixedFromDouble(across[1]);
    // The tile's centre over a point of the image or a little off it, with a fraction of its own.
    const auto start = [&](std::int32_t extent, std::size_t axis) {
      const double centre = static_cast<double>(random() % (std::uint64_t(extent + 8) << 32)) / 4294967296.0 - 4;
      return IMGFixedFromDouble(centre - box.width() / 2.0 * along[axis] - box.height() / 2.0 * across[axis]);
    };
    box.startX = start(width, 0), box.startY = start(height, 1);
    expectTransparencyAsPlainSampler(random, box, samples, source, image);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// Slanted walks whose positions land exactly on pixel edges, where a step's fraction carries into
// the next pixel or just fails to: steps of whole halves and quarters either way (a fraction of 0
// again and again), a hair above and below them, and one whole pixel and a quarter; tiles starting
// on an edge, a hair before one and a hair after. Every tile as the plain sampler draws it.
TEST(ImageSpanRenderers, SlantedWalksOnPixelEdgesEqualThePlainSampler) {
  std::mt19937 random(20270103);
  constexpr IMGFixed kHalf = kIMGFixedOne / 2, kQuarter = kIMGFixedOne / 4;
  const IMGFixed steps[] = {kHalf,
                            -kHalf,
                            kQuarter,
                            -kQuarter,
                            3 * kQuarter,
                            -3 * kQuarter,
                            kHalf + 1,
                            kHalf - 1,
                            -kHalf + 1,
                            -kHalf - 1,
                            kIMGFixedOne + kQuarter,
                            -kIMGFixedOne - kQuarter};
  const IMGFixed fractions[] = {0, 1, kIMGFixedOne - 1};
  const std::int32_t widths[] = {32, 128, 160};
  for (int round = 0; round < 400; ++round) {
    const IMGFixed dx = steps[random() % std::size(steps)], dy = steps[random() % std::size(steps)];
    const std::uint32_t samples = 1 + random() % 5;
    const bool alpha = random() % 2 != 0;
    const std::int32_t width = 1 + random() % 80, height = 1 + random() % 80;
    SCOPED_TRACE(testing::Message() << "round " << round << ", steps " << dx << ", " << dy << ", " << samples
                                    << " bytes a pixel, " << width << " by " << height << (alpha ? ", alpha" : ""));
    Image image = printScaleImage(random, width, height, samples, alpha);
    const IMGSpanSource source = printScaleWindow(random, image, height);
    IMGSpanTile box;
    box.x0 = 0;
    box.y0 = 0;
    box.x1 = widths[random() % std::size(widths)] - 1;
    box.y1 = static_cast<std::int32_t>(random() % 40);
    box.stepXPerPixel = dx, box.stepYPerPixel = dy;
    box.stepXPerRow = -dy, box.stepYPerRow = dx;  // rows turned with the pixels
    const auto start = [&](std::int32_t extent) {
      return static_cast<IMGFixed>(random() % std::uint64_t(extent + 4) << 32) - (IMGFixed{2} << 32) +
             fractions[random() % std::size(fractions)];
    };
    box.startX = start(width), box.startY = start(height);
    expectTransparencyAsPlainSampler(random, box, samples, source, image);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// The image layer hands contone tiles over unwritten, their buffers fresh from the allocator: the
// gray, planar and packed writers must then set every byte of every row, as a zeroed tile drawn by
// the plain sampler has them. Tiles as wide as a band at print scale and narrow ones, upright,
// mirrored, turned and slanted, enlarged and reduced, reaching past the image on every side, cut by
// the window of buffered rows, with padded rows, clipped or not, and planar tiles with a plane that
// no sample maps to.
TEST(ImageSpanRenderers, UnwrittenContoneTilesComeOutAsZeroedOnes) {
  std::mt19937 random(20261229);
  struct Walk {
    const char* name;
    double along[2], across[2];  // source steps per device pixel and per device row
  };
  const Walk walks[] = {
      {"upright, enlarged twice", {0.5, 0}, {0, 0.5}},
      {"upright, reduced", {1.7, 0}, {0, 1.3}},
      {"mirrored", {-0.75, 0}, {0, 0.75}},
      {"quarter turn", {0, 0.5}, {-0.5, 0}},
      {"quarter turn the other way, enlarged", {0, -0.2}, {0.25, 0}},
      {"slanted by sixty degrees", {0.3, 0.52}, {-0.52, 0.3}},
      {"slanted by a degree", {0.9998, 0.0175}, {-0.0175, 0.9998}},
  };
  const Member members[] = {Member::Gray8, Member::Planar8, Member::Packed32};
  const std::int32_t widths[] = {96, 2560, 4992};
  for (const Member member : members)
    for (const Walk& walk : walks)
      for (const std::int32_t tileWidth : widths) {
        const std::uint32_t samples = member == Member::Gray8 ? 1 + random() % 2 : 3 + random() % 2;
        const std::int32_t width = 40 + random() % 2000, height = 20 + random() % 60;
        SCOPED_TRACE(testing::Message() << kMembers[static_cast<int>(member)].name << ", " << walk.name << ", "
                                        << tileWidth << " wide, image " << width << " by " << height);
        Image image = randomImage(random, width, height, samples, false);
        IMGSpanSource source = image.window(0, height);
        if (random() % 2 == 0) source = image.window(height / 3, height / 2);
        // Planar tiles have a plane more than the samples, which the map leaves out.
        const std::uint32_t planeCount = member == Member::Planar8 ? samples + 1 : 1;
        if (member == Member::Planar8) {
          std::iota(source.planeMap.begin(), source.planeMap.begin() + planeCount, std::uint8_t{0});
          std::shuffle(source.planeMap.begin(), source.planeMap.begin() + planeCount, random);
        }
        IMGSpanTile box;
        box.x0 = 32 * (static_cast<std::int32_t>(random() % 5) - 2);
        box.y0 = static_cast<std::int32_t>(random() % 40) - 20;
        box.x1 = box.x0 + tileWidth - 1;
        box.y1 = box.y0 + 24 + static_cast<std::int32_t>(random() % 24);
        box.stepXPerPixel = IMGFixedFromDouble(walk.along[0]);
        box.stepYPerPixel = IMGFixedFromDouble(walk.along[1]);
        box.stepXPerRow = IMGFixedFromDouble(walk.across[0]);
        box.stepYPerRow = IMGFixedFromDouble(walk.across[1]);
        // Somewhere over the image, or a little off it, with a fraction of its own.
        box.startX = static_cast<IMGFixed>(random() % (std::uint64_t(width + 8) << 32)) - (IMGFixed{4} << 32);
        box.startY = static_cast<IMGFixed>(random() % (std::uint64_t(height + 8) << 32)) - (IMGFixed{4} << 32);
        const std::uint32_t pixelBytes = member == Member::Packed32 ? 4 : 1;
        const std::uint32_t padding = member == Member::Packed32 ? 4 : 1 + random() % 3;
        Tile tile(box, planeCount, pixelBytes * tileWidth + padding, random() % 2 == 0, false, &random);
        for (auto& plane : tile.planes) std::fill(plane.begin(), plane.end(), 0);
        const Expected expected = naive(member, {}, source, image, tile);
        for (auto& plane : tile.planes)
          for (auto& byte : plane) byte = static_cast<std::uint8_t>(random() | 1);
        tile.tile.unwritten = true;
        kMembers[static_cast<int>(member)].render({}, source, tile.tile);
        EXPECT_FALSE(tile.tile.unwritten);
        ASSERT_EQ(tile.planes, expected.planes);
        ASSERT_EQ(tile.mask, expected.mask);
      }
  for (const auto& info : kMembers)
    EXPECT_EQ(IMGRendererSetsWholeTile(info.render), !oneBit(info.member) && info.member != Member::Bilevel)
        << info.name;
}

// A tile cut in two at a 32-column seam screens as the whole tile does.
TEST(ImageSpanRenderers, ScreensContinueAcrossTileSeams) {
  std::mt19937 random(7);
  Image image = randomImage(random, 50, 20, 3, false);
  IMGSpanSource source = image.window(0, 20);
  std::vector<std::uint8_t> thresholds(12 * 7);
  for (auto& t : thresholds) t = static_cast<std::uint8_t>(random());
  IMGSpanContext context;
  context.originX = 13;
  context.originY = -5;
  for (auto& screen : context.screens) screen = {thresholds.data(), 12, 7};
  for (IMGRenderer render : {IMGRenderGray1, IMGRenderPlanar1}) {
    IMGSpanTile whole;
    whole.x0 = -64;
    whole.x1 = 63;
    whole.y0 = -3;
    whole.y1 = 8;
    whole.startX = kIMGFixedOne / 3;
    whole.startY = kIMGFixedOne / 5;
    whole.stepXPerPixel = kIMGFixedOne / 3 + 11;
    whole.stepYPerPixel = kIMGFixedOne / 17;
    whole.stepXPerRow = -kIMGFixedOne / 9;
    whole.stepYPerRow = kIMGFixedOne * 3 / 2;
    Tile one(whole, 3, 16, false, false, nullptr);
    render(context, source, one.tile);
    for (std::int32_t split = 0; split < 4; ++split) {
      IMGSpanTile part = whole;
      part.x0 = whole.x0 + 32 * split;
      part.x1 = part.x0 + 31;
      part.startX = whole.startX + 32 * split * whole.stepXPerPixel;
      part.startY = whole.startY + 32 * split * whole.stepYPerPixel;
      Tile piece(part, 3, 4, false, false, nullptr);
      render(context, source, piece.tile);
      for (std::uint32_t p = 0; p < (render == IMGRenderGray1 ? 1u : 3u); ++p)
        for (std::int32_t r = 0; r < whole.height(); ++r)
          ASSERT_EQ(0, std::memcmp(&piece.planes[p][4 * r], &one.planes[p][16 * r + 4 * split], 4))
              << "plane " << p << " row " << r << " part " << split;
    }
  }
}

// Above and left of the origin the screen repeats as below and right of it: device row -1 takes
// screen row height - 1, and column -1 screen column width - 1.
TEST(ImageSpanRenderers, ScreenCellsAboveAndLeftOfTheOrigin) {
  std::vector<std::uint8_t> thresholds(3 * 5, 255);
  thresholds[4 * 3 + 0] = 0;    // row 4, column 0: every sample sets the bit
  thresholds[4 * 3 + 1] = 128;  // row 4, column 1: the sample 128 does too
  Image image{1, 1, 1, {{128}}, {}, {}, {}};
  IMGSpanSource source = image.window(0, 1);
  IMGSpanContext context;
  context.originX = 10;
  context.originY = 10;
  context.screens[0] = {thresholds.data(), 3, 5};
  IMGSpanTile box;
  box.x0 = 0;  // device column -10: screen column 2
  box.x1 = 31;
  box.y0 = 9;  // device row -1: screen row 4
  box.y1 = 9;
  Tile tile(box, 1, 4, false, false, nullptr);
  IMGRenderGray1(context, source, tile.tile);
  std::uint32_t word;
  std::memcpy(&word, tile.planes[0].data(), 4);
  // Pixels 0, 1, 2 of the row meet screen columns 2, 0, 1: clear, set, set.
  std::uint32_t expected = 0;
  for (std::int32_t i = 0; i < 32; ++i)
    if ((i + 2) % 3 != 2) expected |= 0x80000000u >> i;
  EXPECT_EQ(word, expected);
}

// The proof of the image path as a whole, at the level of the renderers: a coordinate-coded image
// placed by every orientation, rotations and scales, its footprint cut into tiles as the image
// layer cuts it, each tile given its start and steps from the inverse matrix. Every pixel of the
// footprint is drawn once, from within one source pixel of the one under its centre; no pixel
// outside it is drawn.
TEST(ImageSpanRenderers, DrawEveryFootprintPixelOnceFromTheRightSourcePixel) {
  struct Placement {
    double a, b, c, d;
  };
  std::vector<Placement> turns = {{1, 0, 0, 1},  {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0},
                                  {-1, 0, 0, 1}, {0, 1, 1, 0},  {1, 0, 0, -1},  {0, -1, -1, 0}};
  for (double angle : {0.3, 2.0, -1.1})
    turns.push_back({std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle)});
  for (const bool transparent : {false, true}) {
    for (const double scale : {0.1, 0.37, 1.0, 2.5, 50.0}) {
      for (std::size_t o = 0; o < turns.size(); ++o) {
        SCOPED_TRACE(testing::Message() << "scale " << scale << " placement " << o << " transparent " << transparent);
        // About 150 device pixels a side, whatever the scale.
        const std::int32_t width = std::clamp(static_cast<std::int32_t>(150 / scale), 3, 1500);
        const std::int32_t height = std::clamp(static_cast<std::int32_t>(110 / scale), 2, 1100);
        const std::uint32_t samples = transparent ? 4 : 3;
        Image image{width, height, samples, {}, {}, {}, {}};
        for (std::int32_t y = 0; y < height; ++y) {
          image.pixels.emplace_back(std::size_t(width) * samples);
          if (transparent) image.alpha.emplace_back(width, 255);
          for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &image.pixels.back()[std::size_t(x) * samples];
            p[0] = x & 0xFF;
            p[1] = y & 0xFF;
            p[2] = static_cast<std::uint8_t>((x >> 8) << 4 | (y >> 8));
            if (transparent) p[3] = 0;
          }
        }
        IMGSpanSource source = image.window(0, height);
        const Placement& t = turns[o];
        const double m[6] = {scale * t.a, scale * t.b, scale * t.c, scale * t.d, 1000.3, 700.6};
        const double det = m[0] * m[3] - m[1] * m[2];
        const double inv[6] = {m[3] / det,
                               -m[1] / det,
                               -m[2] / det,
                               m[0] / det,
                               (m[2] * m[5] - m[3] * m[4]) / det,
                               (m[1] * m[4] - m[0] * m[5]) / det};
        const auto toSource = [&](double X, double Y) {
          return std::pair{inv[0] * X + inv[2] * Y + inv[4], inv[1] * X + inv[3] * Y + inv[5]};
        };
        double lowX = 1e9, highX = -1e9, lowY = 1e9, highY = -1e9;
        for (const auto& [sx, sy] : {std::pair{0, 0}, {width, 0}, {0, height}, {width, height}}) {
          const double X = m[0] * sx + m[2] * sy + m[4], Y = m[1] * sx + m[3] * sy + m[5];
          lowX = std::min(lowX, X), highX = std::max(highX, X), lowY = std::min(lowY, Y), highY = std::max(highY, Y);
        }
        const std::int32_t boxX0 = static_cast<std::int32_t>(std::floor(lowX)) / 32 * 32;
        const std::int32_t boxY0 = static_cast<std::int32_t>(std::floor(lowY));
        const std::int32_t boxX1 = static_cast<std::int32_t>(std::ceil(highX));
        const std::int32_t boxY1 = static_cast<std::int32_t>(std::ceil(highY));
        const std::int32_t boxWidth = (boxX1 - boxX0 + 64) / 64 * 64;
        const std::int32_t boxHeight = boxY1 - boxY0 + 1;
        std::vector<int> drawn(std::size_t(boxWidth) * boxHeight, 0);

        // The first tile's start from the inverse matrix, the others moved on from it by exact steps.
        const auto [firstX, firstY] = toSource(boxX0 + 0.5, boxY0 + 0.5);
        const IMGFixed startX = IMGFixedFromDouble(firstX), startY = IMGFixedFromDouble(firstY);
        const IMGFixed step[4] = {IMGFixedFromDouble(inv[0]), IMGFixedFromDouble(inv[1]), IMGFixedFromDouble(inv[2]),
                                  IMGFixedFromDouble(inv[3])};
        for (std::int32_t ty = 0; ty < boxHeight; ty += 16) {
          for (std::int32_t tx = 0; tx < boxWidth; tx += 64) {
            IMGSpanTile box;
            box.x0 = boxX0 + tx;
            box.x1 = box.x0 + 63;
            box.y0 = boxY0 + ty;
            box.y1 = std::min(box.y0 + 15, boxY0 + boxHeight - 1);
            box.stepXPerPixel = step[0];
            box.stepYPerPixel = step[1];
            box.stepXPerRow = step[2];
            box.stepYPerRow = step[3];
            box.startX = startX + tx * step[0] + ty * step[2];
            box.startY = startY + tx * step[1] + ty * step[3];
            Tile tile(box, 1, 64 * (transparent ? samples : 4), true, transparent, nullptr);
            std::memset(tile.planes[0].data(), 0, tile.planes[0].size());
            (transparent ? IMGRenderTransparency : IMGRenderPacked32)({}, source, tile.tile);
            for (std::int32_t r = 0; r <= box.y1 - box.y0; ++r) {
              for (std::int32_t i = 0; i < 64; ++i) {
                const bool covered =
                    transparent ? tile.alpha[std::size_t(r) * 64 + i] == 255 : maskBit(tile.mask, 2, r, i);
                if (!covered) continue;
                ++drawn[std::size_t(ty + r) * boxWidth + tx + i];
                const std::uint8_t* p = &tile.planes[0][std::size_t(r) * tile.tile.planeStride +
                                                        std::size_t(i) * (transparent ? samples : 4)];
                const std::int32_t sx = transparent ? p[0] | (p[2] >> 4) << 8 : p[2] | (p[0] >> 4) << 8;
                const std::int32_t sy = transparent ? p[1] | (p[2] & 15) << 8 : p[1] | (p[0] & 15) << 8;
                const auto [ex, ey] = toSource(box.x0 + i + 0.5, box.y0 + r + 0.5);
                ASSERT_LE(std::abs(sx - std::floor(ex)), 1) << "pixel " << box.x0 + i << ", " << box.y0 + r;
                ASSERT_LE(std::abs(sy - std::floor(ey)), 1) << "pixel " << box.x0 + i << ", " << box.y0 + r;
              }
            }
          }
        }
        for (std::int32_t Y = 0; Y < boxHeight; ++Y) {
          for (std::int32_t X = 0; X < boxWidth; ++X) {
            const auto [sx, sy] = toSource(boxX0 + X + 0.5, boxY0 + Y + 0.5);
            const double margin = 1e-6 * std::max(1.0, 1 / scale);
            const bool in = sx > margin && sx < width - margin && sy > margin && sy < height - margin;
            const bool out = sx < -margin || sx > width + margin || sy < -margin || sy > height + margin;
            const int count = drawn[std::size_t(Y) * boxWidth + X];
            if (in) {
              ASSERT_EQ(count, 1) << "pixel " << boxX0 + X << ", " << boxY0 + Y;
            }
            if (out) {
              ASSERT_EQ(count, 0) << "pixel " << boxX0 + X << ", " << boxY0 + Y;
            }
          }
        }
      }
    }
  }
}

TEST(ImageSpanRenderers, SelectTheRendererByKindFormatAndChannels) {
  struct Case {
    IMGImageKind kind;
    RasterFormatCode format;
    std::uint32_t channels;
    IMGRenderer renderer;
  };
  const Case cases[] = {
      {IMGImageKind::Transparency, format::kCmyk1, 4, IMGRenderTransparency},
      {IMGImageKind::Contone, format::kK1, 1, IMGRenderGray1},
      {IMGImageKind::Contone, format::kK8, 1, IMGRenderGray8},
      {IMGImageKind::Contone, format::kK4, 1, IMGRenderGray8},
      {IMGImageKind::Bilevel, format::kK1, 1, IMGRenderBilevel},
      {IMGImageKind::ImageMask, format::kK1, 1, IMGMaskDispatch},
      {IMGImageKind::Contone, format::kCmyk1, 4, IMGRenderPlanar1},
      {IMGImageKind::Contone, format::kCmy8, 3, IMGRenderPlanar8},
      {IMGImageKind::Contone, format::kRgb8, 3, IMGRenderPlanar8},
      {IMGImageKind::Bilevel, format::kCmyk8, 4, IMGRenderBilevel},
      {IMGImageKind::ImageMask, format::kCmyk8, 4, nullptr},
      {IMGImageKind::Contone, format::kRgb8Word, 3, IMGRenderPacked32},
      {IMGImageKind::ImageMask, RasterFormatCode::make(4, 8, 32, false, true), 4, IMGRenderPacked32},
      {IMGImageKind::Contone, RasterFormatCode::make(2, 8, 16, true, true), 2, nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IMGSelectRenderer(c.kind, c.format, c.channels), c.renderer) << std::hex << c.format.value();
}

// Tiles that cannot be drawn (an image without colour samples, a width that is not whole words, a
// missing plane) keep their planes and coverage as they were.
TEST(ImageSpanRenderers, TilesThatCannotBeDrawnAreLeftAlone) {
  std::mt19937 random(7);
  Image image = randomImage(random, 40, 4, 1, false);
  IMGSpanTile box;
  box.x1 = 31;
  box.y1 = 1;
  box.stepXPerPixel = kIMGFixedOne;
  box.stepYPerRow = kIMGFixedOne;
  const struct {
    const char* what;
    bool hasColor;
    std::int32_t x1;
    bool plane;
  } cases[] = {{"no colour", false, 31, true}, {"48 wide", true, 47, true}, {"no plane", true, 31, false}};
  for (const auto& c : cases) {
    box.x1 = c.x1;
    Tile tile(box, 1, 48, c.x1 == 31, false, nullptr);
    if (!c.plane) tile.tile.planes[0] = nullptr;
    IMGSpanSource source = image.window(0, 4);
    source.hasColor = c.hasColor;
    const auto planes = tile.planes;
    const auto mask = tile.mask;
    IMGRenderGray8(IMGSpanContext{}, source, tile.tile);
    EXPECT_EQ(tile.planes, planes) << c.what;
    EXPECT_EQ(tile.mask, mask) << c.what;
  }
}

// The run of pixels inside an axis's bounds, against each pixel's position worked out alone, for
// positions and steps of ordinary images and far out to the ends of the range.
TEST(ImageSpanRenderers, AxisRunsEqualThePixelsInside) {
  std::mt19937 random(61);
  const IMGFixed edges[] = {0,
                            1,
                            kIMGFixedOne / 3,
                            IMGFixed{1} << 59,
                            (IMGFixed{1} << 60) - 1,
                            IMGFixed{1} << 60,
                            IMGFixed{1} << 61,
                            (IMGFixed{1} << 62) + 12345,
                            std::numeric_limits<IMGFixed>::max() / 2,
                            std::numeric_limits<IMGFixed>::max()};
  const auto pick = [&]() -> IMGFixed {
    switch (random() % 3) {
      case 0: {
        const IMGFixed edge = edges[random() % std::size(edges)];
        const IMGFixed near = edge - static_cast<IMGFixed>(random() % 4) * kIMGFixedOne;
        return random() % 2 == 0 ? near : -near;
      }
      case 1: return static_cast<IMGFixed>(random() % (std::uint64_t{600} << 32)) - (IMGFixed{100} << 32);
      default: return static_cast<IMGFixed>(random() % (std::uint64_t{8} << 32)) - (IMGFixed{4} << 32);
    }
  };
  const std::int64_t bounds[] = {0, 1, 299, 1 << 27, (1 << 28) - 1, 1 << 28, 1ll << 31, -(1ll << 31)};
  for (int round = 0; round < 20000; ++round) {
    const IMGFixed start = pick(), step = pick();
    std::int64_t low = bounds[random() % std::size(bounds)], high = bounds[random() % std::size(bounds)];
    if (random() % 2 == 0) low = static_cast<std::int64_t>(random() % 200) - 50, high = low + random() % 400;
    const std::int32_t count = 1 + random() % 600;
    const image::Run run = image::IMGAxisRun(start, step, low, high, count);
    std::int32_t first = count, last = -1;
    for (std::int32_t i = 0; i < count; ++i) {
      const Wide floor = (Wide{start} + Wide{step} * i) >> 32;
      if (floor >= low && floor < high) first = std::min(first, i), last = i;
    }
    SCOPED_TRACE(testing::Message() << "start " << start << " step " << step << " bounds " << low << " to " << high
                                    << ", " << count << " pixels");
    if (last < 0) {
      ASSERT_GE(run.begin, run.end);
    } else {
      ASSERT_EQ(run.begin, first);
      ASSERT_EQ(run.end, last + 1);
    }
  }
}

TEST(ImageSpanRenderers, FixedPointAndMaskBits) {
  EXPECT_EQ(IMGFixedFloor(IMGFixedFromDouble(-0.25)), -1);
  EXPECT_EQ(IMGFixedFromDouble(-0.25), -kIMGFixedOne / 4);
  EXPECT_EQ(IMGFixedFromDouble(2.75), kIMGFixedOne * 11 / 4);
  EXPECT_EQ(IMGFixedFromDouble(1e30), std::numeric_limits<IMGFixed>::max());
  EXPECT_EQ(IMGFixedFromDouble(std::nan("")), 0);

  struct Case {
    std::int32_t first, last;
    std::uint32_t word0, word1, word2;
  };
  const Case cases[] = {
      {30, 33, 0xFFFFFFFC, 0x3FFFFFFF, 0xFFFFFFFF},
      {5, 5, 0xFBFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      {0, 95, 0, 0, 0},
      {31, 64, 0xFFFFFFFE, 0, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    std::uint32_t row[4] = {~0u, ~0u, ~0u, ~0u};
    IMGClearMaskBits(row, c.first, c.last);
    EXPECT_THAT(row, testing::ElementsAre(c.word0, c.word1, c.word2, ~0u)) << c.first << " to " << c.last;
  }
}

}  // namespace
}  // namespace xpsrender
