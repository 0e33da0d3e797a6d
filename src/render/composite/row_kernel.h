// The one row kernel of the compositing devices: it composites a run of paint, weighted by the
// coverage of the opacity rows, into a group's colour, alpha and shape.
//
// Per pixel, with source alpha a and shape s, group colour G, alpha g and shape h, backdrop colour
// E and alpha b (0 without a backdrop band), paint P and U(x, y) = x + y - x*y/255:
//
//   w  = knockout ? s : a              g' = knockout ? (255-s)*g/255 + a : U(g, a)
//   t0 = U(b, g)    t1 = U(b, g')      k  = knockout ? b : t0
//   src = blend && k ? (255-k)*P + k*blend(P, knockout ? E : G) : 255*P
//   G'  = min(full, (a*src + (w-a)*b*E + (255-w)*t0*G) / (255*t1))      unless t1 = 0
//   h'  = U(h, s)
//
// The colour plane of a group with a backdrop holds the group composited over that backdrop, so
// the alpha behind a pixel is U(b, g). A knockout object replaces what its shape covers and
// composites only with the initial backdrop, whose alpha stays in b and is not added to g.
//
// Without a shape (rows of a device that neither knocks out nor keeps a shape) s counts as 255 and
// a pixel of alpha 0 is skipped; with one, a pixel of shape 0 is skipped, and a shape below its
// alpha is raised to it. Opaque pixels and pixels over nothing take short cuts with the same
// results as the formula.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/bytes.h"
#include "base/cpu.h"
#include "render/composite/blend_modes.h"
#include "render/composite/compositing_traits.h"

namespace xpsrender {

// (a x + (255 - a) y) / 255 for each sample of `count` pixels of 8-bit RGB (a multiple of eight),
// a the pixel's alpha, into `out`, which may be x or y; only where CPUHasWideVectors().
void mixRgb8Wide(const std::uint8_t* alpha, const std::uint8_t* x, const std::uint8_t* y, std::uint8_t* out,
                 std::size_t count);

// The planes and rows of a run of 8-bit paint without a blend: coverage alpha and shape each a
// constant (step 0) or a byte a pixel (step 1), the paint one colour (step 0) or a colour a pixel
// (step N); no shape row without a shape, no shape plane where none is kept, no backdrop without
// a backdrop band.
struct TranslucentRun {
  std::uint8_t* color;
  std::uint8_t* alpha;
  std::uint8_t* shape;
  const std::uint8_t* backdropColor;
  const std::uint8_t* backdropAlpha;
  const std::uint8_t* alphaRow;
  std::size_t alphaStep;
  const std::uint8_t* shapeRow;
  std::size_t shapeStep;
  const std::uint8_t* paint;
  std::size_t paintStep;
};

// The vectors of the 8-bit kernels below: the baseline's, wider ones (only where
// CPUHasWideVectors()), or those with masked loads and stores (only where CPUHasMaskedStores()),
// which also take a run's last count % 8 pixels.
enum class RowVectors { Baseline, Wide, Masked };

// The best that the processor has; asked once.
inline RowVectors rowVectors() {
  static const RowVectors best = CPUHasMaskedStores()  ? RowVectors::Masked
                                 : CPUHasWideVectors() ? RowVectors::Wide
                                                       : RowVectors::Baseline;
  return best;
}

// Composites the first count / 8 * 8 pixels of such a run of N components (1, 3 or 4), or all
// count of them with RowVectors::Masked, as compositePixels does, eight at a time in vectors,
// and returns how many it took.
template <int N, bool Knockout>
std::size_t compositeTranslucent(const TranslucentRun& run, std::size_t count, RowVectors vectors);
extern template std::size_t compositeTranslucent<1, false>(const TranslucentRun&, std::size_t, RowVectors);
extern template std::size_t compositeTranslucent<3, false>(const TranslucentRun&, std::size_t, RowVectors);
extern template std::size_t compositeTranslucent<4, false>(const TranslucentRun&, std::size_t, RowVectors);
extern template std::size_t compositeTranslucent<1, true>(const TranslucentRun&, std::size_t, RowVectors);
extern template std::size_t compositeTranslucent<3, true>(const TranslucentRun&, std::size_t, RowVectors);
extern template std::size_t compositeTranslucent<4, true>(const TranslucentRun&, std::size_t, RowVectors);

// removeBackdrop over `count` pixels (a multiple of eight but with RowVectors::Masked) of 8-bit
// samples, N components (1, 3 or 4) a pixel, eight at a time in vectors.
template <int N>
void removeBackdropEights(std::uint8_t* color, const std::uint8_t* alpha, const std::uint8_t* backdrop,
                          const std::uint8_t* backdropAlpha, std::size_t count, RowVectors vectors);
extern template void removeBackdropEights<1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                             const std::uint8_t*, std::size_t, RowVectors);
extern template void removeBackdropEights<3>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                             const std::uint8_t*, std::size_t, RowVectors);
extern template void removeBackdropEights<4>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                             const std::uint8_t*, std::size_t, RowVectors);

// Where a run lands: the group planes at its first pixel and, with a backdrop band, the backdrop's.
template <typename Traits>
struct RowTarget {
  using Sample = typename Traits::Sample;
  Sample* color = nullptr;  // Traits::kComponents samples a pixel
  std::uint8_t* alpha = nullptr;
  std::uint8_t* shape = nullptr;  // none without a shape plane
  const Sample* backdropColor = nullptr;
  const std::uint8_t* backdropAlpha = nullptr;  // none without a backdrop band
};

// One row of coverage: alpha and shape each a constant (step 0) or a row (step 1). No shape in the
// rows of a device in alpha-only mode.
struct CoverageRow {
  const std::uint8_t* alpha = nullptr;
  std::size_t alphaStep = 0;
  const std::uint8_t* shape = nullptr;
  std::size_t shapeStep = 0;
};

// The paint of a run: one colour (step 0) or a colour a pixel (step kComponents).
template <typename Traits>
struct PaintRow {
  const typename Traits::Sample* color = nullptr;
  std::size_t step = 0;
};

// The runs that compositeFew takes are shorter than this.
inline constexpr std::size_t kFew = 8;

// `count` bytes of v, fewer than kFew: stores of a fixed size that overlap, in place of a call.
[[gnu::always_inline]] inline void fillFew(std::uint8_t* bytes, std::uint8_t v, std::size_t count) {
  if (count >= 4) {
    const std::uint32_t word = 0x01010101U * v;
    std::memcpy(bytes, &word, sizeof word);
    std::memcpy(bytes + count - sizeof word, &word, sizeof word);
  } else if (count >= 2) {
    const auto half = static_cast<std::uint16_t>(0x0101U * v);
    std::memcpy(bytes, &half, sizeof half);
    std::memcpy(bytes + count - sizeof half, &half, sizeof half);
  } else if (count == 1) {
    *bytes = v;
  }
}

namespace row_kernel {

// One pixel's samples into `count` pixels of a row, written sample by sample: a copy of three
// bytes a call costs more than the stores.
template <int N, typename Sample>
[[gnu::always_inline]] inline void repeatPixel(Sample* row, const Sample* pixel, std::size_t count) {
  const Sample first = pixel[0];
  for (std::size_t i = 0; i < count; ++i) {
    row[i * N] = first;
    for (int k = 1; k < N; ++k) row[i * N + k] = pixel[k];
  }
}

// The paint's colours into a run of the group's colour plane.
template <typename Traits>
[[gnu::always_inline]] inline void fillPaint(const RowTarget<Traits>& target, const PaintRow<Traits>& paint,
                                             std::size_t count) {
  constexpr int N = Traits::kComponents;
  typename Traits::Sample* const color = target.color;
  const typename Traits::Sample* const paintColor = paint.color;
  if (N > 0 && paint.step == 0 && count <= 32) {
    // A short run, pixel by pixel: cheaper than the copies of the doubling below.
    repeatPixel<N>(color, paintColor, count);
  } else if (N > 0 && paint.step == 0) {
    // One pixel, then the row doubles what it has.
    std::copy_n(paintColor, N, color);
    for (std::size_t done = 1; done < count; done *= 2)
      std::copy_n(color, std::min(done, count - done) * N, color + done * N);
  } else {
    std::copy_n(paintColor, count * N, color);
  }
}

// A whole row of opaque coverage without a blend takes the paint itself; false for any other row.
template <typename Traits>
[[gnu::always_inline]] inline bool fillOpaque(const RowTarget<Traits>& target, const CoverageRow& coverage,
                                              const PaintRow<Traits>& paint, std::size_t count) {
  const bool hasShape = coverage.shape != nullptr;
  if (coverage.alphaStep != 0 || coverage.alpha[0] != 255 ||
      (hasShape && (coverage.shapeStep != 0 || coverage.shape[0] == 0)))
    return false;
  fillPaint(target, paint, count);
  std::fill_n(target.alpha, count, std::uint8_t{255});
  if (hasShape && target.shape != nullptr) std::fill_n(target.shape, count, std::uint8_t{255});
  return true;
}

// x / 255 for x up to 255 * 255, exactly, in sixteen bits.
[[gnu::always_inline]] inline std::uint16_t divide255(std::uint32_t x) {
  return static_cast<std::uint16_t>((x + 1 + (x >> 8)) >> 8);
}

// divide255 in sixteen-bit steps, which hold x + 1 + x / 256 for x up to 255 * 255: the compiler
// then works eight or sixteen samples a vector instead of four.
[[gnu::always_inline]] inline std::uint8_t divide255Narrow(std::uint16_t x) {
  return static_cast<std::uint8_t>(static_cast<std::uint16_t>(x + 1 + (x >> 8)) >> 8);
}

// (w x + (255 - w) y) / 255 for bytes, its sum at most 255 * 255.
[[gnu::always_inline]] inline std::uint8_t mix255(std::uint16_t w, std::uint16_t x, std::uint16_t y) {
  return divide255Narrow(static_cast<std::uint16_t>(w * x + (255 - w) * y));
}

// Eight bytes of a row as one word, the first in its lowest byte.
[[gnu::always_inline]] inline std::uint64_t eightBytes(const std::uint8_t* row) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word = 0;
    std::memcpy(&word, row, sizeof word);
    return word;
  } else {
    return loadLittleEndian<std::uint64_t>(row);
  }
}

