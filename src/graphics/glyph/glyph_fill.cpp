#include "graphics/glyph/glyph_fill.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory_resource>
#include <utility>
#include <vector>

#include "base/checked.h"
#include "graphics/fill/row_rasterizer.h"
#include "graphics/geometry/fixed_point.h"
#include "graphics/state.h"

namespace xpsrender {
namespace {

constexpr std::int64_t floor32(std::int64_t x) { return x & ~std::int64_t{31}; }

std::int32_t clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

bool isOutline(GlyphKind kind) {
  return kind == GlyphKind::FixedOutline || kind == GlyphKind::FloatOutline || kind == GlyphKind::FixedOutlineEvenOdd ||
         kind == GlyphKind::FloatOutlineEvenOdd;
}

FillRule outlineRule(GlyphKind kind) {
  return kind == GlyphKind::FixedOutlineEvenOdd || kind == GlyphKind::FloatOutlineEvenOdd ? FillRule::EvenOdd
                                                                                          : FillRule::NonZero;
}

// An inclusive box of page pixels, in 64 bits so that nothing overflows on the way.
struct PixelBox {
  std::int64_t x0, y0, x1, y1;
  bool empty() const { return x0 > x1 || y0 > y1; }
};

// The overstrike step of text darkening: one pixel at 600 dpi, two at 1200, none below 600.
struct Overstrike {
  std::int64_t copies = 0, dx = 0, dy = 0;
};

Overstrike overstrikeOf(const PDIState& state, std::uint8_t darken) {
  const PDIDeviceBlock& block = state.deviceBlock();
  const auto step = [](float resolution) { return (saturate<std::int64_t>(resolution) & 0xFFFF) / 600; };
  return {std::min<std::int64_t>(darken, kMaxDarkenText), step(block.resolutionX), step(block.resolutionY)};
}

PixelBox bitmapBox(std::int32_t x, std::int32_t y, const PDIGlyph& glyph, const Overstrike& over) {
  const std::int64_t x0 = std::int64_t{x} + glyph.xOffset, y0 = std::int64_t{y} + glyph.yOffset;
  return {x0, y0, x0 + std::int64_t{glyph.rowBytes()} * 8 - 1 + over.copies * over.dx,
          y0 + std::int64_t{glyph.rows} - 1 + over.copies * over.dy};
}

std::int32_t classify(const PDIState& state, const PixelBox& box) {
  return state.PDIClipRectInside(clamp32(box.x0), clamp32(box.y0), clamp32(box.x1), clamp32(box.y1));
}

// The clip's pixels as fills see them: a box clip from ceil(x0) to floor(x1); of a polygon, whose
// points are in device units, those that it touches lie from floor(x0) to floor(x1).
PixelBox clipPixels(const PDIClipNode& node) {
  const PDIBox b = node.bounds();
  const auto first = [&](float v) { return saturate<std::int64_t>(node.polygon ? std::floor(v) : std::ceil(v)); };
  return {first(b.x0), first(b.y0), saturate<std::int64_t>(std::floor(b.x1)), saturate<std::int64_t>(std::floor(b.y1))};
}

// The pixels that the clip surely lets through whole: a box clip's pixels, and of a polygon that
// is an upright rectangle, those wholly inside it (which its coverage holds, whatever the rule for
// the pixels it only touches) and inside the node's box. None for any other polygon. A glyph in
// these needs no clip of its own: its coverage there would be every pixel.
PixelBox findWholePixels(const PDIClipNode& node) {
  constexpr PixelBox kNone{0, 0, -1, -1};
  const PixelBox limits = clipPixels(node);
  if (!node.polygon) return limits;
  if (!node.polygon->rectangle) return kNone;
  const auto points = node.polygon->list.points();
  if (points.size() < 4) return kNone;
  // The corners as the fill takes them, in 24.8; a saturated corner stands for none.
  std::int64_t fx0 = std::numeric_limits<std::int64_t>::max(), fy0 = fx0;
  std::int64_t fx1 = std::numeric_limits<std::int64_t>::min(), fy1 = fx1;
  for (std::size_t i = 0; i < 4; ++i) {
    const Fixed x = PDIFloatToFixed(points[i].x), y = PDIFloatToFixed(points[i].y);
    const auto saturated = [](Fixed v) {
      return v == std::numeric_limits<Fixed>::min() || v == std::numeric_limits<Fixed>::max();
    };
    if (saturated(x) || saturated(y)) return kNone;
    fx0 = std::min<std::int64_t>(fx0, x), fx1 = std::max<std::int64_t>(fx1, x);
    fy0 = std::min<std::int64_t>(fy0, y), fy1 = std::max<std::int64_t>(fy1, y);
  }
  // Pixel c lies wholly inside from c * 256 >= f0 to (c + 1) * 256 <= f1.
  const auto firstInside = [](std::int64_t f0) { return -((-f0) >> 8); };
  const auto lastInside = [](std::int64_t f1) { return (f1 >> 8) - 1; };
  return {std::max(limits.x0, firstInside(fx0)), std::max(limits.y0, firstInside(fy0)),
          std::min(limits.x1, lastInside(fx1)), std::min(limits.y1, lastInside(fy1))};
}

// As findWholePixels, kept with a rectangle's polygon for the clip box it was found for.
PixelBox wholePixels(const PDIClipNode& node) {
  if (!node.polygon || !node.polygon->rectangle) return findWholePixels(node);
  using Kept = PDIClipPolygon::WholePixels;
  const std::optional<Kept>& kept = node.polygon->wholePixels;
  const auto sameBox = [&](const PDIBox& box) {
    return box.x0 == node.box.x0 && box.y0 == node.box.y0 && box.x1 == node.box.x1 && box.y1 == node.box.y1;
  };
  if (kept && sameBox(kept->box)) return {kept->x0, kept->y0, kept->x1, kept->y1};
  const PixelBox found = findWholePixels(node);
  node.polygon->wholePixels = Kept{node.box, found.x0, found.y0, found.x1, found.y1};
  return found;
}

bool holds(const PixelBox& outer, const PixelBox& inner) {
  return !outer.empty() && !inner.empty() && inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 &&
         inner.y1 <= outer.y1;
}

// Whether a box that the clip's edges classify as crossing lies in pixels that a rectangle
// polygon passes whole.
bool passesWhole(PDIState& state, const PixelBox& box) {
  const PDIClipNode* top = state.clips().top();
  return top != nullptr && !top->empty && top->polygon && top->polygon->rectangle && holds(wholePixels(*top), box);
}

PDIResult pushedResult(DLResult result) {
  return result == DLResult::Ok || result == DLResult::OverLimit ? PDIResult::Ok : PDIResult::NoMemory;
}

// A clip with a mask of `rows` rows from page row y0, whose first word stands for page column
// mx0 (a multiple of 32 on the device); its bits start clear.
std::shared_ptr<DLClip> makeMaskClip(pmContext& memory, const PDIDeviceBlock& block, std::int64_t mx0,
                                     std::int64_t words, std::int64_t y0, std::int64_t rows) {
  const auto stride = checkedMultiply(static_cast<std::uint64_t>(words), std::uint64_t{4});
  const auto size = stride ? checkedMultiply(*stride, static_cast<std::uint64_t>(rows)) : std::nullopt;
  if (!size || *size > std::numeric_limits<std::uint32_t>::max() ||
      words * 32 > std::numeric_limits<std::int32_t>::max())
    return nullptr;
  auto clip = memory.makeShared<DLClip>();
  if (clip == nullptr || !clip->bits.allocateZeroed(memory, static_cast<std::size_t>(*size))) return nullptr;
  DLBandDesc& box = clip->box;
  box.x = clamp32(mx0 - block.originX);
  box.y = clamp32(y0 - block.originY);
  box.width = static_cast<std::int32_t>(words * 32);
  box.height = static_cast<std::int32_t>(rows);
  box.format = format::kK1;
  box.planeCount = 1;
  box.planes[0] = DLPlaneDesc{
      .width = static_cast<std::uint32_t>(words * 32),
      .height = static_cast<std::uint32_t>(rows),
      .stride = static_cast<std::uint32_t>(*stride),
      .size = static_cast<std::uint32_t>(*size),
      .secondSize = static_cast<std::uint32_t>(*size),
      .type = PlaneType::Coverage,
      .data = clip->bits.data(),
  };
  return clip;
}

void setBits(std::uint32_t* row, std::int64_t from, std::int64_t to) {
  for (std::int64_t bit = from; bit <= to;) {
    const std::int64_t word = bit >> 5;
    const int first = static_cast<int>(bit & 31);
    const int last = static_cast<int>(std::min<std::int64_t>(to - (word << 5), 31));
    const std::uint32_t ones = (0xFFFFFFFFu >> first) & ~(last == 31 ? 0u : 0xFFFFFFFFu >> (last + 1));
    row[word] |= ones;
    bit = (word + 1) << 5;
  }
}

// The clip's coverage of the box as a mask clip; null (and Ok) when it covers nothing of it.
PDIResult clipCoverage(PDIState& state, const PDIClipNode& node, PixelBox box, std::shared_ptr<DLClip>& clip) {
  clip.reset();
  const PixelBox limits = clipPixels(node);
  box.y0 = std::max(box.y0, limits.y0);
  box.y1 = std::min(box.y1, limits.y1);
  const std::int64_t left = std::max(box.x0, limits.x0), right = std::min(box.x1, limits.x1);
  if (box.empty() || left > right) return PDIResult::Ok;
  const PDIDeviceBlock& block = state.deviceBlock();
  const std::int64_t mx0 = floor32(box.x0 - block.originX) + block.originX;
  const std::int64_t words = (box.x1 - mx0) / 32 + 1;
  auto made = makeMaskClip(state.memory(), block, mx0, words, box.y0, box.y1 - box.y0 + 1);
  if (made == nullptr) return PDIResult::NoMemory;
  const DLPlaneDesc& plane = made->box.planes[0];
  bool any = false;
  const PDIResult result = catchOutOfMemory(PDIResult::NoMemory, [&] {
    const auto paint = [&](std::int64_t y, std::int64_t x0, std::int64_t x1) {
      x0 = std::max(x0, left), x1 = std::min(x1, right);
      if (x0 > x1) return;
      setBits(plane.rowWords(static_cast<std::uint32_t>(y - box.y0)), x0 - mx0, x1 - mx0);
      any = true;
    };
    if (!node.polygon) {
      for (std::int64_t y = box.y0; y <= box.y1; ++y) paint(y, left, right);
      return PDIResult::Ok;
    }
    state.clipCoverage().spans(node.polygon, box.y0, box.y1,
                               [&](std::int64_t y, const PDISpan& s) { paint(y, s.x0, s.x1); });
    return PDIResult::Ok;
  });
  RETURN_IF_FAILED(result);
  if (any) clip = std::move(made);
  return PDIResult::Ok;
}

// Runs `draw` with `clip` pushed on the device; a clip that the device finds empty draws nothing.
template <typename Draw>
PDIResult underClip(PDIState& state, std::shared_ptr<DLClip> clip, Draw&& draw) {
  DLRenderDevice& device = *state.currentDevice();
  const DLResult pushed = device.DLPushClip(std::move(clip));
  if (pushed == DLResult::ClipEmpty) return PDIResult::Ok;
  RETURN_IF_FAILED(pushedResult(pushed));
  const PDIResult drawn = draw();
  const DLResult popped = device.DLPopClip();
  return firstFailure(drawn, popped == DLResult::ClipEmpty ? PDIResult::Ok : pushedResult(popped));
}

PDIResult fillOutline(PDIState& state, std::int32_t x, std::int32_t y, const PDIGlyph& glyph, PDIGlyphBrush* brush) {
  const float flatness = state.flatness;
  state.flatness = 1.0f;
  PDIResult result = PDIGlyphOutlineToPath(state, glyph, x, y);
  if (result == PDIResult::Ok) {
    const FillRule rule = outlineRule(glyph.kind);
    if (brush != nullptr) {
      result = brush->PDIBrushFill(state, rule);
    } else {
      result = rule == FillRule::EvenOdd ? state.PDIReofill() : state.PDIRfill();
      if (result == PDIResult::Empty) result = PDIResult::Ok;
    }
  }
  state.flatness = flatness;
  state.path().PDIRnewpath();
  return result;
}

// The run's box: every glyph's bitmap box with its overstrike copies, or its outline's box a pixel
// wider all round.
PDIResult runBox(std::span<const PDIPlacedGlyph> run, const Overstrike& over, PixelBox& box) {
  box = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};
  for (const PDIPlacedGlyph& placed : run) {
    const PDIGlyph& glyph = *placed.glyph;
    if (glyph.kind == GlyphKind::Empty) continue;
    if (glyph.kind != GlyphKind::Bitmap && !isOutline(glyph.kind)) return PDIResult::Refused;
    const std::int64_t x0 = std::int64_t{placed.x} + glyph.xOffset, y0 = std::int64_t{placed.y} + glyph.yOffset;
    if (glyph.kind == GlyphKind::Bitmap) {
      const PixelBox b = bitmapBox(placed.x, placed.y, glyph, over);
      box = {std::min(box.x0, b.x0), std::min(box.y0, b.y0), std::max(box.x1, b.x1), std::max(box.y1, b.y1)};
    } else {
      box = {std::min(box.x0, x0 - 1), std::min(box.y0, y0 - 1), std::max(box.x1, x0 + glyph.width + 1),
             std::max(box.y1, y0 + glyph.rows + 1)};
    }
  }
  return PDIResult::Ok;
}

// The brush fills the whole box, every row and column of it.
PDIResult fillBox(PDIState& state, const PixelBox& box, PDIGlyphBrush& brush) {
  PDIPath& path = state.path();
  path.PDIRnewpath();
  const auto fx = static_cast<float>(box.x0), fy = static_cast<float>(box.y0);
  const auto fx1 = static_cast<float>(box.x1 + 1), fy1 = static_cast<float>(box.y1 + 1);
  PDIResult result = path.PDIRmovetods({fx, fy});
  if (result == PDIResult::Ok) result = path.PDIRlinetods({fx1, fy});
  if (result == PDIResult::Ok) result = path.PDIRlinetods({fx1, fy1});
  if (result == PDIResult::Ok) result = path.PDIRlinetods({fx, fy1});
  if (result == PDIResult::Ok) result = path.PDIRclosepath();
  if (result == PDIResult::Ok) result = brush.PDIBrushFill(state, FillRule::NonZero);
  path.PDIRnewpath();
  return result;
}

// ORs a bitmap whose top-left pixel is (x0, y0) into the mask clip of `box`, whose first word
// stands for column mx0, keeping only the bits inside the box.
void orBitmap(const DLPlaneDesc& plane, const PixelBox& box, std::int64_t mx0, const PDIGlyph& glyph, std::int64_t x0,
              std::int64_t y0) {
  const std::int64_t words = (box.x1 - mx0) / 32 + 1;
  const std::int64_t low = box.x0 - mx0, high = box.x1 - mx0;  // the box's columns in the mask's bits
  const std::int64_t first = std::max<std::int64_t>(0, box.y0 - y0);
  const std::int64_t last = std::min<std::int64_t>(std::int64_t{glyph.rows} - 1, box.y1 - y0);
  const std::uint32_t rowWords = glyph.rowBytes() / 4;
  for (std::int64_t row = first; row <= last; ++row) {
    std::uint32_t* const out = plane.rowWords(static_cast<std::uint32_t>(y0 + row - box.y0));
    for (std::uint32_t w = 0; w < rowWords; ++w) {
      std::uint32_t bits = glyph.bitmapWord(static_cast<std::uint32_t>(row), w);
      const std::int64_t column = x0 - mx0 + std::int64_t{w} * 32;  // the mask bit of the word's first pixel
      if (bits == 0 || column + 31 < low || column > high) continue;
      if (column < low) bits &= 0xFFFFFFFFu >> (low - column);
      if (column + 31 > high) bits &= ~(0xFFFFFFFFu >> (high - column + 1));
      const std::int64_t word = column >= 0 ? column / 32 : -((31 - column) / 32);
      const auto shift = static_cast<int>(column - word * 32);
      if (word >= 0) out[word] |= bits >> shift;
      if (shift != 0 && word + 1 < words) out[word + 1] |= bits << (32 - shift);
    }
  }
}

// Rows at least in a slab of a run's fill, and the share of the box below which slabs are used:
// a slab costs a fill of its own, and an upright run's ink spans nearly all of its box.
constexpr std::int64_t kSlabRows = 16;
constexpr std::int64_t kSlabShareNumerator = 3, kSlabShareDenominator = 4;

// The columns from the first set bit of a mask row to its last, in page pixels; empty when none.
std::pair<std::int64_t, std::int64_t> inkColumns(const std::uint32_t* row, std::int64_t words, std::int64_t mx0) {
  std::int64_t first = 0, last = words - 1;
  while (first < words && row[first] == 0) ++first;
  if (first == words) return {0, -1};
  while (row[last] == 0) --last;
  return {mx0 + first * 32 + std::countl_zero(row[first]), mx0 + last * 32 + 31 - std::countr_zero(row[last])};
}

// Calls `slab` with boxes that together hold every row of `box` once, each from the first to the
// last inked column of its rows, in the mask clip of the box (whose first word is column mx0):
// runs of at least kSlabRows rows, those without ink joined to a slab that has some. Calls
// nothing when no row has ink.
template <typename Slab>
void forEachSlab(const DLPlaneDesc& plane, std::int64_t words, std::int64_t mx0, const PixelBox& box, Slab&& slab) {
  constexpr std::int64_t kNoColumn = std::numeric_limits<std::int64_t>::max();
  PixelBox open{kNoColumn, box.y0, -kNoColumn, box.y0 - 1};
  PixelBox done{};
  bool any = false;
  for (std::int64_t y = box.y0; y <= box.y1; ++y) {
    const auto [x0, x1] = inkColumns(plane.rowWords(static_cast<std::uint32_t>(y - box.y0)), words, mx0);
    if (x0 <= x1) open.x0 = std::min(open.x0, x0), open.x1 = std::max(open.x1, x1);
    open.y1 = y;
    if (open.x0 > open.x1 || (open.y1 - open.y0 + 1 < kSlabRows && y < box.y1)) continue;
    if (any) slab(done);
    done = open, any = true;
    open = {kNoColumn, y + 1, -kNoColumn, y};
  }
  if (!any) return;
  if (open.y1 >= open.y0) done.y1 = open.y1;  // the rows after the last ink
  slab(done);
}

// Fills with the colour that is set.
class CurrentColour final : public PDIGlyphBrush {
 public:
  PDIResult PDIBrushFill(PDIState& state, FillRule rule) override {
    const PDIResult filled = rule == FillRule::EvenOdd ? state.PDIReofill() : state.PDIRfill();
    return filled == PDIResult::Empty ? PDIResult::Ok : filled;
  }
  bool paintsInPieces() const override { return true; }
};

}  // namespace

