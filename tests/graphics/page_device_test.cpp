#include <gtest/gtest.h>

#include <algorithm>
#include <variant>
#include <vector>

#include "color/space_table.h"
#include "display/null_device.h"
#include "graphics/state.h"
#include "raster/halftone/screen.h"
#include "raster/raster.h"

namespace xpsrender {
namespace {

// Keeps the colours and spans it is given.
class ColorDevice final : public DLNullBase {
 public:
  ColorDevice(pmContext& memory, RasterFormatCode format) : DLNullBase(memory, DLDeviceType::Null, format) {}
  DLResult DLSetColor(DLColorValue color) override {
    primary.assign(color.begin(), color.end());
    return answer;
  }
  DLResult DLSetColor2(DLColorValue color) override {
    secondary.assign(color.begin(), color.end());
    return answer;
  }
  DLResult DLFillSpan(DLSpan span) override {
    spans.push_back(span);
    return DLResult::Ok;
  }
  DLResult DLFillRect(DLRect rect) override {
    for (std::int32_t y = rect.y0; y <= rect.y1; ++y) spans.push_back({y, rect.x0, rect.x1});
    return DLResult::Ok;
  }
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override {
    return DLTrapezoidWalk(trapezoid, [&](DLSpan span) { return DLFillSpan(span); });
  }
  // Asked about a colour space, proposes its own format for it.
  DLResult DLQuery(DLQueryKey key, DLQueryData data) override {
    if (key == DLQueryKey::ColorSpace) return spaceAnswer;
    if (auto* format = std::get_if<RasterFormatCode*>(&data); key == DLQueryKey::ProposeFormat && format) {
      **format = this->format();
      return DLResult::Ok;
    }
    return DLNullBase::DLQuery(key, data);
  }
  std::vector<std::uint8_t> primary, secondary;
  std::vector<DLSpan> spans;
  DLResult answer = DLResult::Ok;
  DLResult spaceAnswer = DLResult::Ok;
};

class Job final : public PDIJobCallbacks {
 public:
  std::uint32_t pageStart(PDIState&, DLRenderDevice&, bool page) override {
    ++(page ? pages : others);
    return refuse ? 1 : 0;
  }
  std::uint32_t pageSpaces(PDIState&, PDIPageSpaces& spaces) override {
    spaces.device = deviceSpace;
    return 0;
  }
  int pages = 0, others = 0;
  bool refuse = false;
  std::shared_ptr<DLColorSpace> deviceSpace;
};

TEST(PageDevice, RealisesThePageInBandsAndAsksTheJob) {
  pmContext memory;
  PDIState state(memory);
  Job job;
  ASSERT_EQ(state.PDIRprolog(100, &job), PDIResult::Ok);
  // Nothing framed: a null device.
  ASSERT_TRUE(state.PDIRealizeDevice());
  EXPECT_EQ(state.currentDevice()->deviceType(), DLDeviceType::Null);
  for (const auto& [rows, bands] : {std::pair{1000u, 8u}, std::pair{1024u, 8u}, std::pair{1025u, 9u}}) {
    ASSERT_EQ(state.PDIframedevice(nullptr), PDIResult::Ok);
    ASSERT_EQ(state.PDIdimensions(64, rows, format::kK8, PDIMatrix{}), PDIResult::Ok);
    EXPECT_EQ(state.currentDevice(), nullptr);
    ASSERT_TRUE(state.PDIRealizeDevice());
    EXPECT_EQ(state.currentDevice()->deviceType(), DLDeviceType::Page);
    EXPECT_EQ(state.deviceBlock().pageBandHeight, 128);
    EXPECT_EQ(state.deviceBlock().bandCount, bands);
    EXPECT_EQ(state.PDIRcurrentDeviceFormat(), format::kK8);
    EXPECT_EQ(state.PDIGetPageDevice(), state.currentDevice());
  }
  std::shared_ptr<DLRenderDevice> finished;
  RasterFormatCode finishedFormat;
  ASSERT_EQ(state.PDIFinishPage(finished, finishedFormat), PDIResult::Ok);
  EXPECT_EQ(finishedFormat, format::kK8);
  EXPECT_EQ(state.PDIGetPageDevice(), nullptr);
  EXPECT_EQ(job.pages, 4);
  state.bandHeightAsked = 100;
  ASSERT_EQ(state.PDIdimensions(64, 1000, format::kK8, PDIMatrix{}), PDIResult::Ok);
  ASSERT_TRUE(state.PDIRealizeDevice());
  EXPECT_EQ(state.deviceBlock().bandCount, 10u);

  // The job may refuse the page.
  job.refuse = true;
  ASSERT_EQ(state.PDIdimensions(64, 1000, format::kK8, PDIMatrix{}), PDIResult::Ok);
  EXPECT_FALSE(state.PDIRealizeDevice());
  EXPECT_EQ(state.currentDevice(), nullptr);
  job.refuse = false;

  // With transparency on, a device space of other colorants than the page's makes no page.
  state.PDIRsetTransparency(true);
  job.deviceSpace = std::make_shared<DLColorSpace>(DLColorSpace{0, format::kCmyk8, DLSpaceType::Device, nullptr});
  ASSERT_EQ(state.PDIdimensions(64, 1000, format::kRgb8Word, PDIMatrix{}), PDIResult::Ok);
  EXPECT_FALSE(state.PDIRealizeDevice());
  job.deviceSpace->format = format::kRgb8;  // the same colorants at another layout
  EXPECT_TRUE(state.PDIRealizeDevice());
  EXPECT_EQ(job.deviceSpace->format, format::kRgb8);
  // A word of the same colorants whose pixel size disagrees with its components is rewritten.
  job.deviceSpace->format = RasterFormatCode(format::kRgb8.value() | (23u << 6));
  ASSERT_EQ(state.PDIdimensions(64, 1000, format::kRgb8Word, PDIMatrix{}), PDIResult::Ok);
  EXPECT_TRUE(state.PDIRealizeDevice());
  EXPECT_EQ(job.deviceSpace->format, format::kRgb8);
  job.deviceSpace->format = RasterFormatCode(format::kRgb8Word.value() & ~(0x7Fu << 6));
  ASSERT_EQ(state.PDIdimensions(64, 1000, format::kRgb8Word, PDIMatrix{}), PDIResult::Ok);
  EXPECT_TRUE(state.PDIRealizeDevice());
  EXPECT_EQ(job.deviceSpace->format, format::kRgb8Word);
  EXPECT_TRUE(state.deviceBlock().deviceTransparency);
  state.PDIRepilog();
  EXPECT_EQ(state.currentDevice(), nullptr);
}

// Bit x of a mask row, the leftmost pixel in the most significant bit of each 32-bit word.
bool maskBit(std::span<const std::uint8_t> bits, std::size_t stride, int x, int y) {
  const std::size_t word = static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 32) * 4;
  const std::uint32_t w = bits[word] | bits[word + 1] << 8 | bits[word + 2] << 16 | std::uint32_t(bits[word + 3]) << 24;
  return (w >> (31 - x % 32)) & 1;
}

TEST(PageDevice, TheDescriptionSeesEverySizeAndTheClose) {
  pmContext memory;
  PDIState state(memory);
  ASSERT_EQ(state.PDIRprolog(100, nullptr), PDIResult::Ok);
  EXPECT_EQ(state.PDIframedevice([](PDIState&, PDIDeviceDesc&) { return false; }), PDIResult::DeviceFailure);

  std::vector<PDIPageDimensions> sizes;
  std::uint32_t refuse = 0;
  int closed = 0;
  ASSERT_EQ(state.PDIframedevice([&](PDIState&, PDIDeviceDesc& description) {
    description.dimensionsHook = [&](const PDIPageDimensions& d) {
      sizes.push_back(d);
      return refuse;
    };
    description.closeHook = [&](PDIState&, std::uint32_t flag) { closed += static_cast<int>(flag); };
    return true;
  }),
            PDIResult::Ok);
  state.PDIRsetresolution(600.7f, 300);
  ASSERT_EQ(state.PDIdimensions(5100, 6600, format::kRgb8Word, PDIMatrix{}), PDIResult::Ok);
  ASSERT_EQ(state.PDIdimensions(64, 32, format::kCmyk2, PDIMatrix{}), PDIResult::Ok);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].width, 5100u);
  EXPECT_EQ(sizes[0].bitsPerComponent, 8u);
  EXPECT_EQ(sizes[0].components, 1u);  // interleaved
  EXPECT_EQ(sizes[0].resolutionX, 600);
  EXPECT_EQ(sizes[0].resolutionY, 300);
  EXPECT_EQ(sizes[1].bitsPerComponent, 2u);
  EXPECT_EQ(sizes[1].components, 4u);
  refuse = 1;
  EXPECT_EQ(state.PDIdimensions(64, 32, format::kK8, PDIMatrix{}), PDIResult::DeviceFailure);

  // Resetting without the close flag keeps the page; closing calls the hook once and forgets it.
  state.PDIResetDevice();
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(state.deviceBlock().pageWidth, 64u);
  state.PDIRepilog();
  state.PDIRepilog();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(state.deviceBlock().pageWidth, 0u);
  EXPECT_EQ(state.deviceBlock().pageHeight, 0u);
}

