#include "render/composite/compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "color/space_table.h"
#include "display/null_device.h"
#include "display/recorder.h"
#include "support/filled_heap.h"
#include "support/strip_scene.h"

namespace xpsrender {
namespace {

// Spaces: id 1 gray, 2 RGB, 3 additive four-component, 4 CMYK; the format carries depth and
// polarity.
std::shared_ptr<DLColorSpace> makeSpace(std::uint32_t id, std::uint32_t components, std::uint32_t bits, bool additive,
                                        DLSpaceType type = DLSpaceType::Blend) {
  auto space = std::make_shared<DLColorSpace>();
  space->spaceId = id;
  space->format = RasterFormatCode::make(components, bits, components * bits, additive, true);
  space->type = type;
  return space;
}

// Conversions of our own: gray, RGB and the four-component spaces by simple sums, at 8 or 16 bits.
class TestOwner final : public DLXOwner {
 public:
  int conversions = 0;
  DLResult failWith = DLResult::Ok;

  static double read(const std::uint8_t* p, const DLColorSpace& s, std::size_t i) {
    if (s.format.bitsPerComponent() == 16) return (p[2 * i] | (p[2 * i + 1] << 8)) / 65535.0;
    return p[i] / 255.0;
  }
  static void write(std::uint8_t* p, const DLColorSpace& s, std::size_t i, double v) {
    v = std::clamp(v, 0.0, 1.0);
    if (s.format.bitsPerComponent() == 16) {
      const auto w = static_cast<std::uint16_t>(std::lround(v * 65535));
      p[2 * i] = static_cast<std::uint8_t>(w);
      p[2 * i + 1] = static_cast<std::uint8_t>(w >> 8);
    } else {
      p[i] = static_cast<std::uint8_t>(std::lround(v * 255));
    }
  }
  static void convertOne(const DLColorSpace& from, const DLColorSpace& to, const double* in, double* out) {
    const std::uint32_t n = from.format.components(), m = to.format.components();
    double gray = 0;
    for (std::uint32_t k = 0; k < std::min(n, 3u); ++k) gray += in[k];
    gray /= std::min(n, 3u);
    if (!from.format.additive()) gray = 1 - gray;
    for (std::uint32_t k = 0; k < m; ++k) {
      double v = n == m ? in[k] : gray;
      if (n != m && !to.format.additive()) v = k == 3 ? 0 : 1 - gray;
      out[k] = v;
    }
  }

  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter*, std::uint32_t,
                         const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    ++conversions;
    if (failWith != DLResult::Ok) return failWith;
    const std::uint32_t n = from.format.components(), m = to.format.components();
    for (std::size_t i = 0; i < count; ++i) {
      double in[4], out[4];
      for (std::uint32_t k = 0; k < n; ++k) in[k] = read(source, from, i * n + k);
      convertOne(from, to, in, out);
      for (std::uint32_t k = 0; k < m; ++k) write(destination, to, i * m + k, out[k]);
    }
    return DLResult::Ok;
  }
  DLResult convertRamp(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter*,
                       std::span<const std::int64_t> start, std::span<const std::int64_t> step, std::size_t count,
                       std::uint8_t* destination) override {
    ++conversions;
    const double full = from.format.bitsPerComponent() == 16 ? 65535 : 255;
    const std::uint32_t m = to.format.components();
    for (std::size_t i = 0; i < count; ++i) {
      double in[4], out[4];
      for (std::size_t k = 0; k < start.size(); ++k)
        in[k] = std::clamp((start[k] + step[k] * static_cast<std::int64_t>(i)) / 65536.0 / full, 0.0, 1.0);
      convertOne(from, to, in, out);
      for (std::uint32_t k = 0; k < m; ++k) write(destination, to, i * m + k, out[k]);
    }
    return DLResult::SameSpace;  // a ramp conversion's "same space" counts as done
  }
};

// A band of the page in a space, with the device over it.
struct Band {
  pmUnique<DLXBand> band;
  std::shared_ptr<DLXDevice> device;

  std::uint8_t* color() const { return band->band.planes[0].data; }
  std::uint8_t* alpha() const {
    for (auto& plane : band->band.activePlanes())
      if (plane.type == PlaneType::Alpha) return plane.data;
    return nullptr;
  }
  // The colour and alpha of an RGB pixel.
  std::vector<int> pixel(int x, int y) const {
    const std::size_t index = std::size_t(y) * std::size_t(band->band.width) + std::size_t(x);
    const std::uint8_t* p = color() + 3 * index;
    return {p[0], p[1], p[2], alpha()[index]};
  }
};

Band makeBand(TestOwner& owner, pmContext& memory, std::shared_ptr<DLColorSpace> space, std::int32_t width,
              std::int32_t height, bool shape = false, bool knockout = false, std::int32_t x = 0, std::int32_t y = 0) {
  Band band;
  band.band = space != nullptr ? DLGroupBandCreate(memory, *space, x, y, width, height, shape)
                               : DLAlphaBandCreate(memory, width, height);
  if (band.band == nullptr) return band;
  if (space == nullptr) {
    band.band->band.x = x;
    band.band->band.y = y;
  }
  band.device = DLXRenderCreate(owner, memory, band.band->band, std::move(space), nullptr, nullptr, knockout);
  return band;
}

class Compositor : public testing::Test {
 protected:
  pmContext memory;
  TestOwner owner;
};

// A raster of one row and one 8-bit plane from column x.
std::shared_ptr<IMGRaster> rowRaster(std::int32_t x, std::uint32_t width, PlaneType type, std::uint8_t* data,
                                     std::shared_ptr<const DLPlaneFetch> fetch = nullptr) {
  auto raster = std::make_shared<IMGRaster>();
  raster->band.x = x;
  raster->band.width = static_cast<std::int32_t>(width);
  raster->band.height = 1;
  raster->band.format = format::kGray8;
  raster->band.planeCount = 1;
  const std::uint32_t stride = (width + 3) / 4 * 4;
  raster->band.planes[0] = {width, 1, stride, stride, stride, type, data, std::move(fetch)};
  return raster;
}

TEST_F(Compositor, MembersByFormat) {
  const struct {
    std::shared_ptr<DLColorSpace> space;
    DLDeviceType type;
  } members[] = {
      {nullptr, DLDeviceType::CompositeAlpha},
      {makeSpace(1, 1, 8, true), DLDeviceType::Composite1c8},
      {makeSpace(2, 3, 8, true), DLDeviceType::Composite3c8},
      {makeSpace(4, 4, 8, false), DLDeviceType::Composite4c8},
      {makeSpace(2, 3, 16, true), DLDeviceType::Composite3c16},
  };
  for (const auto& member : members) {
    Band band = makeBand(owner, memory, member.space, 8, 2);
    ASSERT_NE(band.device, nullptr);
    EXPECT_EQ(band.device->deviceType(), member.type);
    EXPECT_FALSE(band.device->shapeMode());
  }
  // Refused: other formats, a band whose colour plane is of another kind, no alpha plane.
  auto rgb = makeSpace(2, 3, 8, true);
  auto band = DLGroupBandCreate(memory, *rgb, 0, 0, 4, 1);
  EXPECT_EQ(DLXRenderCreate(owner, memory, band->band, makeSpace(1, 2, 8, true)), nullptr);
  EXPECT_EQ(DLXRenderCreate(owner, memory, band->band, makeSpace(2, 3, 16, true)), nullptr);
  EXPECT_EQ(makeBand(owner, memory, makeSpace(1, 1, 16, true), 4, 1).device, nullptr);
  band->band.planes[0].type = PlaneType::Interleaved4;
  EXPECT_EQ(DLXRenderCreate(owner, memory, band->band, rgb), nullptr);
  band->band.planes[0].type = PlaneType::InterleavedRgb;
  band->band.planeCount = 1;
  EXPECT_EQ(DLXRenderCreate(owner, memory, band->band, rgb), nullptr);
  // A shape plane, or knockout, puts the rows in shape mode.
  EXPECT_TRUE(makeBand(owner, memory, rgb, 4, 1, true).device->shapeMode());
  EXPECT_TRUE(makeBand(owner, memory, rgb, 4, 1, false, true).device->shapeMode());
  // Group bands take their plane types from components and polarity, CMY included.
  EXPECT_EQ(DLGroupBandCreate(memory, *makeSpace(5, 3, 8, false), 0, 0, 2, 2)->band.planes[0].type,
            PlaneType::InterleavedCmy);
  EXPECT_EQ(DLGroupBandCreate(memory, *makeSpace(5, 3, 16, true), 0, 0, 2, 2)->band.planes[0].type,
            PlaneType::InterleavedRgb16);
  EXPECT_EQ(DLAlphaBandCreate(memory, 4, 0), nullptr);
}

TEST_F(Compositor, ClipsQueriesAndTheBand) {
  Band band = makeBand(owner, memory, makeSpace(2, 3, 8, true), 64, 4, false, false, 100, 40);
  DLXDevice& device = *band.device;
  EXPECT_EQ(device.DLPopClip(), DLResult::BadArgument);
  // A clip with a mask whose box starts at column 105: words start at 96.
  auto clip = std::make_shared<DLClip>();
  clip->box.x = 105;
  clip->box.y = 41;
  clip->box.width = 20;
  clip->box.height = 2;
  clip->box.planeCount = 1;
  std::uint32_t bits[4] = {0x0000FF00u, 0, 0x0000FF00u, 0};  // columns 112 to 119
  clip->box.planes[0].data = reinterpret_cast<std::uint8_t*>(bits);
  clip->box.planes[0].stride = 8;
  ASSERT_EQ(device.DLPushClip(clip), DLResult::Ok);
  EXPECT_EQ(device.clipBox(), (DLRect{105, 41, 124, 42}));
  const std::uint8_t white[3] = {255, 255, 255};
  ASSERT_EQ(device.DLSetColor(white), DLResult::Ok);
  ASSERT_EQ(device.DLFillRect({0, 0, 1000, 1000}), DLResult::Ok);
  for (int x = 100; x < 164; ++x) {
    const bool inside = x >= 112 && x <= 119;
    EXPECT_EQ(band.alpha()[64 + (x - 100)], inside ? 255 : 0) << x;
    EXPECT_EQ(band.alpha()[3 * 64 + (x - 100)], 0);
  }
  ASSERT_EQ(device.DLPopClip(), DLResult::Ok);
  EXPECT_EQ(device.clipBox(), (DLRect{100, 40, 163, 43}));
  std::uint32_t one = 0;
  EXPECT_EQ(device.DLQuery(DLQueryKey::Capability3, &one), DLResult::Ok);
  EXPECT_EQ(one, 1u);
  EXPECT_EQ(device.DLQuery(DLQueryKey::ShapeBox, &one), DLResult::BadArgument);
  // Key 12 answers the converter last set, none before and on the alpha-only device.
  std::shared_ptr<DLColorConverter> last = std::make_shared<DLColorConverter>();
  ASSERT_EQ(device.DLQuery(DLQueryKey::LastConverter, &last), DLResult::Ok);
  EXPECT_EQ(last, nullptr);
  const auto converter = std::make_shared<DLColorConverter>();
  ASSERT_EQ(device.DLSetColorConverter(converter), DLResult::Ok);
  ASSERT_EQ(device.DLQuery(DLQueryKey::LastConverter, &last), DLResult::Ok);
  EXPECT_EQ(last, converter);
  EXPECT_EQ(device.DLQuery(DLQueryKey::LastConverter, DLQueryData{}), DLResult::BadArgument);
  Band alphaOnly = makeBand(owner, memory, nullptr, 8, 1);
  ASSERT_EQ(alphaOnly.device->DLSetColorConverter(converter), DLResult::Ok);
  ASSERT_EQ(alphaOnly.device->DLQuery(DLQueryKey::LastConverter, &last), DLResult::Ok);
  EXPECT_EQ(last, nullptr);
  DLBandDesc asked;
  asked.planeCount = 1;
  ASSERT_EQ(device.DLGetBand(asked), DLResult::Ok);
  EXPECT_EQ(asked.planeCount, 1u);
  EXPECT_EQ(asked.planes[0].data, band.color());
  EXPECT_EQ(asked.x, 100);
  asked.planeCount = 3;
  EXPECT_EQ(device.DLGetBand(asked), DLResult::Mismatch);
  EXPECT_EQ(device.DLReclaim(0, 0), DLResult::NothingDone);
  EXPECT_EQ(device.DLReserved(), DLResult::NotSupported);
  // A device that goes with clips still pushed says so and lets them go.
  ASSERT_EQ(device.DLPushClip(DLClip::makeRect(memory, 0, 0, 200, 200)), DLResult::Ok);
  ASSERT_EQ(device.DLPushClip(clip), DLResult::Ok);
  std::weak_ptr<DLClip> watched = clip;
  clip.reset();
  testing::internal::CaptureStdout();
  band.device.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: DLXRender3c8Destroy called with 2 entries on the clip stack\n");
  EXPECT_TRUE(watched.expired());
}

// The edges of a trapezoid move by their steps and carry bits; rows above the band are skipped.
TEST_F(Compositor, SpansTrapezoidsAndMasks) {
  Band band = makeBand(owner, memory, nullptr, 40, 4);
  DLXDevice& device = *band.device;
  const std::uint8_t carries[2] = {0xFF, 0xFF};
  DLTrapezoid trapezoid;
  trapezoid.y = -2;
  trapezoid.xl = 0;
  trapezoid.xr = 3;
  trapezoid.rows = 6;
  trapezoid.dxl = 1;
  trapezoid.dxr = 2;
  trapezoid.left = DLCarryBits(carries, -2, 6);
  ASSERT_EQ(device.DLFillTrapezoid(trapezoid), DLResult::Ok);
  // Row 0 is the third row: left edge 0 + 2 * (1 + 1), right edge 3 + 2 * 2.
  const auto row = [&](int y) {
    std::vector<int> covered;
    for (int x = 0; x < 40; ++x)
      if (band.alpha()[y * 40 + x] != 0) covered.push_back(x);
    return std::make_pair(covered.front(), covered.back());
  };
  EXPECT_EQ(row(0), std::make_pair(4, 7));
  EXPECT_EQ(row(3), std::make_pair(10, 13));

  // A mask 40 wide placed 33 pixels left of the band paints its columns from 33 on.
  Band masked = makeBand(owner, memory, nullptr, 40, 1);
  auto mask = std::make_shared<DLMask>();
  mask->width = 40;
  mask->height = 1;
  mask->stride = 8;
  ASSERT_TRUE(mask->bits.allocate(memory, 8));
  const std::uint32_t words[2] = {0x00000000u, 0x7F000000u};  // bits 33 to 39
  std::memcpy(mask->bits.data(), words, 8);
  ASSERT_EQ(masked.device->DLSetAlpha(128), DLResult::Ok);
  ASSERT_EQ(masked.device->DLMaskFill(mask, -33, 0), DLResult::Ok);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(masked.alpha()[x], x < 7 ? 128 : 0) << x;

  // The same mask fetched on demand paints the same.
  struct Copying final : DLMaskFetch {
    std::uint32_t words[2];
    DLResult fetch(const DLMask&, std::span<std::uint8_t> destination) const override {
      std::memcpy(destination.data(), words, sizeof words);
      return DLResult::Ok;
    }
  };
  auto copying = std::make_shared<Copying>();
  std::memcpy(copying->words, words, sizeof words);
  auto fetched = std::make_shared<DLMask>();
  fetched->width = 40;
  fetched->height = 1;
  fetched->stride = 8;
  fetched->fetch = copying;
  Band again = makeBand(owner, memory, nullptr, 40, 1);
  ASSERT_EQ(again.device->DLSetAlpha(128), DLResult::Ok);
  ASSERT_EQ(again.device->DLMaskFill(fetched, -33, 0), DLResult::Ok);
  EXPECT_EQ(std::vector<int>(again.alpha(), again.alpha() + 40), std::vector<int>(masked.alpha(), masked.alpha() + 40));
}

// A band of one plane of `width` × `height` pixels at (x, y).
DLBandDesc onePlane(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  DLBandDesc band;
  band.x = x;
  band.y = y;
  band.width = width;
  band.height = height;
  band.planeCount = 1;
  return band;
}

// A clip of `width` × `height` pixels at (x, y) whose mask is `bits`, rows of `stride` bytes.
std::shared_ptr<DLClip> maskClip(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                 std::uint32_t* bits, std::uint32_t stride) {
  auto clip = std::make_shared<DLClip>();
  clip->box = onePlane(x, y, width, height);
  clip->box.planes[0].data = reinterpret_cast<std::uint8_t*>(bits);
  clip->box.planes[0].stride = stride;
  return clip;
}

// A list of one soft mask of `width` × `height` values at (x, y).
std::shared_ptr<DLSoftMaskArray> softMask(pmContext& memory, std::int32_t x, std::int32_t y, std::int32_t width,
                                          std::int32_t height, std::uint8_t* values) {
  auto mask = std::make_shared<IMGRaster>();
  mask->band = onePlane(x, y, width, height);
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  mask->band.planes[0] = {w, h, w, w * h, w * h, PlaneType::Alpha, values, nullptr};
  auto masks = std::make_shared<DLSoftMaskArray>(&memory);
  masks->masks.push_back(mask);
  return masks;
}

// A ramp of `components` samples that grows by `step` (16.16) a pixel times the component's number
// from 1 across the row and falls down the rows.
DLColorRamp testRamp(std::size_t components, std::int32_t step) {
  DLColorRamp ramp;
  ramp.count = components;
  for (std::size_t k = 0; k < ramp.count; ++k) {
    ramp.base[k] = static_cast<std::uint8_t>(40 * k + 20);
    ramp.dx[k] = static_cast<std::uint32_t>(step * std::int32_t(k + 1));
    ramp.dy[k] = static_cast<std::uint32_t>(-0x30000 * std::int32_t(k));
  }
  return ramp;
}

// A rectangle gives the bytes of its rows filled as spans one by one, on every kind of device and
// under every state that its shared coverage must honour: opacities of 1, 254 and 255, shape and
// knockout, a ramp that changes down the rows, a clip rectangle, and a soft mask or clip mask that
// send it row by row; over what earlier rectangles left, from past the band's edges.
TEST_F(Compositor, ARectangleGivesTheBytesOfItsSpans) {
  auto gray = makeSpace(1, 1, 8, true);
  auto rgb = makeSpace(2, 3, 8, true);
  auto cmyk = makeSpace(4, 4, 8, false);
  std::mt19937 random(25);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  constexpr std::int32_t kX = 3, kY = 5, kWidth = 70, kHeight = 9;
  struct Case {
    std::shared_ptr<DLColorSpace> space;
    bool shape, knockout;
  };
  const Case cases[] = {{nullptr, false, false}, {nullptr, true, true}, {gray, false, false}, {rgb, false, false},
                        {rgb, true, false},      {rgb, true, true},     {cmyk, false, false}, {cmyk, true, true}};
  std::uint32_t clipBits[kHeight * 4] = {};
  for (auto& word : clipBits) word = static_cast<std::uint32_t>(random());
  std::vector<std::uint8_t> maskValues(std::size_t{kWidth} * kHeight);
  for (auto& value : maskValues) value = static_cast<std::uint8_t>(random());
  for (const Case& c : cases) {
    for (int state = 0; state < 6; ++state) {
      SCOPED_TRACE(::testing::Message() << "components " << (c.space ? c.space->format.components() : 0) << " shape "
                                        << c.shape << " knockout " << c.knockout << " state " << state);
      Band whole = makeBand(owner, memory, c.space, kWidth, kHeight, c.shape, c.knockout, kX, kY);
      Band rows = makeBand(owner, memory, c.space, kWidth, kHeight, c.shape, c.knockout, kX, kY);
      ASSERT_NE(whole.device, nullptr);
      ASSERT_NE(rows.device, nullptr);
      for (DLXDevice* device : {whole.device.get(), rows.device.get()}) {
        if (state == 1) {
          ASSERT_EQ(device->DLPushClip(DLClip::makeRect(memory, kX + 9, kY + 2, 40, 5)), DLResult::Ok);
        } else if (state == 4) {
          ASSERT_EQ(device->DLPushClip(maskClip(kX + 5, kY, 60, kHeight, clipBits, 16)), DLResult::Ok);
        } else if (state == 5) {
          ASSERT_EQ(
              device->DLSetSoftMask(softMask(memory, kX + 4, kY + 1, kWidth - 8, kHeight - 2, maskValues.data()), 90),
              DLResult::Ok);
        }
        if (c.space != nullptr && state == 3) {
          ASSERT_EQ(device->DLSetColorRamp(testRamp(c.space->format.components(), 0x8000)), DLResult::Ok);
        }
      }
      const std::uint8_t alphas[] = {255, 1, 254, 128};
      for (int i = 0; i < 12; ++i) {
        const std::uint8_t alpha = alphas[i % 4];
        std::uint8_t color[4];
        for (auto& sample : color) sample = static_cast<std::uint8_t>(random());
        const std::int32_t x0 = pick(kX - 6, kX + kWidth), x1 = pick(x0, kX + kWidth + 6);
        const std::int32_t y0 = pick(kY - 3, kY + kHeight), y1 = pick(y0, kY + kHeight + 3);
        for (DLXDevice* device : {whole.device.get(), rows.device.get()}) {
          ASSERT_EQ(device->DLSetAlpha(alpha), DLResult::Ok);
          if (c.space != nullptr && state != 3) {
            ASSERT_EQ(device->DLSetColor({color, c.space->format.components()}), DLResult::Ok);
          }
        }
        ASSERT_EQ(whole.device->DLFillRect({x0, y0, x1, y1}), DLResult::Ok);
        for (std::int32_t y = y0; y <= y1; ++y) ASSERT_EQ(rows.device->DLFillSpan({y, x0, x1}), DLResult::Ok);
      }
      for (std::uint32_t plane = 0; plane < whole.band->band.planeCount; ++plane) {
        const DLPlaneDesc& a = whole.band->band.planes[plane];
        const DLPlaneDesc& b = rows.band->band.planes[plane];
        ASSERT_EQ(std::vector<std::uint8_t>(a.data, a.data + a.size),
                  std::vector<std::uint8_t>(b.data, b.data + b.size))
            << "plane " << plane;
      }
      EXPECT_NE(std::count(whole.alpha(), whole.alpha() + kWidth * kHeight, 0), kWidth * kHeight);
      if (state == 1 || state == 4) {
        for (DLXDevice* device : {whole.device.get(), rows.device.get()}) ASSERT_EQ(device->DLPopClip(), DLResult::Ok);
      }
    }
  }
}

// A fetched mask or raster plane that fails is reported, and nothing is painted.
TEST_F(Compositor, FailedFetchesAreReported) {
  struct Failing final : DLMaskFetch, DLPlaneFetch {
    DLResult fetch(const DLMask&, std::span<std::uint8_t>) const override { return DLResult::FetchFailed; }
    DLResult fetch(const DLPlaneDesc&, std::span<std::uint8_t>) const override { return DLResult::FetchFailed; }
  };
  auto failing = std::make_shared<Failing>();
  Band band = makeBand(owner, memory, makeSpace(1, 1, 8, true), 8, 1);
  auto mask = std::make_shared<DLMask>();
  mask->width = 8;
  mask->height = 1;
  mask->stride = 4;
  mask->fetch = failing;
  EXPECT_EQ(band.device->DLMaskFill(mask, 0, 0), DLResult::FetchFailed);
  auto raster = rowRaster(0, 8, PlaneType::Alpha, nullptr, failing);
  EXPECT_EQ(band.device->DLDrawRaster(raster), DLResult::FetchFailed);
  // A soft mask that cannot be fetched is dropped, and its failure answered.
  auto masks = std::make_shared<DLSoftMaskArray>(&memory);
  masks->masks.push_back(raster);
  EXPECT_EQ(band.device->DLSetSoftMask(masks, 0), DLResult::FetchFailed);
  const std::uint8_t color = 200;
  ASSERT_EQ(band.device->DLSetColor({&color, 1}), DLResult::Ok);
  ASSERT_EQ(band.device->DLFillSpan({0, 0, 7}), DLResult::Ok);
  EXPECT_EQ(band.alpha()[0], 255);  // composited as if no mask were set
  // A conversion that fails is reported too.
  ASSERT_EQ(band.device->DLSetColorSpace(makeSpace(2, 3, 8, true, DLSpaceType::Source)), DLResult::Ok);
  owner.failWith = DLResult::ColorUnsupported;
  const std::uint8_t rgb[3] = {1, 2, 3};
  EXPECT_EQ(band.device->DLSetColor(rgb), DLResult::ColorUnsupported);
}

// A group band kept from one page band serves the next of its size and space, its old pixels
// notwithstanding: drawn into, it gives what a fresh band gives. Any other size or space is refused.
TEST_F(Compositor, AGroupBandServesAgainOnlyForItsSizeAndSpace) {
  const auto rgb = makeSpace(2, 3, 8, true);
  auto kept = DLGroupBandCreate(memory, *rgb, 0, 0, 16, 4);
  ASSERT_NE(kept, nullptr);
  for (const auto& plane : kept->band.activePlanes()) std::fill_n(plane.data, plane.size, std::uint8_t{0x5A});
  EXPECT_FALSE(DLGroupBandReuse(*kept, *rgb, 0, 8, 16, 3));
  EXPECT_FALSE(DLGroupBandReuse(*kept, *rgb, 0, 8, 17, 4));
  EXPECT_FALSE(DLGroupBandReuse(*kept, *rgb, 0, 8, 16, 4, true));
  EXPECT_FALSE(DLGroupBandReuse(*kept, *makeSpace(4, 4, 8, false), 0, 8, 16, 4));
  EXPECT_EQ(kept->band.y, 0);
  ASSERT_TRUE(DLGroupBandReuse(*kept, *rgb, 0, 8, 16, 4));
  EXPECT_EQ(kept->band.y, 8);
  auto fresh = DLGroupBandCreate(memory, *rgb, 0, 8, 16, 4);
  ASSERT_NE(fresh, nullptr);
  const std::uint8_t paint[3] = {200, 100, 50};
  for (DLXBand* band : {kept.get(), fresh.get()}) {
    auto device = DLXRenderCreate(owner, memory, band->band, rgb);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->DLSetColor(paint), DLResult::Ok);
    ASSERT_EQ(device->DLSetAlpha(128), DLResult::Ok);
    ASSERT_EQ(device->DLFillRect({2, 9, 10, 10}), DLResult::Ok);
  }
  for (std::uint32_t p = 0; p < 2; ++p) {
    const DLPlaneDesc& a = kept->band.planes[p];
    const DLPlaneDesc& b = fresh->band.planes[p];
    ASSERT_EQ(a.size, b.size);
    EXPECT_TRUE(std::equal(a.data, a.data + a.size, b.data)) << "plane " << p;
  }
  EXPECT_EQ(kept->band.planes[1].data[16 + 2], 128);
}