// The top bit of each byte of a word that is 0. The lowest bit set is the first such byte, but a
// byte above it may be marked that is not 0.
[[gnu::always_inline]] inline std::uint64_t zeroBytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  return (word - kOnes) & ~word & (kOnes << 7);
}

// The byte of the lowest bit set in a word that is not 0.
[[gnu::always_inline]] inline std::size_t firstMarked(std::uint64_t marks) {
  return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

// Whether two runs of Bytes bytes (a multiple of eight) are alike, eight bytes a step without a
// branch, which the compiler vectorises.
template <std::size_t Bytes>
[[gnu::always_inline]] inline bool sameBlock(const std::uint8_t* a, const std::uint8_t* b) {
  static_assert(Bytes % 8 == 0);
  std::uint64_t differs = 0;
  for (std::size_t i = 0; i < Bytes; i += 8) differs |= eightBytes(a + i) ^ eightBytes(b + i);
  return differs == 0;
}

// Whether every byte of a row is 255: 32 bytes a step, ending at the first step that finds one
// that is not, then eight bytes a step, the last eight of a row of eight or more as one word
// (which may read some bytes again).
[[gnu::always_inline]] inline bool allOpaque(const std::uint8_t* row, std::size_t count) {
  if (count == 0 || row[0] != 255) return false;
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32)
    if ((eightBytes(row + i) & eightBytes(row + i + 8) & eightBytes(row + i + 16) & eightBytes(row + i + 24)) !=
        ~std::uint64_t{0})
      return false;
  if (count >= 8) {
    std::uint64_t all = eightBytes(row + count - 8);
    for (; i + 8 <= count; i += 8) all &= eightBytes(row + i);
    return all == ~std::uint64_t{0};
  }
  std::uint8_t all = 255;
  for (; i < count; ++i) all &= row[i];
  return all == 255;
}

// Whether every byte of a row is 0: eight bytes a step, ending at the first step that finds one
// that is not, the last eight of a row of eight or more as one word, and a shorter row as two
// words of four or two; the words may overlap.
[[gnu::always_inline]] inline bool allClear(const std::uint8_t* row, std::size_t count) {
  if (count >= 8) {
    for (std::size_t i = 0; i + 8 <= count; i += 8)
      if (eightBytes(row + i) != 0) return false;
    return eightBytes(row + count - 8) == 0;
  }
  if (count >= 4) {
    std::uint32_t first = 0, last = 0;
    std::memcpy(&first, row, sizeof first);
    std::memcpy(&last, row + count - sizeof last, sizeof last);
    return (first | last) == 0;
  }
  if (count >= 2) {
    std::uint16_t first = 0, last = 0;
    std::memcpy(&first, row, sizeof first);
    std::memcpy(&last, row + count - sizeof last, sizeof last);
    return (first | last) == 0;
  }
  return count == 0 || row[0] == 0;
}

// Alpha alone and no shape: every pixel takes g' = U(g, a), which leaves g where a is 0. A loop
// without branches, which the compiler vectorises; under one alpha, a row over clear pixels is
// filled. False for a row with a shape.
[[gnu::always_inline]] inline bool uniteAlpha(std::uint8_t* alpha, const CoverageRow& coverage, std::size_t count) {
  if (coverage.shape != nullptr) return false;
  const std::uint8_t* const alphaRow = coverage.alpha;
  const std::size_t alphaStep = coverage.alphaStep;
  if (alphaStep == 0) {
    const std::uint32_t a = alphaRow[0];
    if (a == 0) return true;
    // Over clear pixels, as the strips of a mask's gradient lie side by side, U(0, a) = a.
    if (allClear(alpha, count)) {
      if (count < kFew)
        fillFew(alpha, static_cast<std::uint8_t>(a), count);
      else
        std::fill_n(alpha, count, static_cast<std::uint8_t>(a));
      return true;
    }
    for (std::size_t i = 0; i < count; ++i) alpha[i] = static_cast<std::uint8_t>(unite(alpha[i], a));
  } else if (alphaStep == 1) {
    for (std::size_t i = 0; i < count; ++i) alpha[i] = static_cast<std::uint8_t>(unite(alpha[i], alphaRow[i]));
  } else {
    for (std::size_t i = 0; i < count; ++i)
      alpha[i] = static_cast<std::uint8_t>(unite(alpha[i], alphaRow[i * alphaStep]));
  }
  return true;
}

// The rows of a run over opaque pixels (for knockout, over an opaque backdrop), 8-bit samples.
struct OpaqueRun {
  std::uint8_t* color;
  std::uint8_t* alpha;
  const std::uint8_t* backdrop;
  const std::uint8_t* alphaRow;
  const std::uint8_t* shapeRow;  // a constant 255 without a shape
  const std::uint8_t* paint;
};

// There t0 = t1 = 255, and with s = 0 counting as a = w = 0 (which leaves a pixel as it was):
//   G' = (a P + (255-w) G + (w-a) E) / 255, its last term for knockout alone,
//   g' = knockout ? (255-w)*g/255 + a : g.
// Every product sum is at most 255 * 255. Without a branch, in bytes: a is 0 where s is, and so
// then is max(s, a).
template <bool Knockout>
struct OpaqueWeights {
  std::uint8_t a;
  std::uint8_t w;
  [[gnu::always_inline]] OpaqueWeights(std::uint8_t alpha, std::uint8_t shape)
      : a(static_cast<std::uint8_t>(alpha & (shape == 0 ? 0 : 255))), w(Knockout ? std::max(shape, a) : a) {}
};

// compositeOverOpaque for RGB paint (a colour a pixel, or one colour) under alpha a pixel or one
// alpha, without knockout and under a constant shape that is not 0, with wider vectors and a run
// of eight pixels or more: there a is the alpha itself, and G' = (a P + (255 - a) G) / 255,
// sixteen pixels a chunk, then eight. The pixels after those take the results of the run's last
// eight, worked out before anything is changed: a pixel's result depends on its own inputs
// alone, so those of the eight that a chunk also reaches get the same bytes again.
template <std::size_t AlphaStep, std::size_t PaintStep>
void mixOverOpaque(std::uint8_t* color, const std::uint8_t* alphaRow, const std::uint8_t* paint, std::size_t count) {
  constexpr std::size_t kPixels = 16;
  std::uint8_t oneAlpha[kPixels];
  std::uint8_t onePaint[kPixels * 3];
  if constexpr (AlphaStep == 0) std::fill_n(oneAlpha, kPixels, alphaRow[0]);
  if constexpr (PaintStep == 0)
    for (std::size_t p = 0; p < kPixels; ++p) std::copy_n(paint, 3, onePaint + p * 3);
  const auto alphaAt = [&](std::size_t first) { return AlphaStep == 0 ? oneAlpha : alphaRow + first; };
  const auto paintAt = [&](std::size_t first) { return PaintStep == 0 ? onePaint : paint + first * 3; };
  std::uint8_t lastEight[8 * 3];
  const bool tail = count % 8 != 0;
  if (tail) mixRgb8Wide(alphaAt(count - 8), paintAt(count - 8), color + (count - 8) * 3, lastEight, 8);
  std::size_t i = 0;
  for (; i + kPixels <= count; i += kPixels) {
    if constexpr (AlphaStep == 1) {
      // A chunk of alpha 0 keeps its colour and one of alpha 255 takes the paint.
      std::uint64_t halves[2];
      std::memcpy(halves, alphaRow + i, sizeof halves);
      if ((halves[0] | halves[1]) == 0) continue;
      if ((halves[0] & halves[1]) == ~std::uint64_t{0}) {
        std::copy_n(paintAt(i), kPixels * 3, color + i * 3);
        continue;
      }
    }
    mixRgb8Wide(alphaAt(i), paintAt(i), color + i * 3, color + i * 3, kPixels);
  }
  if (count - i >= 8) mixRgb8Wide(alphaAt(i), paintAt(i), color + i * 3, color + i * 3, 8);
  if (tail) std::memcpy(color + (count - 8) * 3, lastEight, sizeof lastEight);
}