PDIGlyphTrim PDIGlyphTrimBitmap(const PDIGlyph& glyph) {
  PDIGlyphTrim trim;
  const std::uint32_t rowWords = glyph.rowBytes() / 4;
  if (rowWords == 0 || glyph.rows == 0) return trim;
  const auto blank = [&](std::uint32_t row) {
    for (std::uint32_t w = 0; w < rowWords; ++w)
      if (glyph.bitmapWord(row, w) != 0) return false;
    return true;
  };
  while (trim.top < glyph.rows && blank(trim.top)) ++trim.top;
  if (trim.top == glyph.rows) {
    trim.bottom = glyph.rows;
    trim.left = trim.right = rowWords * 32;
    return trim;
  }
  while (blank(glyph.rows - 1 - trim.bottom)) ++trim.bottom;
  // The columns: the rows with ink ORed together.
  std::uint32_t first = rowWords, last = 0;
  std::uint32_t firstBits = 0, lastBits = 0;
  for (std::uint32_t w = 0; w < rowWords; ++w) {
    std::uint32_t bits = 0;
    for (std::uint32_t row = trim.top; row < glyph.rows - trim.bottom; ++row) bits |= glyph.bitmapWord(row, w);
    if (bits == 0) continue;
    if (first == rowWords) first = w, firstBits = bits;
    last = w, lastBits = bits;
  }
  trim.left = first * 32 + static_cast<std::uint32_t>(std::countl_zero(firstBits));
  trim.right = (rowWords - 1 - last) * 32 + static_cast<std::uint32_t>(std::countr_zero(lastBits));
  return trim;
}