TEST_F(Compositor, FinishOverTheBackground) {
  Band band = makeBand(owner, memory, makeSpace(2, 3, 8, true), 3, 1);
  const std::uint8_t background[3] = {10, 20, 30}, paint[3] = {200, 100, 50};
  ASSERT_EQ(band.device->DLSetColor(background), DLResult::Ok);
  ASSERT_EQ(band.device->DLFillBand(), DLResult::Ok);
  ASSERT_EQ(band.device->DLSetColor(paint), DLResult::Ok);
  ASSERT_EQ(band.device->DLSetAlpha(128), DLResult::Ok);
  ASSERT_EQ(band.device->DLFillSpan({0, 0, 0}), DLResult::Ok);
  ASSERT_EQ(band.device->DLSetAlpha(255), DLResult::Ok);
  ASSERT_EQ(band.device->DLFillSpan({0, 2, 2}), DLResult::Ok);
  ASSERT_EQ(band.device->DLFinish(), DLResult::Ok);
  EXPECT_EQ(std::vector<int>(band.color(), band.color() + 9),
            (std::vector<int>{105, 60, 40, 10, 20, 30, 200, 100, 50}));
}

// Ramps in the device space, across rows of a rectangle; at 16 bits over the whole range.
TEST_F(Compositor, Ramps) {
  Band band = makeBand(owner, memory, makeSpace(2, 3, 8, true), 6, 2);
  DLColorRamp ramp;
  ramp.count = 3;
  ramp.base = {250, 7, 3};
  ramp.dx = {0x10000, 0, static_cast<std::uint32_t>(-0x10000)};
  ramp.dy = {0, 0x20000, 0};
  ASSERT_EQ(band.device->DLSetColorRamp(ramp), DLResult::Ok);
  ASSERT_EQ(band.device->DLFillRect({0, 0, 5, 1}), DLResult::Ok);
  EXPECT_EQ(std::vector<int>(band.color(), band.color() + 18),
            (std::vector<int>{250, 7, 3, 251, 7, 2, 252, 7, 1, 253, 7, 0, 254, 7, 0, 255, 7, 0}));
  EXPECT_EQ(band.color()[18 + 1], 9);

  Band wide = makeBand(owner, memory, makeSpace(2, 3, 16, true), 4, 1);
  DLColorRamp deep;
  deep.count = 6;
  deep.base = {0xF0, 0xFF, 0, 0, 0, 0};  // 65520, 0, 0
  deep.dx = {0x100000, 0, 0};            // 16 a pixel
  ASSERT_EQ(wide.device->DLSetColorRamp(deep), DLResult::Ok);
  ASSERT_EQ(wide.device->DLFillSpan({0, 0, 3}), DLResult::Ok);
  const auto* samples = reinterpret_cast<const std::uint16_t*>(wide.color());
  EXPECT_EQ(samples[0], 65520);
  EXPECT_EQ(samples[3], 65535);
  EXPECT_EQ(samples[9], 65535);
  // An 8-bit colour in the same space is widened, not taken as a 16-bit sample.
  ASSERT_EQ(wide.device->DLSetColorSpace(makeSpace(2, 3, 8, true, DLSpaceType::Source)), DLResult::Ok);
  const std::uint8_t white[3] = {255, 255, 255};
  ASSERT_EQ(wide.device->DLSetColor(white), DLResult::Ok);
  ASSERT_EQ(wide.device->DLSetAlpha(100), DLResult::Ok);
  ASSERT_EQ(wide.device->DLFillSpan({0, 0, 3}), DLResult::Ok);
  EXPECT_EQ(samples[3], 65535);  // white over white stays white
  EXPECT_EQ(samples[0], (100 * 65535 + 155 * 65520) / 255);
  EXPECT_EQ(owner.conversions, 0);
}

// Rasters: their own colours at their own size or enlarged, through their alpha; converted from
// another space.
TEST_F(Compositor, Rasters) {
  auto rgb = makeSpace(2, 3, 8, true);
  Band band = makeBand(owner, memory, rgb, 8, 4);
  auto raster = std::make_shared<IMGRaster>();
  DLBandDesc& r = raster->band;
  r.x = 2;
  r.y = 1;
  r.width = 4;
  r.height = 2;
  r.format = rgb->format;
  r.planeCount = 2;
  std::uint8_t colors[8] = {10, 20, 30, 40, 50, 60, 0, 0};  // two pixels, one row
  std::uint8_t alpha[4] = {255, 0, 0, 0};                   // two pixels, then a second row
  r.planes[0] = {2, 1, 8, 8, 8, PlaneType::InterleavedRgb, colors, nullptr};
  r.planes[1] = {2, 2, 2, 4, 4, PlaneType::Alpha, alpha, nullptr};
  alpha[2] = 255;
  alpha[3] = 255;
  ASSERT_EQ(band.device->DLDrawRaster(raster), DLResult::Ok);
  const auto pixel = [&](int x, int y) { return band.pixel(x, y); };
  EXPECT_EQ(pixel(2, 1), (std::vector<int>{10, 20, 30, 255}));
  EXPECT_EQ(pixel(3, 1), (std::vector<int>{10, 20, 30, 255}));
  EXPECT_EQ(pixel(4, 1), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(5, 2), (std::vector<int>{40, 50, 60, 255}));
  EXPECT_EQ(pixel(6, 2), (std::vector<int>{0, 0, 0, 0}));
  // A gray raster in another space is converted; without a space to convert from, it is refused.
  Band other = makeBand(owner, memory, rgb, 2, 1);
  std::uint8_t grays[4] = {100, 200, 0, 0};
  auto grayRaster = rowRaster(0, 2, PlaneType::Gray, grays);
  EXPECT_EQ(other.device->DLDrawRaster(grayRaster), DLResult::Mismatch);
  // The alpha-only device takes a raster's alpha and leaves its colours.
  Band alphaOnly = makeBand(owner, memory, nullptr, 8, 4);
  ASSERT_EQ(alphaOnly.device->DLDrawRaster(raster), DLResult::Ok);
  EXPECT_EQ(alphaOnly.alpha()[8 + 3], 255);
  EXPECT_EQ(alphaOnly.alpha()[8 + 4], 0);
  // Turned rasters: a half turn reads the row backwards, a quarter turn reads a column.
  std::uint8_t ramp[4] = {10, 20, 30, 40};
  std::uint8_t column[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};  // one pixel a row
  auto turned = rowRaster(0, 4, PlaneType::Alpha, ramp);
  turned->flags = 2;
  Band halfTurn = makeBand(owner, memory, nullptr, 4, 1);
  ASSERT_EQ(halfTurn.device->DLDrawRaster(turned), DLResult::Ok);
  EXPECT_EQ(std::vector<int>(halfTurn.alpha(), halfTurn.alpha() + 4), (std::vector<int>{40, 30, 20, 10}));
  turned->flags = 1;
  turned->band.planes[0] = {1, 4, 4, 16, 16, PlaneType::Alpha, column, nullptr};
  Band quarterTurn = makeBand(owner, memory, nullptr, 4, 1);
  ASSERT_EQ(quarterTurn.device->DLDrawRaster(turned), DLResult::Ok);
  EXPECT_EQ(std::vector<int>(quarterTurn.alpha(), quarterTurn.alpha() + 4), (std::vector<int>{1, 2, 3, 4}));
  ASSERT_EQ(other.device->DLSetColorSpace(makeSpace(1, 1, 8, true, DLSpaceType::Source)), DLResult::Ok);
  ASSERT_EQ(other.device->DLDrawRaster(grayRaster), DLResult::Ok);
  EXPECT_EQ(std::vector<int>(other.color(), other.color() + 6), (std::vector<int>{100, 100, 100, 200, 200, 200}));
  // A converted raster at its own size that starts left of the band and reaches past it: each
  // pixel is converted from its own sample, row by row, and only the band's pixels are converted.
  constexpr std::uint32_t kWide = 40, kStride = 40;
  std::vector<std::uint8_t> wideGrays(kStride * 3);
  for (std::size_t i = 0; i < wideGrays.size(); ++i) wideGrays[i] = static_cast<std::uint8_t>(7 * i + 3);
  auto wide = std::make_shared<IMGRaster>();
  wide->band.x = -5;
  wide->band.y = 1;
  wide->band.width = kWide;
  wide->band.height = 3;
  wide->band.format = format::kGray8;
  wide->band.planeCount = 1;
  wide->band.planes[0] = {kWide, 3, kStride, kStride * 3, kStride * 3, PlaneType::Gray, wideGrays.data(), nullptr};
  Band converted = makeBand(owner, memory, rgb, 8, 4);
  ASSERT_EQ(converted.device->DLSetColorSpace(makeSpace(1, 1, 8, true, DLSpaceType::Source)), DLResult::Ok);
  ASSERT_EQ(converted.device->DLDrawRaster(wide), DLResult::Ok);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
      const int g = y == 0 ? 0 : wideGrays[std::size_t(y - 1) * kStride + std::size_t(x) + 5];
      EXPECT_EQ(converted.pixel(x, y), (std::vector<int>{g, g, g, y == 0 ? 0 : 255}));
    }
}

// A raster whose rows have clear margins, clear stretches and clear rows, over a band that is
// already painted, placed so that the band cuts it on either side: drawn whole it gives the bytes
// of each row's stretch from its first pixel of alpha above 0 to its last drawn alone, in colour,
// in another space (converted), on the alpha-only device and through a constant opacity.
TEST_F(Compositor, ARasterGivesTheBytesOfItsRowsFromTheirFirstToTheirLastPixelOfAlpha) {
  std::mt19937 random(1225);
  const auto rgb = makeSpace(2, 3, 8, true);
  const auto gray = makeSpace(1, 1, 8, true, DLSpaceType::Source);
  struct Case {
    const char* name;
    bool color, converted;
    std::uint8_t opacity;
  };
  const Case cases[] = {{"colour", true, false, 255},
                        {"converted", true, true, 255},
                        {"alpha only", false, false, 255},
                        {"through an opacity", true, false, 140}};
  for (const Case& c : cases)
    for (int round = 0; round < 60; ++round) {
      SCOPED_TRACE(testing::Message() << c.name << " round " << round);
      constexpr std::int32_t kBandWidth = 90, kBandHeight = 12;
      const std::uint32_t bytes = c.color && !c.converted ? 3 : 1;
      const auto width = static_cast<std::uint32_t>(1 + random() % 120);
      const auto height = static_cast<std::uint32_t>(1 + random() % 10);
      const std::int32_t x = static_cast<std::int32_t>(random() % 140) - 40;
      const std::int32_t y = static_cast<std::int32_t>(random() % 10) - 3;
      const std::uint32_t stride = (width * bytes + 3) / 4 * 4, alphaStride = (width + 3) / 4 * 4;
      std::vector<std::uint8_t> colors(std::size_t{stride} * height), alpha(std::size_t{alphaStride} * height);
      for (auto& v : colors) v = static_cast<std::uint8_t>(random());
      for (std::uint32_t r = 0; r < height; ++r) {
        // Clear from the left and from the right, a clear stretch inside, and some rows all clear.
        const std::uint32_t left = random() % (width + 1), right = random() % (width + 1);
        const std::uint32_t hole = random() % width, holeEnd = hole + random() % 12;
        for (std::uint32_t i = 0; i < width; ++i) {
          const std::uint32_t kind = random() % 4;
          const std::uint8_t value = kind == 0 ? 255 : kind == 1 ? 0 : static_cast<std::uint8_t>(random());
          const bool clear = i < left || width - i <= right || (i >= hole && i < holeEnd) || r % 5 == 3;
          alpha[std::size_t{r} * alphaStride + i] = clear ? 0 : value;
        }
      }
      const auto raster = [&](std::int32_t atX, std::int32_t atY, std::uint32_t first, std::uint32_t pixels,
                              std::uint32_t rows, std::uint32_t row) {
        auto made = std::make_shared<IMGRaster>();
        DLBandDesc& band = made->band;
        band.x = atX, band.y = atY;
        band.width = static_cast<std::int32_t>(pixels), band.height = static_cast<std::int32_t>(rows);
        band.format = c.color && !c.converted ? rgb->format : format::kGray8;
        band.planes[0] = {pixels,
                          rows,
                          stride,
                          stride * rows,
                          stride * rows,
                          bytes == 3 ? PlaneType::InterleavedRgb : PlaneType::Gray,
                          colors.data() + std::size_t{row} * stride + std::size_t{first} * bytes,
                          nullptr};
        band.planes[1] = {pixels,
                          rows,
                          alphaStride,
                          alphaStride * rows,
                          alphaStride * rows,
                          PlaneType::Alpha,
                          alpha.data() + std::size_t{row} * alphaStride + first,
                          nullptr};
        band.planeCount = 2;
        return made;
      };
      Band whole = makeBand(owner, memory, c.color ? rgb : nullptr, kBandWidth, kBandHeight);
      Band rows = makeBand(owner, memory, c.color ? rgb : nullptr, kBandWidth, kBandHeight);
      ASSERT_NE(whole.device, nullptr);
      ASSERT_NE(rows.device, nullptr);
      // The same painted band under both.
      const std::size_t pixels = std::size_t{kBandWidth} * kBandHeight;
      for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t kind = random() % 3;
        whole.alpha()[i] = rows.alpha()[i] = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<std::uint8_t>(random());
        for (std::size_t k = 0; c.color && k < 3; ++k)
          whole.color()[3 * i + k] = rows.color()[3 * i + k] = static_cast<std::uint8_t>(random());
      }
      for (Band* band : {&whole, &rows}) {
        if (c.converted) {
          ASSERT_EQ(band->device->DLSetColorSpace(gray), DLResult::Ok);
        }
        ASSERT_EQ(band->device->DLSetAlpha(c.opacity), DLResult::Ok);
      }
      ASSERT_EQ(whole.device->DLDrawRaster(raster(x, y, 0, width, height, 0)), DLResult::Ok);
      for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint8_t* row = alpha.data() + std::size_t{r} * alphaStride;
        std::uint32_t from = 0, to = width;
        while (from < to && row[from] == 0) ++from;
        while (to > from && row[to - 1] == 0) --to;
        if (from == to) continue;
        ASSERT_EQ(rows.device->DLDrawRaster(raster(x + static_cast<std::int32_t>(from),
                                                   y + static_cast<std::int32_t>(r), from, to - from, 1, r)),
                  DLResult::Ok);
      }
      ASSERT_TRUE(std::equal(whole.alpha(), whole.alpha() + pixels, rows.alpha()));
      if (c.color) {
        ASSERT_TRUE(std::equal(whole.color(), whole.color() + 3 * pixels, rows.color()));
      }
    }
}