// The formula for a run, its samples side by side a chunk of 16 pixels at a time: the weights of
// a chunk are spread over its samples (once for the whole run when they are constant), so that
// the compiler vectorises the sums over whole samples whatever the pixel size. The pixels after
// the last chunk, one by one.
template <int N, bool Knockout, std::size_t AlphaStep, std::size_t ShapeStep, std::size_t PaintStep>
void compositeOverOpaque(const OpaqueRun& run, std::size_t count) {
  std::uint8_t* __restrict color = run.color;
  const std::uint8_t* __restrict backdrop = run.backdrop;
  const std::uint8_t* __restrict alphaRow = run.alphaRow;
  const std::uint8_t* __restrict shapeRow = run.shapeRow;
  const std::uint8_t* __restrict paint = run.paint;
  const bool shaped = shapeRow[0] != 0;
  if constexpr (N == 3 && !Knockout && ShapeStep == 0) {
    if (shaped && count >= 8 && CPUHasWideVectors()) {
      mixOverOpaque<AlphaStep, PaintStep>(color, alphaRow, paint, count);
      return;
    }
  }
  if constexpr (Knockout) {
    std::uint8_t* __restrict alpha = run.alpha;
    for (std::size_t i = 0; i < count; ++i) {
      const OpaqueWeights<true> weights(alphaRow[i * AlphaStep], shapeRow[i * ShapeStep]);
      alpha[i] = static_cast<std::uint8_t>(divide255((255u - weights.w) * alpha[i]) + weights.a);
    }
  }
  constexpr std::size_t kPixels = 16;
  constexpr std::size_t kSamples = kPixels * N;
  std::uint8_t ofPaint[kSamples];     // a
  std::uint8_t ofGroup[kSamples];     // 255 - w
  std::uint8_t ofBackdrop[kSamples];  // w - a
  std::uint8_t paintSamples[kSamples];
  const auto spread = [&](std::size_t first) {
    for (std::size_t p = 0; p < kPixels; ++p) {
      const OpaqueWeights<Knockout> weights(alphaRow[(first + p) * AlphaStep], shapeRow[(first + p) * ShapeStep]);
      for (int k = 0; k < N; ++k) {
        ofPaint[p * N + k] = weights.a;
        if constexpr (Knockout) {
          ofGroup[p * N + k] = static_cast<std::uint8_t>(255 - weights.w);
          ofBackdrop[p * N + k] = static_cast<std::uint8_t>(weights.w - weights.a);
        }
      }
    }
  };
  constexpr bool kConstantWeights = AlphaStep == 0 && ShapeStep == 0;
  // A run shorter than a chunk goes pixel by pixel and needs none of it.
  if (count >= kPixels) {
    if (kConstantWeights) {
      const OpaqueWeights<Knockout> weights(alphaRow[0], shapeRow[0]);
      std::fill_n(ofPaint, kSamples, weights.a);
      std::fill_n(ofGroup, kSamples, static_cast<std::uint8_t>(255 - weights.w));
      std::fill_n(ofBackdrop, kSamples, static_cast<std::uint8_t>(weights.w - weights.a));
    }
    if constexpr (PaintStep == 0)
      for (std::size_t p = 0; p < kPixels; ++p) std::copy_n(paint, N, paintSamples + p * N);
  }
  // Without knockout and with the shape a constant, a chunk of alpha 255 takes the paint and one
  // of alpha 0 keeps its colour, as the sums give them.
  constexpr bool kWholeChunks = !Knockout && AlphaStep == 1 && ShapeStep == 0;
  std::size_t i = 0;
  for (; i + kPixels <= count; i += kPixels) {
    if constexpr (kWholeChunks) {
      std::uint64_t halves[2];
      std::memcpy(halves, alphaRow + i, sizeof halves);
      if ((halves[0] | halves[1]) == 0 || !shaped) continue;
      if ((halves[0] & halves[1]) == ~std::uint64_t{0}) {
        std::copy_n(PaintStep == 0 ? paintSamples : paint + i * PaintStep, kSamples, color + i * N);
        continue;
      }
    }
    if (!kConstantWeights) spread(i);
    std::uint8_t* G = color + i * N;
    const std::uint8_t* P = PaintStep == 0 ? paintSamples : paint + i * PaintStep;
    // The weights add up to 255, so the sums fit sixteen bits.
    for (std::size_t j = 0; j < kSamples; ++j) {
      const std::uint16_t group = Knockout ? ofGroup[j] : 255 - ofPaint[j];  // w = a but for knockout
      auto sum = static_cast<std::uint16_t>(ofPaint[j] * P[j] + group * G[j]);
      if constexpr (Knockout) sum = static_cast<std::uint16_t>(sum + ofBackdrop[j] * backdrop[i * N + j]);
      G[j] = divide255Narrow(sum);
    }
  }
  for (; i < count; ++i) {
    const OpaqueWeights<Knockout> weights(alphaRow[i * AlphaStep], shapeRow[i * ShapeStep]);
    for (int k = 0; k < N; ++k) {
      std::uint32_t sum = std::uint32_t{weights.a} * paint[i * PaintStep + k] + (255u - weights.w) * color[i * N + k];
      if constexpr (Knockout) sum += std::uint32_t(weights.w - weights.a) * backdrop[i * N + k];
      color[i * N + k] = static_cast<std::uint8_t>(divide255(sum));
    }
  }
}

// The shape plane's part of the same run: h' = U(h, max(s, a)) where s is not 0.
template <std::size_t AlphaStep, std::size_t ShapeStep>
void uniteOverOpaque(std::uint8_t* __restrict shape, const std::uint8_t* __restrict alphaRow,
                     const std::uint8_t* __restrict shapeRow, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t w = OpaqueWeights<true>(alphaRow[i * AlphaStep], shapeRow[i * ShapeStep]).w;
    const std::uint32_t h = shape[i];
    shape[i] = static_cast<std::uint8_t>(h + w - divide255(h * w));
  }
}

// A run over opaque pixels without a blend, 8-bit samples: every pixel by compositeOverOpaque.
// False, and nothing done, for any other run.
template <typename Traits, bool Knockout, bool Backdrop>
[[gnu::always_inline]] inline bool overOpaque(const RowTarget<Traits>& target, const CoverageRow& coverage,
                                              const PaintRow<Traits>& paint, std::size_t count) {
  constexpr int N = Traits::kComponents;
  constexpr bool kEligible = N > 0 && sizeof(typename Traits::Sample) == 1 && (Backdrop || !Knockout);
  if constexpr (!kEligible) {
    return false;
  } else {
    const bool hasShape = coverage.shape != nullptr;
    if ((Knockout && !hasShape) || coverage.alphaStep > 1 || (hasShape && coverage.shapeStep > 1) ||
        (paint.step != 0 && paint.step != std::size_t{N}))
      return false;
    if (!allOpaque(Knockout ? target.backdropAlpha : target.alpha, count)) return false;
    static constexpr std::uint8_t kFull = 255;
    const OpaqueRun run{
        target.color, target.alpha, target.backdropColor, coverage.alpha, hasShape ? coverage.shape : &kFull,
        paint.color};
    const std::size_t shapeStep = hasShape ? coverage.shapeStep : 0;
    // The loop for the run's steps, alpha, shape and paint each constant (0) or varying (1).
    using Loop = void (*)(const OpaqueRun&, std::size_t);
    static constexpr Loop kLoops[2][2][2] = {
        {{&compositeOverOpaque<N, Knockout, 0, 0, 0>, &compositeOverOpaque<N, Knockout, 0, 0, N>},
         {&compositeOverOpaque<N, Knockout, 0, 1, 0>, &compositeOverOpaque<N, Knockout, 0, 1, N>}},
        {{&compositeOverOpaque<N, Knockout, 1, 0, 0>, &compositeOverOpaque<N, Knockout, 1, 0, N>},
         {&compositeOverOpaque<N, Knockout, 1, 1, 0>, &compositeOverOpaque<N, Knockout, 1, 1, N>}},
    };
    kLoops[coverage.alphaStep][shapeStep][paint.step != 0](run, count);
    if (hasShape && target.shape != nullptr) {
      using Shapes = void (*)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::size_t);
      static constexpr Shapes kShapes[2][2] = {{&uniteOverOpaque<0, 0>, &uniteOverOpaque<0, 1>},
                                               {&uniteOverOpaque<1, 0>, &uniteOverOpaque<1, 1>}};
      kShapes[coverage.alphaStep][shapeStep](target.shape, coverage.alpha, coverage.shape, count);
    }
    return true;
  }
}