PDIResult PDIfillmaskruns(PDIState& state, const PDIGlyph& glyph, std::int32_t x, std::int32_t y) {
  const PDIClipNode* top = state.clips().top();
  if (top == nullptr || top->empty) return PDIResult::Ok;
  const std::int64_t x0 = std::int64_t{x} + glyph.xOffset, y0 = std::int64_t{y} + glyph.yOffset;
  std::int64_t first = 0, last = std::int64_t{glyph.rows} - 1;
  if (!top->polygon) {
    const PixelBox limits = clipPixels(*top);
    first = std::max(first, limits.y0 - y0);
    last = std::min(last, limits.y1 - y0);
  }
  const std::int64_t total = std::int64_t{glyph.rowBytes()} * 8;
  for (std::int64_t row = first; row <= last; ++row) {
    const auto r = static_cast<std::uint32_t>(row);
    const std::int32_t py = clamp32(y0 + row);
    // From `bit` on, to the next bit that is `set` (or to the end of the row).
    const auto seek = [&](std::int64_t bit, bool set) {
      while (bit < total) {
        const auto w = static_cast<std::uint32_t>(bit >> 5);
        const int b = static_cast<int>(bit & 31);
        const std::uint32_t word = glyph.bitmapWord(r, w);
        const std::uint32_t rest = (set ? word : ~word) << b;
        if (rest != 0) return bit + std::countl_zero(rest);
        bit = std::int64_t{w + 1} << 5;
      }
      return total;
    };
    for (std::int64_t bit = seek(0, true); bit < total;) {
      const std::int64_t end = seek(bit, false);
      RETURN_IF_FAILED(state.PDIClipSpanFill(clamp32(x0 + bit), py, clamp32(x0 + end - 1)));
      bit = seek(end, true);
    }
  }
  return PDIResult::Ok;
}