// A resident plane of coverage bits, rows of `stride` bytes.
DLPlaneDesc coveragePlane(std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint32_t* bits) {
  return {width,
          height,
          stride,
          stride * height,
          stride * height,
          PlaneType::Coverage,
          reinterpret_cast<std::uint8_t*>(bits),
          nullptr};
}

// Rasters whose rows of alpha are full, of one other value, in runs of 0 and 255 and mixed, over a
// painted band that cuts them on either side, give the bytes that the row path gives them: each
// drawn as it is and again under a clip mask of set bits over the whole band, which sends every
// row through the opacity rows' own buffers. In gray, RGB and CMYK and alpha only, with a shape
// plane and knocking out, through a constant opacity and soft masks of one value and of many, in a
// non-isolated group, with an alpha plane or a plane of coverage bits, with colours converted from
// another space, and on a band whose alpha is cleared only where it is drawn (read back whole
// before it is compared).
TEST_F(Compositor, RastersGiveTheBytesOfTheRowPath) {
  std::mt19937 random(2025);
  const auto gray = makeSpace(1, 1, 8, true), rgb = makeSpace(2, 3, 8, true), cmyk = makeSpace(4, 4, 8, false);
  constexpr std::int32_t kX = 4, kY = 3, kBandWidth = 96, kBandHeight = 10;
  std::vector<std::uint32_t> allSet(std::size_t{kBandHeight} * 4, ~std::uint32_t{0});
  struct Case {
    std::shared_ptr<DLColorSpace> space;
    bool shape, knockout, group, bits;
    bool held = false;                             // a page band's: its alpha cleared only where it is drawn
    std::shared_ptr<DLColorSpace> from = nullptr;  // the raster's colours, converted from this space
  };
  const auto source = makeSpace(7, 1, 8, true, DLSpaceType::Source);
  const Case cases[] = {{nullptr, false, false, false, false},
                        {gray, false, false, false, false},
                        {rgb, false, false, false, false},
                        {cmyk, false, false, false, false},
                        {rgb, true, false, false, false},
                        {rgb, true, true, false, false},
                        {cmyk, true, true, false, false},
                        {rgb, false, false, true, false},
                        {rgb, false, false, false, true},
                        {nullptr, false, false, false, true},
                        {cmyk, false, false, false, true},
                        {rgb, false, false, false, false, true},
                        {cmyk, false, false, false, true, true},
                        {rgb, false, false, false, false, false, source},
                        {rgb, false, false, false, true, false, source},
                        {cmyk, false, false, false, true, true, source}};
  // Soft masks over most of the band: none, all full, all one value, many values.
  std::vector<std::uint8_t> masks[4];
  for (int m = 1; m < 4; ++m) {
    masks[m].resize(std::size_t{kBandWidth} * kBandHeight);
    for (auto& value : masks[m]) value = m == 1 ? 255 : m == 2 ? 77 : static_cast<std::uint8_t>(random());
  }
  for (const Case& c : cases)
    for (int mask = 0; mask < 4; ++mask)
      for (std::uint8_t opacity : {std::uint8_t{255}, std::uint8_t{140}})
        for (int round = 0; round < 6; ++round) {
          SCOPED_TRACE(testing::Message()
                       << "components " << (c.space ? c.space->format.components() : 0) << " shape " << c.shape
                       << " knockout " << c.knockout << " group " << c.group << " bits " << c.bits << " mask " << mask
                       << " converted " << (c.from != nullptr) << " opacity " << int{opacity} << " round " << round);
          const std::uint32_t bandComponents = c.space ? c.space->format.components() : 1;
          const std::uint32_t components = c.from ? c.from->format.components() : bandComponents;
          const auto width = static_cast<std::uint32_t>(1 + random() % 110);
          const auto height = static_cast<std::uint32_t>(1 + random() % 12);
          const std::int32_t x = static_cast<std::int32_t>(random() % 120) - 20 + kX;
          const std::int32_t y = static_cast<std::int32_t>(random() % 12) - 3 + kY;
          const std::uint32_t stride = (width * components + 3) / 4 * 4, alphaStride = (width + 3) / 4 * 4;
          const std::uint32_t bitStride = (width + 31) / 32 * 4;
          std::vector<std::uint8_t> colors(std::size_t{stride} * height), alpha(std::size_t{alphaStride} * height);
          std::vector<std::uint32_t> bits(std::size_t{bitStride / 4} * height);
          for (auto& v : colors) v = static_cast<std::uint8_t>(random());
          for (std::uint32_t r = 0; r < height; ++r) {
            const std::uint32_t kind = (r + random()) % 6;
            const std::uint32_t margin = random() % 3 == 0 ? random() % (width + 1) / 2 : 0;
            for (std::uint32_t i = 0; i < width; ++i) {
              const bool inside = i >= margin && width - i > margin;
              std::uint8_t value = 255;
              if (kind == 1) value = 93;
              if (kind == 2) value = (i / 5) % 2 == 0 ? 255 : 0;
              if (kind == 3) value = static_cast<std::uint8_t>(random() % 3 == 0 ? 255 : random());
              if (kind == 4) value = 0;
              alpha[std::size_t{r} * alphaStride + i] = inside ? value : 0;
              if (value != 0 && inside) bits[std::size_t{r} * (bitStride / 4) + i / 32] |= 0x80000000u >> (i % 32);
            }
          }
          auto raster = std::make_shared<IMGRaster>();
          DLBandDesc& box = raster->band;
          box.x = x, box.y = y;
          box.width = static_cast<std::int32_t>(width), box.height = static_cast<std::int32_t>(height);
          box.format = components == 4 ? cmyk->format : components == 3 ? rgb->format : format::kGray8;
          const PlaneType colorType = components == 4   ? PlaneType::InterleavedCmyk
                                      : components == 3 ? PlaneType::InterleavedRgb
                                                        : PlaneType::Gray;
          box.planes[0] = {width, height, stride, stride * height, stride * height, colorType, colors.data(), nullptr};
          box.planes[1] =
              c.bits
                  ? coveragePlane(width, height, bitStride, bits.data())
                  : DLPlaneDesc{
                        width,        height, alphaStride, alphaStride * height, alphaStride * height, PlaneType::Alpha,
                        alpha.data(), nullptr};
          box.planeCount = 2;

          Band bands[2];
          for (Band& band : bands) {
            band = makeBand(owner, memory, c.space, kBandWidth, kBandHeight, c.shape, c.knockout, kX, kY);
            ASSERT_NE(band.device, nullptr);
            if (c.held) {
              band.device =
                  DLXRenderCreate(owner, memory, band.band->band, c.space, nullptr, nullptr, false, {}, false);
              ASSERT_NE(band.device, nullptr);
            }
          }
          // The same painted band under both.
          const std::size_t pixels = std::size_t{kBandWidth} * kBandHeight;
          std::mt19937 paint(static_cast<unsigned>(round));
          for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint32_t kind = paint() % 3;
            const auto a = static_cast<std::uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : paint());
            for (Band& band : bands) band.alpha()[i] = a;
            for (std::size_t k = 0; c.space && k < bandComponents; ++k) {
              const auto sample = static_cast<std::uint8_t>(paint());
              for (Band& band : bands) band.color()[bandComponents * i + k] = sample;
            }
          }
          for (int route = 0; route < 2; ++route) {
            DLXDevice& device = *bands[route].device;
            if (route == 1) {
              ASSERT_EQ(device.DLPushClip(maskClip(kX, kY, kBandWidth, kBandHeight, allSet.data(), 16)), DLResult::Ok);
            }
            if (mask != 0) {
              ASSERT_EQ(device.DLSetSoftMask(
                            softMask(memory, kX + 2, kY, kBandWidth - 4, kBandHeight, masks[mask].data()), 200),
                        DLResult::Ok);
            }
            ASSERT_EQ(device.DLSetAlpha(opacity), DLResult::Ok);
            if (c.from != nullptr) {
              ASSERT_EQ(device.DLSetColorSpace(c.from), DLResult::Ok);
            }
            if (!c.group) {
              ASSERT_EQ(device.DLDrawRaster(raster), DLResult::Ok);
              continue;
            }
            DLGroupInfo info;
            info.box = {kX, kY, kX + kBandWidth - 1, kY + kBandHeight - 1};
            auto child = std::static_pointer_cast<DLXDevice>(device.DLBeginGroup(info));
            ASSERT_NE(child, nullptr);
            if (route == 1) {
              ASSERT_EQ(child->DLPushClip(maskClip(kX, kY, kBandWidth, kBandHeight, allSet.data(), 16)), DLResult::Ok);
            }
            ASSERT_EQ(child->DLDrawRaster(raster), DLResult::Ok);
            ASSERT_EQ(child->DLEndGroup().get(), &device);
          }
          for (Band& band : bands) {
            DLBandDesc read = band.band->band;
            ASSERT_EQ(band.device->DLGetBand(read), DLResult::Ok);  // the alpha of every pixel
          }
          for (std::uint32_t plane = 0; plane < bands[0].band->band.planeCount; ++plane) {
            const DLPlaneDesc& a = bands[0].band->band.planes[plane];
            const DLPlaneDesc& b = bands[1].band->band.planes[plane];
            ASSERT_EQ(std::vector<std::uint8_t>(a.data, a.data + a.size),
                      std::vector<std::uint8_t>(b.data, b.data + b.size))
                << "plane " << plane;
          }
        }
}

// A raster's rows of coverage bits all set from their first set bit to their last composite as
// full coverage, as the row path gives them: runs that start and end inside a word and on its
// edges, of one bit, 31, 32 and 33, whole rows, with one bit clear at either end of the run or
// inside it, and rows all clear; rasters one pixel wide and wider than the band, cut by it on
// either side and above and below, their colours a pixel a pixel and enlarged; at full opacity
// and through one.
TEST_F(Compositor, CoverageBitsSetOverTheirExtentGiveTheBytesOfTheRowPath) {
  const std::shared_ptr<DLColorSpace> spaces[] = {makeSpace(1, 1, 8, true), makeSpace(2, 3, 8, true),
                                                  makeSpace(4, 4, 8, false)};
  constexpr std::int32_t kBandWidth = 100, kBandHeight = 17;
  std::vector<std::uint32_t> allSet(std::size_t{kBandHeight} * 4, ~std::uint32_t{0});
  struct Run {
    std::uint32_t from, to;  // the set bits [from, to) of the row, cut to its width
    std::int32_t hole = -1;  // one bit of them left clear, counted from `from`; -1 none
  };
  const Run runs[] = {{0, 1000}, {5, 27}, {0, 32}, {32, 64},   {31, 64},    {7, 40},     {64, 65},
                      {3, 4},    {0, 0},  {9, 72}, {9, 72, 0}, {9, 72, 62}, {9, 72, 30}, {1, 1000, 5}};
  struct Placement {
    std::uint32_t width, colorWidth;  // colorWidth below width: the colours enlarged
    std::int32_t x, y;
    std::uint8_t orientation = 0;
  };
  const Placement placements[] = {{97, 97, 0, 0},  {97, 97, -13, -2}, {70, 70, 45, 3},
                                  {1, 1, 0, 0},    {1, 1, 99, 4},     {130, 130, -9, 1},
                                  {77, 35, -5, 2}, {33, 33, 20, 6},   {97, 97, 2, 1, 2}};
  std::mt19937 random(20270102);
  for (const auto& space : spaces)
    for (const Placement& at : placements)
      for (const std::uint8_t opacity : {std::uint8_t{255}, std::uint8_t{140}}) {
        const std::uint32_t components = space->format.components();
        SCOPED_TRACE(testing::Message() << components << " components, width " << at.width << " at " << at.x << ","
                                        << at.y << " turned " << int{at.orientation} << " opacity " << int{opacity});
        const std::uint32_t height = std::size(runs);
        const std::uint32_t stride = (at.colorWidth * components + 3) / 4 * 4, bitStride = (at.width + 31) / 32 * 4;
        std::vector<std::uint8_t> colors(std::size_t{stride} * height);
        std::vector<std::uint32_t> bits(std::size_t{bitStride / 4} * height);
        for (auto& v : colors) v = static_cast<std::uint8_t>(random());
        for (std::uint32_t r = 0; r < height; ++r)
          for (std::uint32_t i = runs[r].from; i < std::min(runs[r].to, at.width); ++i)
            if (static_cast<std::int64_t>(i) - runs[r].from != runs[r].hole)
              bits[std::size_t{r} * (bitStride / 4) + i / 32] |= 0x80000000u >> (i % 32);
        auto raster = std::make_shared<IMGRaster>();
        DLBandDesc& box = raster->band;
        box.x = at.x, box.y = at.y;
        box.width = static_cast<std::int32_t>(at.width), box.height = static_cast<std::int32_t>(height);
        raster->flags = at.orientation;
        box.format = space->format;
        const PlaneType colorType = components == 4   ? PlaneType::InterleavedCmyk
                                    : components == 3 ? PlaneType::InterleavedRgb
                                                      : PlaneType::Gray;
        box.planes[0] = {at.colorWidth,   height,    stride,        stride * height,
                         stride * height, colorType, colors.data(), nullptr};
        box.planes[1] = coveragePlane(at.width, height, bitStride, bits.data());
        box.planeCount = 2;
        Band bands[2];
        const std::size_t pixels = std::size_t{kBandWidth} * kBandHeight;
        std::mt19937 paint(at.width);
        for (Band& band : bands) {
          band = makeBand(owner, memory, space, kBandWidth, kBandHeight);
          ASSERT_NE(band.device, nullptr);
        }
        for (std::size_t i = 0; i < pixels; ++i) {
          const std::uint32_t kind = paint() % 3;
          const auto a = static_cast<std::uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : paint());
          for (Band& band : bands) band.alpha()[i] = a;
          for (std::size_t k = 0; k < components; ++k) {
            const auto sample = static_cast<std::uint8_t>(paint());
            for (Band& band : bands) band.color()[components * i + k] = sample;
          }
        }
        for (int route = 0; route < 2; ++route) {
          DLXDevice& device = *bands[route].device;
          // The row path: a clip of all set bits sends every row through the opacity rows.
          if (route == 1) {
            ASSERT_EQ(device.DLPushClip(maskClip(0, 0, kBandWidth, kBandHeight, allSet.data(), 16)), DLResult::Ok);
          }
          ASSERT_EQ(device.DLSetAlpha(opacity), DLResult::Ok);
          ASSERT_EQ(device.DLDrawRaster(raster), DLResult::Ok);
        }
        ASSERT_TRUE(std::equal(bands[0].alpha(), bands[0].alpha() + pixels, bands[1].alpha()));
        ASSERT_TRUE(std::equal(bands[0].color(), bands[0].color() + components * pixels, bands[1].color()));
      }
}

// Patterns: a tile's colours repeat from the origin; an alpha-only tile paints the colour through
// its alpha; a recorded tile is drawn once and kept on its cell.
TEST_F(Compositor, Patterns) {
  auto k = makeSpace(1, 1, 8, true);
  Band band = makeBand(owner, memory, k, 10, 1);
  auto cell = std::make_shared<DLPatternCell>();
  cell->width = 4;
  cell->height = 1;
  cell->rendered.emplace();
  auto tile = DLGroupBandCreate(memory, *k, 0, 0, 4, 1);
  const std::uint8_t values[4] = {0, 10, 20, 30};
  std::copy_n(values, 4, tile->band.planes[0].data);
  std::fill_n(tile->band.planes[1].data, 4, 255);
  cell->rendered->band = tile->band;
  ASSERT_EQ(band.device->DLSetPatternOrigin(-3, 0), DLResult::Ok);
  ASSERT_EQ(band.device->DLSetPattern(cell), DLResult::Ok);
  ASSERT_EQ(band.device->DLFillSpan({0, 0, 9}), DLResult::Ok);
  EXPECT_EQ(std::vector<int>(band.color(), band.color() + 10), (std::vector<int>{30, 0, 10, 20, 30, 0, 10, 20, 30, 0}));

  // Recorded: drawn into a device of the same kind, once, whatever number of devices use it.
  Band second = makeBand(owner, memory, k, 4, 1);
  Band third = makeBand(owner, memory, k, 4, 1);
  auto recorded = std::make_shared<DLPatternCell>();
  recorded->width = 2;
  recorded->height = 1;
  recorded->tile = DLNullCreate(memory, format::kNone);  // answers its band as drawn: not a recording
  EXPECT_EQ(second.device->DLSetPattern(recorded), DLResult::BadArgument);
  auto list = DLBuild::DLBuildCreate(memory, format::kNone, DLBuild::kNoLimit, 0, 1);
  const std::uint8_t tileGrey = 90;
  ASSERT_EQ(list->DLSetColorSpace(makeSpace(1, 1, 8, true, DLSpaceType::Source)), DLResult::Ok);
  ASSERT_EQ(list->DLSetColor({&tileGrey, 1}), DLResult::Ok);
  ASSERT_EQ(list->DLSetAlpha(128), DLResult::Ok);
  ASSERT_EQ(list->DLFillSpan({0, 1, 1}), DLResult::Ok);
  recorded->tile = list;
  ASSERT_EQ(second.device->DLSetPattern(recorded), DLResult::Ok);
  ASSERT_TRUE(recorded->rendered.has_value());
  const std::uint8_t* drawn = recorded->rendered->band.planes[0].data;
  ASSERT_EQ(third.device->DLSetPattern(recorded), DLResult::Ok);
  EXPECT_EQ(recorded->rendered->band.planes[0].data, drawn);
  ASSERT_EQ(third.device->DLFillSpan({0, 0, 3}), DLResult::Ok);
  // The tile's colour 90 at its own alpha 128, not darkened by a finish.
  EXPECT_EQ(std::vector<int>(third.alpha(), third.alpha() + 4), (std::vector<int>{0, 128, 0, 128}));
  EXPECT_EQ(third.color()[1], 90);

  // An alpha-only device draws a recorded tile for itself: its alpha modulates spans, not rasters.
  Band coverage = makeBand(owner, memory, nullptr, 4, 1);
  auto fresh = std::make_shared<DLPatternCell>();
  fresh->width = 2;
  fresh->height = 1;
  fresh->tile = recorded->tile;
  ASSERT_EQ(coverage.device->DLSetPattern(fresh), DLResult::Ok);
  EXPECT_FALSE(fresh->rendered.has_value());
  ASSERT_EQ(coverage.device->DLFillSpan({0, 0, 1}), DLResult::Ok);
  std::uint8_t full[4] = {255, 255, 255, 255};
  auto opaque = rowRaster(2, 2, PlaneType::Alpha, full);
  ASSERT_EQ(coverage.device->DLDrawRaster(opaque), DLResult::Ok);
  EXPECT_EQ(std::vector<int>(coverage.alpha(), coverage.alpha() + 4), (std::vector<int>{0, 128, 255, 255}));

  // An alpha-only tile paints the current colour through its alpha, also after SetColor2.
  Band fourth = makeBand(owner, memory, k, 2, 1);
  auto mask = std::make_shared<DLPatternCell>();
  mask->width = 2;
  mask->height = 1;
  mask->rendered.emplace();
  auto alphaTile = DLAlphaBandCreate(memory, 2, 1);
  alphaTile->band.planes[0].data[0] = 255;
  alphaTile->band.planes[0].data[1] = 0;
  mask->rendered->band = alphaTile->band;
  ASSERT_EQ(fourth.device->DLSetPattern(mask), DLResult::Ok);
  const std::uint8_t v = 77;
  ASSERT_EQ(fourth.device->DLSetColor2({&v, 1}), DLResult::Ok);
  ASSERT_EQ(fourth.device->DLFillSpan({0, 0, 1}), DLResult::Ok);
  EXPECT_EQ(std::vector<int>(fourth.color(), fourth.color() + 2), (std::vector<int>{77, 0}));
  EXPECT_EQ(std::vector<int>(fourth.alpha(), fourth.alpha() + 2), (std::vector<int>{255, 0}));
}