// The colour of one pixel by the formula, for a pixel whose alpha became g2 from g.
template <typename Traits, bool Knockout, bool Backdrop, bool Blend, bool ShortCuts>
[[gnu::always_inline]] inline void mixPixel(typename Traits::Sample* G, const typename Traits::Sample* P,
                                            const typename Traits::Sample* E, BlendFunction<Traits> blend,
                                            std::uint32_t a, std::uint32_t w, std::uint32_t g, std::uint32_t g2,
                                            std::uint32_t b) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  using Wide = typename Traits::Wide;
  const std::uint32_t t0 = unite(b, g);
  const std::uint32_t t1 = unite(b, g2);
  if (t1 == 0) return;
  const std::uint32_t behind = Knockout ? b : t0;
  Sample mixed[N > 0 ? N : 1];
  if (Blend && behind != 0) blend(P, Knockout ? E : G, mixed);
  const Wide divisor = Wide{255} * t1;
  // With 8-bit samples every sum is below 2^24: one division for all the components.
  const std::uint64_t reciprocal = ShortCuts && sizeof(Sample) == 1 ? reciprocal40(divisor) : 0;
  for (int k = 0; k < N; ++k) {
    Wide source = Wide{255} * P[k];
    if (Blend && behind != 0) source = Wide{255 - behind} * P[k] + Wide{behind} * mixed[k];
    Wide sum = Wide{a} * source + Wide{255 - w} * t0 * G[k];
    if (Knockout && Backdrop) sum += Wide{w - a} * b * E[k];
    // Over an opaque total the divisor is a constant, and the division a multiplication.
    Wide quotient = 0;
    if (t1 == 255)
      quotient = sum / Wide{65025};
    else if (ShortCuts && sizeof(Sample) == 1)
      quotient = divideBy(sum, reciprocal);
    else
      quotient = sum / divisor;
    G[k] = static_cast<Sample>(std::min<Wide>(Traits::kFull, quotient));
  }
}

// One pixel of a run, covered with alpha a and shape s (raised to a; 255 without a shape), neither
// 0: its colour G, alpha and shape (none where no shape is kept) under paint P, over a backdrop of
// colour E and alpha b; with the short cuts of single pixels when ShortCuts is set.
template <typename Traits, bool Knockout, bool Backdrop, bool Blend, bool ShortCuts>
[[gnu::always_inline]] inline void compositePixel(typename Traits::Sample* G, std::uint8_t* alpha, std::uint8_t* shape,
                                                  const typename Traits::Sample* P, const typename Traits::Sample* E,
                                                  std::uint32_t b, std::uint32_t a, std::uint32_t s,
                                                  BlendFunction<Traits> blend) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  using Wide = typename Traits::Wide;
  const std::uint32_t g = *alpha;
  if (shape != nullptr) *shape = static_cast<std::uint8_t>(unite(*shape, s));
  if constexpr (ShortCuts && !Blend) {
    // Opaque paint, or paint over nothing at all: the paint's own colour.
    if (a == 255 || (a != 0 && g == 0 && b == 0)) {
      for (int k = 0; k < N; ++k) G[k] = P[k];
      *alpha = static_cast<std::uint8_t>(a);
      return;
    }
  }
  const std::uint32_t g2 = Knockout ? mul255(255 - s, g) + a : unite(g, a);
  *alpha = static_cast<std::uint8_t>(g2);
  if constexpr (ShortCuts && !Blend && N > 0) {
    // An opaque backdrop, or (but for knockout) an opaque pixel, makes t0 = t1 = 255, and the
    // formula G' = (a P + (255-w) G + (w-a) E) / 255, its last term for knockout alone.
    if (Knockout ? b == 255 : g == 255 || b == 255) {
      const std::uint32_t w = Knockout ? s : a;
      for (int k = 0; k < N; ++k) {
        Wide sum = Wide{a} * P[k] + Wide{255 - w} * G[k];
        if constexpr (Knockout && Backdrop) sum += Wide{w - a} * E[k];
        G[k] = static_cast<Sample>(sum / 255);
      }
      return;
    }
  }
  if constexpr (N > 0)
    mixPixel<Traits, Knockout, Backdrop, Blend, ShortCuts>(G, P, E, blend, a, Knockout ? s : a, g, g2, b);
}

// The end of the run of pixels from `first` on whose coverage alpha is that of the first, 0 or 255,
// which are passed over or given the one colour `paint` and full alpha: the end found eight alpha
// bytes a word.
template <typename Traits>
[[gnu::always_inline]] inline std::size_t extremeRun(typename Traits::Sample* color, std::uint8_t* alpha,
                                                     const std::uint8_t* alphaRow, const typename Traits::Sample* paint,
                                                     std::size_t first, std::size_t count) {
  constexpr int N = Traits::kComponents;
  const std::uint8_t a = alphaRow[first];
  const std::uint64_t same = a == 0 ? 0 : ~std::uint64_t{0};
  std::size_t end = first + 1;
  for (; count - end >= 8; end += 8) {
    if (const std::uint64_t differ = eightBytes(alphaRow + end) ^ same; differ != 0) {
      end += firstMarked(differ);
      break;
    }
  }
  while (end < count && alphaRow[end] == a) ++end;
  if (a == 255) {
    std::size_t p = first;
    if constexpr (N == 3 && sizeof(typename Traits::Sample) == 1) {
      // Two pixels and the first two bytes of a third as one word, while that third lies in the
      // run: its bytes are then written again with the same values.
      const std::uint8_t eight[8] = {paint[0], paint[1], paint[2], paint[0], paint[1], paint[2], paint[0], paint[1]};
      std::uint64_t word;
      std::memcpy(&word, eight, sizeof word);
      for (; p + 2 < end; p += 2) std::memcpy(color + p * N, &word, sizeof word);
    }
    for (; p < end; ++p)
      for (int k = 0; k < N; ++k) color[p * N + k] = paint[k];
    std::memset(alpha + first, 255, end - first);
  }
  return end;
}

// The whole steps of eight pixels of a run of 8-bit paint without a blend by compositeTranslucent
// (with the short cuts, and where it reads the run's steps), and with masked vectors its last
// pixels too; returns the first pixel it leaves. A run shorter than eight is left to the pixels,
// which cost less than a step and its setting up.
template <typename Traits, bool Knockout, bool Backdrop, bool Blend, bool ShortCuts>
[[gnu::always_inline]] inline std::size_t translucentSteps(const RowTarget<Traits>& target, const CoverageRow& coverage,
                                                           const PaintRow<Traits>& paint, std::size_t count) {
  constexpr int N = Traits::kComponents;
  if constexpr (!ShortCuts || Blend || N == 0 || sizeof(typename Traits::Sample) != 1) {
    return 0;
  } else {
    const bool hasShape = coverage.shape != nullptr;
    const RowVectors vectors = rowVectors();
    if (count < 8 || coverage.alphaStep > 1 || (hasShape && coverage.shapeStep > 1) ||
        (paint.step != 0 && paint.step != std::size_t{N}))
      return 0;
    return compositeTranslucent<N, Knockout>(
        {target.color, target.alpha, hasShape ? target.shape : nullptr, Backdrop ? target.backdropColor : nullptr,
         Backdrop ? target.backdropAlpha : nullptr, coverage.alpha, coverage.alphaStep, coverage.shape,
         hasShape ? coverage.shapeStep : 0, paint.color, paint.step},
        count, vectors);
  }
}

// The formula pixel by pixel, with the short cuts of single pixels when ShortCuts is set.
template <typename Traits, bool Knockout, bool Backdrop, bool Blend, bool ShortCuts>
void compositePixels(const RowTarget<Traits>& target, const CoverageRow& coverage, const PaintRow<Traits>& paint,
                     BlendFunction<Traits> blend, std::size_t count) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  // Locals, so that the byte stores of the loop cannot be taken to change them.
  Sample* const color = target.color;
  std::uint8_t* const alpha = target.alpha;
  const Sample* const backdropColor = target.backdropColor;
  const std::uint8_t* const backdropAlpha = target.backdropAlpha;
  const std::uint8_t* const alphaRow = coverage.alpha;
  const std::size_t alphaStep = coverage.alphaStep;
  const std::uint8_t* const shapeRow = coverage.shape;
  const std::size_t shapeStep = coverage.shapeStep;
  const Sample* const paintColor = paint.color;
  const std::size_t paintStep = paint.step;
  const bool hasShape = shapeRow != nullptr;
  std::uint8_t* const shapePlane = hasShape ? target.shape : nullptr;

  // Without a blend, whole steps of eight 8-bit pixels in vectors, the rest below.
  const std::size_t first =
      row_kernel::translucentSteps<Traits, Knockout, Backdrop, Blend, ShortCuts>(target, coverage, paint, count);
  // Without a shape, eight pixels of alpha 0 are passed over at once, as each would be.
  const bool skipsClear = ShortCuts && !hasShape && alphaStep == 1;
  // And with one colour, a run of pixels of alpha 0 or 255, as the rows of a glyph over pixels
  // that are not opaque have them, is passed over or given the colour at once, its end found
  // eight alpha bytes a word.
  const bool takesRuns = ShortCuts && !Blend && skipsClear && paintStep == 0;
  for (std::size_t i = first; i < count; ++i) {
    if (std::uint64_t eight = 0; skipsClear && count - i >= 8) {
      std::memcpy(&eight, alphaRow + i, sizeof eight);
      if (eight == 0) {
        i += 7;
        continue;
      }
    }
    // Only a row read a byte a pixel is looked at here: a constant one is a single byte.
    if (takesRuns && (alphaRow[i] == 0 || alphaRow[i] == 255)) {
      i = extremeRun<Traits>(color, alpha, alphaRow, paintColor, i, count) - 1;
      continue;
    }
    const std::uint32_t a = alphaRow[i * alphaStep];
    std::uint32_t s = 255;
    if (hasShape) {
      s = shapeRow[i * shapeStep];
      if (s == 0) continue;
      s = std::max(s, a);
    } else if (a == 0) {
      continue;
    }
    compositePixel<Traits, Knockout, Backdrop, Blend, ShortCuts>(
        color + i * N, alpha + i, shapePlane != nullptr ? shapePlane + i : nullptr, paintColor + i * paintStep,
        Backdrop ? backdropColor + i * N : nullptr, Backdrop ? backdropAlpha[i] : 0, a, s, blend);
  }
}

