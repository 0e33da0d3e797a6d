// Whole scenes through the devices: seeded random stacks of translucent objects, soft masks and
// nested groups against a model in real numbers, and one scene on every member.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "render/composite/blend_modes.h"
#include "render/composite/compositor.h"
#include "support/failing_heap.h"

namespace xpsrender {
namespace {

// Both conversions refuse with ColorUnsupported, so a scene can only be drawn with colours already
// laid out as samples of the device's own blend space. A draw that needed a conversion would show
// up as a failed result in the tests.
class Owner final : public DLXOwner {
 public:
  DLResult convertPixels(const DLColorSpace&, const DLColorSpace&, DLColorConverter*, std::uint32_t,
                         const std::uint8_t*, std::uint8_t*, std::size_t) override {
    return DLResult::ColorUnsupported;
  }
  DLResult convertRamp(const DLColorSpace&, const DLColorSpace&, DLColorConverter*, std::span<const std::int64_t>,
                       std::span<const std::int64_t>, std::size_t, std::uint8_t*) override {
    return DLResult::ColorUnsupported;
  }
};

// The id is the component count, so the 8-bit and 16-bit spaces with three components share id 3
// and differ only in format. The third format argument is the bits of a whole pixel, for example 3
// * 8 = 24.
std::shared_ptr<DLColorSpace> space(std::uint32_t components, std::uint32_t bits) {
  auto result = std::make_shared<DLColorSpace>();
  result->spaceId = components;
  result->format = RasterFormatCode::make(components, bits, components * bits, true, true);
  result->type = DLSpaceType::Blend;
  return result;
}

// Columns run from 0 to 23, and spans are inclusive at both ends, so a full-width span is 0 to
// kWidth - 1.
constexpr int kWidth = 24;

// A scene: objects and groups, each object a span with a grey level or colour, an opacity and
// perhaps a soft mask.
struct Step {
  enum Kind { Object, Begin, End } kind = Object;
  // Inclusive columns: the span of an object, or the box of a group at its Begin. An End is drawn
  // without reading its own columns or state.
  std::int32_t x0 = 0, x1 = 0;
  double color[3] = {};
  std::uint8_t opacity = 255;
  bool masked = false;
  // The mask value for columns outside maskX to maskX + maskWidth - 1. It has a meaning only when
  // `masked` is set, and then `mask` holds exactly maskWidth bytes.
  std::uint8_t outside = 255;
  std::int32_t maskX = 0, maskWidth = 0;
  std::vector<std::uint8_t> mask;
  // The real-number model reads `knockout` but not `isolated`: with normal blending it expects the
  // same picture from isolated and non-isolated groups.
  bool knockout = false, isolated = false;
  // The model ignores this, so scenes compared with realScene must keep the default 0. Other modes
  // appear only in tests that compare devices with each other.
  std::uint8_t blend = 0;
};

// Builds 4 to 15 random steps, then appends the missing group ends, so begins and ends balance and
// nesting never exceeds `depth`. The order of the random draws is part of the scene: adding or
// moving one changes every later scene of the same seed. The distributions are also not fixed by
// the C++ standard, so another standard library may give other scenes.
std::vector<Step> randomScene(std::mt19937& random, int depth, bool transparentPaint, bool white) {
  std::vector<Step> steps;
  std::uniform_int_distribution<int> byte(0, 255), column(0, kWidth - 1);
  int open = 0;
  const int count = 4 + static_cast<int>(random() % 12);
  for (int i = 0; i < count; ++i) {
    const int choice = static_cast<int>(random() % 6);
    Step step;
    step.x0 = column(random);
    step.x1 = column(random);
    if (step.x0 > step.x1) std::swap(step.x0, step.x1);
    // State of the device the step is drawn on (for a group end: of the parent).
    step.opacity = static_cast<std::uint8_t>(random() % 4 == 0 ? 255 : byte(random));
    if (transparentPaint && random() % 3 == 0) step.opacity = 0;
    step.masked = random() % 3 == 0;
    if (step.masked) {
      step.outside = random() % 2 ? 255 : 0;
      step.maskX = column(random);
      // The mask stays inside the row: with maskX = 20 the width is 1 to 4, so the last column is
      // at most 23. The divisor is at least 1 because maskX is at most kWidth - 1.
      step.maskWidth = 1 + static_cast<int>(random() % (kWidth - step.maskX));
      for (int k = 0; k < step.maskWidth; ++k) step.mask.push_back(static_cast<std::uint8_t>(byte(random)));
    }
    // A begin at full depth, or an end with nothing open, falls through to an ordinary object.
    // With depth 0 the scene therefore holds objects only.
    if (choice == 0 && open < depth) {
      step.kind = Step::Begin;
      step.knockout = random() % 3 == 0;
      step.isolated = random() % 2 == 0;
      ++open;
    } else if (choice == 1 && open > 0) {
      step.kind = Step::End;
      --open;
    } else {
      for (double& c : step.color) c = white ? 1.0 : byte(random) / 255.0;
      // Half of the coloured objects are turned grey by copying the first channel into the other
      // two.
      if (!white && random() % 2) step.color[1] = step.color[2] = step.color[0];
    }
    steps.push_back(std::move(step));
  }
  for (; open > 0; --open) {
    Step end;
    end.kind = Step::End;
    steps.push_back(end);
  }
  return steps;
}

// The model: each group alone, premultiplied, with its shape; objects paint into the innermost.
struct RealGroup {
  bool knockout = false;
  std::int32_t x0 = 0, x1 = kWidth - 1;
  double c[kWidth][3] = {};
  double alpha[kWidth] = {};
  double shape[kWidth] = {};
};

void realPaint(RealGroup& group, std::int32_t x, const double* color, double a, double s) {
  const double keep = group.knockout ? 1 - s : 1 - a;
  for (int k = 0; k < 3; ++k) group.c[x][k] = a * color[k] + keep * group.c[x][k];
  group.alpha[x] = a + keep * group.alpha[x];
  group.shape[x] = std::max(group.shape[x], s);
}

// The soft mask as a factor from 0 to 1, where an unmasked step gives 1. It scales only alpha, so
// an object masked down to 0 still has shape 1 and still knocks out.
double maskAt(const Step& step, std::int32_t x) {
  if (!step.masked) return 1;
  if (x < step.maskX || x >= step.maskX + step.maskWidth) return step.outside / 255.0;
  return step.mask[x - step.maskX] / 255.0;
}

// What the scene shows over white paper. A group is drawn back with the opacity and soft mask
// that its parent had when it was begun.
std::vector<double> realScene(const std::vector<Step>& steps) {
  // The bottom entry is the page itself, an ordinary group as wide as the row. It is never popped,
  // because each End has its Begin.
  std::vector<RealGroup> stack(1);
  std::vector<const Step*> begins;
  for (const Step& step : steps) {
    if (step.kind == Step::Begin) {
      RealGroup group;
      group.knockout = step.knockout;
      // A nested group is clipped to its parent's box. Boxes that don't meet give an empty range,
      // such as 12 to 10 for 12..20 inside 5..10, and every loop over it then does nothing.
      group.x0 = std::max(stack.back().x0, step.x0);
      group.x1 = std::min(stack.back().x1, step.x1);
      stack.push_back(group);
      begins.push_back(&step);
      continue;
    }
    if (step.kind == Step::End) {
      // This has to be a copy, since the pop below destroys the entry. The reference to the begin
      // step stays good because it refers into `steps`, not into the popped vector.
      const RealGroup group = stack.back();
      const Step& begin = *begins.back();
      stack.pop_back();
      begins.pop_back();
      for (std::int32_t x = group.x0; x <= group.x1; ++x) {
        if (group.shape[x] == 0) continue;
        double color[3] = {};
        // Undoes the premultiplication before the group is painted as a single object. Clear paint
        // can leave shape 1 with alpha 0. The colour then stays black, which adds nothing because
        // it is weighted by an alpha of 0.
        if (group.alpha[x] > 0)
          for (int k = 0; k < 3; ++k) color[k] = group.c[x][k] / group.alpha[x];
        // Opacity and mask scale the alpha but not the shape. A group with alpha 0.8 drawn at
        // opacity 128 adds about 0.40, yet in a knockout parent its shape of 1 still removes
        // everything beneath it.
        realPaint(stack.back(), x, color, group.alpha[x] * begin.opacity / 255.0 * maskAt(begin, x), group.shape[x]);
      }
      continue;
    }
    RealGroup& group = stack.back();
    for (std::int32_t x = std::max(step.x0, group.x0); x <= std::min(step.x1, group.x1); ++x)
      realPaint(group, x, step.color, step.opacity / 255.0 * maskAt(step, x), 1);
  }
  std::vector<double> shown;
  // Adds white in proportion to the alpha still missing and scales to 0..255 without rounding. The
  // result is three values per column, in the same order as the device's bytes.
  for (int x = 0; x < kWidth; ++x)
    for (int k = 0; k < 3; ++k) shown.push_back((stack[0].c[x][k] + 1 - stack[0].alpha[x]) * 255);
  return shown;
}

// Members are destroyed in reverse order, so `top` lets go before the band whose planes it was
// created over. Keep `band` declared first.
struct Device {
  pmUnique<DLXBand> band;
  std::shared_ptr<DLXDevice> top;