PDIResult PDIGlyphOutlineToPath(PDIState& state, const PDIGlyph& glyph, std::int32_t x, std::int32_t y) {
  const bool fixed = glyph.kind == GlyphKind::FixedOutline || glyph.kind == GlyphKind::FixedOutlineEvenOdd;
  if (!isOutline(glyph.kind)) return PDIResult::Refused;
  PDIPath& path = state.path();
  path.PDIRnewpath();
  const float ox = static_cast<float>(glyph.xOffset) + static_cast<float>(x);
  const float oy = static_cast<float>(glyph.yOffset) + static_cast<float>(y);
  const auto& words = glyph.words;
  std::size_t at = 0;
  const auto value = [&](float origin) {
    const std::uint32_t word = words[at++];
    return (fixed ? static_cast<float>(static_cast<std::int32_t>(word)) / 65536.0f : outlineValue(word)) + origin;
  };
  const auto point = [&] {
    const float px = value(ox);
    return PDIPoint{px, value(oy)};
  };
  while (at < words.size()) {
    const std::uint32_t word = words[at++];
    const float code = fixed ? static_cast<float>(word) : outlineValue(word);
    if (!(code >= 0 && code < 8)) continue;
    const auto op = static_cast<OutlineOp>(static_cast<std::uint32_t>(code));
    const std::size_t values = op == OutlineOp::MoveTo || op == OutlineOp::LineTo ? 2
                               : op == OutlineOp::CurveTo                         ? 6
                               : op == OutlineOp::SizeHeader                      ? 4
                                                                                  : 0;
    if (op == OutlineOp::End || words.size() - at < values) break;
    PDIResult result = PDIResult::Ok;
    switch (op) {
      case OutlineOp::MoveTo: result = path.PDIRmovetods(point()); break;
      case OutlineOp::LineTo: result = path.PDIRlinetods(point()); break;
      case OutlineOp::CurveTo: {
        const PDIPoint c1 = point();
        const PDIPoint c2 = point();
        result = path.PDIRcurvetods(c1, c2, point());
        break;
      }
      case OutlineOp::Close:
        if (!path.empty()) result = path.PDIRclosepath();
        break;
      default: at += values; break;
    }
    if (result != PDIResult::Ok) return result;
  }
  return PDIResult::Ok;
}