// A private frame makes a 1-bit mask over the caller's bits, asks the job whether it may be current
// and is then left alone by the realisation; fills set its bits.
TEST(PageDevice, APrivateFrameDrawsIntoTheCallersBits) {
  pmContext memory;
  PDIState state(memory);
  Job job;
  ASSERT_EQ(state.PDIRprolog(100, &job), PDIResult::Ok);
  constexpr std::uint32_t kWidth = 64, kHeight = 16, kStride = 8;
  std::vector<std::uint8_t> bits(kStride * kHeight, 0xAA);
  state.PDIframeprivatedevice();
  ASSERT_EQ(state.PDIdimensions(kWidth, kHeight, format::kK1, PDIMatrix{}, bits), PDIResult::Ok);
  ASSERT_NE(state.currentDevice(), nullptr);
  EXPECT_EQ(job.others, 1);
  EXPECT_EQ(job.pages, 0);
  EXPECT_EQ(state.deviceBlock().pageFormat, format::kK1);
  EXPECT_EQ(state.PDIRcurrentDeviceFormat(), format::kK1);
  const std::shared_ptr<DLRenderDevice> mask = state.currentDevice();
  ASSERT_TRUE(state.PDIRealizeDevice());
  EXPECT_EQ(state.currentDevice(), mask);
  EXPECT_EQ(job.pages, 0);
  EXPECT_EQ(std::count(bits.begin(), bits.end(), 0), static_cast<long>(bits.size()));  // erased

  // Columns 8 to 39 of rows 4 to 11, through the fill's general path.
  ASSERT_EQ(state.path().PDIRmovetods({8, 4}), PDIResult::Ok);
  ASSERT_EQ(state.path().PDIRlinetods({40, 4}), PDIResult::Ok);
  ASSERT_EQ(state.path().PDIRlinetods({40, 12}), PDIResult::Ok);
  ASSERT_EQ(state.path().PDIRlinetods({8, 12}), PDIResult::Ok);
  ASSERT_EQ(state.path().PDIRclosepath(), PDIResult::Ok);
  ASSERT_EQ(state.PDIRfill(), PDIResult::Ok);
  for (int y = 0; y < static_cast<int>(kHeight); ++y)
    for (int x = 0; x < static_cast<int>(kWidth); ++x)
      ASSERT_EQ(maskBit(bits, kStride, x, y), x >= 8 && x < 40 && y >= 4 && y < 12) << x << "," << y;

  // Bits too short for the rows, or a refusal, leave no device.
  std::vector<std::uint8_t> shortBits(kStride * kHeight - 1);
  EXPECT_EQ(state.PDIdimensions(kWidth, kHeight, format::kK1, PDIMatrix{}, shortBits), PDIResult::DeviceFailure);
  EXPECT_EQ(state.currentDevice(), nullptr);
  job.refuse = true;
  EXPECT_EQ(state.PDIdimensions(kWidth, kHeight, format::kK1, PDIMatrix{}, bits), PDIResult::DeviceFailure);
  EXPECT_EQ(state.currentDevice(), nullptr);
}

