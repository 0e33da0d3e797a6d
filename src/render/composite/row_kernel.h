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
#include <cstddef>
#include <cstdint>

#include "render/composite/blend_modes.h"
#include "render/composite/compositing_traits.h"

namespace xpsrender {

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

namespace row_kernel {

// A whole row of opaque coverage without a blend takes the paint itself; false for any other row.
template <typename Traits>
[[gnu::always_inline]] inline bool fillOpaque(const RowTarget<Traits>& target, const CoverageRow& coverage,
                                              const PaintRow<Traits>& paint, std::size_t count) {
  constexpr int N = Traits::kComponents;
  const bool hasShape = coverage.shape != nullptr;
  if (coverage.alphaStep != 0 || coverage.alpha[0] != 255 ||
      (hasShape && (coverage.shapeStep != 0 || coverage.shape[0] == 0)))
    return false;
  typename Traits::Sample* const color = target.color;
  const typename Traits::Sample* const paintColor = paint.color;
  if (N > 0 && paint.step == 0 && count <= 32) {
    // A short run, pixel by pixel: cheaper than the copies of the doubling below.
    for (std::size_t i = 0; i < count; ++i) std::copy_n(paintColor, N, color + i * N);
  } else if (N > 0 && paint.step == 0) {
    // One pixel, then the row doubles what it has.
    std::copy_n(paintColor, N, color);
    for (std::size_t done = 1; done < count; done *= 2)
      std::copy_n(color, std::min(done, count - done) * N, color + done * N);
  } else {
    std::copy_n(paintColor, count * N, color);
  }
  std::fill_n(target.alpha, count, std::uint8_t{255});
  if (hasShape && target.shape != nullptr) std::fill_n(target.shape, count, std::uint8_t{255});
  return true;
}

// Alpha alone and no shape: every pixel takes g' = U(g, a), which leaves g where a is 0. A loop
// without branches, which the compiler vectorises. False for a row with a shape.
[[gnu::always_inline]] inline bool uniteAlpha(std::uint8_t* alpha, const CoverageRow& coverage, std::size_t count) {
  if (coverage.shape != nullptr) return false;
  const std::uint8_t* const alphaRow = coverage.alpha;
  const std::size_t alphaStep = coverage.alphaStep;
  if (alphaStep == 0) {
    const std::uint32_t a = alphaRow[0];
    if (a != 0)
      for (std::size_t i = 0; i < count; ++i) alpha[i] = static_cast<std::uint8_t>(unite(alpha[i], a));
  } else if (alphaStep == 1) {
    for (std::size_t i = 0; i < count; ++i) alpha[i] = static_cast<std::uint8_t>(unite(alpha[i], alphaRow[i]));
  } else {
    for (std::size_t i = 0; i < count; ++i)
      alpha[i] = static_cast<std::uint8_t>(unite(alpha[i], alphaRow[i * alphaStep]));
  }
  return true;
}

// One translucent colour of alpha a over an opaque pixel: the formula with t0 = t1 = 255, one
// table a component.
template <int N>
[[gnu::always_inline]] inline void tabulateOver(const std::uint8_t* paint, std::uint32_t a,
                                                std::uint8_t (&table)[N][256]) {
  for (int k = 0; k < N; ++k)
    for (std::uint32_t v = 0; v < 256; ++v)
      table[k][v] =
          static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (a * 255 * paint[k] + (255 - a) * 255 * v) / 65025));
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

}  // namespace row_kernel