PDIResult PDIDrawGlyph(PDIState& state, std::int32_t x, std::int32_t y, const PDIGlyph& glyph, std::uint8_t darken) {
  if (glyph.kind == GlyphKind::Empty) return PDIResult::Ok;
  if (isOutline(glyph.kind)) {
    const PDIClipNode* top = state.clips().top();
    if (top == nullptr) return PDIResult::NoMemory;
    // Through a clip polygon an outline is cut as a bitmap glyph and a run filled whole are, in
    // every pixel that the polygon touches, not as a path's fill is: a glyph growing past the
    // bitmap limit, or painted translucent, keeps the same pixels along the clip's edges.
    if (top->polygon) {
      CurrentColour colour;
      const PDIPlacedGlyph placed{x, y, &glyph};
      return PDIBrushGlyphRunFill(state, std::span(&placed, 1), colour);
    }
    return fillOutline(state, x, y, glyph, nullptr);
  }
  if (glyph.kind != GlyphKind::Bitmap) return PDIResult::Refused;
  if (glyph.rowBytes() == 0 || glyph.rows == 0 || !state.currentDevice()) return PDIResult::Ok;

  const Overstrike over = overstrikeOf(state, darken);
  const PixelBox box = bitmapBox(x, y, glyph, over);
  std::int32_t where = classify(state, box);
  if (where == 0 && passesWhole(state, box)) where = 1;
  if (where == 0) {
    const PDIGlyphTrim trim = PDIGlyphTrimBitmap(glyph);
    const PixelBox inked{box.x0 + trim.left, box.y0 + trim.top, box.x1 - trim.right, box.y1 - trim.bottom};
    if (inked.empty()) return PDIResult::Ok;
    where = classify(state, inked);
    if (where == 0 && passesWhole(state, inked)) where = 1;
  }
  if (where < 0) return PDIResult::Ok;

  // The device is lent the cached mask; a glyph fresh from the technology is copied into one.
  std::shared_ptr<DLMask> mask = glyph.mask;
  PDIGlyph copy;
  if (mask == nullptr) {
    if (!glyph.copyTo(state.memory(), copy)) return PDIResult::NoMemory;
    mask = copy.mask;
  }
  if (mask == nullptr) return PDIfillmaskruns(state, glyph, x, y);  // too large for a mask
  const std::int32_t mx = clamp32(box.x0), my = clamp32(box.y0);
  const auto paint = [&] {
    for (std::int64_t k = 0; k <= over.copies; ++k)
      RETURN_IF_FAILED(state.PDIDevMaskFill(mask, clamp32(mx + k * over.dx), clamp32(my + k * over.dy)));
    return PDIResult::Ok;
  };
  if (where > 0) return paint();

  const PDIClipNode& node = *state.clips().top();
  const PDIDeviceBlock& block = state.deviceBlock();
  std::shared_ptr<DLClip> clip;
  if (!node.polygon) {
    const PixelBox c = clipPixels(node);
    if (c.empty()) return PDIResult::Ok;
    clip = DLClip::makeRect(state.memory(), clamp32(c.x0 - block.originX), clamp32(c.y0 - block.originY),
                            clamp32(c.x1 - c.x0 + 1), clamp32(c.y1 - c.y0 + 1));
    if (clip == nullptr) return PDIResult::NoMemory;
  } else {
    RETURN_IF_FAILED(clipCoverage(state, node, box, clip));
    if (clip == nullptr) return PDIResult::Ok;
  }
  return underClip(state, std::move(clip), paint);
}