// The image converter of a 1-bit page without transparency brings the image screens, negated for
// the subtractive page; other kinds, other depths and transparent pages leave them alone.
TEST(PageDevice, ImageConvertersOfOneBitPagesLoadTheImageScreens) {
  pmContext memory;
  DLScreenIds ids;
  const std::vector<std::uint8_t> cyan{10, 128, 200, 255, 1, 2};
  const std::vector<std::uint8_t> magenta{64, 32};
  auto slot = std::make_shared<RMSpaceRef>();
  slot->usage = 9;
  slot->screens[0] = DLScreenCreateThreshold(memory, ids, 3, 2, 0, cyan);
  slot->screens[1] = DLScreenCreateThreshold(memory, ids, 2, 1, 0, magenta);
  const auto converter = [&](std::uint32_t kind, bool withScreens) {
    auto table = std::make_shared<RMSpaceTable>();
    table->format = format::kCmy8;
    table->objectKind = kind;
    if (withScreens) table->slots[9] = slot;
    return table;
  };

  struct Case {
    RasterFormatCode page;
    bool transparency;
    std::uint32_t kind;
    bool loads;
  };
  for (const Case& c : {Case{format::kCmy1, false, 3, true}, Case{format::kCmy1, true, 3, false},
                        Case{format::kCmy1, false, 2, false}, Case{format::kCmy2, false, 3, false}}) {
    PDIState state(memory);
    ASSERT_EQ(state.PDIRprolog(100, nullptr), PDIResult::Ok);
    state.PDIRsetTransparency(c.transparency);
    ASSERT_EQ(state.PDIdimensions(64, 64, c.page, PDIMatrix{}), PDIResult::Ok);
    ASSERT_EQ(state.PDIRsetColorConverter(converter(c.kind, true)), PDIResult::Ok);
    const auto& screens = state.imageScreens();
    EXPECT_EQ(screens[0].present(), c.loads);
    if (!c.loads) continue;
    ASSERT_EQ(screens[0].width, 3u);
    ASSERT_EQ(screens[0].height, 2u);
    EXPECT_EQ(std::vector<std::uint8_t>(screens[0].thresholds, screens[0].thresholds + 6),
              (std::vector<std::uint8_t>{246, 128, 56, 1, 255, 254}));
    ASSERT_EQ(screens[1].width, 2u);
    EXPECT_EQ(screens[1].thresholds[0], 192);
    EXPECT_FALSE(screens[2].present());  // the converter's third colorant has no screen

    // A converter without screens fails and leaves the screens in place; shutting down releases them.
    EXPECT_EQ(state.PDIRsetColorConverter(converter(3, false)), PDIResult::NoColorResources);
    EXPECT_TRUE(state.imageScreens()[0].present());
    state.PDIRepilog();
    EXPECT_FALSE(state.imageScreens()[0].present());
  }
}

