// The row kernels' 8-bit loops eight pixels a step: compositePixels without a blend, and the
// removal of a backdrop. One source serves two builds: the baseline's 128-bit vectors, and
// 256-bit ones where CPUHasWideVectors().
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "render/composite/row_kernel.h"

// The lanes below are 256 bits wide; the baseline build takes each in two halves. No function
// that takes or returns them is seen outside this file, so their passing convention is ours.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace xpsrender {

namespace {

using Lanes = std::int32_t __attribute__((vector_size(32)));
using FloatLanes = float __attribute__((vector_size(32)));
using EightBytes = std::uint8_t __attribute__((vector_size(8)));
constexpr std::size_t kEight = 8;

[[gnu::always_inline]] inline Lanes load(const std::uint8_t* bytes) {
  EightBytes eight;
  std::memcpy(&eight, bytes, sizeof eight);
  return __builtin_convertvector(eight, Lanes);
}

// Lanes that each hold a byte's value.
[[gnu::always_inline]] inline void store(std::uint8_t* bytes, Lanes lanes) {
  const EightBytes eight = __builtin_convertvector(lanes, EightBytes);
  std::memcpy(bytes, &eight, sizeof eight);
}

[[gnu::always_inline]] inline Lanes broadcast(std::int32_t value) { return Lanes{} + value; }

// x / 255 for x up to 255 * 255, as row_kernel::divide255 gives it.
[[gnu::always_inline]] inline Lanes divide255(Lanes x) { return (x + 1 + (x >> 8)) >> 8; }
[[gnu::always_inline]] inline Lanes uniteLanes(Lanes x, Lanes y) { return x + y - divide255(x * y); }

// Lane l of the chunk's samples Part * 8 to Part * 8 + 7 takes the value of its pixel, (Part * 8
// + l) / N, from lanes of eight pixels.
template <int N, int Part, typename Vector>
[[gnu::always_inline]] inline Vector spread(Vector pixels) {
  if constexpr (N == 1) {
    return pixels;
  } else {
    constexpr int k = Part * 8;
    return __builtin_shufflevector(pixels, pixels, k / N, (k + 1) / N, (k + 2) / N, (k + 3) / N, (k + 4) / N,
                                   (k + 5) / N, (k + 6) / N, (k + 7) / N);
  }
}

// floor(n / d) for integers n >= 0 and d > 0 with n + d < 2^24, through a float quotient. Both
// are exact as floats. Where n / d is an integer, the correctly rounded quotient is that
// integer. Elsewhere let k be the integer above n / d: k d - n >= 1, so k - n / d >= 1 / d;
// and k d < n + d < 2^24, so k < 2^24 / d and the floats below k lie at most k 2^-23 < 2 / d
// apart. n / d is thus more than half a spacing below k and rounds below it, and not below
// k - 1, which is a float; the truncation gives k - 1 = floor(n / d).
[[gnu::always_inline]] inline Lanes floorQuotient(Lanes numerator, FloatLanes divisor) {
  return __builtin_convertvector(__builtin_convertvector(numerator, FloatLanes) / divisor, Lanes);
}

// Per pixel, with alpha a, shape s raised to a (255 without a shape), group alpha g, backdrop
// alpha b and colour E (0 without a backdrop band), w = knockout ? s : a, t0 = U(b, g),
// g' = knockout ? (255 - s) g / 255 + a : U(g, a) and t1 = U(b, g'):
//   G' = min(255, (255 a P + (w - a) b E + (255 - w) t0 G) / (255 t1)),   g' as the alpha,
// which is the formula without a blend; a pixel of t1 = 0 keeps its colour, and one that is not
// covered (s = 0, or a = 0 without a shape) keeps everything. The short cuts of compositePixels
// give the same: a = 255, or g = b = 0, gives P; g = 255 (but for knockout) or b = 255 gives
// t0 = t1 = 255. The sum's weights add up to 255^2, so it is at most 255^3, and with the
// divisor at most 255^2 the sum of the two is below 2^24, as floorQuotient needs.
template <int N, bool Knockout, bool Shaped, bool Backdrop>
[[gnu::always_inline]] inline std::size_t translucentChunks(const TranslucentRun& run, std::size_t count) {
  const std::size_t chunks = count / kEight * kEight;
  const std::uint8_t* const alphaRow = run.alphaRow;
  const std::uint8_t* const shapeRow = run.shapeRow;
  const std::uint8_t* const paint = run.paint;
  std::uint8_t* const color = run.color;
  std::uint8_t* const alpha = run.alpha;
  std::uint8_t* const shape = run.shape;
  const bool alphaRowed = run.alphaStep != 0;
  const bool shapeRowed = run.shapeStep != 0;
  const bool paintRowed = run.paintStep != 0;
  const Lanes oneAlpha = broadcast(alphaRow[0]);
  const Lanes oneShape = broadcast(Shaped ? shapeRow[0] : 255);
  // One colour's samples as the chunk's lanes hold them.
  std::uint8_t onePaint[kEight * N];
  if (!paintRowed)
    for (std::size_t j = 0; j < kEight * N; ++j) onePaint[j] = paint[j % N];
  const auto paintAt = [&](std::size_t i) { return paintRowed ? paint + i * N : onePaint; };
  for (std::size_t i = 0; i < chunks; i += kEight) {
    if (!Shaped && alphaRowed) {
      // Eight pixels of alpha 0 keep everything; eight of 255 take the paint.
      std::uint64_t word = 0;
      std::memcpy(&word, alphaRow + i, sizeof word);
      if (word == 0) continue;
      if (word == ~std::uint64_t{0}) {
        std::memcpy(color + i * N, paintAt(i), kEight * N);
        std::memset(alpha + i, 255, kEight);
        continue;
      }
    }
    Lanes a = alphaRowed ? load(alphaRow + i) : oneAlpha;
    Lanes s = oneShape;
    Lanes skip = a == 0;
    if constexpr (Shaped) {
      if (shapeRowed) s = load(shapeRow + i);
      skip = s == 0;
      a &= ~skip;
      s = s > a ? s : a;
      if (shape != nullptr) {
        const Lanes h = load(shape + i);
        store(shape + i, skip ? h : uniteLanes(h, s));
      }
    }
    const Lanes g = load(alpha + i);
    const Lanes g2 = Knockout ? divide255((255 - s) * g) + a : uniteLanes(g, a);
    Lanes b{}, t0 = g, t1 = g2;
    if constexpr (Backdrop) {
      b = load(run.backdropAlpha + i);
      t0 = uniteLanes(b, g);
      t1 = uniteLanes(b, g2);
    }
    store(alpha + i, skip ? g : g2);
    const Lanes keep = skip | (t1 == 0);
    const Lanes w = Knockout ? s : a;
    const Lanes ofPaint = 255 * a;
    const Lanes ofGroup = (255 - w) * t0;
    const Lanes ofBackdrop = (w - a) * b;
    const FloatLanes divisor = __builtin_convertvector(keep ? 255 : 255 * t1, FloatLanes);
    const auto part = [&]<int Part>() {
      std::uint8_t* const samples = color + i * N + Part * kEight;
      const Lanes G = load(samples);
      const Lanes P = load(paintAt(i) + Part * kEight);
      Lanes sum = spread<N, Part>(ofPaint) * P + spread<N, Part>(ofGroup) * G;
      if constexpr (Knockout && Backdrop)
        sum += spread<N, Part>(ofBackdrop) * load(run.backdropColor + i * N + Part * kEight);
      Lanes quotient = floorQuotient(sum, spread<N, Part>(divisor));
      quotient = quotient > 255 ? 255 : quotient;
      store(samples, spread<N, Part>(keep) ? G : quotient);
    };
    [&]<int... Parts>(std::integer_sequence<int, Parts...>) {
      (part.template operator()<Parts>(), ...);
    }(std::make_integer_sequence<int, N>{});
  }
  return chunks;
}

template <int N, bool Knockout>
[[gnu::always_inline]] inline std::size_t translucentRun(const TranslucentRun& run, std::size_t count) {
  const bool shaped = run.shapeRow != nullptr;
  if (run.backdropAlpha != nullptr)
    return shaped ? translucentChunks<N, Knockout, true, true>(run, count)
                  : translucentChunks<N, Knockout, false, true>(run, count);
  return shaped ? translucentChunks<N, Knockout, true, false>(run, count)
                : translucentChunks<N, Knockout, false, false>(run, count);
}

template <int N, bool Knockout>
[[gnu::target("avx2")]] std::size_t translucentRunWide(const TranslucentRun& run, std::size_t count) {
  return translucentRun<N, Knockout>(run, count);
}

template <int N, bool Knockout>
std::size_t translucentRunNarrow(const TranslucentRun& run, std::size_t count) {
  return translucentRun<N, Knockout>(run, count);
}

// Eight pixels as removeBackdrop takes each: where g is neither 0 nor 255 and b is not 0,
// t = floor(255 b / g) - b, and where t is not 0 each sample moves away from the backdrop's by
// floor(|G - E| t / 255), clamped. Both quotients through floorQuotient: 255 b + g is at most
// 255^2 + 254, and |G - E| t + 255 at most 255 (255^2 - 255) + 255, both below 2^24.
template <int N>
[[gnu::always_inline]] inline void removeEight(std::uint8_t* color, const std::uint8_t* alpha,
                                               const std::uint8_t* backdrop, const std::uint8_t* backdropAlpha) {
  const Lanes g = load(alpha);
  const Lanes b = load(backdropAlpha);
  const Lanes kept = (g == 0) | (g == 255) | (b == 0);
  const Lanes t = floorQuotient(255 * b, __builtin_convertvector(kept ? 1 : g, FloatLanes)) - b;
  const Lanes keep = kept | (t == 0);
  const FloatLanes by255 = FloatLanes{} + 255.0F;
  const auto part = [&]<int Part>() {
    std::uint8_t* const samples = color + Part * kEight;
    const Lanes G = load(samples);
    const Lanes difference = G - load(backdrop + Part * kEight);
    const Lanes size = floorQuotient((difference < 0 ? -difference : difference) * spread<N, Part>(t), by255);
    Lanes moved = G + (difference < 0 ? -size : size);
    moved = moved < 0 ? 0 : moved > 255 ? 255 : moved;
    store(samples, spread<N, Part>(keep) ? G : moved);
  };
  [&]<int... Parts>(std::integer_sequence<int, Parts...>) {
    (part.template operator()<Parts>(), ...);
  }(std::make_integer_sequence<int, N>{});
}

// Eight pixels at a time, those whose group alphas are all 0 or all 255 or whose backdrop alphas
// are all 0 passed over, as each of them would be.
template <int N>
[[gnu::always_inline]] inline void removeEights(std::uint8_t* color, const std::uint8_t* alpha,
                                                const std::uint8_t* backdrop, const std::uint8_t* backdropAlpha,
                                                std::size_t count) {
  for (std::size_t i = 0; i < count; i += kEight) {
    std::uint64_t groups = 0, backdrops = 0;
    std::memcpy(&groups, alpha + i, sizeof groups);
    std::memcpy(&backdrops, backdropAlpha + i, sizeof backdrops);
    if (groups == 0 || groups == ~std::uint64_t{0} || backdrops == 0) continue;
    removeEight<N>(color + i * N, alpha + i, backdrop + i * N, backdropAlpha + i);
  }
}

template <int N>
[[gnu::target("avx2")]] void removeEightsWide(std::uint8_t* color, const std::uint8_t* alpha,
                                              const std::uint8_t* backdrop, const std::uint8_t* backdropAlpha,
                                              std::size_t count) {
  removeEights<N>(color, alpha, backdrop, backdropAlpha, count);
}

template <int N>
void removeEightsNarrow(std::uint8_t* color, const std::uint8_t* alpha, const std::uint8_t* backdrop,
                        const std::uint8_t* backdropAlpha, std::size_t count) {
  removeEights<N>(color, alpha, backdrop, backdropAlpha, count);
}

}  // namespace