// Every colour member, 16-bit samples included, repeats a rendered tile of its own space and
// finishes the band over its background where nothing was drawn.
TEST_F(Compositor, EveryMemberPaintsPatternsAndFinishes) {
  const struct {
    std::uint32_t id, components, bits;
    bool additive;
  } members[] = {{1, 1, 8, true}, {2, 3, 8, true}, {4, 4, 8, false}, {2, 3, 16, true}};
  for (const auto& m : members) {
    SCOPED_TRACE(testing::Message() << m.components << " components at " << m.bits);
    auto space = makeSpace(m.id, m.components, m.bits, m.additive);
    const std::uint32_t n = m.components;
    const auto sampleOf = [&](const std::uint8_t* bytes, std::size_t i) {
      return m.bits == 16 ? bytes[2 * i] | (bytes[2 * i + 1] << 8) : bytes[i];
    };
    const auto put = [&](std::uint8_t* bytes, std::size_t i, int value) {
      if (m.bits == 16) {
        bytes[2 * i] = static_cast<std::uint8_t>(value);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
      } else {
        bytes[i] = static_cast<std::uint8_t>(value);
      }
    };
    const int unit = m.bits == 16 ? 1000 : 10;
    auto cell = std::make_shared<DLPatternCell>();
    cell->width = 2;
    cell->height = 1;
    cell->rendered.emplace();
    auto tile = DLGroupBandCreate(memory, *space, 0, 0, 2, 1);
    for (std::uint32_t k = 0; k < 2 * n; ++k) put(tile->band.planes[0].data, k, unit * int(k + 1));
    tile->band.planes[1].data[0] = 255;
    tile->band.planes[1].data[1] = 0;
    cell->rendered->band = tile->band;
    Band band = makeBand(owner, memory, space, 4, 1);
    ASSERT_NE(band.device, nullptr);
    ASSERT_EQ(band.device->DLSetPattern(cell), DLResult::Ok);
    ASSERT_EQ(band.device->DLFillSpan({0, 0, 3}), DLResult::Ok);
    std::uint8_t background[8];
    for (std::uint32_t k = 0; k < n; ++k) put(background, k, unit * 5 + int(k));
    ASSERT_EQ(band.device->DLSetColor({background, n * m.bits / 8}), DLResult::Ok);
    ASSERT_EQ(band.device->DLFillBand(), DLResult::Ok);
    ASSERT_EQ(band.device->DLFinish(), DLResult::Ok);
    for (std::uint32_t x = 0; x < 4; ++x)
      for (std::uint32_t k = 0; k < n; ++k)
        EXPECT_EQ(sampleOf(band.color(), x * n + k), x % 2 == 0 ? unit * int(k + 1) : unit * 5 + int(k)) << x;
    EXPECT_EQ(std::vector<int>(band.alpha(), band.alpha() + 4), (std::vector<int>{255, 0, 255, 0}));
  }
}

// A device whose colour plane holds ink blends with the complemented modes: multiply screens.
TEST_F(Compositor, InkDevicesComplementTheModes) {
  for (const bool ink : {false, true}) {
    Band band = makeBand(owner, memory, makeSpace(4, 4, 8, !ink), 1, 1);
    const std::uint8_t half[4] = {128, 128, 128, 128};
    ASSERT_EQ(band.device->DLSetColor(half), DLResult::Ok);
    ASSERT_EQ(band.device->DLFillSpan({0, 0, 0}), DLResult::Ok);
    ASSERT_EQ(band.device->DLSetBlendMode(3), DLResult::Ok);
    ASSERT_EQ(band.device->DLFillSpan({0, 0, 0}), DLResult::Ok);
    EXPECT_EQ(band.color()[0], ink ? 255 - 127 * 127 / 255 : 128 * 128 / 255) << ink;
  }
}

TEST_F(Compositor, Groups) {
  auto rgb = makeSpace(2, 3, 8, true);
  Band band = makeBand(owner, memory, rgb, 8, 2, false, true);  // a knockout band: shape mode
  DLXDevice& device = *band.device;
  EXPECT_EQ(device.DLEndGroup().get(), &device);  // a device without a parent ends as itself
  DLGroupInfo info;
  info.box = {20, 0, 30, 1};
  EXPECT_EQ(device.DLBeginGroup(info)->deviceType(), DLDeviceType::NullGroup);

  // A group begun in shape mode gets a shape plane; it starts clear and gives its paint back.
  const std::uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
  ASSERT_EQ(device.DLSetColor(red), DLResult::Ok);
  info.box = {-5, 1, 3, 9};
  info.isolated = 1;
  auto child = std::static_pointer_cast<DLXDevice>(device.DLBeginGroup(info));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->groupBand().planeCount, 3u);
  EXPECT_EQ(child->groupBand().x, 0);
  EXPECT_EQ(child->groupBand().width, 4);
  EXPECT_EQ(child->groupBand().height, 1);
  EXPECT_EQ(child->DLGetBand(child->groupRaster()->band), DLResult::Mismatch);
  ASSERT_EQ(child->DLFillSpan({1, 0, 1}), DLResult::Ok);  // red, from the parent
  ASSERT_EQ(child->DLSetColor(blue), DLResult::Ok);
  ASSERT_EQ(child->DLSetAlpha(128), DLResult::Ok);
  ASSERT_EQ(child->DLFillSpan({1, 1, 2}), DLResult::Ok);
  ASSERT_EQ(child->DLEndGroup().get(), &device);
  child.reset();
  ASSERT_EQ(device.DLFillSpan({0, 7, 7}), DLResult::Ok);  // blue, from the group
  const auto pixel = [&](int x, int y) { return band.pixel(x, y); };
  EXPECT_EQ(pixel(0, 1), (std::vector<int>{255, 0, 0, 255}));
  // Blue at 128 over red inside the group, then the group's result knocks out the band's nothing.
  EXPECT_EQ(pixel(1, 1), (std::vector<int>{127, 0, 128, 255}));
  EXPECT_EQ(pixel(2, 1), (std::vector<int>{0, 0, 255, 128}));
  EXPECT_EQ(pixel(3, 1), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(7, 0), (std::vector<int>{0, 0, 255, 255}));

  // An isolated group in another space is converted as it is drawn back; a non-isolated one cannot
  // be opened over a backdrop of another format.
  Band rgbBand = makeBand(owner, memory, rgb, 2, 1);
  DLGroupInfo grey;
  grey.space = makeSpace(1, 1, 8, true);
  grey.box = {0, 0, 1, 0};
  EXPECT_EQ(rgbBand.device->DLBeginGroup(grey), nullptr);
  grey.isolated = 1;
  auto greyGroup = rgbBand.device->DLBeginGroup(grey);
  ASSERT_NE(greyGroup, nullptr);
  EXPECT_EQ(greyGroup->deviceType(), DLDeviceType::Composite1c8);
  const std::uint8_t level = 100;
  ASSERT_EQ(greyGroup->DLSetColorSpace(grey.space), DLResult::Ok);
  ASSERT_EQ(greyGroup->DLSetColor({&level, 1}), DLResult::Ok);
  ASSERT_EQ(greyGroup->DLFillSpan({0, 1, 1}), DLResult::Ok);
  ASSERT_EQ(greyGroup->DLEndGroup(), rgbBand.device);
  EXPECT_EQ(rgbBand.pixel(1, 0), (std::vector<int>{100, 100, 100, 255}));
  EXPECT_EQ(rgbBand.pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));
}

const std::uint8_t* planeOfType(const Band& band, PlaneType type) {
  for (auto& plane : band.band->band.activePlanes())
    if (plane.type == type) return plane.data;
  return nullptr;
}

// Adds a plane of the size of the raster's first, of another type and data.
void addPlane(IMGRaster& raster, PlaneType type, std::uint8_t* data,
              std::shared_ptr<const DLPlaneFetch> fetch = nullptr) {
  DLPlaneDesc& plane = raster.band.planes[raster.band.planeCount++] = raster.band.planes[0];
  plane.type = type;
  plane.data = data;
  plane.fetch = std::move(fetch);
}

// A fetched plane filled with one value.
struct Filling final : DLPlaneFetch {
  std::uint8_t value;
  explicit Filling(std::uint8_t v) : value(v) {}
  DLResult fetch(const DLPlaneDesc&, std::span<std::uint8_t> destination) const override {
    std::fill(destination.begin(), destination.end(), value);
    return DLResult::Ok;
  }
};

// An RGB raster of `width` × `rows` pixels at column -skip, its colours `pixels` × `colorRows`,
// covered by a 1-bit plane of `words` words a row or by an alpha plane.
std::shared_ptr<IMGRaster> coveredRaster(RasterFormatCode format, std::int32_t skip, std::uint32_t width,
                                         std::uint32_t rows, std::uint32_t pixels, std::uint32_t colorRows,
                                         std::uint8_t* colors, std::uint32_t words, std::uint32_t* bits,
                                         std::uint8_t* alpha, bool byBits) {
  auto made = std::make_shared<IMGRaster>();
  made->band.x = -skip;
  made->band.width = static_cast<std::int32_t>(width);
  made->band.height = static_cast<std::int32_t>(rows);
  made->band.format = format;
  made->band.planeCount = 2;
  const std::uint32_t colorBytes = 3 * pixels * colorRows;
  made->band.planes[0] = {pixels, colorRows, 3 * pixels, colorBytes, colorBytes, PlaneType::InterleavedRgb,
                          colors, nullptr};
  made->band.planes[1] =
      byBits ? DLPlaneDesc{width,
                           rows,
                           4 * words,
                           4 * words * rows,
                           4 * words * rows,
                           PlaneType::Coverage,
                           reinterpret_cast<std::uint8_t*>(bits),
                           nullptr}
             : DLPlaneDesc{width, rows, width, width * rows, width * rows, PlaneType::Alpha, alpha, nullptr};
  return made;
}

// A raster's 1-bit plane draws as an alpha plane of 0 and 255 would: rows all set, with clear
// ends of every length, all clear, with holes inside and random, entered from a column that the
// band cuts off, over a translucent backdrop, at full and at half opacity, with and without a clip,
// its colours a pixel a pixel or enlarged (each source pixel about 2.2 device pixels wide, and
// each source row two device rows), without a soft mask or under one whose box holds the band or
// cuts its rows and columns.
TEST_F(Compositor, RasterCoverageBitsDrawAsTheirAlphaWould) {
  constexpr std::int32_t kBandWidth = 300, kRows = 48, kWidth = 311, kSkip = 7;
  constexpr std::uint32_t kWords = (kWidth + 31) / 32;
  auto rgb = makeSpace(2, 3, 8, true);
  std::mt19937 random(20261230);
  std::vector<std::uint8_t> colors(std::size_t{3} * kWidth * kRows), alpha(std::size_t{kWidth} * kRows);
  std::vector<std::uint32_t> bits(std::size_t{kWords} * kRows, 0);
  for (auto& byte : colors) byte = static_cast<std::uint8_t>(random());
  for (std::int32_t row = 0; row < kRows; ++row) {
    const auto head = static_cast<std::int32_t>(random() % 71), tail = static_cast<std::int32_t>(random() % 71);
    for (std::int32_t x = 0; x < kWidth; ++x) {
      bool set = false;
      switch (row % 6) {
        case 0: set = true; break;
        case 1: set = x >= kSkip + head && x < kWidth - tail; break;  // clear ends
        case 2: set = false; break;
        case 3: set = x != kSkip + head && x != kWidth - 1 - tail; break;  // holes inside
        case 4: set = random() % 2 == 0; break;
        default: set = x == kSkip + row; break;  // one pixel
      }
      alpha[std::size_t(row) * kWidth + std::size_t(x)] = set ? 255 : 0;
      if (set) bits[std::size_t(row) * kWords + std::size_t(x) / 32] |= 0x80000000u >> (x % 32);
    }
  }
  const auto raster = [&](bool byBits, bool enlarged) {
    const std::uint32_t pixels = enlarged ? kWidth * 5 / 11 : kWidth, rows = enlarged ? kRows / 2 : kRows;
    return coveredRaster(rgb->format, kSkip, kWidth, kRows, pixels, rows, colors.data(), kWords, bits.data(),
                         alpha.data(), byBits);
  };
  // The clip's box, columns 40 to 103, takes three words a row from column 32; columns 12 to 15 of
  // each word are cut out.
  std::uint32_t clipBits[3 * kRows] = {};
  for (std::uint32_t& word : clipBits) word = 0xFFF0FFFFu;
  std::vector<std::uint8_t> maskValues(std::size_t{kBandWidth} * kRows);
  for (auto& value : maskValues) value = static_cast<std::uint8_t>(random());
  const auto softMask = [&](std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    auto mask = std::make_shared<IMGRaster>();
    mask->band.x = x;
    mask->band.y = y;
    mask->band.width = std::int32_t(width);
    mask->band.height = std::int32_t(height);
    mask->band.planeCount = 1;
    const std::uint32_t bytes = width * height;
    mask->band.planes[0] = {width, height, width, bytes, bytes, PlaneType::Alpha, maskValues.data(), nullptr};
    auto masks = std::make_shared<DLSoftMaskArray>(&memory);
    masks->masks.push_back(mask);
    return masks;
  };
  for (const bool enlarged : {false, true})
    for (const std::uint8_t opacity : {std::uint8_t{255}, std::uint8_t{128}})
      for (const bool clipped : {false, true})
        for (const int masked : {0, 1, 2}) {
          SCOPED_TRACE(testing::Message() << "opacity " << int(opacity) << (clipped ? ", clipped" : "")
                                          << (enlarged ? ", enlarged" : "") << ", soft mask " << masked);
          Band byBits = makeBand(owner, memory, rgb, kBandWidth, kRows);
          Band byAlpha = makeBand(owner, memory, rgb, kBandWidth, kRows);
          for (Band* band : {&byBits, &byAlpha}) {
            if (masked == 1) {
              ASSERT_EQ(band->device->DLSetSoftMask(softMask(0, 0, kBandWidth, kRows), 30), DLResult::Ok);
            }
            if (masked == 2) {
              ASSERT_EQ(band->device->DLSetSoftMask(softMask(20, 5, kBandWidth - 70, kRows - 12), 30), DLResult::Ok);
            }
            const std::uint8_t backdrop[3] = {40, 200, 90};
            ASSERT_EQ(band->device->DLSetColor(backdrop), DLResult::Ok);
            ASSERT_EQ(band->device->DLSetAlpha(100), DLResult::Ok);
            ASSERT_EQ(band->device->DLFillRect({0, 0, kBandWidth / 2, kRows - 1}), DLResult::Ok);
            auto clip = std::make_shared<DLClip>();
            if (clipped) {
              clip->box.x = 40, clip->box.y = 0, clip->box.width = 64, clip->box.height = kRows;
              clip->box.planeCount = 1;
              clip->box.planes[0].data = reinterpret_cast<std::uint8_t*>(clipBits);
              clip->box.planes[0].stride = 12;
              ASSERT_EQ(band->device->DLPushClip(clip), DLResult::Ok);
            }
            ASSERT_EQ(band->device->DLSetAlpha(opacity), DLResult::Ok);
            ASSERT_EQ(band->device->DLDrawRaster(raster(band == &byBits, enlarged)), DLResult::Ok);
            if (clipped) {
              ASSERT_EQ(band->device->DLPopClip(), DLResult::Ok);
            }
          }
          const std::size_t pixels = std::size_t{kBandWidth} * kRows;
          ASSERT_EQ(std::vector<std::uint8_t>(byBits.color(), byBits.color() + 3 * pixels),
                    std::vector<std::uint8_t>(byAlpha.color(), byAlpha.color() + 3 * pixels));
          ASSERT_EQ(std::vector<std::uint8_t>(byBits.alpha(), byBits.alpha() + pixels),
                    std::vector<std::uint8_t>(byAlpha.alpha(), byAlpha.alpha() + pixels));
          // The raster was drawn: its opaque rows took its colours.
          if (opacity == 255 && !clipped && !enlarged) {
            EXPECT_EQ(byBits.color()[3 * (kBandWidth - 1)], colors[3 * (kBandWidth - 1 + kSkip)]);
          }
        }
}

// A raster whose planes all read zeros, as a clear image tile's do once the page gives it them,
// told so or not, gives the same bytes at printing widths: through its alpha plane or its 1-bit
// plane a pixel a pixel, through an enlarged alpha plane, with colours to convert or without
// colours, cut by the band on every side, over a painted band with and without a shape plane, in
// a knockout band (where its clear pixels still take out what is there) and through an opacity.
TEST_F(Compositor, RastersOfZerosGiveTheBytesOfTheirZerosAtPrintingWidths) {
  const auto rgb = makeSpace(2, 3, 8, true);
  const auto gray = makeSpace(1, 1, 8, true, DLSpaceType::Source);
  enum Plane { kAlpha, kBits, kEnlarged };
  struct Case {
    std::int32_t width;
    Plane plane;
    bool color, converted, shape, knockout;
    std::uint8_t opacity;
  };
  const Case cases[] = {
      {2550, kAlpha, true, false, false, false, 255},    {4961, kAlpha, true, false, false, false, 255},
      {2550, kBits, true, false, false, false, 255},     {4961, kBits, true, false, false, false, 140},
      {2550, kEnlarged, true, false, false, false, 255}, {4961, kAlpha, true, true, false, false, 255},
      {2550, kAlpha, false, false, false, false, 255},   {4961, kAlpha, true, false, true, false, 255},
      {2550, kBits, true, false, true, false, 255},      {4961, kAlpha, true, false, false, true, 255},
      {2550, kBits, true, false, false, true, 255},      {2550, kAlpha, true, false, false, false, 90},
  };
  constexpr std::int32_t kRows = 16;
  std::vector<std::uint8_t> zeros(std::size_t{4} * 5000 * (kRows + 8), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " wide, plane " << int(c.plane) << (c.color ? "" : ", no colour")
                                    << (c.converted ? ", converted" : "") << (c.shape ? ", shape" : "")
                                    << (c.knockout ? ", knockout" : "") << ", opacity " << int(c.opacity));
    const auto width = static_cast<std::uint32_t>(c.width + 60), rows = std::uint32_t{kRows} + 6;
    const std::uint32_t pixels = c.plane == kEnlarged ? width / 3 : width,
                        lines = c.plane == kEnlarged ? rows / 2 : rows;
    const auto raster = [&](bool told) {
      auto made = std::make_shared<IMGRaster>();
      DLBandDesc& band = made->band;
      band.x = -25, band.y = -3;
      band.width = static_cast<std::int32_t>(width), band.height = static_cast<std::int32_t>(rows);
      const std::uint32_t bytes = c.converted ? 1 : 3;
      band.format = c.converted ? format::kGray8 : rgb->format;
      std::uint32_t count = 0;
      if (c.color) {
        const std::uint32_t stride = (pixels * bytes + 3) / 4 * 4;
        band.planes[count++] = {pixels,         lines,
                                stride,         stride * lines,
                                stride * lines, c.converted ? PlaneType::Gray : PlaneType::InterleavedRgb,
                                zeros.data(),   nullptr};
      }
      const std::uint32_t alphaStride = c.plane == kBits ? (width + 31) / 32 * 4 : (pixels + 3) / 4 * 4;
      const std::uint32_t alphaWidth = c.plane == kBits ? width : pixels, alphaRows = c.plane == kBits ? rows : lines;
      band.planes[count++] = {alphaWidth,
                              alphaRows,
                              alphaStride,
                              alphaStride * alphaRows,
                              alphaStride * alphaRows,
                              c.plane == kBits ? PlaneType::Coverage : PlaneType::Alpha,
                              zeros.data(),
                              nullptr};
      band.planeCount = count;
      if (told) made->flags |= IMGRaster::kZeros;
      return made;
    };
    std::array<std::vector<std::uint8_t>, 2> drawn;
    for (const bool told : {false, true}) {
      Band band = makeBand(owner, memory, c.color || c.shape || c.knockout ? rgb : nullptr, c.width, kRows, c.shape,
                           c.knockout);
      ASSERT_NE(band.device, nullptr);
      const std::uint8_t backdrop[3] = {40, 200, 90};
      ASSERT_EQ(band.device->DLSetColor(backdrop), DLResult::Ok);
      ASSERT_EQ(band.device->DLSetAlpha(170), DLResult::Ok);
      ASSERT_EQ(band.device->DLFillRect({7, 2, c.width - 300, kRows - 4}), DLResult::Ok);
      if (c.converted) {
        ASSERT_EQ(band.device->DLSetColorSpace(gray), DLResult::Ok);
      }
      ASSERT_EQ(band.device->DLSetAlpha(c.opacity), DLResult::Ok);
      ASSERT_EQ(band.device->DLDrawRaster(raster(told)), DLResult::Ok);
      for (const DLPlaneDesc& plane : band.band->band.activePlanes())
        drawn[told].insert(drawn[told].end(), plane.data, plane.data + plane.size);
    }
    ASSERT_TRUE(drawn[0] == drawn[1]);
  }
}