TEST(PageDevice, ColoursAreSentInTheDrawingFormat) {
  pmContext memory;
  PDIState state(memory);
  const std::uint8_t color[] = {0x80, 0x40, 0x20, 0x10};
  EXPECT_EQ(state.PDIRsetColor(color), PDIResult::BadColor);  // no device yet, and none is made
  EXPECT_EQ(state.currentDevice(), nullptr);
  auto device = std::make_shared<ColorDevice>(memory, format::kK8);
  state.PDIRsetdevice(device);
  ASSERT_EQ(state.PDIRsetColor(color), PDIResult::Ok);
  EXPECT_EQ(device->primary, std::vector<std::uint8_t>(16, 0x80));
  state.PDIRsetDeviceFormat(format::kRgb8);
  ASSERT_EQ(state.PDIRsetColor(color, false), PDIResult::Ok);
  std::vector<std::uint8_t> rgb(16, 0);
  rgb[0] = 0x80, rgb[1] = 0x40, rgb[2] = 0x20;
  EXPECT_EQ(device->secondary, rgb);
  device->answer = DLResult::Refused;
  EXPECT_EQ(state.PDIRsetColor(color), PDIResult::BadColor);
  EXPECT_EQ(state.PDIRsetColorSpace(nullptr), PDIResult::Empty);
  EXPECT_EQ(state.PDIRsetColorConverter(nullptr), PDIResult::Empty);
  DLColorSpaceQuery empty;
  EXPECT_EQ(state.PDIRqueryColorSpace(empty), PDIResult::Empty);
  // A query writes back the format that the device proposes, unless the device refuses the space.
  DLColorSpaceQuery query;
  query.first = std::make_shared<DLColorSpace>(DLColorSpace{0, format::kRgb8, DLSpaceType::Source, nullptr});
  device->spaceAnswer = DLResult::Refused;
  EXPECT_NE(state.PDIRqueryColorSpace(query), PDIResult::Ok);
  EXPECT_EQ(query.first->format, format::kRgb8);
  device->spaceAnswer = DLResult::Ok;
  EXPECT_EQ(state.PDIRqueryColorSpace(query), PDIResult::Ok);
  EXPECT_EQ(query.first->format, format::kK8);
  const auto space = std::make_shared<DLColorSpace>(DLColorSpace{0, format::kCmyk8, DLSpaceType::Source, nullptr});
  EXPECT_EQ(state.PDIRsetColorSpace(space), PDIResult::Ok);
  EXPECT_EQ(state.PDIRcurrentDeviceFormat(), format::kCmyk8);
}