  const std::uint8_t* color() const { return band->band.planes[0].data; }
  const std::uint8_t* alpha() const { return band->band.lastPlane().data; }
};

// A null `blend` selects the alpha-only band. If the band can't be created, `top` stays null as
// well, so a caller that must survive a shortage only needs to test `top`.
Device makeDevice(pmContext& memory, Owner& owner, std::shared_ptr<DLColorSpace> blend, std::int32_t height = 1) {
  Device device;
  device.band = blend != nullptr ? DLGroupBandCreate(memory, *blend, 0, 0, kWidth, height)
                                 : DLAlphaBandCreate(memory, kWidth, height);
  if (device.band == nullptr) return device;
  device.top = DLXRenderCreate(owner, memory, device.band->band, std::move(blend));
  return device;
}

// Makes a one-row mask at the given row, wrapped in an array of one. Null is the answer both for
// an unmasked step and when the mask's storage can't be allocated.
std::shared_ptr<DLSoftMaskArray> softMask(pmContext& memory, const Step& step, std::int32_t row) {
  if (!step.masked) return nullptr;
  auto mask = std::make_shared<IMGRaster>();
  mask->band.x = step.maskX;
  mask->band.y = row;
  mask->band.width = step.maskWidth;
  mask->band.height = 1;
  mask->band.format = format::kGray8;
  mask->band.planeCount = 1;
  DLPlaneDesc& plane = mask->band.planes[0];
  plane.width = plane.stride = plane.size = static_cast<std::uint32_t>(step.maskWidth);
  plane.height = 1;
  plane.type = PlaneType::Alpha;
  // The copy below writes through plane.data, so the storage has to be allocated first. The
  // plane's sizes are set before that because the allocation is given the band they belong to.
  if (!mask->store.allocate(memory, mask->band, 0, step.mask.size())) return nullptr;
  std::copy(step.mask.begin(), step.mask.end(), plane.data);
  auto masks = std::make_shared<DLSoftMaskArray>(&memory);
  masks->masks.push_back(mask);
  return masks;
}

// Draws a scene on row `row`, each colour as `components` samples of `bits`, as a replay would:
// the device a group begin answers takes the steps up to the group's end.
void drawScene(pmContext& memory, DLXDevice& top, const std::vector<Step>& steps, int components, int bits,
               std::int32_t row = 0) {
  // `current` is the device that takes the next step: a begin replaces it with the group's device
  // and an end with the device DLEndGroup answers. A failed ASSERT leaves only this function, and
  // the calling test goes on.
  std::shared_ptr<DLRenderDevice> current = top.shared_from_this();
  for (const Step& step : steps) {
    if (step.kind == Step::End) {
      current = current->DLEndGroup();
      ASSERT_NE(current, nullptr);
      continue;
    }
    // The state is set on the current device before the kind is looked at, so at a begin it is the
    // parent that holds the opacity, mask and blend mode for the group. Setting all three at each
    // step keeps one step's state from leaking into the next.
    ASSERT_EQ(current->DLSetAlpha(step.opacity), DLResult::Ok);
    ASSERT_EQ(current->DLSetSoftMask(softMask(memory, step, row), step.outside), DLResult::Ok);
    ASSERT_EQ(current->DLSetBlendMode(step.blend), DLResult::Ok);
    if (step.kind == Step::Begin) {
      DLGroupInfo info;
      info.knockout = step.knockout;
      info.isolated = step.isolated;
      info.box = {step.x0, row, step.x1, row};
      current = current->DLBeginGroup(info);
      ASSERT_NE(current, nullptr);
      continue;
    }
    // Eight bytes hold the largest case, four samples of 16 bits. With `components` 0, for the
    // alpha-only device, the loop is skipped and the colour is all zeros.
    std::uint8_t bytes[8] = {};
    for (int k = 0; k < components; ++k) {
      // The step has three channels, so a fourth component repeats the third.
      const long level = std::lround(step.color[std::min(k, 2)] * 255);
      if (bits == 16) {
        // Multiplying by 257 maps 0..255 exactly onto 0..65535 and puts the level in both bytes:
        // 128 becomes 32896, which is 0x8080. Byte order therefore doesn't matter.
        bytes[2 * k] = static_cast<std::uint8_t>(level * 257);
        bytes[2 * k + 1] = static_cast<std::uint8_t>((level * 257) >> 8);
      } else {
        bytes[k] = static_cast<std::uint8_t>(level);
      }
    }
    ASSERT_EQ(current->DLSetColor(bytes), DLResult::Ok);
    ASSERT_EQ(current->DLFillSpan({row, step.x0, step.x1}), DLResult::Ok);
  }
  // Balanced begins and ends must lead back to the very device the scene started on.
  ASSERT_EQ(current.get(), &top);
}

// Fills the band with opaque white, draws the scene on it and finishes the device before reading
// the colour plane. The bytes are returned as ints, three per column, so that callers can subtract
// them without wrapping.
std::vector<int> shownOverWhite(pmContext& memory, Owner& owner, const std::vector<Step>& steps) {
  Device device = makeDevice(memory, owner, space(3, 8));
  const std::uint8_t white[3] = {255, 255, 255};
  EXPECT_EQ(device.top->DLSetColor(white), DLResult::Ok);
  EXPECT_EQ(device.top->DLFillBand(), DLResult::Ok);
  drawScene(memory, *device.top, steps, 3, 8);
  EXPECT_EQ(device.top->DLFinish(), DLResult::Ok);
  return std::vector<int>(device.color(), device.color() + 3 * kWidth);
}

// Random scenes stay within 3 levels of real arithmetic for two layers and about 11 for deep
// stacks, with groups of all three kinds nested.
TEST(Scenes, RandomScenesMatchRealArithmetic) {
  pmContext memory;
  Owner owner;
  std::mt19937 random(7);
  const struct {
    int depth;
    int layers;
    double bound;
  } kinds[] = {{0, 2, 3}, {3, 16, 11}};
  for (const auto& kind : kinds) {
    double worst = 0;
    for (int trial = 0; trial < 400; ++trial) {
      std::vector<Step> steps = randomScene(random, kind.depth, false, false);
      // Cutting the list short is possible only at depth 0, where there are no groups. In a nested
      // scene it could drop an end and leave a group open. `layers` is therefore not used for the
      // deep kind.
      if (kind.depth == 0) steps.resize(std::min<std::size_t>(steps.size(), kind.layers));
      const std::vector<int> shown = shownOverWhite(memory, owner, steps);
      const std::vector<double> expected = realScene(steps);
      for (std::size_t i = 0; i < shown.size(); ++i) worst = std::max(worst, std::abs(shown[i] - expected[i]));
    }
    EXPECT_LE(worst, kind.bound) << "depth " << kind.depth;
  }
}

// Outside knockout groups, fully transparent paint changes nothing; white on white stays white
// within the bound and never wraps.
TEST(Scenes, TransparentPaintAndWhiteOnWhite) {
  pmContext memory;
  Owner owner;
  std::mt19937 random(11);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<Step> steps = randomScene(random, 3, false, false);
    // In a knockout group a clear object still has full shape and would erase what lies under it,
    // so the claim holds only with knockout off.
    for (Step& step : steps) step.knockout = false;
    std::vector<Step> withClear = steps;
    Step clear;
    clear.x0 = 0;
    clear.x1 = kWidth - 1;
    clear.opacity = 0;
    for (double& c : clear.color) c = random() % 256 / 255.0;
    // Walks from the back so that an insertion shifts only steps already visited, and each
    // original step gets one chance of a clear object before it. Some of these land inside groups.
    for (std::size_t at = withClear.size(); at-- > 0;)
      if (random() % 3 == 0) withClear.insert(withClear.begin() + static_cast<std::ptrdiff_t>(at), clear);
    // The bytes must be identical, not merely close: clear paint may not even cause a rounding
    // step.
    ASSERT_EQ(shownOverWhite(memory, owner, steps), shownOverWhite(memory, owner, withClear));

    for (const int shown : shownOverWhite(memory, owner, randomScene(random, 3, false, true)))
      ASSERT_GE(shown, 255 - 11);
  }
}

// A fully transparent object in a non-isolated knockout group over half-transparent white leaves
// white paper white.
TEST(Scenes, TransparentKnockoutOverHalfWhite) {
  pmContext memory;
  Owner owner;
  std::vector<Step> steps(4);
  for (Step& step : steps) {
    step.x1 = kWidth - 1;
    for (double& c : step.color) c = 1;
  }
  // In the model, half-transparent white leaves the white paper at alpha 1. The clear object then
  // gives the knockout group shape 1 and alpha 0. The page is not a knockout group, so drawing
  // that back keeps 1 - 0 of the paper, and each channel stays 255.
  steps[0].opacity = 128;
  steps[1].kind = Step::Begin;
  steps[1].knockout = true;
  steps[2].opacity = 0;
  steps[3].kind = Step::End;
  for (const int shown : shownOverWhite(memory, owner, steps)) EXPECT_EQ(shown, 255);
}

// One grey scene, in normal and separable modes, on every member: equal channels on the 1-, 3- and
// 4-component devices, the same alpha on the alpha-only one, and within rounding at 16 bits.
TEST(Scenes, OneGreyScene) {
  pmContext memory;
  Owner owner;
  std::mt19937 random(5);
  int worst16 = 0;
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<Step> steps = randomScene(random, 3, true, false);
    for (Step& step : steps) {
      step.color[1] = step.color[2] = step.color[0];
      // Objects get modes 3 to 13 about half the time, while groups keep mode 0. No model is
      // needed here because the devices are compared with each other.
      if (step.kind == Step::Object && random() % 2) step.blend = static_cast<std::uint8_t>(3 + random() % 11);
    }
    Device one = makeDevice(memory, owner, space(1, 8));
    Device three = makeDevice(memory, owner, space(3, 8));
    Device four = makeDevice(memory, owner, space(4, 8));
    Device alpha = makeDevice(memory, owner, nullptr);
    Device deep = makeDevice(memory, owner, space(3, 16));
    drawScene(memory, *one.top, steps, 1, 8);
    drawScene(memory, *three.top, steps, 3, 8);
    drawScene(memory, *four.top, steps, 4, 8);
    // No colour samples are passed to the alpha-only device. Its alpha must still match the
    // others, so alpha may not depend on colour or blend mode.
    drawScene(memory, *alpha.top, steps, 0, 8);
    drawScene(memory, *deep.top, steps, 3, 16);
    const auto* samples = reinterpret_cast<const std::uint16_t*>(deep.color());
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(one.alpha()[x], three.alpha()[x]);
      ASSERT_EQ(one.alpha()[x], four.alpha()[x]);
      ASSERT_EQ(one.alpha()[x], alpha.alpha()[x]);
      ASSERT_EQ(one.alpha()[x], deep.alpha()[x]);
      for (int k = 0; k < 3; ++k) ASSERT_EQ(three.color()[3 * x + k], one.color()[x]) << x;
      for (int k = 0; k < 4; ++k) ASSERT_EQ(four.color()[4 * x + k], one.color()[x]) << x;
      // Dividing by 257 brings a 16-bit sample back to 8 bits, for example 32896 to 128 and 65535
      // to 255. Columns with alpha 0 are left out of this comparison.
      if (one.alpha()[x] != 0)
        for (int k = 0; k < 3; ++k) worst16 = std::max(worst16, std::abs(samples[3 * x + k] / 257 - one.color()[x]));
    }
  }
  EXPECT_LE(worst16, 2);
}