template <typename Traits, bool Knockout, bool Backdrop, bool Blend, bool ShortCuts = true>
void compositeRow(const RowTarget<Traits>& target, const CoverageRow& coverage, const PaintRow<Traits>& paint,
                  BlendFunction<Traits> blend, std::size_t count) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  using Wide = typename Traits::Wide;
  if constexpr (ShortCuts && !Blend)
    if (row_kernel::fillOpaque(target, coverage, paint, count)) return;
  if constexpr (ShortCuts && N == 0 && !Knockout)
    if (row_kernel::uniteAlpha(target.alpha, coverage, count)) return;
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

  // One translucent colour over a long opaque run: tabulated.
  constexpr bool kTables = ShortCuts && !Blend && !Knockout && N > 0 && sizeof(Sample) == 1;
  std::uint8_t table[kTables ? N : 1][kTables ? 256 : 1];
  bool tabulated = false;
  if constexpr (kTables) {
    const std::uint32_t a = alphaRow[0];
    tabulated = alphaStep == 0 && paintStep == 0 && count >= 256 && a != 0 && a != 255;
    if (tabulated) row_kernel::tabulateOver<N>(paintColor, a, table);
  }

  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (kTables) {
      if (tabulated && alpha[i] == 255 && (!hasShape || shapeRow[i * shapeStep] != 0)) {
        for (int k = 0; k < N; ++k) color[i * N + k] = table[k][color[i * N + k]];
        if (shapePlane != nullptr)
          shapePlane[i] = static_cast<std::uint8_t>(
              unite(shapePlane[i], std::max<std::uint32_t>(shapeRow[i * shapeStep], alphaRow[0])));
        continue;
      }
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
    Sample* G = color + i * N;
    const Sample* P = paintColor + i * paintStep;
    const std::uint32_t g = alpha[i];
    const std::uint32_t b = Backdrop ? backdropAlpha[i] : 0;
    if (shapePlane != nullptr) shapePlane[i] = static_cast<std::uint8_t>(unite(shapePlane[i], s));

    if constexpr (ShortCuts && !Blend) {
      // Opaque paint, or paint over nothing at all: the paint's own colour.
      if (a == 255 || (a != 0 && g == 0 && b == 0)) {
        std::copy_n(P, N, G);
        alpha[i] = static_cast<std::uint8_t>(a);
        continue;
      }
    }

    const std::uint32_t g2 = Knockout ? mul255(255 - s, g) + a : unite(g, a);
    alpha[i] = static_cast<std::uint8_t>(g2);
    if constexpr (ShortCuts && !Blend && N > 0) {
      // An opaque backdrop, or (but for knockout) an opaque pixel, makes t0 = t1 = 255, and the
      // formula G' = (a P + (255-w) G + (w-a) E) / 255, its last term for knockout alone.
      if (Knockout ? b == 255 : g == 255 || b == 255) {
        const std::uint32_t w = Knockout ? s : a;
        for (int k = 0; k < N; ++k) {
          Wide sum = Wide{a} * P[k] + Wide{255 - w} * G[k];
          if constexpr (Knockout && Backdrop) sum += Wide{w - a} * backdropColor[i * N + k];
          G[k] = static_cast<Sample>(sum / 255);
        }
        continue;
      }
    }
    if constexpr (N > 0)
      row_kernel::mixPixel<Traits, Knockout, Backdrop, Blend, ShortCuts>(
          G, P, Backdrop ? backdropColor + i * N : nullptr, blend, a, Knockout ? s : a, g, g2, b);
  }
}

// Takes the backdrop out of a finished non-isolated group, so that it can be composited over that
// backdrop again: where both alphas are set, C = G + (G - E) * (b*255/g - b) / 255, clamped.
template <typename Traits>
void removeBackdrop(typename Traits::Sample* color, const std::uint8_t* alpha, const typename Traits::Sample* backdrop,
                    const std::uint8_t* backdropAlpha, std::size_t count) {
  constexpr int N = Traits::kComponents;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t g = alpha[i];
    const std::int64_t b = backdropAlpha[i];
    if (g == 0 || b == 0) continue;
    const std::int64_t t = b * 255 / g - b;
    for (int k = 0; k < N; ++k) {
      const std::int64_t c = color[i * N + k];
      const std::int64_t e = backdrop[i * N + k];
      color[i * N + k] =
          static_cast<typename Traits::Sample>(std::clamp<std::int64_t>(c + (c - e) * t / 255, 0, Traits::kFull));
    }
  }
}

// Composites a finished band over a background colour: alpha 0 gives the background, 255 keeps
// the colour, anything else mixes them.
template <typename Traits>
void finishOverBackground(typename Traits::Sample* color, const std::uint8_t* alpha,
                          const typename Traits::Sample* background, std::size_t count) {
  constexpr int N = Traits::kComponents;
  using Wide = typename Traits::Wide;
  for (std::size_t i = 0; i < count; ++i) {
    const Wide a = alpha[i];
    if (a == 255) continue;
    for (int k = 0; k < N; ++k) {
      auto& c = color[i * N + k];
      c = a == 0 ? background[k]
                 : static_cast<typename Traits::Sample>(((255 - a) * background[k] + a * Wide{c}) / 255);
    }
  }
}

}  // namespace xpsrender
