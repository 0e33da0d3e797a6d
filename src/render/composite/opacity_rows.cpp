#include "render/composite/opacity_rows.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/checked.h"
#include "raster/bit_row.h"

namespace xpsrender {
namespace {

// Whether a stepper moves on once a pixel from its first: an error within the modulus, which the
// count equals.
bool oneToOne(const RowStepper& steps) {
  return steps.count == steps.modulus && steps.error >= 1 && steps.error <= steps.modulus;
}

// Walks a source of bytes along a row by its stepper; one that moves on once a pixel reads every
// step-th byte.
void sampleRow(const std::uint8_t* source, RowStepper steps, std::uint8_t* out, std::size_t count) {
  if (oneToOne(steps)) {
    if (steps.step == 1) {
      std::copy_n(source, count, out);
    } else {
      const auto step = static_cast<std::ptrdiff_t>(steps.step);
      for (std::size_t i = 0; i < count; ++i) out[i] = source[static_cast<std::ptrdiff_t>(i) * step];
    }
    return;
  }
  std::int64_t position = 0;
  std::int64_t error = steps.error;
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = source[position];
    steps.advance(error, position);
  }
}

void maskBitsRow(const std::uint32_t* words, std::uint32_t firstBit, RowStepper steps, std::uint8_t* out,
                 std::size_t count) {
  if (oneToOne(steps) && steps.step == 1 && count <= std::numeric_limits<std::uint32_t>::max()) {
    // A bit a pixel: the bits before a word's start one by one, then whole words widened.
    words += firstBit / 32;
    std::size_t done = 0;
    if (const std::uint32_t head = firstBit % 32; head != 0) {
      for (std::uint32_t bit = head; bit < 32 && done < count; ++bit, ++done)
        out[done] = ((words[0] >> (31 - bit)) & 1) != 0 ? 255 : 0;
      ++words;
    }
    const auto rest = static_cast<std::uint32_t>(count - done);
    MaskExpandBytes({words, (std::size_t{rest} + 31) / 32}, {out + done, rest}, rest);
    return;
  }
  std::int64_t bit = firstBit;
  std::int64_t error = steps.error;
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = ((words[bit >> 5] >> (31 - (bit & 31))) & 1) != 0 ? 255 : 0;
    steps.advance(error, bit);
  }
}

// The part [first, end) of a run that lies inside the soft mask's box, and the mask's values
// from its first pixel; none (first = end = count) without a soft mask or outside its box.
struct MaskPart {
  std::size_t first;
  std::size_t end;
  const std::uint8_t* values = nullptr;
};

MaskPart softMaskPart(const OpacityState::SoftMask& mask, std::int32_t y, std::int32_t x0, std::size_t count) {
  if (mask.values == nullptr || y < mask.y || std::int64_t{y} >= std::int64_t{mask.y} + mask.height)
    return {count, count};
  const std::int64_t first = std::max<std::int64_t>(x0, mask.x);
  const std::int64_t last = std::min<std::int64_t>(std::int64_t{x0} + static_cast<std::int64_t>(count) - 1,
                                                   std::int64_t{mask.x} + mask.width - 1);
  if (first > last) return {count, count};
  return {static_cast<std::size_t>(first - x0), static_cast<std::size_t>(last - x0 + 1),
          mask.values + std::size_t(std::int64_t{y} - mask.y) * std::size_t(mask.width) + std::size_t(first - mask.x)};
}

// The shape of an object's coverage before the opacity touches the alpha, into `shape`; false
// when the shape is the constant full one (or, in a knockout group, the alpha itself).
bool coverageShape(const OpacityState& state, const ObjectCoverage& object, const std::uint8_t* alpha,
                   std::uint8_t* shape, std::size_t count) {
  using Mode = OpacityState::Mode;
  using Kind = ObjectCoverage::Kind;
  if (state.mode == Mode::AlphaOnly) return false;
  if (object.kind == Kind::Samples && object.shape != nullptr) {
    sampleRow(object.shape, object.shapeSteps, shape, count);
  } else if (object.kind == Kind::Bits && state.mode == Mode::Shape) {
    std::copy_n(alpha, count, shape);
  } else if ((object.kind == Kind::Samples && state.mode == Mode::Knockout) ||
             (!state.clips.empty() && state.mode == Mode::Shape)) {
    std::fill_n(shape, count, 255);
  } else {
    return false;
  }
  return true;
}