// The part of a run from pixel `first` on.
template <typename Traits>
struct RunFrom {
  RowTarget<Traits> target;
  CoverageRow coverage;
  PaintRow<Traits> paint;

  RunFrom(const RowTarget<Traits>& whole, const CoverageRow& covered, const PaintRow<Traits>& painted,
          std::size_t first)
      : target(whole), coverage(covered), paint(painted) {
    constexpr std::size_t N = Traits::kComponents;
    if (target.color != nullptr) target.color += first * N;
    target.alpha += first;
    if (target.shape != nullptr) target.shape += first;
    if (target.backdropColor != nullptr) target.backdropColor += first * N;
    if (target.backdropAlpha != nullptr) target.backdropAlpha += first;
    coverage.alpha += first * coverage.alphaStep;
    if (coverage.shape != nullptr) coverage.shape += first * coverage.shapeStep;
    if (paint.color != nullptr) paint.color += first * paint.step;
  }
};

// Paint over pixels where group and backdrop are clear (g = b = 0): there the formula gives the
// paint's own colour and alpha a wherever a is not 0, and leaves the colour where it is; a shape
// s that is not 0 unites max(s, a) into the shape plane. Coverage and paint are each constant
// (step 0) or a row (step 1, N for paint); under constant coverage the paint, one colour or a
// row of them, fills the run.
template <typename Traits>
void paintOverNothing(const RowTarget<Traits>& target, const CoverageRow& coverage, const PaintRow<Traits>& paint,
                      std::size_t count) {
  constexpr int N = Traits::kComponents;
  const bool hasShape = coverage.shape != nullptr;
  std::uint8_t* const shape = hasShape ? target.shape : nullptr;
  if (coverage.alphaStep == 0 && (!hasShape || coverage.shapeStep == 0)) {
    const std::uint32_t a = coverage.alpha[0];
    if (hasShape) {
      const std::uint32_t s = coverage.shape[0];
      if (s == 0) return;
      if (shape != nullptr)
        for (std::size_t i = 0; i < count; ++i) shape[i] = static_cast<std::uint8_t>(unite(shape[i], std::max(s, a)));
    }
    if (a == 0) return;
    fillPaint(target, paint, count);
    std::fill_n(target.alpha, count, static_cast<std::uint8_t>(a));
    return;
  }
  typename Traits::Sample* const color = target.color;
  std::uint8_t* const alpha = target.alpha;
  if (N > 0 && !hasShape && coverage.alphaStep == 1 && paint.step == std::size_t{N}) {
    // A colour and an alpha a pixel: each stretch of covered pixels is copied whole, the ends of
    // the stretches found eight pixels at a time.
    const std::uint8_t* const alphaRow = coverage.alpha;
    const auto covered = [&](std::size_t from) {
      for (; from + 8 <= count; from += 8)
        if (const std::uint64_t word = eightBytes(alphaRow + from); word != 0) return from + firstMarked(word);
      while (from < count && alphaRow[from] == 0) ++from;
      return from;
    };
    const auto uncovered = [&](std::size_t from) {
      for (; from + 8 <= count; from += 8)
        if (const std::uint64_t clear = zeroBytes(eightBytes(alphaRow + from)); clear != 0)
          return from + firstMarked(clear);
      while (from < count && alphaRow[from] != 0) ++from;
      return from;
    };
    for (std::size_t i = covered(0); i < count;) {
      const std::size_t end = uncovered(i + 1);
      std::copy_n(paint.color + i * N, (end - i) * N, color + i * N);
      std::copy_n(alphaRow + i, end - i, alpha + i);
      i = covered(end);
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t a = coverage.alpha[i * coverage.alphaStep];
    if (hasShape) {
      const std::uint32_t s = coverage.shape[i * coverage.shapeStep];
      if (s == 0) continue;
      if (shape != nullptr) shape[i] = static_cast<std::uint8_t>(unite(shape[i], std::max(s, a)));
    }
    if (a == 0) continue;
    for (int k = 0; k < N; ++k) color[i * N + k] = paint.color[i * paint.step + k];
    alpha[i] = static_cast<std::uint8_t>(a);
  }
}

// The number of leading units of `unit` bytes in a row of `count` that equal its first: the row
// against itself one unit on, eight bytes at a time.
[[gnu::always_inline]] inline std::size_t sameUnits(const std::uint8_t* row, std::size_t unit, std::size_t count) {
  if (count <= 1) return count;
  const std::size_t bytes = (count - 1) * unit;
  std::size_t x = 0;
  for (; x + 8 <= bytes; x += 8)
    if (const std::uint64_t differs = eightBytes(row + x) ^ eightBytes(row + x + unit); differs != 0)
      return (x + firstMarked(differs)) / unit + 1;
  while (x < bytes && row[x] == row[x + unit]) ++x;
  return x / unit + 1;
}

// The formula over a run whose inputs come in stretches of equal pixels, as over a gradient's
// strips: a pixel's result depends on its inputs alone (alpha, shape and paint; the group's colour,
// alpha and shape; the backdrop's alpha and colour), so a stretch of at least kStretch pixels
// alike in all of them takes its first pixel's result. Where none is found, the next pixels go
// one by one, twice as many after each miss (up to kFarthest), so that rows of pixels that all
// differ, as an image's, pay little for the looking.
template <typename Traits, bool Knockout, bool Backdrop, bool Blend>
void compositeAlike(const RowTarget<Traits>& target, const CoverageRow& coverage, const PaintRow<Traits>& paint,
                    BlendFunction<Traits> blend, std::size_t count) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  constexpr std::size_t kPixelBytes = sizeof(Sample) * N;
  constexpr std::size_t kStretch = 4;
  constexpr std::size_t kFarthest = 256;
  const bool hasShape = coverage.shape != nullptr;
  std::uint8_t* const shapePlane = hasShape ? target.shape : nullptr;
  bool paintFits = true;  // the alpha-only device has no paint
  if constexpr (N > 0) paintFits = paint.step == 0 || paint.step == std::size_t{N};
  if (coverage.alphaStep > 1 || (hasShape && coverage.shapeStep > 1) || !paintFits) {
    compositePixels<Traits, Knockout, Backdrop, Blend, true>(target, coverage, paint, blend, count);
    return;
  }
  const auto bytes = [](const Sample* samples) { return reinterpret_cast<const std::uint8_t*>(samples); };
  // The pixels from `from` on that are alike in every input, at most `length` of them.
  const auto alike = [&](std::size_t from, std::size_t length) {
    length = sameUnits(target.alpha + from, 1, length);
    if (coverage.alphaStep != 0)
      length = sameUnits(coverage.alpha + from * coverage.alphaStep, coverage.alphaStep, length);
    if (hasShape && coverage.shapeStep != 0)
      length = sameUnits(coverage.shape + from * coverage.shapeStep, coverage.shapeStep, length);
    if (shapePlane != nullptr) length = sameUnits(shapePlane + from, 1, length);
    if constexpr (N > 0) {
      length = sameUnits(bytes(target.color) + from * kPixelBytes, kPixelBytes, length);
      if (paint.step != 0)
        length =
            sameUnits(bytes(paint.color) + from * paint.step * sizeof(Sample), paint.step * sizeof(Sample), length);
    }
    if constexpr (Backdrop) {
      length = sameUnits(target.backdropAlpha + from, 1, length);
      if constexpr (N > 0 && Knockout)
        length = sameUnits(bytes(target.backdropColor) + from * kPixelBytes, kPixelBytes, length);
    }
    return length;
  };
  const auto pixels = [&](std::size_t first, std::size_t end) {
    const RunFrom<Traits> part(target, coverage, paint, first);
    compositePixels<Traits, Knockout, Backdrop, Blend, true>(part.target, part.coverage, part.paint, blend,
                                                             end - first);
  };
  std::size_t pending = 0;  // the first pixel not yet composited
  std::size_t skip = 8;     // pixels taken one by one after a miss
  for (std::size_t i = 0; i < count;) {
    const std::size_t length = alike(i, count - i);
    if (length < kStretch) {
      i = std::min(count, i + skip);
      skip = std::min(2 * skip, kFarthest);
      continue;
    }
    if (pending < i) pixels(pending, i);
    pixels(i, i + 1);
    if constexpr (N > 0) {
      Sample pixel[N];
      std::copy_n(target.color + i * N, N, pixel);
      repeatPixel<N>(target.color + (i + 1) * N, pixel, length - 1);
    }
    std::fill_n(target.alpha + i + 1, length - 1, target.alpha[i]);
    if (shapePlane != nullptr) std::fill_n(shapePlane + i + 1, length - 1, shapePlane[i]);
    i += length;
    pending = i;
    skip = 8;
  }
  if (pending < count) pixels(pending, count);
}