// A raster with neither alpha nor coverage covers its box: it draws as the same raster would with a
// 1-bit plane set throughout or an alpha plane of 255 throughout, over a translucent backdrop, its
// colours a pixel a pixel or enlarged (and in another space, converted), at full and at part
// opacity, in a band that keeps shape or knocks out, and under a clip or a soft mask (where each
// row's coverage is its own).
TEST_F(Compositor, RastersWithoutCoverageDrawAsFullCoverageWould) {
  const auto rgb = makeSpace(2, 3, 8, true);
  const auto gray = makeSpace(1, 1, 8, true, DLSpaceType::Source);
  struct Case {
    bool enlarged, converted, shape, knockout;
    std::uint8_t opacity;
    bool clipped, masked;
  };
  const Case cases[] = {
      {false, false, false, false, 255, false, false}, {true, false, false, false, 255, false, false},
      {false, true, false, false, 255, false, false},  {true, true, false, false, 255, false, false},
      {false, false, false, false, 140, false, false}, {true, false, true, false, 255, false, false},
      {false, false, true, false, 90, false, false},   {true, false, false, true, 255, false, false},
      {false, false, false, true, 200, false, false},  {false, false, false, false, 255, true, false},
      {true, false, false, false, 255, false, true},   {false, true, true, false, 170, true, false},
  };
  constexpr std::int32_t kBandWidth = 500, kRows = 24, kSkip = 9;
  constexpr std::uint32_t kWidth = 531, kHeight = kRows + 6, kWords = (kWidth + 31) / 32;
  std::mt19937 random(20270103);
  std::vector<std::uint8_t> colors(std::size_t{3} * kWidth * kHeight), opaque(std::size_t{kWidth} * kHeight, 255);
  for (auto& byte : colors) byte = static_cast<std::uint8_t>(random());
  std::vector<std::uint32_t> bits(std::size_t{kWords} * kHeight, 0xFFFFFFFFu);
  std::vector<std::uint8_t> maskValues(std::size_t{kBandWidth} * kRows);
  for (auto& value : maskValues) value = static_cast<std::uint8_t>(random());
  std::uint32_t clipBits[4 * kRows] = {};
  for (std::uint32_t& word : clipBits) word = 0xFF0FFFF3u;
  enum Coverage { kNone, kBits, kAlpha };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.enlarged ? "enlarged" : "one to one") << (c.converted ? ", converted" : "")
                                    << (c.shape ? ", shape" : "") << (c.knockout ? ", knockout" : "") << ", opacity "
                                    << int(c.opacity) << (c.clipped ? ", clipped" : "")
                                    << (c.masked ? ", soft mask" : ""));
    const std::uint32_t pixels = c.enlarged ? kWidth * 4 / 9 : kWidth, lines = c.enlarged ? kHeight / 3 : kHeight;
    const auto raster = [&](Coverage coverage) {
      auto made = std::make_shared<IMGRaster>();
      DLBandDesc& band = made->band;
      band.x = -kSkip, band.y = -2;
      band.width = std::int32_t(kWidth), band.height = std::int32_t(kHeight);
      band.format = c.converted ? format::kGray8 : rgb->format;
      const std::uint32_t stride = c.converted ? (pixels + 3) / 4 * 4 : 3 * pixels;
      band.planes[0] = {pixels,         lines,          stride,
                        stride * lines, stride * lines, c.converted ? PlaneType::Gray : PlaneType::InterleavedRgb,
                        colors.data(),  nullptr};
      band.planeCount = 1;
      if (coverage == kBits)
        band.planes[band.planeCount++] = {kWidth,
                                          kHeight,
                                          4 * kWords,
                                          4 * kWords * kHeight,
                                          4 * kWords * kHeight,
                                          PlaneType::Coverage,
                                          reinterpret_cast<std::uint8_t*>(bits.data()),
                                          nullptr};
      if (coverage == kAlpha)
        band.planes[band.planeCount++] = {pixels,           lines,         pixels, pixels * lines, pixels * lines,
                                          PlaneType::Alpha, opaque.data(), nullptr};
      return made;
    };
    std::array<std::vector<std::uint8_t>, 3> drawn;
    for (const Coverage coverage : {kNone, kBits, kAlpha}) {
      // In a knockout band an alpha plane's shape is its box too, so all three agree there as well.
      Band band = makeBand(owner, memory, rgb, kBandWidth, kRows, c.shape, c.knockout);
      ASSERT_NE(band.device, nullptr);
      if (c.masked) {
        auto mask = std::make_shared<IMGRaster>();
        mask->band.x = 30, mask->band.y = 3, mask->band.width = kBandWidth - 80, mask->band.height = kRows - 7;
        mask->band.planeCount = 1;
        const std::uint32_t width = kBandWidth - 80, bytes = width * (kRows - 7);
        mask->band.planes[0] = {width, kRows - 7, width, bytes, bytes, PlaneType::Alpha, maskValues.data(), nullptr};
        auto masks = std::make_shared<DLSoftMaskArray>(&memory);
        masks->masks.push_back(mask);
        ASSERT_EQ(band.device->DLSetSoftMask(masks, 30), DLResult::Ok);
      }
      const std::uint8_t backdrop[3] = {40, 200, 90};
      ASSERT_EQ(band.device->DLSetColor(backdrop), DLResult::Ok);
      ASSERT_EQ(band.device->DLSetAlpha(120), DLResult::Ok);
      ASSERT_EQ(band.device->DLFillRect({0, 0, kBandWidth / 2, kRows - 1}), DLResult::Ok);
      auto clip = std::make_shared<DLClip>();
      if (c.clipped) {
        clip->box.x = 64, clip->box.y = 0, clip->box.width = 128, clip->box.height = kRows;
        clip->box.planeCount = 1;
        clip->box.planes[0].data = reinterpret_cast<std::uint8_t*>(clipBits);
        clip->box.planes[0].stride = 16;
        ASSERT_EQ(band.device->DLPushClip(clip), DLResult::Ok);
      }
      if (c.converted) {
        ASSERT_EQ(band.device->DLSetColorSpace(gray), DLResult::Ok);
      }
      ASSERT_EQ(band.device->DLSetAlpha(c.opacity), DLResult::Ok);
      ASSERT_EQ(band.device->DLDrawRaster(raster(coverage)), DLResult::Ok);
      if (c.clipped) {
        ASSERT_EQ(band.device->DLPopClip(), DLResult::Ok);
      }
      for (const DLPlaneDesc& plane : band.band->band.activePlanes())
        drawn[coverage].insert(drawn[coverage].end(), plane.data, plane.data + plane.size);
    }
    ASSERT_TRUE(drawn[kNone] == drawn[kBits]);
    ASSERT_TRUE(drawn[kNone] == drawn[kAlpha]);
  }
}

// An enlarged raster's 1-bit plane whose set stretch moves from row to row within one source row
// (three device rows a source row) draws as its alpha plane would, a page wide: the rows of a
// source row alike, growing to the right or the left, shrinking, moving wholly past either end of
// the rows above and then over the columns between, clear between, full, one pixel, and random.
TEST_F(Compositor, EnlargedRasterRowsWhoseCoverageMovesDrawAsTheirAlphaWould) {
  constexpr std::int32_t kRows = 60, kSkip = 5;
  struct Stretch {
    double from, to;  // of the row's width; from == to leaves the row clear
  };
  // Three rows of one source row each.
  const std::vector<std::array<Stretch, 3>> kCases = {
      {{{0.2, 0.6}, {0.2, 0.6}, {0.2, 0.6}}},  {{{0.2, 0.4}, {0.2, 0.6}, {0.2, 0.9}}},
      {{{0.5, 0.7}, {0.3, 0.7}, {0.1, 0.7}}},  {{{0.1, 0.9}, {0.3, 0.7}, {0.45, 0.5}}},
      {{{0.1, 0.2}, {0.5, 0.6}, {0.1, 0.7}}},  {{{0.8, 0.9}, {0.4, 0.5}, {0.3, 0.95}}},
      {{{0.1, 0.2}, {0.8, 1.0}, {0.0, 0.1}}},  {{{0.3, 0.4}, {0.5, 0.5}, {0.1, 0.8}}},
      {{{0.0, 1.0}, {0.6, 0.61}, {0.0, 1.0}}}, {{{0.7, 0.7}, {0.25, 0.9}, {0.1, 0.3}}},
      {{{-1, -1}, {0.3, 0.6}, {-1, -1}}},
  };
  auto rgb = makeSpace(2, 3, 8, true);
  for (const std::int32_t bandWidth : {2550, 4961}) {
    const std::int32_t width = bandWidth + kSkip;
    const std::uint32_t words = (static_cast<std::uint32_t>(width) + 31) / 32;
    std::mt19937 random(static_cast<unsigned>(bandWidth));
    const std::uint32_t pixels = static_cast<std::uint32_t>(width) * 5 / 11, rows = kRows / 3;
    std::vector<std::uint8_t> colors(std::size_t{3} * pixels * rows), alpha(std::size_t(width) * kRows);
    std::vector<std::uint32_t> bits(std::size_t{words} * kRows, 0);
    for (auto& byte : colors) byte = static_cast<std::uint8_t>(random());
    for (std::int32_t row = 0; row < kRows; ++row) {
      const Stretch stretch = kCases[std::size_t(row / 3) % kCases.size()][std::size_t(row % 3)];
      for (std::int32_t x = 0; x < width; ++x) {
        const double at = double(x) / width;
        const bool set = stretch.from < 0 ? random() % 3 == 0 : at >= stretch.from && at < stretch.to;
        alpha[std::size_t(row) * std::size_t(width) + std::size_t(x)] = set ? 255 : 0;
        if (set) bits[std::size_t(row) * words + std::size_t(x) / 32] |= 0x80000000u >> (x % 32);
      }
    }
    const auto raster = [&](bool byBits) {
      return coveredRaster(rgb->format, kSkip, static_cast<std::uint32_t>(width), kRows, pixels, rows, colors.data(),
                           words, bits.data(), alpha.data(), byBits);
    };
    for (const std::uint8_t opacity : {std::uint8_t{255}, std::uint8_t{128}}) {
      SCOPED_TRACE(testing::Message() << bandWidth << " wide, opacity " << int(opacity));
      Band byBits = makeBand(owner, memory, rgb, bandWidth, kRows);
      Band byAlpha = makeBand(owner, memory, rgb, bandWidth, kRows);
      for (Band* band : {&byBits, &byAlpha}) {
        const std::uint8_t backdrop[3] = {40, 200, 90};
        ASSERT_EQ(band->device->DLSetColor(backdrop), DLResult::Ok);
        ASSERT_EQ(band->device->DLSetAlpha(100), DLResult::Ok);
        ASSERT_EQ(band->device->DLFillRect({0, 0, bandWidth / 2, kRows - 1}), DLResult::Ok);
        ASSERT_EQ(band->device->DLSetAlpha(opacity), DLResult::Ok);
        ASSERT_EQ(band->device->DLDrawRaster(raster(band == &byBits)), DLResult::Ok);
      }
      const std::size_t count = std::size_t(bandWidth) * kRows;
      for (std::int32_t row = 0; row < kRows; ++row) {
        const std::size_t at = std::size_t(row) * std::size_t(bandWidth);
        ASSERT_EQ(
            std::vector<std::uint8_t>(byBits.color() + 3 * at, byBits.color() + 3 * (at + std::size_t(bandWidth))),
            std::vector<std::uint8_t>(byAlpha.color() + 3 * at, byAlpha.color() + 3 * (at + std::size_t(bandWidth))))
            << "row " << row;
      }
      ASSERT_EQ(std::vector<std::uint8_t>(byBits.alpha(), byBits.alpha() + count),
                std::vector<std::uint8_t>(byAlpha.alpha(), byAlpha.alpha() + count));
    }
  }
}

// Both bands' planes, row by row, the same bytes.
void samePlaneRows(const Band& first, const Band& second, std::uint32_t height) {
  for (std::uint32_t plane = 0; plane < first.band->band.planeCount; ++plane) {
    const DLPlaneDesc& a = first.band->band.planes[plane];
    const DLPlaneDesc& b = second.band->band.planes[plane];
    for (std::uint32_t r = 0; r < height; ++r)
      ASSERT_EQ(std::vector<std::uint8_t>(a.data + std::size_t{r} * a.stride, a.data + std::size_t{r + 1} * a.stride),
                std::vector<std::uint8_t>(b.data + std::size_t{r} * b.stride, b.data + std::size_t{r + 1} * b.stride))
          << "plane " << plane << " row " << r;
  }
}

// Set pixels [from, to) of a row of coverage.
struct Stretch {
  std::uint32_t from, to;
};

// A row of stretches up to `width` from a start below `start`, each 1 to `longest` pixels long
// and followed by a gap of 1 to `gap` pixels.
std::vector<Stretch> randomStretches(std::mt19937& random, std::uint32_t width, std::uint32_t start,
                                     std::uint32_t longest, std::uint32_t gap) {
  std::vector<Stretch> made;
  for (std::uint32_t at = random() % start; at < width;) {
    const std::uint32_t length = 1 + random() % longest;
    made.push_back({at, std::min(width, at + length)});
    at += length + 1 + random() % gap;
  }
  return made;
}

// The rows' coverage as alpha bytes, 255 where set, `width` a row, and as bits, `words` a row.
void stretchCoverage(const std::vector<std::vector<Stretch>>& rows, std::uint32_t width, std::uint32_t words,
                     std::vector<std::uint8_t>& alpha, std::vector<std::uint32_t>& bits) {
  alpha.assign(std::size_t{width} * rows.size(), 0);
  bits.assign(std::size_t{words} * rows.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (const Stretch& stretch : rows[r])
      for (std::uint32_t x = stretch.from; x < stretch.to; ++x) {
        alpha[r * width + x] = 255;
        bits[r * words + x / 32] |= 0x80000000u >> (x % 32);
      }
}

// A raster's rows of coverage bits that clear gaps part, narrower and wider than a run of its own
// would take, give the bytes of its alpha plane of 0 and 255: set stretches at either end of a
// gap one pixel either side of 64 pixels wide, at and about the edges of words, one-pixel
// stretches between wide gaps, stretches with holes of one pixel, rows set at their first or last
// pixel alone, full, clear and random; cut by the band on either side; in RGB with its colours a
// pixel a pixel and enlarged, in gray and on the alpha-only device; over a band whose alpha is
// cleared only where it is drawn, with a blend mode and in a non-isolated group.
TEST_F(Compositor, CoverageBitsPartedByClearGapsGiveTheBytesOfTheirAlpha) {
  constexpr std::int32_t kBandWidth = 300, kSkip = 7;
  constexpr std::uint32_t kWidth = 320, kWords = (kWidth + 31) / 32;
  std::mt19937 random(2612);
  std::vector<std::vector<Stretch>> rows = {
      {{7, 20}, {83, 300}},
      {{7, 20}, {84, 300}},
      {{7, 20}, {85, 300}},
      {{0, 32}, {96, 128}},
      {{0, 31}, {95, 129}},
      {{0, 33}, {97, 127}},
      {{31, 32}, {96, 97}},
      {{40, 41}, {105, 106}, {170, 171}, {300, 301}},
      {{10, 150}, {151, 190}, {300, 320}},
      {{10, 150}, {151, 190}, {254, 255}},
      {{12, 13}},
      {{319, 320}},
      {{0, 320}},
      {},
      {{5, 6}, {69, 70}, {72, 200}, {201, 202}, {266, 318}},
  };
  for (int extra = 0; extra < 12; ++extra)
    rows.push_back(randomStretches(random, kWidth, 70, extra % 2 == 0 ? 8 : 90, extra % 3 == 0 ? 140 : 40));
  const auto height = static_cast<std::uint32_t>(rows.size());
  std::vector<std::uint8_t> alpha;
  std::vector<std::uint32_t> bits;
  stretchCoverage(rows, kWidth, kWords, alpha, bits);
  const auto rgb = makeSpace(2, 3, 8, true), gray = makeSpace(1, 1, 8, true);
  struct Case {
    const char* name;
    std::shared_ptr<DLColorSpace> space;
    std::uint32_t pixels;  // colours across the raster's row
    bool held;
    std::uint8_t blend;
    bool group = false;  // drawn in a non-isolated group over the band
  };
  const Case cases[] = {{"rgb", rgb, kWidth, false, 0},
                        {"rgb enlarged", rgb, kWidth * 4 / 9, false, 0},
                        {"rgb held", rgb, kWidth, true, 0},
                        {"rgb enlarged, held", rgb, kWidth / 3, true, 0},
                        {"gray", gray, kWidth, false, 0},
                        {"alpha only", nullptr, kWidth, false, 0},
                        {"alpha only, held", nullptr, kWidth, true, 0},
                        {"rgb multiplied", rgb, kWidth, false, 3},
                        {"rgb in a group", rgb, kWidth, false, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t components = c.space != nullptr ? c.space->format.components() : 3;
    std::vector<std::uint8_t> colors(std::size_t{components} * c.pixels * height);
    for (auto& v : colors) v = static_cast<std::uint8_t>(random());
    const auto raster = [&](bool byBits) {
      auto made = std::make_shared<IMGRaster>();
      DLBandDesc& r = made->band;
      r.x = -kSkip, r.width = kWidth, r.height = static_cast<std::int32_t>(height);
      r.format = components == 3 ? rgb->format : format::kGray8;
      r.planeCount = 2;
      const std::uint32_t stride = components * c.pixels, colorBytes = stride * height;
      r.planes[0] = {c.pixels,      height,     stride,
                     colorBytes,    colorBytes, components == 3 ? PlaneType::InterleavedRgb : PlaneType::Gray,
                     colors.data(), nullptr};
      r.planes[1] = byBits ? coveragePlane(kWidth, height, 4 * kWords, bits.data())
                           : DLPlaneDesc{kWidth,          height,           kWidth,       kWidth * height,
                                         kWidth * height, PlaneType::Alpha, alpha.data(), nullptr};
      return made;
    };
    Band bands[2];
    std::mt19937 paint(7);
    const std::size_t pixels = std::size_t{kBandWidth} * height;
    for (Band& band : bands) {
      band = makeBand(owner, memory, c.space, kBandWidth, static_cast<std::int32_t>(height));
      ASSERT_NE(band.device, nullptr);
      if (c.held) {
        band.device = DLXRenderCreate(owner, memory, band.band->band, c.space, nullptr, nullptr, false, {}, false);
        ASSERT_NE(band.device, nullptr);
      }
    }
    // The same band under both: translucent, opaque and clear, or held rows of one earlier fill.
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint32_t kind = paint() % 3;
      const auto a = static_cast<std::uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : paint());
      for (std::size_t k = 0; c.space != nullptr && k < components; ++k) {
        const auto sample = static_cast<std::uint8_t>(paint());
        for (Band& band : bands) band.color()[components * i + k] = sample;
      }
      for (Band& band : bands)
        if (!c.held) band.alpha()[i] = a;
    }
    for (Band& band : bands) {
      if (c.held) {
        const std::uint8_t color[3] = {30, 160, 220};
        ASSERT_EQ(band.device->DLSetColor(color), DLResult::Ok);
        ASSERT_EQ(band.device->DLSetAlpha(120), DLResult::Ok);
        ASSERT_EQ(band.device->DLFillRect({90, 0, 140, static_cast<std::int32_t>(height) - 1}), DLResult::Ok);
        ASSERT_EQ(band.device->DLSetAlpha(255), DLResult::Ok);
      }
      if (c.blend != 0) {
        ASSERT_EQ(band.device->DLSetBlendMode(c.blend), DLResult::Ok);
      }
      if (c.group) {
        DLGroupInfo info;
        info.box = {0, 0, kBandWidth - 1, static_cast<std::int32_t>(height) - 1};
        auto child = std::static_pointer_cast<DLXDevice>(band.device->DLBeginGroup(info));
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(child->DLDrawRaster(raster(&band == &bands[0])), DLResult::Ok);
        ASSERT_EQ(child->DLEndGroup().get(), band.device.get());
      } else {
        ASSERT_EQ(band.device->DLDrawRaster(raster(&band == &bands[0])), DLResult::Ok);
      }
      DLBandDesc read = band.band->band;
      ASSERT_EQ(band.device->DLGetBand(read), DLResult::Ok);  // the alpha of every pixel
    }
    samePlaneRows(bands[0], bands[1], height);
  }
}