template <int N>
void removeBackdropEights(std::uint8_t* color, const std::uint8_t* alpha, const std::uint8_t* backdrop,
                          const std::uint8_t* backdropAlpha, std::size_t count, bool wide) {
  if (wide)
    removeEightsWide<N>(color, alpha, backdrop, backdropAlpha, count);
  else
    removeEightsNarrow<N>(color, alpha, backdrop, backdropAlpha, count);
}

template void removeBackdropEights<1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                      std::size_t, bool);
template void removeBackdropEights<3>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                      std::size_t, bool);
template void removeBackdropEights<4>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                      std::size_t, bool);

template <int N, bool Knockout>
std::size_t compositeTranslucent(const TranslucentRun& run, std::size_t count, bool wide) {
  return wide ? translucentRunWide<N, Knockout>(run, count) : translucentRunNarrow<N, Knockout>(run, count);
}

template std::size_t compositeTranslucent<1, false>(const TranslucentRun&, std::size_t, bool);
template std::size_t compositeTranslucent<3, false>(const TranslucentRun&, std::size_t, bool);
template std::size_t compositeTranslucent<4, false>(const TranslucentRun&, std::size_t, bool);
template std::size_t compositeTranslucent<1, true>(const TranslucentRun&, std::size_t, bool);
template std::size_t compositeTranslucent<3, true>(const TranslucentRun&, std::size_t, bool);
template std::size_t compositeTranslucent<4, true>(const TranslucentRun&, std::size_t, bool);

}  // namespace xpsrender