// A run that lies partly over opaque pixels (for knockout, over an opaque backdrop) or over clear
// ones: stretches of at least kStretch such pixels go by
// overOpaque or paintOverNothing, the pixels between them one by one. False, and nothing done,
// for a run that neither can take.
template <typename Traits, bool Knockout, bool Backdrop>
bool compositeStretches(const RowTarget<Traits>& target, const CoverageRow& coverage, const PaintRow<Traits>& paint,
                        std::size_t count) {
  constexpr int N = Traits::kComponents;
  constexpr bool kEligible = N > 0 && sizeof(typename Traits::Sample) == 1 && (Backdrop || !Knockout);
  constexpr std::size_t kStretch = 32;
  if constexpr (!kEligible) {
    return false;
  } else {
    const bool hasShape = coverage.shape != nullptr;
    const bool opaqueFits = !(Knockout && !hasShape) && coverage.alphaStep <= 1 &&
                            (!hasShape || coverage.shapeStep <= 1) && (paint.step == 0 || paint.step == std::size_t{N});
    const bool clearFits = coverage.alphaStep <= 1 && (!hasShape || coverage.shapeStep <= 1) &&
                           (paint.step == 0 || paint.step == std::size_t{N});
    if (count < kStretch || !(opaqueFits || clearFits)) return false;
    const std::uint8_t* const alpha = target.alpha;
    const std::uint8_t* const behind = target.backdropAlpha;
    enum Kind { kOther, kOpaque, kClear };
    const auto kindOf = [&](std::size_t i) {
      if (opaqueFits && (Knockout ? behind[i] : alpha[i]) == 255) return kOpaque;
      if (clearFits && alpha[i] == 0 && (!Backdrop || behind[i] == 0)) return kClear;
      return kOther;
    };
    const auto pixels = [&](std::size_t first, std::size_t end) {
      const RunFrom<Traits> part(target, coverage, paint, first);
      compositePixels<Traits, Knockout, Backdrop, false, true>(part.target, part.coverage, part.paint, nullptr,
                                                               end - first);
    };
    // Eight pixels at a time: the alpha that tells an opaque pixel (the backdrop's for knockout)
    // is 255 there, and group and backdrop alpha together are 0 over a clear one.
    const auto opaqueWord = [&](std::size_t i) { return eightBytes((Knockout ? behind : alpha) + i); };
    const auto clearWord = [&](std::size_t i) {
      std::uint64_t word = eightBytes(alpha + i);
      if constexpr (Backdrop) word |= eightBytes(behind + i);
      return word;
    };
    // The first pixel from `from` on that is opaque or clear, where those are taken.
    const auto nextStretch = [&](std::size_t from) {
      for (; from + 8 <= count; from += 8) {
        std::uint64_t found = 0;
        if (opaqueFits) found |= zeroBytes(~opaqueWord(from));
        if (clearFits) found |= zeroBytes(clearWord(from));
        if (found != 0) return from + firstMarked(found);
      }
      while (from < count && kindOf(from) == kOther) ++from;
      return from;
    };
    // The first pixel from `from` on that is not of the kind: 32 pixels a step while all are.
    const auto endOf = [&](Kind kind, std::size_t from) {
      if (kind == kOpaque) {
        for (; from + 32 <= count; from += 32)
          if ((opaqueWord(from) & opaqueWord(from + 8) & opaqueWord(from + 16) & opaqueWord(from + 24)) !=
              ~std::uint64_t{0})
            break;
      } else {
        for (; from + 32 <= count; from += 32)
          if ((clearWord(from) | clearWord(from + 8) | clearWord(from + 16) | clearWord(from + 24)) != 0) break;
      }
      for (; from + 8 <= count; from += 8) {
        const std::uint64_t differs = kind == kOpaque ? ~opaqueWord(from) : clearWord(from);
        if (differs != 0) return from + firstMarked(differs);
      }
      while (from < count && kindOf(from) == kind) ++from;
      return from;
    };
    std::size_t pending = 0;  // the first pixel not yet composited
    for (std::size_t i = nextStretch(0); i < count; i = nextStretch(i)) {
      const Kind kind = kindOf(i);
      const std::size_t end = endOf(kind, i + 1);
      if (end - i >= kStretch) {
        if (pending < i) pixels(pending, i);
        const RunFrom<Traits> part(target, coverage, paint, i);
        if (kind == kClear)
          paintOverNothing(part.target, part.coverage, part.paint, end - i);
        else if (!overOpaque<Traits, Knockout, Backdrop>(part.target, part.coverage, part.paint, end - i))
          pixels(i, end);
        pending = end;
      }
      i = end;
    }
    if (pending < count) pixels(pending, count);
    return true;
  }
}

// A knockout object of one colour at a constant alpha a (not 0, but for alpha alone under a shape)
// whose shape makes w = 255 (a solid or gradient strip): it replaces what the group held, so that
// g' = a, h' = U(h, 255) = 255 and G' = (255 a P + (255-a) b E) / (255 U(b, a)), which the group's
// own colour does not enter (its weight is 255 - w = 0). Over a stretch of equal backdrop pixels
// every pixel is then given the colour that the formula gives its first. Pixels over a backdrop
// that varies go by `others`, the kernels for any run, more of them after each miss. False, and
// nothing done, for any other run.
template <typename Traits, bool Backdrop, typename Others>
bool knockoutRun(const RowTarget<Traits>& target, const CoverageRow& coverage, const PaintRow<Traits>& paint,
                 std::size_t count, const Others& others) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  constexpr std::size_t kStretch = 4;
  const bool hasShape = coverage.shape != nullptr;
  if (coverage.alphaStep != 0 || (hasShape && coverage.shapeStep != 0) || (N > 0 && paint.step != 0)) return false;
  const std::uint32_t a = coverage.alpha[0];
  const std::uint32_t s = hasShape ? coverage.shape[0] : 255;
  if (count < kStretch || s == 0 || std::max(s, a) != 255) return false;
  // Alpha alone under a full shape takes g' = a = 0 too, as a mask's clear rings give it; without a
  // shape a pixel of alpha 0 is passed over, and a colour at alpha 0 is left to the other kernels.
  if (a == 0 && (N > 0 || !hasShape)) return false;
  if constexpr (N > 0) {
    using Wide = typename Traits::Wide;
    constexpr std::size_t kPixelBytes = sizeof(Sample) * N;
    const auto* behind = reinterpret_cast<const std::uint8_t*>(target.backdropColor);
    std::size_t pending = 0;  // the first pixel not yet composited
    std::size_t skip = 8;
    for (std::size_t i = 0; i < count;) {
      std::size_t length = count - i;
      if constexpr (Backdrop)
        length = sameUnits(behind + i * kPixelBytes, kPixelBytes, sameUnits(target.backdropAlpha + i, 1, length));
      if (length >= kStretch) {
        if (pending < i) {
          const RunFrom<Traits> part(target, coverage, paint, pending);
          others(part.target, part.coverage, part.paint, i - pending);
        }
        const RunFrom<Traits> part(target, coverage, paint, i);
        Sample pixel[N];
        if (Backdrop && target.backdropAlpha[i] == 255) {
          // Over an opaque backdrop t0 = t1 = 255: G' = (a P + (255-a) E) / 255.
          for (int k = 0; k < N; ++k)
            pixel[k] =
                static_cast<Sample>((Wide{a} * paint.color[k] + Wide{255 - a} * part.target.backdropColor[k]) / 255);
        } else {
          compositePixels<Traits, true, Backdrop, false, true>(part.target, part.coverage, part.paint, nullptr, 1);
          std::copy_n(part.target.color, N, pixel);
        }
        repeatPixel<N>(part.target.color, pixel, length);
        pending = i + length;
        skip = 8;
      } else {
        // A backdrop that varies: the next pixels go by `others` before another stretch is
        // looked for, twice as many after each miss.
        length = std::max(length, std::min(count - i, skip));
        skip = std::min<std::size_t>(2 * skip, 256);
      }
      i += length;
    }
    if (pending < count) {
      const RunFrom<Traits> part(target, coverage, paint, pending);
      others(part.target, part.coverage, part.paint, count - pending);
    }
  }
  std::fill_n(target.alpha, count, static_cast<std::uint8_t>(a));
  if (hasShape && target.shape != nullptr) std::fill_n(target.shape, count, std::uint8_t{255});
  return true;
}

}  // namespace row_kernel