// A glyph mask gives each pixel the bytes that its coverage gives as an alpha raster painted the
// same: rows of one pixel, of stretches at word edges and across words, of many short stretches,
// full, empty and random, the bits past the mask's width set (they paint nothing), the mask cut by
// the band's left edge and by a clip's box, over clear, opaque and translucent pixels; in colour,
// gray and alpha alone, multiplied, in a group, over held rows, with a ramp in the device's space,
// and where the stretches do not go by themselves (at an opacity, a ramp converted).
TEST_F(Compositor, MaskRowsGiveTheBytesOfTheirCoverageAsAlpha) {
  constexpr std::int32_t kBandWidth = 300, kSkip = 7;
  constexpr std::uint32_t kWidth = 313, kWords = (kWidth + 31) / 32;
  std::mt19937 random(2701);
  std::vector<std::vector<Stretch>> rows = {
      {{12, 13}},
      {{31, 32}, {32, 33}, {63, 65}},
      {{7, 40}, {41, 96}, {128, 313}},
      {{0, 313}},
      {},
      {{0, 7}, {8, 9}, {300, 313}},
      {{6, 7}, {7, 8}},
  };
  for (int extra = 0; extra < 14; ++extra)
    rows.push_back(randomStretches(random, kWidth, 20, extra % 2 == 0 ? 4 : 60, extra % 3 == 0 ? 3 : 30));
  const auto height = static_cast<std::uint32_t>(rows.size());
  std::vector<std::uint8_t> alpha;
  std::vector<std::uint32_t> bits;
  stretchCoverage(rows, kWidth, kWords, alpha, bits);
  for (std::uint32_t r = 0; r < height; ++r)
    bits[std::size_t{r} * kWords + kWords - 1] |= 0xFFFFFFFFu >> (kWidth % 32);  // past the width
  auto mask = std::make_shared<DLMask>();
  mask->width = kWidth;
  mask->height = height;
  mask->stride = 4 * kWords;
  ASSERT_TRUE(mask->bits.allocate(memory, bits.size() * 4));
  std::memcpy(mask->bits.data(), bits.data(), bits.size() * 4);
  auto raster = std::make_shared<IMGRaster>();
  raster->band.x = -kSkip;
  raster->band.width = kWidth;
  raster->band.height = static_cast<std::int32_t>(height);
  raster->band.format = format::kGray8;
  raster->band.planeCount = 1;
  raster->band.planes[0] = {kWidth,          height,           kWidth,       kWidth * height,
                            kWidth * height, PlaneType::Alpha, alpha.data(), nullptr};

  const auto rgb = makeSpace(2, 3, 8, true), gray = makeSpace(1, 1, 8, true);
  enum class Ramp { None, Own, Converted };
  struct Case {
    const char* name;
    std::shared_ptr<DLColorSpace> space;
    std::uint8_t blend = 0;
    bool group = false;  // drawn in a non-isolated group over the band
    bool held = false;
    std::uint8_t opacity = 255;
    Ramp ramp = Ramp::None;
    bool clipped = false;
  };
  const Case cases[] = {{"rgb", rgb},
                        {"gray", gray},
                        {"alpha only", nullptr},
                        {"rgb multiplied", rgb, 3},
                        {"rgb in a group", rgb, 0, true},
                        {"rgb held", rgb, 0, false, true},
                        {"alpha only, held", nullptr, 0, false, true},
                        {"rgb at an opacity", rgb, 0, false, false, 120},
                        {"rgb ramp", rgb, 0, false, false, 255, Ramp::Own},
                        {"rgb ramp converted", rgb, 0, false, false, 255, Ramp::Converted},
                        {"rgb clipped", rgb, 0, false, false, 255, Ramp::None, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t components = c.space != nullptr ? c.space->format.components() : 0;
    Band bands[2];
    std::mt19937 paint(9);
    const std::size_t pixels = std::size_t{kBandWidth} * height;
    for (Band& band : bands) {
      band = c.held ? Band{c.space != nullptr ? DLGroupBandCreate(memory, *c.space, 0, 0, kBandWidth, height)
                                              : DLAlphaBandCreate(memory, kBandWidth, height),
                           nullptr}
                    : makeBand(owner, memory, c.space, kBandWidth, static_cast<std::int32_t>(height));
      if (c.held)
        band.device = DLXRenderCreate(owner, memory, band.band->band, c.space, nullptr, nullptr, false, {}, false);
      ASSERT_NE(band.device, nullptr);
    }
    // The same band under both: translucent, opaque and clear, or held rows of one earlier fill.
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint32_t kind = paint() % 3;
      const auto a = static_cast<std::uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : paint());
      for (std::size_t k = 0; k < components; ++k) {
        const auto sample = static_cast<std::uint8_t>(paint());
        for (Band& band : bands) band.color()[components * i + k] = sample;
      }
      for (Band& band : bands)
        if (!c.held) band.alpha()[i] = a;
    }
    for (Band& band : bands) {
      DLXDevice* device = band.device.get();
      const std::uint8_t color[3] = {30, 160, 220};
      if (c.held) {
        ASSERT_EQ(device->DLSetColor({color, components}), DLResult::Ok);
        ASSERT_EQ(device->DLSetAlpha(120), DLResult::Ok);
        ASSERT_EQ(device->DLFillRect({90, 0, 140, static_cast<std::int32_t>(height) - 1}), DLResult::Ok);
      }
      ASSERT_EQ(device->DLSetAlpha(c.opacity), DLResult::Ok);
      if (c.blend != 0) {
        ASSERT_EQ(device->DLSetBlendMode(c.blend), DLResult::Ok);
      }
      const std::uint8_t ink[3] = {200, 15, 90};
      if (components != 0) {
        ASSERT_EQ(device->DLSetColor({ink, components}), DLResult::Ok);
      }
      if (c.ramp != Ramp::None) {
        if (c.ramp == Ramp::Converted) {
          ASSERT_EQ(device->DLSetColorSpace(makeSpace(1, 1, 8, true, DLSpaceType::Source)), DLResult::Ok);
        }
        DLColorRamp ramp;
        ramp.count = c.ramp == Ramp::Converted ? 1 : 3;
        ramp.base = {40, 200, 3};
        ramp.dx = {0x9000, static_cast<std::uint32_t>(-0x7000), 0x3000};
        ramp.dy = {0x20000, 0, 0x10000};
        ASSERT_EQ(device->DLSetColorRamp(ramp), DLResult::Ok);
      }
      if (c.clipped) {
        ASSERT_EQ(device->DLPushClip(DLClip::makeRect(memory, 30, 2, 250, 15)), DLResult::Ok);
      }
      std::shared_ptr<DLXDevice> child;
      DLXDevice* target = device;
      if (c.group) {
        DLGroupInfo info;
        info.box = {0, 0, kBandWidth - 1, static_cast<std::int32_t>(height) - 1};
        child = std::static_pointer_cast<DLXDevice>(device->DLBeginGroup(info));
        target = child.get();
        ASSERT_NE(target, nullptr);
        if (components != 0) {
          ASSERT_EQ(target->DLSetColor({ink, components}), DLResult::Ok);
        }
      }
      const DLResult drawn = &band == &bands[0] ? target->DLMaskFill(mask, -kSkip, 0) : target->DLDrawRaster(raster);
      ASSERT_EQ(drawn, DLResult::Ok);
      if (c.group) {
        ASSERT_EQ(target->DLEndGroup().get(), device);
      }
      DLBandDesc read = band.band->band;
      ASSERT_EQ(device->DLGetBand(read), DLResult::Ok);  // the alpha of every pixel
    }
    samePlaneRows(bands[0], bands[1], height);
  }
}

// A raster drawn whole gives each row the bytes that the row gets when a clip of it alone lets the
// raster through, so that the walk down its planes starts at that row instead of stepping down to
// it: at every orientation, its colours a source line a device row, enlarged (two source lines to
// three rows) and shrunk (five to three), through an alpha plane or a plane of coverage bits of its
// own scale, on a painted band that cuts it above and below, in colour and on the alpha-only device.
TEST_F(Compositor, RasterRowsWalkedDownGiveTheBytesOfTheirRowsDrawnAlone) {
  constexpr std::int32_t kBandWidth = 44, kBandHeight = 12, kX = -3, kY = -2;
  constexpr std::uint32_t kWidth = 40, kHeight = 17;  // device pixels, cut by the band above and below
  const auto rgb = makeSpace(2, 3, 8, true);
  struct Scale {
    const char* name;
    std::uint32_t across, down;  // source samples along a row and source lines down the rows
  };
  const Scale scales[] = {{"a line a row", kWidth, kHeight},
                          {"enlarged", kWidth * 2 / 3, kHeight * 2 / 3},
                          {"shrunk", kWidth, kHeight * 5 / 3},
                          {"enlarged along the rows", kWidth / 3, kHeight}};
  std::mt19937 random(4102);
  for (const std::uint8_t orientation : {0, 1, 2, 3})
    for (const Scale& colorScale : scales)
      for (const Scale& coverageScale : {scales[0], scales[1], scales[2]})
        for (const bool byBits : {false, true})
          for (const bool color : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "orientation " << int(orientation) << ", colours " << colorScale.name << ", coverage "
                         << coverageScale.name << (byBits ? ", bits" : ", alpha") << (color ? "" : ", alpha only"));
            // A turned raster's colour and alpha planes hold its device columns as their lines;
            // coverage bits are never turned.
            const bool turned = (orientation & 1) != 0;
            const std::uint32_t colorWidth = turned ? colorScale.down : colorScale.across;
            const std::uint32_t colorHeight = turned ? colorScale.across : colorScale.down;
            const std::uint32_t alphaWidth = turned && !byBits ? coverageScale.down : coverageScale.across;
            const std::uint32_t alphaHeight = turned && !byBits ? coverageScale.across : coverageScale.down;
            const std::uint32_t colorStride = (3 * colorWidth + 3) / 4 * 4;
            const std::uint32_t alphaStride = byBits ? (alphaWidth + 31) / 32 * 4 : (alphaWidth + 3) / 4 * 4;
            std::vector<std::uint8_t> colors(std::size_t{colorStride} * colorHeight);
            std::vector<std::uint8_t> coverage(std::size_t{alphaStride} * alphaHeight);
            for (auto& v : colors) v = static_cast<std::uint8_t>(random());
            // Alpha or bytes of bits: clear, full and anything between.
            for (auto& v : coverage) {
              const std::uint32_t kind = random() % 4;
              v = static_cast<std::uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : random());
            }
            auto raster = std::make_shared<IMGRaster>();
            raster->flags = orientation;
            DLBandDesc& r = raster->band;
            r.x = kX, r.y = kY, r.width = kWidth, r.height = kHeight;
            r.format = rgb->format;
            r.planeCount = 2;
            const std::uint32_t colorBytes = colorStride * colorHeight, alphaBytes = alphaStride * alphaHeight;
            r.planes[0] = {colorWidth,    colorHeight, colorStride, colorBytes, colorBytes, PlaneType::InterleavedRgb,
                           colors.data(), nullptr};
            r.planes[1] = {alphaWidth,      alphaHeight, alphaStride,
                           alphaBytes,      alphaBytes,  byBits ? PlaneType::Coverage : PlaneType::Alpha,
                           coverage.data(), nullptr};
            Band whole = makeBand(owner, memory, color ? rgb : nullptr, kBandWidth, kBandHeight);
            Band rows = makeBand(owner, memory, color ? rgb : nullptr, kBandWidth, kBandHeight);
            ASSERT_NE(whole.device, nullptr);
            ASSERT_NE(rows.device, nullptr);
            const std::size_t pixels = std::size_t{kBandWidth} * kBandHeight;
            for (std::size_t i = 0; i < pixels; ++i) {
              const std::uint32_t kind = random() % 3;
              whole.alpha()[i] = rows.alpha()[i] = kind == 0   ? 0
                                                   : kind == 1 ? 255
                                                               : static_cast<std::uint8_t>(random());
              for (std::size_t k = 0; color && k < 3; ++k)
                whole.color()[3 * i + k] = rows.color()[3 * i + k] = static_cast<std::uint8_t>(random());
            }
            ASSERT_EQ(whole.device->DLDrawRaster(raster), DLResult::Ok);
            for (std::int32_t y = 0; y < kBandHeight; ++y) {
              ASSERT_EQ(rows.device->DLPushClip(DLClip::makeRect(memory, 0, y, kBandWidth, 1)), DLResult::Ok);
              ASSERT_EQ(rows.device->DLDrawRaster(raster), DLResult::Ok);
              ASSERT_EQ(rows.device->DLPopClip(), DLResult::Ok);
            }
            ASSERT_EQ(std::vector<std::uint8_t>(whole.alpha(), whole.alpha() + pixels),
                      std::vector<std::uint8_t>(rows.alpha(), rows.alpha() + pixels));
            if (color) {
              ASSERT_EQ(std::vector<std::uint8_t>(whole.color(), whole.color() + 3 * pixels),
                        std::vector<std::uint8_t>(rows.color(), rows.color() + 3 * pixels));
            }
          }
}

// A raster's 1-bit plane, entered from a column that the clip cuts off, covers exactly its set
// bits; its shape plane stands in for a missing alpha plane, and is raised to the alpha where it
// is below it; a plane of transparency values is passed over; fetched planes draw their values.
TEST_F(Compositor, RasterCoveragePlanes) {
  auto gray = makeSpace(1, 1, 8, true);
  Band band = makeBand(owner, memory, gray, 40, 2);
  constexpr std::uint32_t kWidth = 43;
  std::uint8_t colors[2 * 44];
  for (std::uint32_t x = 0; x < kWidth; ++x) colors[x] = colors[44 + x] = static_cast<std::uint8_t>(x + 1);
  const std::uint32_t bits[4] = {0xF0F0F0F0u, 0xAAAAAAAAu, 0x0F0F0F0Fu, 0x55555555u};
  auto raster = std::make_shared<IMGRaster>();
  raster->band.x = -3;
  raster->band.width = kWidth;
  raster->band.height = 2;
  raster->band.format = format::kGray8;
  raster->band.planeCount = 2;
  raster->band.planes[0] = {kWidth, 2, 44, 88, 88, PlaneType::Gray, colors, nullptr};
  raster->band.planes[1] = {
      kWidth, 2, 8, 16, 16, PlaneType::Coverage, reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(bits)),
      nullptr};
  ASSERT_EQ(band.device->DLDrawRaster(raster), DLResult::Ok);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 40; ++x) {
      const int column = x + 3;
      const bool set = ((bits[2 * y + column / 32] >> (31 - column % 32)) & 1) != 0;
      const std::size_t i = std::size_t(y) * 40 + std::size_t(x);
      EXPECT_EQ(band.alpha()[i], set ? 255 : 0) << x << "," << y;
      EXPECT_EQ(band.color()[i], set ? column + 1 : 0) << x << "," << y;
    }

  std::uint8_t shapeValues[4] = {0, 60, 200, 255};
  const std::uint8_t grey = 90;
  for (const bool shapePlane : {false, true}) {
    Band target = makeBand(owner, memory, gray, 4, 1, shapePlane);
    ASSERT_EQ(target.device->DLSetColor({&grey, 1}), DLResult::Ok);
    ASSERT_EQ(target.device->DLDrawRaster(rowRaster(0, 4, PlaneType::Shape, shapeValues)), DLResult::Ok);
    EXPECT_EQ(std::vector<int>(target.alpha(), target.alpha() + 4), (std::vector<int>{0, 60, 200, 255}));
    EXPECT_EQ(target.color()[1], 90);
    if (shapePlane) {
      const std::uint8_t* shape = planeOfType(target, PlaneType::Shape);
      EXPECT_EQ(std::vector<int>(shape, shape + 4), (std::vector<int>{0, 60, 200, 255}));
    }
  }

  Band shaped = makeBand(owner, memory, gray, 4, 1, true);
  ASSERT_EQ(shaped.device->DLSetColor({&grey, 1}), DLResult::Ok);
  std::uint8_t alpha[4] = {100, 100, 0, 255};
  std::uint8_t shape[4] = {200, 50, 0, 255};
  auto both = rowRaster(0, 4, PlaneType::Alpha, alpha);
  addPlane(*both, PlaneType::Shape, shape);
  ASSERT_EQ(shaped.device->DLDrawRaster(both), DLResult::Ok);
  EXPECT_EQ(std::vector<int>(shaped.alpha(), shaped.alpha() + 4), (std::vector<int>{100, 100, 0, 255}));
  const std::uint8_t* shapeOut = planeOfType(shaped, PlaneType::Shape);
  EXPECT_EQ(std::vector<int>(shapeOut, shapeOut + 4), (std::vector<int>{200, 100, 0, 255}));

  // The earliest plane of each kind counts; a transparency plane is not one of them.
  Band alphaOnly = makeBand(owner, memory, nullptr, 4, 1);
  std::uint8_t ignored[4] = {255, 255, 255, 255};
  auto layered = rowRaster(0, 4, PlaneType::Transparency, ignored);
  addPlane(*layered, PlaneType::Alpha, nullptr, std::make_shared<Filling>(77));
  ASSERT_EQ(alphaOnly.device->DLDrawRaster(layered), DLResult::Ok);
  EXPECT_EQ(std::vector<int>(alphaOnly.alpha(), alphaOnly.alpha() + 4), (std::vector<int>{77, 77, 77, 77}));
}

// In shape mode the knockout rule makes an object's shape its alpha; a device without shape
// ignores the rule. A soft mask whose values are fetched scales the alpha inside its box.
TEST_F(Compositor, KnockoutRuleAndFetchedSoftMasks) {
  auto gray = makeSpace(1, 1, 8, true);
  const std::uint8_t level = 40;
  for (const std::uint32_t rule : {0u, 1u, 2u}) {
    Band band = makeBand(owner, memory, gray, 2, 1, true);
    ASSERT_EQ(band.device->DLSetColor({&level, 1}), DLResult::Ok);
    ASSERT_EQ(band.device->DLSetKnockout(rule), DLResult::Ok);
    ASSERT_EQ(band.device->DLSetAlpha(100), DLResult::Ok);
    ASSERT_EQ(band.device->DLFillSpan({0, 0, 1}), DLResult::Ok);
    EXPECT_EQ(band.alpha()[0], 100);
    EXPECT_EQ(planeOfType(band, PlaneType::Shape)[0], rule == 1 ? 100 : 255) << rule;
  }
  Band flat = makeBand(owner, memory, gray, 2, 1);
  ASSERT_EQ(flat.device->DLSetKnockout(1), DLResult::Ok);
  EXPECT_FALSE(flat.device->shapeMode());

  Band band = makeBand(owner, memory, gray, 6, 1);
  auto mask = std::make_shared<IMGRaster>();
  mask->band.x = 2;
  mask->band.width = 2;
  mask->band.height = 1;
  mask->band.planeCount = 1;
  mask->band.planes[0] = {2, 1, 4, 4, 4, PlaneType::Alpha, nullptr, std::make_shared<Filling>(128)};
  auto masks = std::make_shared<DLSoftMaskArray>(&memory);
  masks->masks.push_back(mask);
  ASSERT_EQ(band.device->DLSetSoftMask(masks, 50), DLResult::Ok);
  ASSERT_EQ(band.device->DLSetColor({&level, 1}), DLResult::Ok);
  ASSERT_EQ(band.device->DLSetAlpha(200), DLResult::Ok);
  ASSERT_EQ(band.device->DLFillSpan({0, 0, 5}), DLResult::Ok);
  const int outside = 200 * 50 / 255, inside = 200 * 128 / 255;
  EXPECT_EQ(std::vector<int>(band.alpha(), band.alpha() + 6),
            (std::vector<int>{outside, outside, inside, inside, outside, outside}));
  // Without a mask the opacity alone applies again.
  ASSERT_EQ(band.device->DLSetSoftMask(nullptr, 0), DLResult::Ok);
  Band after = makeBand(owner, memory, gray, 2, 1);
  ASSERT_EQ(after.device->DLSetSoftMask(masks, 50), DLResult::Ok);
  ASSERT_EQ(after.device->DLSetSoftMask(nullptr, 0), DLResult::Ok);
  ASSERT_EQ(after.device->DLSetAlpha(200), DLResult::Ok);
  ASSERT_EQ(after.device->DLFillSpan({0, 0, 1}), DLResult::Ok);
  EXPECT_EQ(after.alpha()[0], 200);
}