// The mask holds the clip's coverage of the rectangle: what a fill of the rectangle through the
// same clip paints, bit for bit; the path and the device stay as they were.
TEST(PageDevice, RectangleMasksHoldTheClipsCoverage) {
  pmContext memory;
  PDIState state(memory);
  ASSERT_EQ(state.PDIRprolog(100, nullptr), PDIResult::Ok);
  auto device = std::make_shared<ColorDevice>(memory, format::kK8);
  state.setDevice(device);
  ASSERT_EQ(state.PDIRinitclip(200, 100), PDIResult::Ok);
  ASSERT_EQ(state.path().PDIRmovetods({5, 3}), PDIResult::Ok);
  const std::int32_t mx0 = 32, mx1 = 95, y0 = 10, y1 = 40, fx0 = 40, fx1 = 80;
  const std::size_t stride = 8;
  for (const bool clipped : {false, true}) {
    if (clipped) {
      PDIPathScope triangle(state);
      ASSERT_EQ(state.path().PDIRmovetods({30, 0}), PDIResult::Ok);
      ASSERT_EQ(state.path().PDIRlinetods({110.3f, 20.7f}), PDIResult::Ok);
      ASSERT_EQ(state.path().PDIRlinetods({45.6f, 60.2f}), PDIResult::Ok);
      ASSERT_EQ(state.PDIRclip(), PDIResult::Ok);
    }
    std::vector<std::uint8_t> bits(stride * (y1 - y0 + 1), 0xA5);
    ASSERT_EQ(state.PDIRenderRectMask(fx0, fx1, mx0, mx1, y0, y1, bits), PDIResult::Ok);
    EXPECT_EQ(state.currentDevice(), device);
    ASSERT_EQ(state.path().points().size(), 1u);

    std::vector<std::vector<bool>> painted(y1 - y0 + 1, std::vector<bool>(mx1 - mx0 + 1, false));
    {
      PDIPathScope rectangle(state);
      device->spans.clear();
      ASSERT_EQ(state.path().PDIRmovetods({float(fx0), float(y0)}), PDIResult::Ok);
      ASSERT_EQ(state.path().PDIRlinetods({float(fx1 + 1), float(y0)}), PDIResult::Ok);
      ASSERT_EQ(state.path().PDIRlinetods({float(fx1 + 1), float(y1 + 1)}), PDIResult::Ok);
      ASSERT_EQ(state.path().PDIRlinetods({float(fx0), float(y1 + 1)}), PDIResult::Ok);
      ASSERT_EQ(state.PDIRfill(), PDIResult::Ok);
      for (const DLSpan& s : device->spans)
        for (std::int32_t x = s.x0; x <= s.x1; ++x) painted[s.y - y0][x - mx0] = true;
    }
    int set = 0;
    for (int y = 0; y <= y1 - y0; ++y)
      for (int x = 0; x <= mx1 - mx0; ++x) {
        ASSERT_EQ(maskBit(bits, stride, x, y), painted[y][x]) << clipped << " at " << x << "," << y;
        set += painted[y][x];
      }
    // Unclipped, every bit of the box.
    EXPECT_EQ(set == (fx1 - fx0 + 1) * (y1 - y0 + 1), !clipped);
    EXPECT_GT(set, 0);
  }
}