PDIGlyphRunPainter::PDIGlyphRunPainter(PDIState& state, std::span<const PDIPlacedGlyph> run, std::uint8_t darken)
    : state_(state), darken_(darken) {
  const Overstrike over = overstrikeOf(state, darken);
  copies_ = over.copies, dx_ = over.dx, dy_ = over.dy;
  const PDIClipNode* top = state.clips().top();
  if (!state.currentDevice() || top == nullptr || top->empty || (top->polygon && !top->polygon->rectangle)) return;
  // The union of the bitmaps' boxes: inside a rectangle, so is each of them.
  PixelBox box{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
               std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};
  for (const PDIPlacedGlyph& placed : run) {
    const PDIGlyph& glyph = *placed.glyph;
    if (glyph.kind != GlyphKind::Bitmap) continue;
    const PixelBox b = bitmapBox(placed.x, placed.y, glyph, over);
    box = {std::min(box.x0, b.x0), std::min(box.y0, b.y0), std::max(box.x1, b.x1), std::max(box.y1, b.y1)};
  }
  inside_ = !box.empty() && (top->polygon ? holds(wholePixels(*top), box) : classify(state, box) > 0);
}

PDIResult PDIGlyphRunPainter::draw(const PDIPlacedGlyph& placed) {
  const PDIGlyph& glyph = *placed.glyph;
  if (!inside_ || glyph.kind != GlyphKind::Bitmap || glyph.mask == nullptr || glyph.rowBytes() == 0 || glyph.rows == 0)
    return PDIDrawGlyph(state_, placed.x, placed.y, glyph, darken_);
  // As PDIDrawGlyph paints a cached bitmap that the clip lets through whole.
  const std::int32_t mx = clamp32(std::int64_t{placed.x} + glyph.xOffset);
  const std::int32_t my = clamp32(std::int64_t{placed.y} + glyph.yOffset);
  for (std::int64_t k = 0; k <= copies_; ++k)
    RETURN_IF_FAILED(state_.PDIDevMaskFill(glyph.mask, clamp32(mx + k * dx_), clamp32(my + k * dy_)));
  return PDIResult::Ok;
}