// A run of fewer than kFew pixels of alpha alone in a knockout group under one alpha a and one
// shape s: where s (raised to a) is 255, g' = (255-s)*g/255 + a = a and the shape U(h, 255) = 255,
// as knockoutRun fills longer runs; nothing changes where s is 0. False, with nothing done, for any
// other run.
[[gnu::always_inline]] inline bool fillFewKnockoutAlpha(const RowTarget<AlphaTraits>& target,
                                                        const CoverageRow& coverage, std::size_t count) {
  if (coverage.alphaStep != 0 || coverage.shape == nullptr || coverage.shapeStep != 0) return false;
  const std::uint8_t a = coverage.alpha[0];
  const std::uint8_t s = coverage.shape[0];
  if (s == 0) return true;
  if (std::max(s, a) != 255) return false;
  fillFew(target.alpha, a, count);
  if (target.shape != nullptr) fillFew(target.shape, 255, count);
  return true;
}

// compositeRow for a run of fewer pixels than a vector step takes (kFew), as text, thin strokes, a
// gradient's strips and the edges of every shape give them: each pixel goes as compositePixels takes
// it, which is what every road for longer runs gives it too, without their setting up; under one
// coverage and one colour, those are read once, and opaque paint without a blend fills the run.
template <typename Traits, bool Knockout, bool Backdrop, bool Blend>
[[gnu::noinline]] void compositeFew(const RowTarget<Traits>& target, const CoverageRow& coverage,
                                    const PaintRow<Traits>& paint, BlendFunction<Traits> blend, std::size_t count) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  if (coverage.alphaStep != 0 || (coverage.shape != nullptr && coverage.shapeStep != 0) || paint.step != 0) {
    row_kernel::compositePixels<Traits, Knockout, Backdrop, Blend, true>(target, coverage, paint, blend, count);
    return;
  }
  const std::uint32_t a = coverage.alpha[0];
  std::uint32_t s = 255;
  std::uint8_t* shape = nullptr;
  if (coverage.shape != nullptr) {
    s = coverage.shape[0];
    if (s == 0) return;
    s = std::max(s, a);
    shape = target.shape;
  } else if (a == 0) {
    return;
  }
  // Locals, so that the byte stores of the loop cannot be taken to change them.
  Sample* const color = target.color;
  std::uint8_t* const alpha = target.alpha;
  const Sample* const backdropColor = target.backdropColor;
  const std::uint8_t* const backdropAlpha = target.backdropAlpha;
  const Sample* const paintColor = paint.color;
  if constexpr (!Blend) {
    if (a == 255) {
      for (std::size_t i = 0; i < count; ++i) {
        for (int k = 0; k < N; ++k) color[i * N + k] = paintColor[k];
        alpha[i] = 255;
        if (shape != nullptr) shape[i] = 255;  // U(h, 255)
      }
      return;
    }
  }
  for (std::size_t i = 0; i < count; ++i)
    row_kernel::compositePixel<Traits, Knockout, Backdrop, Blend, true>(
        color + i * N, alpha + i, shape != nullptr ? shape + i : nullptr, paintColor,
        Backdrop ? backdropColor + i * N : nullptr, Backdrop ? backdropAlpha[i] : 0, a, s, blend);
}

template <typename Traits, bool Knockout, bool Backdrop, bool Blend, bool ShortCuts = true>
void compositeRow(const RowTarget<Traits>& target, const CoverageRow& coverage, const PaintRow<Traits>& paint,
                  BlendFunction<Traits> blend, std::size_t count) {
  constexpr int N = Traits::kComponents;
  if constexpr (ShortCuts && !Blend)
    if (row_kernel::fillOpaque(target, coverage, paint, count)) return;
  // A short run under one alpha and of one colour needs none of the set-up of the longer runs';
  // so does one of alpha alone in a knockout group, as the rings of a gradient in a mask give them.
  if constexpr (ShortCuts && (N > 0 || Knockout))
    if (count < kFew && coverage.alphaStep == 0 && paint.step == 0) {
      if constexpr (N == 0)
        if (fillFewKnockoutAlpha(target, coverage, count)) return;
      compositeFew<Traits, Knockout, Backdrop, Blend>(target, coverage, paint, blend, count);
      return;
    }
  if constexpr (ShortCuts && N == 0 && !Knockout)
    if (row_kernel::uniteAlpha(target.alpha, coverage, count)) return;
  const auto others = [blend](const RowTarget<Traits>& part, const CoverageRow& covered,
                              const PaintRow<Traits>& painted, std::size_t length) {
    if constexpr (ShortCuts && !Blend) {
      if (row_kernel::overOpaque<Traits, Knockout, Backdrop>(part, covered, painted, length)) return;
      if (row_kernel::compositeStretches<Traits, Knockout, Backdrop>(part, covered, painted, length)) return;
    }
    // At 8 bits without a blend the pixels go in vectors, which costs less a pixel than looking
    // for stretches of alike ones.
    if constexpr (ShortCuts && !Blend && N > 0 && sizeof(typename Traits::Sample) == 1)
      row_kernel::compositePixels<Traits, Knockout, Backdrop, Blend, true>(part, covered, painted, blend, length);
    else if constexpr (ShortCuts)
      row_kernel::compositeAlike<Traits, Knockout, Backdrop, Blend>(part, covered, painted, blend, length);
    else
      row_kernel::compositePixels<Traits, Knockout, Backdrop, Blend, false>(part, covered, painted, blend, length);
  };
  if constexpr (ShortCuts && !Blend && Knockout)
    if (row_kernel::knockoutRun<Traits, Backdrop>(target, coverage, paint, count, others)) return;
  others(target, coverage, paint, count);
}

// Takes the backdrop out of a finished non-isolated group, so that it can be composited over that
// backdrop again: where both alphas are set, C = G + (G - E) * (b*255/g - b) / 255, clamped.
// Pixels of group alpha 0 or 255, or over a clear backdrop, keep their colours (there b = 0 or
// the factor is 0), eight at a time where they can. A stretch of pixels alike in both alphas and
// both colours, as a gradient's strips leave over a uniform backdrop, takes its first pixel's
// result; after a shorter one the next eight pixels go one by one before another is looked for.
// At 8 bits (unless Vectors is false) all but the last count % 8 pixels go eight at a time in
// vectors instead, which costs less a pixel than the looking.
template <typename Traits, bool Vectors = true>
void removeBackdrop(typename Traits::Sample* color, const std::uint8_t* alpha, const typename Traits::Sample* backdrop,
                    const std::uint8_t* backdropAlpha, std::size_t count) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  constexpr std::size_t kPixelBytes = sizeof(Sample) * N;
  constexpr std::size_t kStretch = 4;
  const auto removeOne = [&](std::size_t i, std::uint32_t g, std::uint32_t b) {
    // b*255/g is at least b, and the division of 32-bit values the cheap one.
    const std::uint32_t t = b * 255 / g - b;
    if (t == 0) return;  // an opaque pixel, which keeps its colour
    if constexpr (sizeof(Sample) == 1) {
      // In 32 bits: |G - E| * t is below 2^24, and the quotient of its size takes the sign back,
      // as the signed division's truncation towards 0 does.
      const std::uint32_t weight = t;
      for (int k = 0; k < N; ++k) {
        const std::int32_t c = color[i * N + k];
        const std::int32_t d = c - std::int32_t{backdrop[i * N + k]};
        const auto size = static_cast<std::int32_t>(static_cast<std::uint32_t>(d < 0 ? -d : d) * weight / 255);
        color[i * N + k] = static_cast<std::uint8_t>(std::clamp(c + (d < 0 ? -size : size), 0, 255));
      }
    } else {
      for (int k = 0; k < N; ++k) {
        const std::int64_t c = color[i * N + k];
        const std::int64_t e = backdrop[i * N + k];
        color[i * N + k] =
            static_cast<Sample>(std::clamp<std::int64_t>(c + (c - e) * std::int64_t{t} / 255, 0, Traits::kFull));
      }
    }
  };
  std::size_t start = 0;  // the first pixel left to the loop below
  if constexpr (Vectors && sizeof(Sample) == 1 && N > 0) {
    const RowVectors vectors = rowVectors();
    start = vectors == RowVectors::Masked ? count : count / 8 * 8;
    if (start != 0) removeBackdropEights<N>(color, alpha, backdrop, backdropAlpha, start, vectors);
  }
  const auto* colorBytes = reinterpret_cast<const std::uint8_t*>(color);
  const auto* backdropBytes = reinterpret_cast<const std::uint8_t*>(backdrop);
  std::size_t looksFrom = start;  // the first pixel at which a stretch is looked for
  for (std::size_t i = start; i < count;) {
    if (count - i >= 8) {
      const std::uint64_t eight = row_kernel::eightBytes(alpha + i);
      if (eight == 0 || eight == ~std::uint64_t{0} || row_kernel::eightBytes(backdropAlpha + i) == 0) {
        i += 8;
        continue;
      }
    }
    const std::uint32_t g = alpha[i];
    const std::uint32_t b = backdropAlpha[i];
    if (g == 0 || b == 0 || g == 255) {
      ++i;
      continue;
    }
    if (i >= looksFrom) {
      std::size_t length = row_kernel::sameUnits(alpha + i, 1, count - i);
      length = row_kernel::sameUnits(backdropAlpha + i, 1, length);
      length = row_kernel::sameUnits(colorBytes + i * kPixelBytes, kPixelBytes, length);
      length = row_kernel::sameUnits(backdropBytes + i * kPixelBytes, kPixelBytes, length);
      if (length >= kStretch) {
        removeOne(i, g, b);
        Sample pixel[N];
        std::copy_n(color + i * N, N, pixel);
        row_kernel::repeatPixel<N>(color + (i + 1) * N, pixel, length - 1);
        i += length;
        continue;
      }
      looksFrom = i + 8;
    }
    removeOne(i, g, b);
    ++i;
  }
}