// Nested paths take their buffers from the job's pool and give them back on every way out; the
// job's shrink gives the idle ones back to memory.
TEST(PageDevice, PathScopesGiveTheirBuffersBack) {
  pmContext memory;
  PDIState state(memory);
  ASSERT_EQ(state.PDIRprolog(100, nullptr), PDIResult::Ok);
  EXPECT_GE(state.path().capacity(), 100u);
  ASSERT_EQ(state.path().PDIRmovetods({1, 2}), PDIResult::Ok);
  const auto nested = [&](int depth, auto& self) -> PDIResult {
    PDIPathScope scope(state);
    if (!state.path().empty()) return PDIResult::DeviceFailure;
    RETURN_IF_FAILED(state.path().PDIRmovetods({0, 0}));
    for (int i = 0; i < 50; ++i) RETURN_IF_FAILED(state.path().PDIRlinetods({float(i), float(depth)}));
    if (depth == 0) return PDIResult::NoMemory;  // an early way out
    return self(depth - 1, self);
  };
  for (int round = 0; round < 1000; ++round) ASSERT_EQ(nested(3, nested), PDIResult::NoMemory);
  EXPECT_EQ(state.path().points().size(), 1u);
  EXPECT_EQ(state.path().points()[0].x, 1);
  EXPECT_EQ(state.idlePathBuffers(), 4u);
  const std::size_t before = memory.bytesInUse();
  // Room for the block only once the idle buffers are given back.
  memory.setCap(before + 64);
  void* block = memory.PMAllocReclaim(256);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(state.idlePathBuffers(), 0u);
  pmFree(block);
  EXPECT_LT(memory.bytesInUse(), before);
}