// v*A/255 outside the soft mask's box, (v*O/255)*M/255 inside it.
void applyOpacity(const OpacityState& state, std::uint8_t* row, std::size_t count, const MaskPart& box) {
  const std::size_t boxFirst = box.first;
  const std::size_t boxEnd = box.end;
  const std::uint8_t* maskValues = box.values;
  const std::uint32_t outsideAlpha = state.constantAlpha();
  const auto scale = [&](std::size_t from, std::size_t to) {
    if (outsideAlpha != 255)
      for (std::size_t i = from; i < to; ++i) row[i] = static_cast<std::uint8_t>(mul255(row[i], outsideAlpha));
  };
  scale(0, boxFirst);
  for (std::size_t i = boxFirst; i < boxEnd; ++i)
    row[i] = static_cast<std::uint8_t>(mul255(mul255(row[i], state.opacity), maskValues[i - boxFirst]));
  scale(boxEnd, count);
}

void applyPattern(const OpacityState& state, std::int32_t y, std::int32_t x0, std::uint8_t* row, std::size_t count) {
  const auto& tile = state.pattern;
  const std::int64_t dy = std::int64_t{y} - state.patternY;
  std::int64_t dx = std::int64_t{x0} - state.patternX;
  if (tile.rowShift != 0) dx += dy / tile.height * tile.rowShift;
  const std::uint8_t* tileRow = tile.values + floorModulo<std::int64_t>(dy, tile.height) * tile.width;
  std::int64_t column = floorModulo<std::int64_t>(dx, tile.width);
  for (std::size_t i = 0; i < count; ++i) {
    row[i] = static_cast<std::uint8_t>(mul255(row[i], tileRow[column]));
    if (++column == tile.width) column = 0;
  }
}

// 0 where the clip's bit is clear; a word whose pixels are all kept, or none is, at once.
void applyClip(const OpacityState::ClipMask& clip, std::int32_t y, std::int32_t x0, std::uint8_t* first,
               std::uint8_t* second, std::size_t count) {
  const auto* words =
      reinterpret_cast<const std::uint32_t*>(clip.bits + std::size_t(std::int64_t{y} - clip.y) * clip.stride);
  const std::int64_t base = floorDivide<std::int64_t>(clip.x, 32) * 32;
  for (std::size_t i = 0; i < count;) {
    const std::int64_t bit = x0 + static_cast<std::int64_t>(i) - base;
    const std::uint32_t word = words[bit >> 5];
    const std::size_t end = std::min(count, i + static_cast<std::size_t>(32 - (bit & 31)));
    if (word == 0xFFFFFFFFu) {
      i = end;
    } else if (word == 0) {
      std::fill(first + i, first + end, std::uint8_t{0});
      if (second != nullptr) std::fill(second + i, second + end, std::uint8_t{0});
      i = end;
    } else {
      for (std::int64_t b = bit & 31; i < end; ++i, ++b)
        if (((word >> (31 - b)) & 1) == 0) {
          first[i] = 0;
          if (second != nullptr) second[i] = 0;
        }
    }
  }
}

// Whether a row of coverage is full in every pixel: it is then passed on as the one value 255,
// which the row kernel takes as a copy of the paint where the row itself would be composited
// pixel by pixel (a pixel's result depends on its own inputs alone, so the bytes are the same).
// A row of any other value stops the look at its first byte.
bool allFull(const std::uint8_t* row, std::size_t count) { return row_kernel::allOpaque(row, count); }

constexpr std::uint64_t kWordsAStep = 8;  // of wordsAllSet: four pairs of words

// Whether `count` whole words are all set: eight a step while they last, all set when the four
// pairs of them are, then one by one. Out of line, so that the short runs of bitsAllSet, which
// most rows of glyphs and shapes are, keep their few steps where they are called.
[[gnu::noinline]] bool wordsAllSet(const std::uint32_t* words, std::uint64_t count) {
  constexpr std::uint64_t kAllSet = ~std::uint64_t{0};
  std::uint64_t w = 0;
  for (; w + kWordsAStep <= count; w += kWordsAStep) {
    std::uint64_t pairs[4];
    std::memcpy(pairs, words + w, sizeof pairs);
    if ((pairs[0] & pairs[1] & pairs[2] & pairs[3]) != kAllSet) return false;
  }
  for (; w < count; ++w)
    if (words[w] != 0xFFFFFFFFu) return false;
  return true;
}

}  // namespace

// The end words first, where a shape's edge most often clears some.
bool bitsAllSet(const std::uint32_t* words, std::uint32_t first, std::size_t count) {
  if (count == 0) return true;
  words += first / 32;
  const std::uint64_t from = first % 32, to = from + count;  // bits of words[0] on
  const std::uint64_t last = (to - 1) / 32;
  const std::uint32_t head = 0xFFFFFFFFu >> from;
  const std::uint32_t tail = ~(0xFFFFFFFFu >> ((to - 1) % 32) >> 1);
  if (last == 0) return (words[0] & head & tail) == (head & tail);
  if ((words[last] & tail) != tail || (words[0] & head) != head) return false;
  if (last > kWordsAStep) return wordsAllSet(words + 1, last - 1);
  for (std::uint64_t w = 1; w < last; ++w)
    if (words[w] != 0xFFFFFFFFu) return false;
  return true;
}