// Failing the first allocation, then the second and so on: every shortage ends in an answer, and
// once none fails the scene comes out as without a cap.
// A band that is finished over its background needs no cleared colours: over a colour plane of
// noise, scenes a page wide (each row its own, with groups of every kind, blend modes, soft masks
// and clear paint, stretched from their columns to 40 pixels each) give the bytes they give over
// a cleared one, in every member with colours.
TEST(Scenes, AFinishedBandNeedsNoClearedColours) {
  pmContext memory;
  Owner owner;
  std::mt19937 random(11);
  constexpr std::int32_t kScale = 40, kWide = kWidth * kScale, kRows = 48;
  for (const auto& [components, bits] : {std::pair{3, 8}, std::pair{1, 8}, std::pair{4, 8}, std::pair{3, 16}}) {
    SCOPED_TRACE(::testing::Message() << components << " components of " << bits << " bits");
    const std::shared_ptr<DLColorSpace> blend = space(std::uint32_t(components), std::uint32_t(bits));
    std::vector<std::vector<Step>> scenes;
    for (std::int32_t row = 0; row < kRows; ++row) {
      std::vector<Step> steps = randomScene(random, 3, row % 2 == 0, false);
      for (Step& step : steps) {
        step.x0 *= kScale;
        // Each column becomes 40 pixels, less 0 to 6 at the right end. A span from column 2 to 2
        // runs from 80 to somewhere in 113..119, so it never turns empty and its end varies.
        step.x1 = step.x1 * kScale + kScale - 1 - std::int32_t(random() % 7);
        // Only the mask's start is stretched. Its width stays at most 24 pixels, so the rest of a
        // wide span takes the `outside` value.
        step.maskX *= kScale;
        if (step.kind == Step::Object && random() % 3 == 0) step.blend = static_cast<std::uint8_t>(3 + random() % 11);
      }
      scenes.push_back(std::move(steps));
    }
    std::vector<std::vector<std::uint8_t>> planes;
    for (const bool cleared : {true, false}) {
      pmUnique<DLXBand> band = DLGroupBandCreate(memory, *blend, 0, 0, kWide, kRows);
      ASSERT_NE(band, nullptr);
      DLPlaneDesc& color = band->band.planes[0];
      // The noise is written before the device is created, in both rounds. The generator runs on,
      // so the two planes start out different, and any leftover colour that reached the result
      // would make them disagree.
      for (std::uint32_t i = 0; i < color.size; ++i) color.data[i] = static_cast<std::uint8_t>(random());
      const std::shared_ptr<DLXDevice> top =
          DLXRenderCreate(owner, memory, band->band, blend, nullptr, nullptr, false, {}, cleared);
      ASSERT_NE(top, nullptr);
      // Enough bytes for four 8-bit samples or three 16-bit ones. This fill covers the whole band
      // before any scene is drawn.
      const std::uint8_t paper[8] = {230, 255, 200, 255, 180, 255, 160, 255};
      ASSERT_EQ(top->DLSetColor(paper), DLResult::Ok);
      ASSERT_EQ(top->DLFillBand(), DLResult::Ok);
      for (std::int32_t row = 0; row < kRows; ++row)
        drawScene(memory, *top, scenes[std::size_t(row)], components, bits, row);
      ASSERT_EQ(top->DLFinish(), DLResult::Ok);
      const DLPlaneDesc& alpha = band->band.lastPlane();
      // Colour and alpha are joined into one byte list, so the single comparison at the end covers
      // both planes.
      planes.emplace_back(color.data, color.data + color.size);
      planes.back().insert(planes.back().end(), alpha.data, alpha.data + alpha.size);
    }
    EXPECT_TRUE(planes[0] == planes[1]);
  }
}