// The buffer kept for the next opacity mask goes back to memory under a shortage, but only once no
// page draws through it any more.
TEST(PageDevice, AKeptMaskBufferIsGivenBackOnceNothingDrawsThroughIt) {
  pmContext memory;
  PDIState state(memory);
  ASSERT_EQ(state.PDIRprolog(100, nullptr), PDIResult::Ok);
  auto raster = memory.makeShared<IMGRaster>();
  ASSERT_NE(raster, nullptr);
  pmBuffer<std::uint8_t> pixels;
  ASSERT_TRUE(pixels.allocate(memory, 4096));
  raster->store.adopt(raster->band, 0, std::move(pixels));
  state.keptMaskRaster = raster;
  memory.setCap(memory.bytesInUse() + 64);
  // A page still holds it: nothing to give back.
  void* block = memory.PMAllocReclaim(1024);
  EXPECT_EQ(block, nullptr);
  EXPECT_NE(state.keptMaskRaster, nullptr);
  raster.reset();
  block = memory.PMAllocReclaim(1024);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(state.keptMaskRaster, nullptr);
  pmFree(block);
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// A path hinted for the fast filler is painted by it, unclipped; one that it declines (a segment
// flag) goes the general way, through the clip.
TEST(PageDevice, HintedPathsTakeTheFastFiller) {
  pmContext memory;
  PDIState state(memory);
  ASSERT_EQ(state.PDIdimensions(100, 50, format::kK8, PDIMatrix{}), PDIResult::Ok);
  auto device = std::make_shared<ColorDevice>(memory, format::kK8);
  state.setDevice(device);
  {
    PDIPathScope clip(state);
    for (const PDIPoint p : {PDIPoint{0, 0}, PDIPoint{20, 0}, PDIPoint{20, 20}, PDIPoint{0, 20}})
      ASSERT_EQ(p.x == 0 && p.y == 0 ? state.path().PDIRmovetods(p) : state.path().PDIRlinetods(p), PDIResult::Ok);
    ASSERT_EQ(state.PDIRclip(), PDIResult::Ok);
  }
  for (const std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{kOpUnstroked}}) {
    device->spans.clear();
    state.path().setSegmentFlags(flags);
    ASSERT_EQ(state.path().PDIRmovetods({10, 10}), PDIResult::Ok);
    ASSERT_EQ(state.path().PDIRlinetods({40, 10}), PDIResult::Ok);
    ASSERT_EQ(state.path().PDIRlinetods({40, 30}), PDIResult::Ok);
    ASSERT_EQ(state.path().PDIRlinetods({10, 30}), PDIResult::Ok);
    state.path().setHints(kHintPixelCentre | kHintFastFill);
    ASSERT_EQ(state.PDIRfill(), PDIResult::Ok);
    EXPECT_TRUE(state.path().empty());
    std::int32_t right = 0, bottom = 0;
    for (const DLSpan& s : device->spans) right = std::max(right, s.x1), bottom = std::max(bottom, s.y);
    EXPECT_EQ(right, flags == 0 ? 39 : 19);
    EXPECT_EQ(bottom, flags == 0 ? 29 : 19);
  }
}

}  // namespace
}  // namespace xpsrender

#include "support/failing_heap.h"

namespace xpsrender {
namespace {

// Failing the first allocation of the start, then the second, and so on: each shortage answers
// NoMemory, and the shut-down state holds no memory, in either mode.
TEST(PageDevice, AStartThatRunsShortLeavesNothingBehind) {
  for (const PDIMode mode : {PDIMode::Default, PDIMode::Xps})
    for (std::size_t failAt = 0;; ++failAt) {
      FailingHeap heap;
      pmContext memory(pmContext::kNoCap, heap);
      auto state = memory.makeUnique<PDIState>(memory);
      ASSERT_NE(state, nullptr);
      state->mode = mode;
      const std::size_t before = memory.bytesInUse();
      heap.failAt(heap.allocations() + failAt, FailingHeap::Failure::FromThenOn);
      const PDIResult started = state->PDIRprolog(100, nullptr);
      if (started == PDIResult::Ok) {
        EXPECT_FALSE(heap.hasFailed());
        EXPECT_GT(memory.bytesInUse(), before);
        state->PDIRepilog();
        EXPECT_EQ(memory.bytesInUse(), before);
        break;
      }
      ASSERT_EQ(started, PDIResult::NoMemory) << failAt;
      state->PDIRepilog();
      EXPECT_EQ(memory.bytesInUse(), before) << failAt;
    }
}

}  // namespace
}  // namespace xpsrender