CoverageRow opacityRow(const OpacityState& state, const ObjectCoverage& object, std::int32_t y, std::int32_t x0,
                       std::size_t count, const OpacityBuffers& buffers, std::uint8_t (&constants)[2]) {
  using Mode = OpacityState::Mode;
  using Kind = ObjectCoverage::Kind;
  constants[0] = state.constantAlpha();
  constants[1] = 255;

  const MaskPart box = softMaskPart(state.softMask, y, x0, count);
  const bool pattern = state.pattern.values != nullptr && object.kind != Kind::Samples;
  const bool clip = !state.clips.empty();

  // Coverage bits read a bit a pixel that are all set over the run are the full coverage.
  const auto fullBits = [&] {
    return object.kind == Kind::Bits && oneToOne(object.alphaSteps) && object.alphaSteps.step == 1 &&
           bitsAllSet(object.words, object.firstBit, count);
  };
  CoverageRow row;
  if (!pattern && !clip) {
    if (box.values == nullptr && (object.kind == Kind::Full || fullBits())) {
      row.alpha = &constants[0];
      if (state.mode == Mode::Shape) row.shape = &constants[1];
      if (state.mode == Mode::Knockout) row.shape = &constants[0];
      return row;
    }
    // Full coverage at full opacity wholly inside the soft mask's box takes (255*255/255)*M/255
    // = M: the mask's own row is the opacity row.
    if (box.values != nullptr && object.kind == Kind::Full && box.first == 0 && box.end == count &&
        state.opacity == 255) {
      row.alpha = box.values;
      row.alphaStep = allFull(box.values, count) ? 0 : 1;
      if (state.mode == Mode::Shape) row.shape = &constants[1];
      if (state.mode == Mode::Knockout) {
        row.shape = box.values;
        row.shapeStep = row.alphaStep;
      }
      return row;
    }
  }

  // A raster's alpha read a byte a pixel that nothing scales, masks or clips is its own opacity
  // row, and so is its shape plane read the same way: no copy is made.
  const auto direct = [](const std::uint8_t* source, const RowStepper& steps) {
    return source != nullptr && steps.step == 1 && oneToOne(steps);
  };
  if (object.kind == Kind::Samples && box.values == nullptr && constants[0] == 255 && !clip &&
      direct(object.alpha, object.alphaSteps)) {
    const bool ownShape = direct(object.shape, object.shapeSteps);
    if (state.mode == Mode::AlphaOnly || ownShape || (state.mode == Mode::Shape && object.shape == nullptr)) {
      row.alpha = object.alpha;
      row.alphaStep = allFull(object.alpha, count) ? 0 : 1;
      if (state.mode != Mode::AlphaOnly) {
        row.shape = ownShape ? object.shape : &constants[1];
        row.shapeStep = ownShape && !allFull(object.shape, count) ? 1 : 0;
      }
      return row;
    }
  }

  std::uint8_t* alpha = buffers.alpha.data();
  std::uint8_t* shape = buffers.shape.data();
  switch (object.kind) {
    case Kind::Full: std::fill_n(alpha, count, 255); break;
    case Kind::Bits: maskBitsRow(object.words, object.firstBit, object.alphaSteps, alpha, count); break;
    case Kind::Samples: sampleRow(object.alpha, object.alphaSteps, alpha, count); break;
  }
  const bool shapeRow = coverageShape(state, object, alpha, shape, count);

  applyOpacity(state, alpha, count, box);
  // In a knockout group a raster's shape goes through the same opacity as its alpha.
  if (state.mode == Mode::Knockout && object.kind == Kind::Samples) applyOpacity(state, shape, count, box);
  if (pattern) applyPattern(state, y, x0, alpha, count);
  for (const auto& clipMask : state.clips) applyClip(clipMask, y, x0, alpha, shapeRow ? shape : nullptr, count);

  row.alpha = alpha;
  row.alphaStep = 1;
  switch (state.mode) {
    case Mode::AlphaOnly: break;
    case Mode::Shape:
      row.shape = shapeRow ? shape : &constants[1];
      row.shapeStep = shapeRow ? 1 : 0;
      break;
    case Mode::Knockout:
      row.shape = shapeRow ? shape : alpha;
      row.shapeStep = 1;
      break;
  }
  return row;
}

}  // namespace xpsrender