// Repeats one scene with the failure moved one allocation further each time. Each run must stop at
// the first refused call, without using a null device, and give back all its memory. The loop ends
// with the first run that meets no failure, whose picture must equal the one drawn with plenty of
// memory.
TEST(Scenes, EveryShortageIsAnswered) {
  pmContext plenty;
  Owner owner;
  std::mt19937 random(3);
  std::vector<Step> steps;
  // Draws scenes until one has at least two groups, so the failures also fall on the allocations
  // that groups make.
  while (std::count_if(steps.begin(), steps.end(), [](const Step& step) { return step.kind == Step::Begin; }) < 2)
    steps = randomScene(random, 3, false, false);
  const std::vector<int> expected = shownOverWhite(plenty, owner, steps);
  for (std::size_t failAt = 0;; ++failAt) {
    FailingHeap heap(failAt, FailingHeap::Failure::Once);
    pmContext memory(pmContext::kNoCap, heap);
    bool failed = false;
    std::vector<int> shown;
    {
      Device device = makeDevice(memory, owner, space(3, 8));
      std::shared_ptr<DLRenderDevice> current = device.top;
      const std::uint8_t white[3] = {255, 255, 255};
      // The null test comes first, so a device that couldn't be created is never called.
      failed = device.top == nullptr || device.top->DLSetColor(white) != DLResult::Ok ||
               device.top->DLFillBand() != DLResult::Ok;
      for (const Step& step : steps) {
        if (failed) break;
        if (step.kind == Step::End) {
          current = current->DLEndGroup();
          failed = current == nullptr;
          continue;
        }
        // Masks are taken from `plenty`, so the injected failure can't fall on the test's own mask
        // storage. softMask would answer null for that, which looks the same as having no mask.
        failed = current->DLSetAlpha(step.opacity) != DLResult::Ok ||
                 current->DLSetSoftMask(softMask(plenty, step, 0), step.outside) != DLResult::Ok;
        if (failed) break;
        if (step.kind == Step::Begin) {
          DLGroupInfo info;
          info.knockout = step.knockout;
          info.isolated = step.isolated;
          info.box = {step.x0, 0, step.x1, 0};
          current = current->DLBeginGroup(info);
          failed = current == nullptr;
          continue;
        }
        std::uint8_t bytes[3];
        for (int k = 0; k < 3; ++k) bytes[k] = static_cast<std::uint8_t>(std::lround(step.color[k] * 255));
        failed =
            current->DLSetColor(bytes) != DLResult::Ok || current->DLFillSpan({0, step.x0, step.x1}) != DLResult::Ok;
      }
      if (!failed) {
        EXPECT_EQ(current, device.top);
        EXPECT_EQ(device.top->DLFinish(), DLResult::Ok);
        shown.assign(device.color(), device.color() + 3 * kWidth);
      }
    }
    // Read after the inner block has ended and released the devices and the band. The count must
    // be 0 whether or not the run failed.
    EXPECT_EQ(memory.bytesInUse(), 0u);
    if (!heap.hasFailed()) {
      ASSERT_FALSE(failed);
      EXPECT_EQ(shown, expected);
      EXPECT_GT(failAt, 6u);  // a band, its rows, two groups' bands and rows at least
      break;
    }
  }
}

}  // namespace
}  // namespace xpsrender