// Composites a finished band over a background colour: alpha 0 gives the background, 255 keeps
// the colour, anything else mixes them, ((255 - a) B + a C) / 255, which gives the first two too.
template <typename Traits>
void finishOverBackground(typename Traits::Sample* color, const std::uint8_t* alpha,
                          const typename Traits::Sample* background, std::size_t count) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  using Wide = typename Traits::Wide;
  constexpr std::size_t kEight = 8;
  const auto mixOne = [&](std::size_t at) {
    const Wide a = alpha[at];
    if (a == 255) return;
    for (int k = 0; k < N; ++k) {
      auto& c = color[at * N + k];
      c = a == 0 ? background[k] : static_cast<Sample>(((255 - a) * background[k] + a * Wide{c}) / 255);
    }
  };
  Sample eightBackgrounds[kEight * N];
  // Made only for a run of a step or more: many runs are the few pixels after the wider steps.
  if (count >= kEight)
    for (std::size_t p = 0; p < kEight; ++p) std::copy_n(background, N, eightBackgrounds + p * N);
  std::size_t i = 0;
  // Eight pixels at a time: all opaque keep their colours, all clear take the background, and
  // others mix, 8-bit ones with their alphas spread over their samples so that the sums go a
  // vector at a time.
  for (std::uint64_t eight = 0; count - i >= kEight; i += kEight) {
    std::memcpy(&eight, alpha + i, sizeof eight);
    if (eight == ~std::uint64_t{0}) continue;
    Sample* const pixels = color + i * N;
    if (eight == 0) {
      std::copy_n(eightBackgrounds, kEight * N, pixels);
    } else if constexpr (sizeof(Sample) == 1) {
      std::uint16_t weights[kEight * N];
      for (std::size_t p = 0; p < kEight; ++p)
        for (int k = 0; k < N; ++k) weights[p * N + k] = alpha[i + p];
      for (std::size_t j = 0; j < kEight * N; ++j)
        pixels[j] = row_kernel::mix255(weights[j], pixels[j], eightBackgrounds[j]);
    } else {
      for (std::size_t p = 0; p < kEight; ++p) mixOne(i + p);
    }
  }
  for (; i < count; ++i) mixOne(i);
}

// finishOverBackground for 8-bit RGB with wider vectors; only where CPUHasWideVectors().
void finishRgb8OverBackgroundWide(std::uint8_t* color, const std::uint8_t* alpha, const std::uint8_t* background,
                                  std::size_t count);

// finishOverBackground over `height` rows of `width` pixels laid end to end, by `finish` (one of
// the two above): a pixel's result depends on its colour and alpha alone, so each 32 pixels of a
// row that hold what the 32 above them held before the row above was finished take that row's
// results, opaque ones are passed over and clear ones take the background without their colours
// being read. The row below is compared before each row is finished. `marks` holds a byte for
// each 32 pixels of two rows, (width + 31) / 32 * 2. With `columns`, row y was drawn only in
// [columns[2y], columns[2y + 1]) and holds alpha 0 outside: there 32 pixels that lie wholly
// outside take the background without their alphas being read either.
template <typename Traits>
void finishRowsOverBackground(typename Traits::Sample* color, const std::uint8_t* alpha,
                              const typename Traits::Sample* background, std::size_t width, std::size_t height,
                              std::uint8_t* marks,
                              void (*finish)(typename Traits::Sample*, const std::uint8_t*,
                                             const typename Traits::Sample*, std::size_t),
                              const std::uint32_t* columns = nullptr) {
  constexpr std::size_t N = Traits::kComponents;
  constexpr std::size_t kBlock = 32;
  using Sample = typename Traits::Sample;
  enum Mark : std::uint8_t { kFinish, kOpaque, kAbove, kClear };
  const std::size_t blocks = (width + kBlock - 1) / kBlock;
  // 32 pixels of the background, from which a clear run is copied.
  Sample backgrounds[kBlock * N];
  for (std::size_t p = 0; p < kBlock; ++p) std::copy_n(background, N, backgrounds + p * N);
  // The marks of row y's blocks, from row y - 1 before it is finished.
  const auto markRow = [&](std::size_t y, std::uint8_t* to) {
    const Sample* row = color + y * width * N;
    const std::uint8_t* rowAlpha = alpha + y * width;
    const std::size_t whole = width / kBlock;
    // The blocks from `drawnFrom` to before `drawnTo` hold what was drawn.
    std::size_t drawnFrom = 0, drawnTo = blocks;
    if (columns != nullptr) {
      const std::size_t first = columns[2 * y], last = columns[2 * y + 1];
      drawnFrom = first == last ? blocks : first / kBlock;
      drawnTo = first == last ? blocks : (last + kBlock - 1) / kBlock;
      std::fill_n(to, drawnFrom, std::uint8_t{kClear});
      std::fill_n(to + drawnTo, blocks - drawnTo, std::uint8_t{kClear});
    }
    for (std::size_t b = drawnFrom, stop = std::min(whole, drawnTo); b < stop; ++b) {
      const std::size_t x = b * kBlock;
      const std::uint64_t eights[4] = {row_kernel::eightBytes(rowAlpha + x), row_kernel::eightBytes(rowAlpha + x + 8),
                                       row_kernel::eightBytes(rowAlpha + x + 16),
                                       row_kernel::eightBytes(rowAlpha + x + 24)};
      if ((eights[0] & eights[1] & eights[2] & eights[3]) == ~std::uint64_t{0}) {
        to[b] = kOpaque;
        continue;
      }
      if ((eights[0] | eights[1] | eights[2] | eights[3]) == 0) {
        to[b] = kClear;
        continue;
      }
      const bool above = y > 0 &&
                         ((eights[0] ^ row_kernel::eightBytes(rowAlpha + x - width)) |
                          (eights[1] ^ row_kernel::eightBytes(rowAlpha + x + 8 - width)) |
                          (eights[2] ^ row_kernel::eightBytes(rowAlpha + x + 16 - width)) |
                          (eights[3] ^ row_kernel::eightBytes(rowAlpha + x + 24 - width))) == 0 &&
                         row_kernel::sameBlock<kBlock * N * sizeof(Sample)>(
                             reinterpret_cast<const std::uint8_t*>(row + x * N),
                             reinterpret_cast<const std::uint8_t*>(row - width * N + x * N));
      to[b] = above ? kAbove : kFinish;
    }
    if (drawnFrom <= whole && whole < drawnTo) {
      const std::size_t x = whole * kBlock, count = width - x;
      const bool above = y > 0 && std::memcmp(rowAlpha + x, rowAlpha + x - width, count) == 0 &&
                         std::memcmp(row + x * N, row - width * N + x * N, count * N * sizeof(Sample)) == 0;
      to[whole] = above ? kAbove : kFinish;
    }
  };
  std::uint8_t* current = marks;
  std::uint8_t* next = marks + blocks;
  markRow(0, current);
  for (std::size_t y = 0; y < height; ++y) {
    if (y + 1 < height) markRow(y + 1, next);
    Sample* row = color + y * width * N;
    const std::uint8_t* rowAlpha = alpha + y * width;
    for (std::size_t b = 0; b < blocks;) {
      const std::uint8_t mark = current[b];
      // The run of blocks of the same mark, eight marks a step.
      std::size_t end = b + 1;
      for (const std::uint64_t marks8 = 0x0101010101010101 * mark; end + 8 <= blocks; end += 8)
        if (const std::uint64_t differs = row_kernel::eightBytes(current + end) ^ marks8; differs != 0) {
          end += row_kernel::firstMarked(differs);
          break;
        }
      while (end < blocks && current[end] == mark) ++end;
      const std::size_t x = b * kBlock, count = std::min(end * kBlock, width) - x;
      if (mark == kFinish) {
        finish(row + x * N, rowAlpha + x, background, count);
      } else if (mark == kClear) {
        std::size_t at = 0;
        for (; count - at >= kBlock; at += kBlock) std::copy_n(backgrounds, kBlock * N, row + (x + at) * N);
        std::copy_n(backgrounds, (count - at) * N, row + (x + at) * N);
      } else if (mark == kAbove)
        std::memcpy(row + x * N, row - width * N + x * N, count * N * sizeof(Sample));
      b = end;
    }
    std::swap(current, next);
  }
}

}  // namespace xpsrender