// Paint in another space than the device's: a ramp converted along each row, a rendered tile
// converted once with its alpha (or opaque without one), and a pattern handed on to a group.
TEST_F(Compositor, PaintInAnotherSpace) {
  auto rgb = makeSpace(2, 3, 8, true);
  auto graySource = makeSpace(1, 1, 8, true, DLSpaceType::Source);
  Band band = makeBand(owner, memory, rgb, 4, 2);
  ASSERT_EQ(band.device->DLSetColorSpace(graySource), DLResult::Ok);
  DLColorRamp ramp;
  ramp.count = 1;
  ramp.base = {100};
  ramp.dx = {10 * 0x10000};
  ramp.dy = {static_cast<std::uint32_t>(-50 * 0x10000)};
  ASSERT_EQ(band.device->DLSetColorRamp(ramp), DLResult::Ok);
  const int before = owner.conversions;
  ASSERT_EQ(band.device->DLFillRect({0, 0, 3, 1}), DLResult::Ok);
  EXPECT_GT(owner.conversions, before);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(band.pixel(x, 0), (std::vector<int>{100 + 10 * x, 100 + 10 * x, 100 + 10 * x, 255})) << x;
    EXPECT_EQ(band.pixel(x, 1), (std::vector<int>{50 + 10 * x, 50 + 10 * x, 50 + 10 * x, 255})) << x;
  }

  for (const bool withAlpha : {true, false}) {
    auto cell = std::make_shared<DLPatternCell>();
    cell->width = 2;
    cell->height = 1;
    cell->rendered.emplace();
    auto tile = DLGroupBandCreate(memory, *makeSpace(1, 1, 8, true), 0, 0, 2, 1);
    tile->band.planes[0].data[0] = 30;
    tile->band.planes[0].data[1] = 60;
    tile->band.planes[1].data[0] = 255;
    tile->band.planes[1].data[1] = 0;
    if (!withAlpha) tile->band.planeCount = 1;
    cell->rendered->band = tile->band;
    Band target = makeBand(owner, memory, rgb, 4, 1);
    ASSERT_EQ(target.device->DLSetColorSpace(graySource), DLResult::Ok);
    ASSERT_EQ(target.device->DLSetPattern(cell), DLResult::Ok);
    ASSERT_EQ(target.device->DLFillSpan({0, 0, 3}), DLResult::Ok);
    EXPECT_EQ(target.pixel(0, 0), (std::vector<int>{30, 30, 30, 255}));
    EXPECT_EQ(target.pixel(2, 0), (std::vector<int>{30, 30, 30, 255}));
    EXPECT_EQ(target.pixel(3, 0), withAlpha ? (std::vector<int>{0, 0, 0, 0}) : (std::vector<int>{60, 60, 60, 255}));

    // A group begun now paints with the same pattern, and hands it back at its end.
    Band parent = makeBand(owner, memory, rgb, 4, 1);
    ASSERT_EQ(parent.device->DLSetColorSpace(graySource), DLResult::Ok);
    ASSERT_EQ(parent.device->DLSetPattern(cell), DLResult::Ok);
    DLGroupInfo info;
    info.isolated = 1;
    info.box = {0, 0, 1, 0};
    auto child = parent.device->DLBeginGroup(info);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->DLFillSpan({0, 0, 1}), DLResult::Ok);
    ASSERT_EQ(child->DLEndGroup(), parent.device);
    child.reset();
    ASSERT_EQ(parent.device->DLFillSpan({0, 2, 3}), DLResult::Ok);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(parent.pixel(x, 0), target.pixel(x, 0)) << withAlpha << x;
  }
}

// A pattern that cannot be set drops the one before it, on every member: its fills paint the colour
// last set, at full coverage, until the next paint is set.
TEST_F(Compositor, AFailedPatternPaintsTheLastColour) {
  auto rgb = makeSpace(2, 3, 8, true);
  auto graySource = makeSpace(1, 1, 8, true, DLSpaceType::Source);
  const auto rendered = [&](const DLColorSpace& space) {
    auto cell = std::make_shared<DLPatternCell>();
    cell->width = 2;
    cell->height = 1;
    cell->rendered.emplace();
    auto tile = DLGroupBandCreate(memory, space, 0, 0, 2, 1);
    std::fill_n(tile->band.planes[0].data, tile->band.planes[0].size, 200);
    std::fill_n(tile->band.planes[1].data, 2, 255);
    cell->rendered->band = tile->band;
    cell->rendered->store = std::move(tile->store);
    return cell;
  };
  const auto sized = [] {
    auto cell = std::make_shared<DLPatternCell>();
    cell->width = 2;
    cell->height = 1;
    return cell;
  };
  const auto empty = sized(), unrecorded = sized();
  unrecorded->tile = DLNullCreate(memory, format::kNone);
  const struct {
    const char* name;
    std::shared_ptr<DLPatternCell> cell;
    bool failConversion;
    DLResult answer;
  } cases[] = {
      {"no cell", nullptr, false, DLResult::BadArgument},
      {"a cell with nothing to draw", empty, false, DLResult::BadArgument},
      {"a tile that is no recording", unrecorded, false, DLResult::BadArgument},
      {"a rendering that does not convert", rendered(*graySource), true, DLResult::NotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Band band = makeBand(owner, memory, rgb, 4, 1);
    ASSERT_EQ(band.device->DLSetColorSpace(graySource), DLResult::Ok);
    const std::uint8_t gray = 40;
    ASSERT_EQ(band.device->DLSetColor({&gray, 1}), DLResult::Ok);
    ASSERT_EQ(band.device->DLSetPattern(rendered(*graySource)), DLResult::Ok);
    ASSERT_EQ(band.device->DLFillSpan({0, 0, 0}), DLResult::Ok);
    ASSERT_EQ(band.pixel(0, 0), (std::vector<int>{200, 200, 200, 255}));
    owner.failWith = c.failConversion ? DLResult::NotSupported : DLResult::Ok;
    EXPECT_EQ(band.device->DLSetPattern(c.cell), c.answer);
    owner.failWith = DLResult::Ok;
    ASSERT_EQ(band.device->DLFillSpan({0, 1, 3}), DLResult::Ok);
    for (int x = 1; x < 4; ++x) EXPECT_EQ(band.pixel(x, 0), (std::vector<int>{40, 40, 40, 255})) << x;
  }
}

// A run of strips composited as rows of colours gives every plane the bytes that the strips one
// by one give, in each member, with a shape, in knockout and non-isolated groups, under blend
// modes, soft masks and clip masks, with paint converted from another space, and when the
// conversion fails.
TEST_F(Compositor, RunsOfStripsGiveWhatTheStripsOneByOne) {
  auto gray = makeSpace(1, 1, 8, true);
  auto rgb = makeSpace(2, 3, 8, true);
  auto cmyk = makeSpace(4, 4, 8, false);
  auto rgb16 = makeSpace(2, 3, 16, true);
  auto source = makeSpace(7, 3, 8, true, DLSpaceType::Source);
  enum Setting {
    kPlain,
    kShape,
    kKnockout,
    kGroup,
    kKnockoutGroup,
    kBlend,
    kSoftMask,
    kClipMask,
    kConverted,
    kFailing
  };
  const struct {
    const char* name;
    std::shared_ptr<DLColorSpace> space;
    Setting setting;
  } cases[] = {
      {"gray", gray, kPlain},
      {"rgb", rgb, kPlain},
      {"cmyk", cmyk, kPlain},
      {"rgb16", rgb16, kPlain},
      {"alpha only", nullptr, kPlain},
      {"alpha only in a group", nullptr, kGroup},
      {"shape", rgb, kShape},
      {"knockout", cmyk, kKnockout},
      {"group", rgb, kGroup},
      {"knockout group", gray, kKnockoutGroup},
      {"blend", rgb, kBlend},
      {"ink blend", cmyk, kBlend},
      {"soft mask", rgb, kSoftMask},
      {"clip mask", cmyk, kClipMask},
      {"alpha only masked", nullptr, kClipMask},
      {"converted", cmyk, kConverted},
      {"failing", rgb, kFailing},
  };
  constexpr std::int32_t kX = 40, kY = 24, kWidth = 150, kHeight = 5;
  std::vector<std::uint8_t> softValues(kWidth * kHeight);
  for (std::size_t i = 0; i < softValues.size(); ++i) softValues[i] = static_cast<std::uint8_t>(i * 37 % 256);
  std::vector<std::uint32_t> clipBits(8 * kHeight);
  for (std::size_t i = 0; i < clipBits.size(); ++i) clipBits[i] = 0xF0F3FF7Eu * static_cast<std::uint32_t>(i + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(seed);
      const std::uint32_t bytes = c.setting == kConverted ? 3
                                  : c.space == nullptr    ? 1
                                                          : c.space->format.bytesPerColor();
      auto list = DLBuild::DLBuildCreate(memory, c.space != nullptr ? c.space->format : format::kGray8,
                                         DLBuild::kNoLimit, kY, kHeight);
      ASSERT_NE(list, nullptr);
      if (c.setting == kConverted || c.setting == kFailing) {
        ASSERT_EQ(list->DLSetColorSpace(source), DLResult::Ok);
      }
      if (c.setting == kBlend) {
        ASSERT_EQ(list->DLSetBlendMode(static_cast<std::uint8_t>(3 + seed % 15)), DLResult::Ok);
      }
      if (c.setting == kSoftMask) {
        auto mask = std::make_shared<IMGRaster>();
        mask->band.x = kX + 30;
        mask->band.y = kY + 1;
        mask->band.width = 90;
        mask->band.height = 3;
        mask->band.planeCount = 1;
        mask->band.planes[0] = {90, 3, 90, 270, 270, PlaneType::Alpha, softValues.data()};
        auto masks = std::make_shared<DLSoftMaskArray>(&memory);
        masks->masks.push_back(mask);
        ASSERT_EQ(list->DLSetSoftMask(masks, static_cast<std::uint8_t>(seed * 20)), DLResult::Ok);
      }
      if (c.setting == kClipMask) {
        auto clip = std::make_shared<DLClip>();
        clip->box.x = kX + 7;
        clip->box.y = kY;
        clip->box.width = 130;
        clip->box.height = kHeight;
        clip->box.planeCount = 1;
        clip->box.planes[0].data = reinterpret_cast<std::uint8_t*>(clipBits.data());
        clip->box.planes[0].stride = 32;
        ASSERT_EQ(list->DLPushClip(clip), DLResult::Ok);
      }
      const bool grouped = c.setting == kGroup || c.setting == kKnockoutGroup;
      StripScene scene(seed, bytes, {kX, kY, kX + kWidth - 1, kY + kHeight - 1});
      if (grouped) {
        StripScene under(seed + 100, bytes, {kX, kY, kX + kWidth - 1, kY + kHeight - 1});
        under.record(*list);
        ASSERT_NE(list->DLBeginGroup({c.space, c.setting == kKnockoutGroup ? 1u : 0u, 0, {}}), nullptr);
      }
      scene.record(*list);
      if (grouped) {
        ASSERT_NE(list->DLEndGroup(), nullptr);
      }
      if (c.setting == kClipMask) {
        ASSERT_EQ(list->DLPopClip(), DLResult::Ok);
      }

      owner.failWith = c.setting == kFailing && seed % 2 == 0 ? DLResult::NotSupported : DLResult::Ok;
      const bool shaped = c.setting == kShape || c.setting == kKnockout;
      Band together = makeBand(owner, memory, c.space, kWidth, kHeight, shaped, c.setting == kKnockout, kX, kY);
      Band apart = makeBand(owner, memory, c.space, kWidth, kHeight, shaped, c.setting == kKnockout, kX, kY);
      ASSERT_NE(together.device, nullptr);
      ASSERT_NE(apart.device, nullptr);
      const DLResult joined = list->DLBuildReplay(together.device.get(), false, DLReplayCheckClip);
      auto plain = std::make_shared<OneByOne>(memory, apart.device);
      EXPECT_EQ(joined, list->DLBuildReplay(plain.get(), false, DLReplayCheckClip));
      owner.failWith = DLResult::Ok;
      for (std::uint32_t p = 0; p < together.band->band.planeCount; ++p) {
        const DLPlaneDesc& mine = together.band->band.planes[p];
        const DLPlaneDesc& theirs = apart.band->band.planes[p];
        ASSERT_EQ(std::vector<std::uint8_t>(mine.data, mine.data + mine.size),
                  std::vector<std::uint8_t>(theirs.data, theirs.data + theirs.size))
            << "plane " << p;
      }
    }
  }
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// A band whose colours are not cleared has its alpha cleared only where it is drawn, but for what
// an opaque run overwrites: it must end with the bytes of a band cleared whole, however its runs
// lie against what each row holds (inside, before, after, beyond with a gap, over rows never
// drawn), whether they overwrite or read (a translucent run, a blend), and whether the band is
// finished, read by a group, given by DLGetBand or given up. The planes start as rubbish.
TEST_F(Compositor, AnAlphaPlaneClearedWhereDrawnEndsAsOneClearedWhole) {
  auto rgb = makeSpace(2, 3, 8, true);
  using Draw = std::function<void(DLXDevice&, std::int32_t width, std::int32_t height)>;
  const std::uint8_t background[3] = {250, 240, 230}, red[3] = {200, 20, 10}, blue[3] = {5, 60, 190};
  const auto paint = [](DLXDevice& device, const std::uint8_t(&color)[3], std::uint8_t alpha) {
    ASSERT_EQ(device.DLSetColor(color), DLResult::Ok);
    ASSERT_EQ(device.DLSetAlpha(alpha), DLResult::Ok);
  };
  const auto span = [](DLXDevice& device, std::int32_t y, std::int32_t x0, std::int32_t x1) {
    ASSERT_EQ(device.DLFillSpan({y, x0, x1}), DLResult::Ok);
  };
  // Row by row, each a different order of runs around what the row holds.
  const Draw aroundHeld = [&](DLXDevice& device, std::int32_t w, std::int32_t h) {
    paint(device, red, 255);
    ASSERT_EQ(device.DLFillRect({w / 4, 0, 3 * w / 4, h - 2}), DLResult::Ok);
    paint(device, blue, 128);
    span(device, 0, w / 2, w / 2 + 40);     // inside
    span(device, 1, 0, w / 3);              // over the first held pixel
    span(device, 2, 3 * w / 4 + 9, w - 1);  // after, with a gap
    span(device, 3, 3, 20);                 // before, with a gap
    paint(device, red, 255);
    span(device, 4, 0, 7);          // opaque before, with a gap
    span(device, 4, w - 8, w - 1);  // and after
    span(device, 5, 0, w - 1);      // over all of it
    paint(device, blue, 77);
    span(device, 4, 0, w - 1);              // across both gaps
    span(device, 6, w / 4 - 1, w / 2);      // from one pixel before the first held
    span(device, 7, w / 2, 3 * w / 4 + 1);  // to one pixel after the last
  };
  const Draw translucentFirst = [&](DLXDevice& device, std::int32_t w, std::int32_t h) {
    paint(device, blue, 90);
    ASSERT_EQ(device.DLFillRect({10, 1, w / 2, h - 1}), DLResult::Ok);
    paint(device, red, 255);
    ASSERT_EQ(device.DLFillRect({w / 3, 0, w - 20, h - 3}), DLResult::Ok);
    span(device, 2, 0, 4);
  };
  const Draw blended = [&](DLXDevice& device, std::int32_t w, std::int32_t h) {
    paint(device, blue, 255);
    span(device, 1, 0, w / 2);
    ASSERT_EQ(device.DLSetBlendMode(3), DLResult::Ok);
    paint(device, red, 255);  // opaque, but a blend reads what is under it
    ASSERT_EQ(device.DLFillRect({w / 4, 0, w - 1, h - 1}), DLResult::Ok);
  };
  const auto grouped = [&](std::uint32_t isolated) {
    return [&, isolated](DLXDevice& device, std::int32_t w, std::int32_t h) {
      paint(device, red, 255);
      ASSERT_EQ(device.DLFillRect({w / 2, 0, w - 1, 1}), DLResult::Ok);
      paint(device, blue, 100);
      span(device, 2, 5, w / 2);
      DLGroupInfo info;
      info.isolated = isolated;
      info.box = {0, 0, w - 1, h - 1};
      auto child = device.DLBeginGroup(info);
      ASSERT_NE(child, nullptr);
      ASSERT_EQ(child->DLSetColor(red), DLResult::Ok);
      ASSERT_EQ(child->DLSetAlpha(140), DLResult::Ok);
      ASSERT_EQ(child->DLFillRect({w / 3, 0, 2 * w / 3, h - 1}), DLResult::Ok);
      ASSERT_EQ(child->DLEndGroup().get(), &device);
      paint(device, blue, 255);
      span(device, h - 1, 0, 3);
    };
  };
  // Many runs of every kind, anywhere.
  const auto random = [&](std::uint32_t seed) {
    return [&, seed](DLXDevice& device, std::int32_t w, std::int32_t h) {
      std::mt19937 numbers(seed);
      const auto below = [&](std::int32_t n) { return static_cast<std::int32_t>(numbers() % std::uint32_t(n)); };
      const std::uint8_t alphas[] = {255, 255, 255, 0, 1, 128, 254};
      for (int i = 0; i < 3000; ++i) {
        if (i % 700 == 699) {
          ASSERT_EQ(device.DLSetBlendMode(i % 1400 == 699 ? 3 : 0), DLResult::Ok);
        }
        paint(device, i % 2 == 0 ? red : blue, alphas[below(7)]);
        const std::int32_t x0 = below(w), length = below(4) == 0 ? below(w) : below(64);
        span(device, below(h - 1), x0, std::min(w - 1, x0 + length));  // the last row is never drawn
      }
    };
  };
  const struct {
    const char* name;
    Draw draw;
  } cases[] = {
      {"around what a row holds", aroundHeld},
      {"translucent first", translucentFirst},
      {"blend", blended},
      {"non-isolated group", grouped(0)},
      {"isolated group", grouped(1)},
      {"random 1", random(1)},
      {"random 2", random(2)},
      {"nothing drawn", [](DLXDevice&, std::int32_t, std::int32_t) {}},
  };
  enum class End { Finish, GetBand, GiveUp };
  for (const std::int32_t width : {2550, 4961}) {
    constexpr std::int32_t kHeight = 9;
    for (const auto& c : cases) {
      for (const End end : {End::Finish, End::GetBand, End::GiveUp}) {
        SCOPED_TRACE(testing::Message() << c.name << ", width " << width << ", end " << static_cast<int>(end));
        const auto render = [&](bool clearColor) {
          auto band = DLGroupBandCreate(memory, *rgb, 0, 0, width, kHeight);
          EXPECT_NE(band, nullptr);
          for (auto& plane : band->band.activePlanes())
            for (std::size_t i = 0; i < plane.size; ++i) plane.data[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
          auto device = DLXRenderCreate(owner, memory, band->band, rgb, nullptr, nullptr, false, {}, clearColor);
          EXPECT_NE(device, nullptr);
          EXPECT_EQ(device->DLSetColor(background), DLResult::Ok);
          EXPECT_EQ(device->DLFillBand(), DLResult::Ok);
          c.draw(*device, width, kHeight);
          if (end == End::Finish) {
            EXPECT_EQ(device->DLFinish(), DLResult::Ok);
          }
          if (end == End::GetBand) {
            DLBandDesc given;
            given.planeCount = 2;
            EXPECT_EQ(device->DLGetBand(given), DLResult::Ok);
            EXPECT_EQ(given.planes[1].data, band->band.planes[1].data);
          }
          if (end == End::GiveUp) device.reset();
          const DLPlaneDesc& color = band->band.planes[0];
          const DLPlaneDesc& alpha = band->band.planes[1];
          // Colours of alpha 0 are the band's own until it is finished.
          std::vector<std::uint8_t> bytes(alpha.data, alpha.data + alpha.size);
          if (end == End::Finish) bytes.insert(bytes.end(), color.data, color.data + color.size);
          return bytes;
        };
        const std::vector<std::uint8_t> plain = render(true);
        ASSERT_EQ(render(false), plain);
      }
    }
  }
}

// Groups drawn into bands and groups whose memory held anything give the bytes that they give in
// memory of zeros, which every plane of a group once started with: isolated groups, whose colours
// are not cleared and whose alpha is cleared only where drawn, drawn back as the rows and columns
// that they hold; nested in each other, with a group over their uncleared colours as its
// backdrop, knocking out, in another space, and drawing nothing. Over a band finished over its
// background, a band cleared as a whole and a band in shape mode (whose groups keep a shape), of
// 8-bit and 16-bit RGB at a printing width, the groups' boxes off the band's origin; and a group made without a
// shape plane over a band in shape mode, which takes its whole box.
TEST_F(Compositor, GroupsGiveTheBytesOfClearedPlanesWhateverTheirMemoryHeld) {
  using Draw = std::function<void(DLXDevice&, std::int32_t width, std::int32_t height)>;
  const std::uint8_t background[6] = {250, 240, 230, 250, 240, 230}, red[6] = {200, 20, 10, 200, 20, 10},
                     blue[6] = {5, 60, 190, 5, 60, 190};
  const auto paint = [](DLRenderDevice& device, const std::uint8_t(&color)[6], std::uint8_t alpha) {
    ASSERT_EQ(device.DLSetColor(color), DLResult::Ok);
    ASSERT_EQ(device.DLSetAlpha(alpha), DLResult::Ok);
  };
  const auto span = [](DLRenderDevice& device, std::int32_t y, std::int32_t x0, std::int32_t x1) {
    ASSERT_EQ(device.DLFillSpan({y, x0, x1}), DLResult::Ok);
  };
  // A group over `box`, drawn by `draw`, ended into `device`.
  const auto group = [](DLRenderDevice& device, DLRect box, std::uint32_t isolated, std::uint32_t knockout,
                        const std::function<void(DLRenderDevice&)>& draw,
                        std::shared_ptr<DLColorSpace> space = nullptr) {
    DLGroupInfo info;
    info.box = box;
    info.isolated = isolated;
    info.knockout = knockout;
    info.space = std::move(space);
    auto child = device.DLBeginGroup(info);
    ASSERT_NE(child, nullptr);
    draw(*child);
    ASSERT_EQ(child->DLEndGroup().get(), &device);
  };
  // Translucent and opaque runs here and there, rows and steps of 128 columns left out.
  const auto sparse = [&](DLRenderDevice& device, std::int32_t w) {
    paint(device, blue, 130);
    span(device, 1, 300, 310);
    span(device, 1, w - 140, w - 130);
    span(device, 3, 127, 128);
    paint(device, red, 255);
    span(device, 3, 700, 1000);
    ASSERT_EQ(device.DLFillRect({900, 4, 1300, 6}), DLResult::Ok);
    paint(device, blue, 77);
    ASSERT_EQ(device.DLFillRect({1200, 5, 1500, 7}), DLResult::Ok);
    ASSERT_EQ(device.DLSetBlendMode(3), DLResult::Ok);
    span(device, 6, 1000, 1250);  // a blend reads what is under it
    ASSERT_EQ(device.DLSetBlendMode(0), DLResult::Ok);
  };
  const Draw isolated = [&](DLXDevice& device, std::int32_t w, std::int32_t h) {
    paint(device, red, 200);
    span(device, 2, 0, 40);
    group(device, {200, 1, w - 3, h - 1}, 1, 0, [&](DLRenderDevice& child) { sparse(child, w); });
  };
  const Draw nested = [&](DLXDevice& device, std::int32_t w, std::int32_t h) {
    group(device, {50, 0, w - 1, h - 2}, 1, 0, [&](DLRenderDevice& outer) {
      paint(outer, red, 180);
      span(outer, 4, 600, 800);
      group(outer, {400, 2, 2000, h - 1}, 1, 0, [&](DLRenderDevice& inner) {
        sparse(inner, w);
        // Over the inner group's colours, which were never cleared, as a backdrop.
        group(inner, {250, 0, 1400, h - 1}, 0, 0, [&](DLRenderDevice& behind) {
          paint(behind, blue, 100);
          span(behind, 3, 260, 1390);
          span(behind, 7, 900, 1100);
        });
        paint(inner, blue, 200);
        span(inner, 7, 1000, 1700);
      });
      ASSERT_EQ(outer.DLSetAlpha(60), DLResult::Ok);
      span(outer, 5, 100, 2100);
    });
  };
  const Draw knockout = [&](DLXDevice& device, std::int32_t w, std::int32_t h) {
    paint(device, blue, 255);
    span(device, 3, 650, 720);
    group(device, {600, 0, w - 1, h - 1}, 1, 1, [&](DLRenderDevice& child) { sparse(child, w); });
  };
  const Draw anotherSpace = [&](DLXDevice& device, std::int32_t w, std::int32_t h) {
    auto gray = makeSpace(1, 1, 8, true);
    group(
        device, {100, 0, w - 100, h - 1}, 1, 0,
        [&](DLRenderDevice& child) {
          ASSERT_EQ(child.DLSetColorSpace(gray), DLResult::Ok);
          const std::uint8_t levels[] = {30, 220};
          ASSERT_EQ(child.DLSetColor({levels, 1}), DLResult::Ok);
          ASSERT_EQ(child.DLSetAlpha(150), DLResult::Ok);
          span(child, 2, 150, 160);
          span(child, 2, 1000, 1003);
          ASSERT_EQ(child.DLSetColor({levels + 1, 1}), DLResult::Ok);
          span(child, 6, 500, 2000);
        },
        gray);
  };
  const Draw empty = [&](DLXDevice& device, std::int32_t w, std::int32_t h) {
    group(device, {10, 1, w - 10, h - 1}, 1, 0, [](DLRenderDevice&) {});
  };
  // Many runs of every kind in groups nested three deep.
  const auto random = [&](std::uint32_t seed) {
    return [&, seed](DLXDevice& device, std::int32_t w, std::int32_t h) {
      std::mt19937 numbers(seed);
      const auto below = [&](std::int32_t n) { return static_cast<std::int32_t>(numbers() % std::uint32_t(n)); };
      const std::uint8_t alphas[] = {255, 0, 1, 128, 254, 200};
      std::function<void(DLRenderDevice&, int)> draw = [&](DLRenderDevice& into, int depth) {
        for (int i = 0; i < 40; ++i) {
          paint(into, i % 2 == 0 ? red : blue, alphas[below(6)]);
          const std::int32_t x0 = below(w), length = below(4) == 0 ? below(w) : below(64);
          span(into, below(h), x0, std::min(w - 1, x0 + length));
          if (depth < 3 && i % 13 == 12) {
            const std::int32_t left = below(w - 1), top = below(h);
            group(into, {left, top, left + below(w - left), top + below(h - top)}, below(4) != 0 ? 1 : 0,
                  below(5) == 0 ? 1 : 0, [&](DLRenderDevice& child) { draw(child, depth + 1); });
            ASSERT_EQ(into.DLSetAlpha(alphas[below(6)]), DLResult::Ok);
          }
        }
      };
      draw(device, 0);
    };
  };
  const struct {
    const char* name;
    Draw draw;
  } cases[] = {
      {"isolated", isolated},   {"nested", nested},      {"knockout", knockout},  {"another space", anotherSpace},
      {"nothing drawn", empty}, {"random 1", random(1)}, {"random 2", random(2)}, {"random 3", random(3)},
  };
  enum class Parent { Finished, Cleared, Shaped };
  constexpr std::int32_t kWidth = 2550, kHeight = 9;
  for (const std::uint32_t bits : {8u, 16u}) {
    const auto rgb = makeSpace(2, 3, bits, true);
    for (const Parent parent : {Parent::Finished, Parent::Cleared, Parent::Shaped}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << bits << " bits, parent " << static_cast<int>(parent));
        const auto render = [&](std::uint8_t fill) {
          FilledHeap heap(fill);
          pmContext filled(pmContext::kNoCap, heap);
          std::vector<std::uint8_t> bytes;
          {
            auto band = DLGroupBandCreate(filled, *rgb, 0, 0, kWidth, kHeight, parent == Parent::Shaped);
            EXPECT_NE(band, nullptr);
            auto device = DLXRenderCreate(owner, filled, band->band, rgb, nullptr, nullptr, parent == Parent::Shaped,
                                          {}, parent != Parent::Finished);
            EXPECT_NE(device, nullptr);
            EXPECT_EQ(device->DLSetColor(background), DLResult::Ok);
            EXPECT_EQ(device->DLFillBand(), DLResult::Ok);
            c.draw(*device, kWidth, kHeight);
            if (parent == Parent::Finished) {
              EXPECT_EQ(device->DLFinish(), DLResult::Ok);
            }
            device.reset();
            for (const auto& plane : band->band.activePlanes())
              bytes.insert(bytes.end(), plane.data, plane.data + plane.size);
          }
          return bytes;
        };
        const std::vector<std::uint8_t> zeros = render(0x00);
        ASSERT_EQ(render(0xFF), zeros);
        ASSERT_EQ(render(0xA5), zeros);
      }
    }
  }
  // A group without a shape plane made over a parent in shape mode, which takes its whole box.
  const auto rgb = makeSpace(2, 3, 8, true);
  const auto render = [&](std::uint8_t fill) {
    FilledHeap heap(fill);
    pmContext filled(pmContext::kNoCap, heap);
    auto band = DLGroupBandCreate(filled, *rgb, 0, 0, kWidth, kHeight, true);
    auto device = DLXRenderCreate(owner, filled, band->band, rgb, nullptr, nullptr, true);
    auto planes = DLGroupBandCreate(filled, *rgb, 100, 1, kWidth - 200, kHeight - 2);
    EXPECT_NE(device, nullptr);
    EXPECT_NE(planes, nullptr);
    paint(*device, red, 255);
    span(*device, 2, 0, kWidth - 1);
    auto child =
        DLXRenderCreate(owner, filled, planes->band, rgb, device, nullptr, false, std::move(planes->store), false);
    EXPECT_NE(child, nullptr);
    sparse(*child, kWidth);
    EXPECT_EQ(child->DLEndGroup(), device);
    child.reset();
    device.reset();
    std::vector<std::uint8_t> bytes;
    for (const auto& plane : band->band.activePlanes()) bytes.insert(bytes.end(), plane.data, plane.data + plane.size);
    return bytes;
  };
  const std::vector<std::uint8_t> zeros = render(0x00);
  ASSERT_EQ(render(0xFF), zeros);
  ASSERT_EQ(render(0xA5), zeros);
}