PDIResult PDIGlyphMaskBuild(PDIState& state, std::int32_t x, std::int32_t y, const PDIGlyph& glyph,
                            std::shared_ptr<DLClip>& clip) {
  clip.reset();
  if (glyph.kind != GlyphKind::Bitmap) return glyph.kind == GlyphKind::Empty ? PDIResult::Empty : PDIResult::Refused;
  const std::uint32_t rowWords = glyph.rowBytes() / 4;
  if (rowWords == 0 || glyph.rows == 0) return PDIResult::Empty;
  const PDIDeviceBlock& block = state.deviceBlock();
  const std::int64_t x0 = std::int64_t{x} + glyph.xOffset, y0 = std::int64_t{y} + glyph.yOffset;
  const std::int64_t mx0 = floor32(x0 - block.originX) + block.originX;
  const auto shift = static_cast<int>(x0 - mx0);
  const std::int64_t words = rowWords + (shift != 0 ? 1 : 0);
  auto made = makeMaskClip(state.memory(), block, mx0, words, y0, glyph.rows);
  if (made == nullptr) return PDIResult::NoMemory;
  const DLPlaneDesc& plane = made->box.planes[0];
  bool any = false;
  for (std::uint32_t row = 0; row < glyph.rows; ++row) {
    std::uint32_t* out = plane.rowWords(row);
    for (std::uint32_t w = 0; w < rowWords; ++w) {
      const std::uint32_t bits = glyph.bitmapWord(row, w);
      if (bits == 0) continue;
      any = true;
      out[w] |= bits >> shift;
      if (shift != 0) out[w + 1] |= bits << (32 - shift);
    }
  }
  if (any) clip = std::move(made);
  return PDIResult::Ok;
}

PDIResult PDIGlyphRunBounds(const PDIState& state, std::span<const PDIPlacedGlyph> run, std::uint8_t darken,
                            PDIBox& bounds) {
  PixelBox box;
  RETURN_IF_FAILED(runBox(run, overstrikeOf(state, darken), box));
  if (box.empty()) return PDIResult::Empty;
  bounds = {static_cast<float>(box.x0), static_cast<float>(box.y0), static_cast<float>(box.x1 + 1),
            static_cast<float>(box.y1 + 1)};
  return PDIResult::Ok;
}