// Trapezoids and rectangles, whose rows share one coverage wherever nothing varies it along them,
// give the bytes of their rows filled as spans one by one: at printing widths, on every kind of
// device, with and without a backdrop (a group that is not isolated over a band already drawn),
// shape, knockout and an alpha cleared only where drawn; at opacities of 255, 254, 128 and 1, with
// edges that slope and carry, start and end past the band and cross; under a clip rectangle, a
// ramp, and a clip mask or soft mask that send them span by span.
TEST_F(Compositor, TrapezoidsAndRectanglesGiveTheBytesOfTheirSpansAtPrintingWidths) {
  auto gray = makeSpace(1, 1, 8, true);
  auto rgb = makeSpace(2, 3, 8, true);
  auto rgb16 = makeSpace(2, 3, 16, true);
  auto cmyk = makeSpace(4, 4, 8, false);
  constexpr std::int32_t kHeight = 6;
  struct Case {
    const char* name;
    std::shared_ptr<DLColorSpace> space;
    bool shape, knockout, backdrop, held;
  };
  const Case cases[] = {
      {"alpha", nullptr, false, false, false, false},
      {"alpha held", nullptr, false, false, false, true},
      {"alpha knockout", nullptr, true, true, false, false},
      {"alpha knockout held", nullptr, true, true, false, true},
      {"gray", gray, false, false, false, false},
      {"rgb", rgb, false, false, false, false},
      {"rgb held", rgb, false, false, false, true},
      {"rgb shape", rgb, true, false, false, false},
      {"rgb knockout", rgb, true, true, false, false},
      {"rgb backdrop", rgb, false, false, true, false},
      {"rgb backdrop knockout", rgb, false, true, true, false},
      {"rgb16", rgb16, false, false, false, false},
      {"cmyk", cmyk, false, false, false, false},
      {"cmyk backdrop knockout", cmyk, false, true, true, false},
  };
  enum State { kPlain, kClipRect, kClipMask, kSoftMask, kRamp, kStates };
  for (const std::int32_t width : {2550, 4961}) {
    const auto words = static_cast<std::size_t>(width + 31) / 32;
    std::vector<std::uint32_t> clipBits(words * kHeight);
    std::vector<std::uint8_t> maskValues(static_cast<std::size_t>(width) * kHeight);
    std::mt19937 fixture(7);
    for (auto& word : clipBits) {
      const std::uint32_t some = fixture();
      word = some | fixture();  // mostly set
    }
    for (auto& value : maskValues) value = static_cast<std::uint8_t>(fixture());
    for (const Case& c : cases) {
      for (int state = kPlain; state < kStates; ++state) {
        if (state == kRamp && c.space == nullptr) continue;
        SCOPED_TRACE(testing::Message() << c.name << ", width " << width << ", state " << state);
        // The band drawn into: a band of the page, or a group over one that something is drawn in.
        struct Target {
          pmUnique<DLXBand> band;
          std::shared_ptr<DLXDevice> page;
          std::shared_ptr<DLRenderDevice> device;
        };
        const auto target = [&] {
          Target t;
          t.band = c.space != nullptr ? DLGroupBandCreate(memory, *c.space, 0, 0, width, kHeight, c.shape)
                                      : DLAlphaBandCreate(memory, width, kHeight);
          EXPECT_NE(t.band, nullptr);
          for (auto& plane : t.band->band.activePlanes())
            for (std::size_t i = 0; i < plane.size; ++i) plane.data[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
          const bool knocksOut = c.knockout && !c.backdrop;
          t.page = DLXRenderCreate(owner, memory, t.band->band, c.space, nullptr, nullptr, knocksOut, {}, !c.held);
          EXPECT_NE(t.page, nullptr);
          t.device = t.page;
          if (c.backdrop) {
            const std::uint8_t under[4] = {30, 200, 90, 10};
            EXPECT_EQ(t.page->DLSetColor({under, c.space->format.bytesPerColor()}), DLResult::Ok);
            EXPECT_EQ(t.page->DLSetAlpha(180), DLResult::Ok);
            EXPECT_EQ(t.page->DLFillRect({width / 5, 1, width - 9, kHeight - 1}), DLResult::Ok);
            EXPECT_EQ(t.page->DLSetAlpha(255), DLResult::Ok);
            EXPECT_EQ(t.page->DLFillRect({width / 2, 0, width / 2 + 700, kHeight - 2}), DLResult::Ok);
            DLGroupInfo info;
            info.knockout = c.knockout ? 1 : 0;
            info.box = {0, 0, width - 1, kHeight - 1};
            t.device = t.page->DLBeginGroup(info);
            EXPECT_NE(t.device, nullptr);
          }
          DLRenderDevice& device = *t.device;
          if (state == kClipRect) {
            EXPECT_EQ(device.DLPushClip(DLClip::makeRect(memory, 37, 1, width - 80, kHeight - 2)), DLResult::Ok);
          } else if (state == kClipMask) {
            const auto stride = static_cast<std::uint32_t>(words * 4);
            EXPECT_EQ(device.DLPushClip(maskClip(0, 0, width, kHeight, clipBits.data(), stride)), DLResult::Ok);
          } else if (state == kSoftMask) {
            EXPECT_EQ(device.DLSetSoftMask(softMask(memory, 11, 1, width - 30, kHeight - 1, maskValues.data()), 90),
                      DLResult::Ok);
          } else if (state == kRamp) {
            EXPECT_EQ(device.DLSetColorRamp(testRamp(c.space->format.components(), 0x300)), DLResult::Ok);
          }
          return t;
        };
        Target shapes = target(), spans = target();
        ASSERT_NE(shapes.device, nullptr);
        ASSERT_NE(spans.device, nullptr);
        std::mt19937 random(static_cast<std::uint32_t>(width + state));
        const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        const std::uint8_t alphas[] = {255, 254, 128, 1};
        std::vector<std::uint8_t> carries(8);
        for (int i = 0; i < 16; ++i) {
          std::uint8_t color[8];
          for (auto& sample : color) sample = static_cast<std::uint8_t>(random());
          for (DLRenderDevice* device : {shapes.device.get(), spans.device.get()}) {
            ASSERT_EQ(device->DLSetAlpha(alphas[i % 4]), DLResult::Ok);
            if (c.space != nullptr && state != kRamp) {
              ASSERT_EQ(device->DLSetColor({color, c.space->format.bytesPerColor()}), DLResult::Ok);
            }
          }
          if (i % 4 == 3) {
            const std::int32_t x0 = pick(-9, width), x1 = pick(x0, width + 9);
            const std::int32_t y0 = pick(-3, kHeight), y1 = pick(y0, kHeight + 3);
            ASSERT_EQ(shapes.device->DLFillRect({x0, y0, x1, y1}), DLResult::Ok);
            for (std::int32_t y = y0; y <= y1; ++y) ASSERT_EQ(spans.device->DLFillSpan({y, x0, x1}), DLResult::Ok);
            continue;
          }
          DLTrapezoid trapezoid;
          trapezoid.y = pick(-4, kHeight - 1);
          trapezoid.rows = pick(1, kHeight + 4);
          trapezoid.xl = pick(-40, width);
          trapezoid.xr = trapezoid.xl + pick(-20, width);
          trapezoid.dxl = pick(-300, 300);
          trapezoid.dxr = pick(-300, 300);
          for (auto& byte : carries) byte = static_cast<std::uint8_t>(random());
          if (i % 2 == 0) trapezoid.left = DLCarryBits(carries, trapezoid.y, trapezoid.rows);
          trapezoid.right = DLCarryBits(carries, trapezoid.y, trapezoid.rows);
          ASSERT_EQ(shapes.device->DLFillTrapezoid(trapezoid), DLResult::Ok);
          ASSERT_EQ(DLTrapezoidWalk(trapezoid,
                                    [&](DLSpan span) {
                                      return span.x0 <= span.x1 ? spans.device->DLFillSpan(span) : DLResult::Ok;
                                    }),
                    DLResult::Ok);
        }
        for (Target* t : {&shapes, &spans}) {
          if (state == kClipRect || state == kClipMask) {
            ASSERT_EQ(t->device->DLPopClip(), DLResult::Ok);
          }
          if (c.backdrop) {
            ASSERT_EQ(t->device->DLEndGroup(), t->page);
          }
          t->device.reset();
          t->page.reset();  // a band cleared only where drawn is cleared in full
        }
        std::size_t drawn = 0;
        for (std::uint32_t plane = 0; plane < shapes.band->band.planeCount; ++plane) {
          const DLPlaneDesc& a = shapes.band->band.planes[plane];
          const DLPlaneDesc& b = spans.band->band.planes[plane];
          ASSERT_EQ(std::vector<std::uint8_t>(a.data, a.data + a.size),
                    std::vector<std::uint8_t>(b.data, b.data + b.size))
              << "plane " << plane;
          if (a.type == PlaneType::Alpha)
            drawn = a.size - static_cast<std::size_t>(std::count(a.data, a.data + a.size, 0));
        }
        EXPECT_GT(drawn, static_cast<std::size_t>(width));
      }
    }
  }
}

}  // namespace
}  // namespace xpsrender