PDIResult PDIBrushGlyphRunFill(PDIState& state, std::span<const PDIPlacedGlyph> run, PDIGlyphBrush& brush,
                               std::uint8_t darken) {
  if (!state.currentDevice()) return PDIResult::Ok;
  const Overstrike over = overstrikeOf(state, darken);
  PixelBox box;
  RETURN_IF_FAILED(runBox(run, over, box));
  if (box.empty() || classify(state, box) < 0) return PDIResult::Ok;
  const PixelBox limits = clipPixels(*state.clips().top());
  box = {std::max(box.x0, limits.x0), std::max(box.y0, limits.y0), std::min(box.x1, limits.x1),
         std::min(box.y1, limits.y1)};
  if (box.empty()) return PDIResult::Ok;

  const PDIDeviceBlock& block = state.deviceBlock();
  const std::int64_t mx0 = floor32(box.x0 - block.originX) + block.originX;
  auto clip = makeMaskClip(state.memory(), block, mx0, (box.x1 - mx0) / 32 + 1, box.y0, box.y1 - box.y0 + 1);
  if (clip == nullptr) return PDIResult::NoMemory;
  const DLPlaneDesc& plane = clip->box.planes[0];
  const auto paint = [&](std::int64_t y, std::int64_t x0, std::int64_t x1) {
    if (y < box.y0 || y > box.y1) return;
    x0 = std::max(x0, box.x0), x1 = std::min(x1, box.x1);
    if (x0 <= x1) setBits(plane.rowWords(static_cast<std::uint32_t>(y - box.y0)), x0 - mx0, x1 - mx0);
  };
  const PDIResult built = catchOutOfMemory(PDIResult::NoMemory, [&] {
    for (const PDIPlacedGlyph& placed : run) {
      const PDIGlyph& glyph = *placed.glyph;
      const std::int64_t x0 = std::int64_t{placed.x} + glyph.xOffset, y0 = std::int64_t{placed.y} + glyph.yOffset;
      if (glyph.kind == GlyphKind::Bitmap) {
        // Darkened text overstrikes each bitmap, as a glyph drawn alone is.
        for (std::int64_t k = 0; k <= over.copies; ++k)
          orBitmap(plane, box, mx0, glyph, x0 + k * over.dx, y0 + k * over.dy);
      } else if (isOutline(glyph.kind)) {
        // An outline's pixels as its fill would paint them.
        RETURN_IF_FAILED(PDIGlyphOutlineToPath(state, glyph, placed.x, placed.y));
        PDIGlueList glue(&state.memory());
        PDIPathToGlue(state.path(), 1.0f, std::nullopt, glue);
        state.path().PDIRnewpath();
        PDIRowRasterizer pixels(glue, outlineRule(glyph.kind), state.PDIRcurrentpixelrule(), &state.memory());
        for (std::int64_t y = std::max<std::int64_t>(box.y0, pixels.firstRow());
             y <= std::min<std::int64_t>(box.y1, pixels.lastRow()); ++y)
          for (const PDISpan& s : pixels.row(static_cast<std::int32_t>(y))) paint(y, s.x0, s.x1);
      }
    }
    return PDIResult::Ok;
  });
  state.path().PDIRnewpath();
  RETURN_IF_FAILED(built);
  // Slabs leave out only pixels that the mask clip does not cover, and every row of the box is in
  // one, so that the fill reaches the same bands. Through a polygon clip the fill's shape may
  // decide the clip's edge pixels, so the box is filled whole there.
  std::pmr::vector<PixelBox> slabs(&state.memory());
  if (brush.paintsInPieces() && !state.clips().top()->polygon) {
    std::int64_t area = 0;
    RETURN_IF_FAILED(catchOutOfMemory(PDIResult::NoMemory, [&] {
      forEachSlab(plane, (box.x1 - mx0) / 32 + 1, mx0, box, [&](const PixelBox& slab) {
        slabs.push_back(slab);
        area += (slab.x1 - slab.x0 + 1) * (slab.y1 - slab.y0 + 1);
      });
      return PDIResult::Ok;
    }));
    if (area * kSlabShareDenominator >= (box.x1 - box.x0 + 1) * (box.y1 - box.y0 + 1) * kSlabShareNumerator)
      slabs.clear();
  }
  // Glyphs see a clip polygon in every pixel it touches, as each glyph drawn alone does: the
  // union keeps the polygon's coverage, and the brush fills through the box of those pixels, which
  // would otherwise cut the pixels whose centres lie outside.
  const PDIClipNode* top = state.clips().top();
  std::optional<PDIClipNode> kept;
  if (top->polygon) {
    std::shared_ptr<DLClip> seen;
    RETURN_IF_FAILED(clipCoverage(state, *top, box, seen));
    if (!seen) return PDIResult::Ok;
    const DLPlaneDesc& cover = seen->box.planes[0];
    const auto words = static_cast<std::uint32_t>((box.x1 - mx0) / 32 + 1);
    for (std::uint32_t row = 0; row < static_cast<std::uint32_t>(box.y1 - box.y0 + 1); ++row)
      for (std::uint32_t w = 0; w < words; ++w) plane.rowWords(row)[w] &= cover.rowWords(row)[w];
    kept = *top;
    state.clips().PDIRcliprestoreTop(PDIClipNode{{static_cast<float>(limits.x0), static_cast<float>(limits.y0),
                                                  static_cast<float>(limits.x1), static_cast<float>(limits.y1)},
                                                 nullptr,
                                                 false});
  }
  const PDIResult filled = underClip(state, std::move(clip), [&] {
    if (slabs.empty()) return fillBox(state, box, brush);
    for (const PixelBox& slab : slabs) RETURN_IF_FAILED(fillBox(state, slab, brush));
    return PDIResult::Ok;
  });
  if (kept) state.clips().PDIRcliprestoreTop(*kept);
  return filled;
}

PDIResult PDIBrushGlyphFill(PDIState& state, std::int32_t x, std::int32_t y, const PDIGlyph& glyph,
                            PDIGlyphBrush& brush) {
  if (!state.currentDevice() || glyph.kind == GlyphKind::Empty) return PDIResult::Ok;
  if (isOutline(glyph.kind)) {
    if (state.clips().top() == nullptr) return PDIResult::NoMemory;
    const PixelBox box{std::int64_t{x} + glyph.xOffset, std::int64_t{y} + glyph.yOffset,
                       std::int64_t{x} + glyph.xOffset + glyph.width, std::int64_t{y} + glyph.yOffset + glyph.rows};
    if (classify(state, box) < 0) return PDIResult::Ok;
    return fillOutline(state, x, y, glyph, &brush);
  }
  if (glyph.kind != GlyphKind::Bitmap) return PDIResult::Refused;
  const PixelBox box = bitmapBox(x, y, glyph, Overstrike{});
  if (classify(state, box) < 0) return PDIResult::Ok;
  std::shared_ptr<DLClip> clip;
  const PDIResult built = PDIGlyphMaskBuild(state, x, y, glyph, clip);
  if (built == PDIResult::Empty || (built == PDIResult::Ok && clip == nullptr)) return PDIResult::Ok;
  RETURN_IF_FAILED(built);
  return underClip(state, std::move(clip), [&] { return fillBox(state, box, brush); });
}

}  // namespace xpsrender
