#include "color/icc/color_math.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/cpu.h"
#include "color/icc/curves.h"

namespace xpsrender {

void CSXYZToLab(const float* xyz, float* lab, std::span<const float, 3> white) {
  const auto f = [](float t) { return t > 0.008856F ? std::pow(t, 0.33333334F) : 7.787F * t + 0.13793F; };
  const float fx = f(xyz[0] / white[0]), fy = f(xyz[1] / white[1]), fz = f(xyz[2] / white[2]);
  const auto clamp = [](float v, float low, float high) { return v > high ? high : v < low ? low : v; };
  const float l = clamp(static_cast<float>(116.0 * fy - 16.0), 0.0F, 100.0F);
  const float a = clamp(static_cast<float>(500.0 * (static_cast<double>(fx) - fy)), -128.0F, 127.0F);
  const float b = clamp(static_cast<float>(200.0 * (static_cast<double>(fy) - fz)), -128.0F, 127.0F);
  lab[0] = static_cast<float>(l / 100.0);
  lab[1] = static_cast<float>((a + 128.0) / 255.0);
  lab[2] = static_cast<float>((b + 128.0) / 255.0);
}

void CSLabToXYZ(const float* lab, float* xyz, std::span<const float, 3> white) {
  const float l = lab[0] * 100.0F, a = lab[1] * 255.0F - 128.0F, b = lab[2] * 255.0F - 128.0F;
  const float fy = (l + 16.0F) / 116.0F, fx = a / 500.0F + fy, fz = fy - b / 200.0F;
  const auto g = [](float t) { return t > 0.206896F ? t * t * t : (t - 0.13793F) / 7.787F; };
  xyz[0] = g(fx) * white[0];
  xyz[1] = g(fy) * white[1];
  xyz[2] = g(fz) * white[2];
}

void CSMatrixMultiply3x3(float* out, const float* m, const float* in) {
  const float x = in[0], y = in[1], z = in[2];
  for (int i = 0; i < 3; ++i) out[i] = x * m[3 * i] + y * m[3 * i + 1] + z * m[3 * i + 2];
}

void CSEvalCurves(const float* in, float* out, std::span<const CSCurve> curves) {
  for (std::size_t i = 0; i < curves.size(); ++i) {
    const CSCurve& curve = curves[i];
    const float x = in[i];
    switch (curve.kind) {
      case CSCurve::Kind::Identity: out[i] = x; break;
      case CSCurve::Kind::Sampled:
        if (curve.samples.empty()) return;
        if (curve.samples.size() == 1) {
          out[i] = clamp01(std::pow(clamp01(x), static_cast<float>(curve.samples[0]) / 256.0F));
        } else {
          out[i] = CSCurveSample(x, curve.samples.span(), curve.precision);
        }
        break;
      case CSCurve::Kind::Parametric:
        out[i] = CSEvalParametricCurve(CSParametricParameterCount(curve.functionType), curve.parameters, clamp01(x));
        break;
      default: return;
    }
  }
}

namespace {

// Gray joins the three-channel PCS through the white: Y times the white for XYZ, L* alone for Lab.
void whiteScale(const CSTransform& t, const CSStage& stage, float* pixel) {
  const float* s = stage.values.data();
  if (t.direction == CSDirection::DeviceToPCS && t.inputs == 1 && t.outputs == 3) {
    if (t.pcsIsXYZ()) {
      const float gray = pixel[0];
      for (int i = 0; i < 3; ++i) pixel[i] = gray * s[i];
    } else {
      pixel[1] = pixel[2] = 128.0F / 255.0F;
    }
  } else if (t.direction == CSDirection::PCSToDevice && t.inputs == 3 && t.outputs == 1 && t.pcsIsXYZ()) {
    for (int i = 0; i < 3; ++i) pixel[i] /= s[i];
    pixel[0] = pixel[1];
  }
}

void adapt(const CSTransform& t, float* pixel) {
  if (CSIsIdentityMatrix(t.adaptation.data())) return;
  if (!t.pcsIsXYZ()) CSLabToXYZ(pixel, pixel, t.pcsWhite);
  CSMatrixMultiply3x3(pixel, t.adaptation.data(), pixel);
  if (!t.pcsIsXYZ()) CSXYZToLab(pixel, pixel, t.pcsWhite);
}

}  // namespace

void CSEvalPipeline(const CSTransform& t, const float* in, float* out) {
  std::array<float, kMaxChannels> pixel{};
  std::copy_n(in, std::clamp(t.inputs, 0, kMaxChannels), pixel.begin());
  if (t.direction == CSDirection::PCSToDevice) adapt(t, pixel.data());
  for (const CSStage& stage : t.activeStages()) {
    switch (stage.code) {
      case CSStageCode::Matrix: CSMatrixMultiply3x3(pixel.data(), stage.values.data(), pixel.data()); break;
      case CSStageCode::WhiteScale: whiteScale(t, stage, pixel.data()); break;
      case CSStageCode::Offset:
        for (int i = 0; i < 3; ++i) pixel[i] += stage.values[i];
        break;
      case CSStageCode::LookupTable:
        CSEvalLUT(pixel.data(), pixel.data(), stage.table.view(t.inputs, t.outputs));
        break;
      case CSStageCode::InputCurves:
        CSEvalCurves(pixel.data(), pixel.data(), std::span(stage.curves).first(static_cast<std::size_t>(t.inputs)));
        break;
      case CSStageCode::OutputCurves:
        CSEvalCurves(pixel.data(), pixel.data(), std::span(stage.curves).first(static_cast<std::size_t>(t.outputs)));
        break;
    }
  }
  if (t.direction == CSDirection::DeviceToPCS) adapt(t, pixel.data());
  std::copy_n(pixel.begin(), std::clamp(t.outputs, 0, kMaxChannels), out);
}

namespace {

// Positions inside a grid step, in fractions of 1/2048 of the step.
constexpr int kFractionBits = 11;
constexpr std::int32_t kFractionOne = std::int32_t{1} << kFractionBits;

// Where a pixel lies in the grid: the base entry and, sorted by decreasing fraction (the lower
// dimension first among equals), the dimensions that step away from it.
template <typename Fraction, std::size_t Capacity = kMaxChannels>
struct Cell {
  std::size_t base = 0;
  int steps = 0;
  std::array<std::size_t, Capacity> stride{};
  std::array<Fraction, Capacity> fraction{};
};

template <typename Fraction, std::size_t Capacity>
void sortSteps(Cell<Fraction, Capacity>& cell, std::array<int, Capacity>& dims, const std::array<Fraction, Capacity>& f,
               const std::array<std::size_t, kMaxChannels>& strides, int inputs) {
  int n = 0;
  for (int d = 0; d < inputs; ++d) {
    if (!(f[d] > 0)) continue;
    int at = n++;
    while (at > 0 && f[dims[at - 1]] < f[d]) {
      dims[at] = dims[at - 1];
      --at;
    }
    dims[at] = d;
  }
  cell.steps = n;
  for (int k = 0; k < n; ++k) {
    cell.stride[k] = strides[dims[k]];
    cell.fraction[k] = f[dims[k]];
  }
}

struct Strides {
  std::array<std::size_t, kMaxChannels> of{};
  std::size_t last = 0;  // the entry of the last grid point

  explicit Strides(const CSTableView& table) {
    std::size_t stride = static_cast<std::size_t>(table.outputs);
    for (int d = table.inputs - 1; d >= 0; --d) {
      of[d] = stride;
      last += (table.grid[d] - 1u) * stride;
      stride *= table.grid[d];
    }
  }
};

template <typename T>
const T* samplesOf(const CSTableView& table) {
  if constexpr (sizeof(T) == 1)
    return table.samples8;
  else
    return table.samples16;
}

template <typename Out>
Out fromTable(std::int32_t value, int tableBits) {
  if constexpr (std::is_same_v<Out, float>) {
    return clamp01(static_cast<float>(value) / (tableBits == 8 ? 255.0F : 65535.0F));
  } else if constexpr (sizeof(Out) == 1) {
    return static_cast<Out>(tableBits == 16 ? value >> 8 : value);
  } else {
    return static_cast<Out>(tableBits == 8 ? value * 257 : value);
  }
}

// Integer sources: positions in units of 1/2048 of a grid step. `N` inputs and `M` outputs where
// they are known (0: the table's own), so that the loops over them unroll.
template <int N, int M, typename In, typename T, typename Out>
void interpolateIntegersOf(const CSTableView& table, const In* in, Out* out, std::uint32_t count) {
  const T* samples = samplesOf<T>(table);
  const Strides strides(table);
  const int n = N != 0 ? N : table.inputs, m = M != 0 ? M : table.outputs;
  constexpr std::size_t kCapacity = N != 0 ? std::size_t{N} : std::size_t{kMaxChannels};
  constexpr std::uint32_t kMax = sizeof(In) == 1 ? 255 : 65535;
  for (std::uint32_t p = 0; p < count; ++p, in += n, out += m) {
    if (p > 0 && std::equal(in, in + n, in - n)) {
      std::copy_n(out - m, m, out);
      continue;
    }
    if (std::all_of(in, in + n, [](In v) { return v == kMax; })) {
      for (int o = 0; o < m; ++o) out[o] = fromTable<Out>(samples[strides.last + o], table.precision);
      continue;
    }
    Cell<std::int32_t, kCapacity> cell;
    std::array<std::int32_t, kCapacity> fractions{};
    for (int d = n - 1; d >= 0; --d) {
      // The largest sample lies on the last node: v / kMax of the way, rounded to 1/2048 of a step.
      const std::uint64_t steps = table.grid[d] - 1u;
      const auto x = static_cast<std::uint32_t>((steps * in[d] * kFractionOne + kMax / 2) / kMax);
      cell.base += (x >> kFractionBits) * strides.of[d];
      fractions[d] = static_cast<std::int32_t>(x & 0x7FF);
    }
    std::array<int, kCapacity> dims{};
    sortSteps(cell, dims, fractions, strides.of, n);
    for (int o = 0; o < m; ++o) {
      std::size_t at = cell.base + o;
      std::int32_t previous = samples[at];
      std::int32_t sum = previous * kFractionOne;
      for (int k = 0; k < cell.steps; ++k) {
        at += cell.stride[k];
        const std::int32_t next = samples[at];
        sum += (next - previous) * cell.fraction[k];
        previous = next;
      }
      out[o] = fromTable<Out>((sum + kFractionOne / 2) >> kFractionBits, table.precision);
    }
  }
}

// Four outputs of an 8-bit table from the corners' first four bytes: each output's pairs of
// corners and weights are multiplied and added in a 32-bit lane (a weight fits 16 bits), and the
// sum is rounded from units of 2^Bits.
template <int Bits, std::size_t N>
[[gnu::always_inline]] inline void weighCorners(const std::array<const std::uint8_t*, N>& corner,
                                                const std::array<std::int32_t, N>& w, std::uint8_t* out,
                                                std::size_t outputs) {
#if defined(__SSE2__)
  const auto load = [](const std::uint8_t* p) {
    std::int32_t bytes = 0;
    std::memcpy(&bytes, p, 4);
    return _mm_cvtsi32_si128(bytes);
  };
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = _mm_set1_epi32(1 << (Bits - 1));
  for (std::size_t k = 0; k < N; k += 2) {
    const __m128i second = k + 1 < N ? load(corner[k + 1]) : zero;
    const std::int32_t weights = w[k] | (k + 1 < N ? w[k + 1] << 16 : 0);
    const __m128i pair = _mm_unpacklo_epi8(_mm_unpacklo_epi8(load(corner[k]), second), zero);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(pair, _mm_set1_epi32(weights)));
  }
  sum = _mm_srli_epi32(sum, Bits);
  const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(sum, zero), zero)));
  std::memcpy(out, &bytes, outputs);
#else
  for (std::size_t o = 0; o < outputs; ++o) {
    std::int32_t sum = 1 << (Bits - 1);
    for (std::size_t k = 0; k < N; ++k) sum += corner[k][o] * w[k];
    out[o] = static_cast<std::uint8_t>(sum >> Bits);
  }
#endif
}

// Where sample v of an input of `steps` cells lies: interpolateIntegersOf's position, a sample on
// the last node taken at the far end of the last cell instead.
struct AxisPosition {
  std::size_t offset;
  std::uint32_t key;  // as CSAxisStep's
};

template <std::uint32_t kMax>
AxisPosition axisPosition(std::uint64_t steps, std::size_t stride, std::uint32_t v, std::size_t input) {
  const auto x = static_cast<std::uint32_t>((steps * v * kFractionOne + kMax / 2) / kMax);
  std::uint32_t cell = x >> kFractionBits, fraction = x & (kFractionOne - 1);
  if (cell == steps) --cell, fraction = kFractionOne;
  return {cell * stride, fraction << 8 | static_cast<std::uint32_t>(input)};
}

// Sorts the keys by decreasing fraction: networks of compare-exchanges for the usual counts.
template <std::size_t N>
[[gnu::always_inline]] inline void sortKeys(std::array<std::uint32_t, N>& key) {
  const auto order = [&](std::size_t a, std::size_t b) {
    const std::uint32_t high = std::max(key[a], key[b]), low = std::min(key[a], key[b]);
    key[a] = high, key[b] = low;
  };
  if constexpr (N == 4) {
    order(0, 1), order(2, 3), order(0, 2), order(1, 3), order(1, 2);
  } else if constexpr (N == 5) {
    order(0, 1), order(3, 4), order(2, 4), order(2, 3), order(0, 3), order(0, 2), order(1, 4), order(1, 3), order(1, 2);
  } else if constexpr (N == 6) {
    order(1, 2), order(4, 5), order(0, 2), order(3, 5), order(0, 1), order(3, 4), order(2, 5), order(0, 3), order(1, 4),
        order(2, 4), order(1, 3), order(2, 3);
  } else {
    for (std::size_t k = 1; k < N; ++k)
      for (std::size_t j = k; j > 0 && key[j - 1] < key[j]; --j) std::swap(key[j - 1], key[j]);
  }
}

#if defined(__x86_64__)
// Eight or sixteen 32-bit lanes, whose operators the vectors of the function they are used in
// carry out.
using Lanes8 = std::int32_t __attribute__((vector_size(32)));
using Lanes16 = std::int32_t __attribute__((vector_size(64)));

// The axes of a table of four inputs, as the lanes work out a byte sample's position on them:
// axisPosition's (2048 S v + 127) / 255 for an axis of S cells is W v + (R v + 127) / 255, with
// 2048 S = 255 W + R, and that last quotient, of at most 254 × 255 + 127, is (n + (n >> 8) + 1) >> 8.
struct FourAxes {
  std::array<std::int32_t, 16> strides{};  // by input, as a key's low bits pick them
  std::array<std::int32_t, 4> cells{}, whole{}, rest{};

  explicit FourAxes(const CSTableView& table, const Strides& of) {
    for (std::size_t d = 0; d < 4; ++d) {
      const std::int32_t steps = table.grid[d] - 1, span = steps * kFractionOne;
      strides[d] = static_cast<std::int32_t>(of.of[d]);
      cells[d] = steps, whole[d] = span / 255, rest[d] = span % 255;
    }
  }
};
constexpr bool quotientsAgree() {
  for (std::int32_t n = 0; n <= 254 * 255 + 127; ++n)
    if ((n + (n >> 8) + 1) >> 8 != n / 255) return false;
  return true;
}
static_assert(quotientsAgree());

// A pixel a lane's base corner, its sorted keys and its weights, paired as 16-bit halves: w0 with
// w1, w2 with w3, and w4 alone, with nothing in the high half that meets the last corner's odd
// outputs.
template <typename Lanes>
struct FourCorners {
  Lanes p0, k0, k1, k2, k3, w01, w23, w4;
};

// Two lanes' keys in decreasing order. A key is below 2^20, so that signed lanes order it.
template <typename Lanes>
[[gnu::always_inline]] inline void orderLanes(Lanes& high, Lanes& low) {
  const Lanes larger = high > low ? high : low;
  low = high > low ? low : high;
  high = larger;
}

// Input `d` of a pixel a lane: its cell's offset and its key, as axisPosition gives them.
template <typename Lanes>
[[gnu::always_inline]] inline void lanePosition(const Lanes& pixels, const FourAxes& axes, std::size_t d, Lanes& offset,
                                                Lanes& key) {
  const Lanes v = (pixels >> static_cast<int>(8 * d)) & 0xFF;
  const Lanes n = v * axes.rest[d] + 127;
  const Lanes x = v * axes.whole[d] + ((n + (n >> 8) + 1) >> 8);
  const Lanes cell = x >> kFractionBits;
  // All ones where the sample lies on the last node, taken at the far end of the cell before.
  const Lanes last = cell == axes.cells[d];
  offset = (cell + last) * axes.strides[d];
  key = (((x & (kFractionOne - 1)) + (last & kFractionOne)) << 8) | static_cast<std::int32_t>(d);
}

// Each lane's pixel of four bytes: interpolateCorners' base corner, its keys sorted and its
// weights. The keys, which differ in the input below their fractions, sort to the one order that
// sortKeys gives them; the caller steps from the base along the keys' inputs, which their low four
// bits pick.
template <typename Lanes>
[[gnu::always_inline]] inline void fourCorners(const Lanes& pixels, const FourAxes& axes, FourCorners<Lanes>& at) {
  Lanes e0, e1, e2, e3, k0, k1, k2, k3;
  lanePosition(pixels, axes, 0, e0, k0), lanePosition(pixels, axes, 1, e1, k1), lanePosition(pixels, axes, 2, e2, k2),
      lanePosition(pixels, axes, 3, e3, k3);
  orderLanes(k0, k1), orderLanes(k2, k3), orderLanes(k0, k2), orderLanes(k1, k3), orderLanes(k1, k2);
  at.p0 = e0 + e1 + e2 + e3;
  at.k0 = k0, at.k1 = k1, at.k2 = k2, at.k3 = k3;
  const Lanes f0 = k0 >> 8, f1 = k1 >> 8, f2 = k2 >> 8, f3 = k3 >> 8;
  at.w01 = (kFractionOne - f0) | ((f0 - f1) << 16);
  at.w23 = (f1 - f2) | ((f2 - f3) << 16);
  at.w4 = f3;
}

// Eight pixels' five corners and their weights, paired as FourCorners pairs them.
struct EightFourCorners {
  __m256i p0, p1, p2, p3, p4, w01, w23, w4;
};

// One output of eight pixels from five corners' outputs as 16-bit halves, p0 with p1 in `first`,
// p2 with p3 in `second` and p4 alone in `last`, by weights paired alike: weighed, summed and
// rounded from 2048ths.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i weighFive(__m256i first, __m256i second, __m256i last,
                                                                     const EightFourCorners& w) {
  const __m256i sum =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(first, w.w01), _mm256_madd_epi16(second, w.w23)),
                       _mm256_madd_epi16(last, w.w4));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kFractionOne / 2)), kFractionBits);
}

// A corner's outputs as a word: the four from its entry, or with three outputs the word that ends
// with its third, shifted down, so that no word reaches past the table (a corner past the base
// lies at least one entry in).
template <int Outputs>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i cornerWords(const std::uint8_t* samples, __m256i at) {
  const auto* table = reinterpret_cast<const int*>(samples);
  if constexpr (Outputs == 4)
    return _mm256_i32gather_epi32(table, at, 1);
  else
    return _mm256_srli_epi32(_mm256_i32gather_epi32(table, _mm256_sub_epi32(at, _mm256_set1_epi32(1)), 1), 8);
}

// Eight pixels' outputs of an 8-bit table of `Outputs` outputs, three or four, from their five
// corners and weights, a pixel a lane: interpolateCorners' sum for each, the corners' outputs
// gathered as words and weighed in pairs as weighEight weighs them, each product and the sum
// fitting 32 bits. Writes the eight pixels' 8 × `Outputs` bytes.
template <int Outputs>
[[gnu::target("avx2"), gnu::always_inline]] inline void weighEightCorners(const std::uint8_t* samples,
                                                                          const EightFourCorners& at,
                                                                          std::uint8_t* out) {
  const __m256i c0 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(samples), at.p0, 1);
  const __m256i c1 = cornerWords<Outputs>(samples, at.p1), c2 = cornerWords<Outputs>(samples, at.p2),
                c3 = cornerWords<Outputs>(samples, at.p3), c4 = cornerWords<Outputs>(samples, at.p4);
  // Outputs 0 and 1 (h), and 2 and 3 (g), of two corners side by side, as in weighEight.
  const __m256i h01 = _mm256_blend_epi16(c0, _mm256_slli_epi32(c1, 16), 0xAA);
  const __m256i g01 = _mm256_blend_epi16(_mm256_srli_epi32(c0, 16), c1, 0xAA);
  const __m256i h23 = _mm256_blend_epi16(c2, _mm256_slli_epi32(c3, 16), 0xAA);
  const __m256i g23 = _mm256_blend_epi16(_mm256_srli_epi32(c2, 16), c3, 0xAA);
  const __m256i g4 = _mm256_srli_epi32(c4, 16);
  const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i o0 =
      weighFive(_mm256_and_si256(h01, lowBytes), _mm256_and_si256(h23, lowBytes), _mm256_and_si256(c4, lowBytes), at);
  const __m256i o1 = weighFive(_mm256_srli_epi16(h01, 8), _mm256_srli_epi16(h23, 8), _mm256_srli_epi16(c4, 8), at);
  const __m256i o2 =
      weighFive(_mm256_and_si256(g01, lowBytes), _mm256_and_si256(g23, lowBytes), _mm256_and_si256(g4, lowBytes), at);
  __m256i packed = _mm256_or_si256(_mm256_or_si256(o0, _mm256_slli_epi32(o1, 8)), _mm256_slli_epi32(o2, 16));
  if constexpr (Outputs == 4) {
    const __m256i o3 = weighFive(_mm256_srli_epi16(g01, 8), _mm256_srli_epi16(g23, 8), _mm256_srli_epi16(g4, 8), at);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(packed, _mm256_slli_epi32(o3, 24)));
  } else {
    // Each half's four pixels into its first twelve bytes, and the halves' side by side.
    packed = _mm256_shuffle_epi8(packed, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1,
                                                          2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    packed = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
  }
}

// Eight pixels of four byte inputs through an 8-bit table of three or four outputs, a pixel a
// lane. Reads the eight pixels' 32 bytes, and writes their 8 × `Outputs`.
template <int Outputs>
[[gnu::target("avx2")]] void weighEightFour(const std::uint8_t* samples, const FourAxes& axes, const std::uint8_t* in,
                                            std::uint8_t* out) {
  FourCorners<Lanes8> at;
  fourCorners((Lanes8)(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in))), axes, at);
  const __m256i along = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(axes.strides.data()));
  EightFourCorners corners{(__m256i)(at.p0), {}, {}, {}, {}, (__m256i)(at.w01), (__m256i)(at.w23), (__m256i)(at.w4)};
  corners.p1 = _mm256_add_epi32(corners.p0, _mm256_permutevar8x32_epi32(along, (__m256i)(at.k0)));
  corners.p2 = _mm256_add_epi32(corners.p1, _mm256_permutevar8x32_epi32(along, (__m256i)(at.k1)));
  corners.p3 = _mm256_add_epi32(corners.p2, _mm256_permutevar8x32_epi32(along, (__m256i)(at.k2)));
  corners.p4 = _mm256_add_epi32(corners.p3, _mm256_permutevar8x32_epi32(along, (__m256i)(at.k3)));
  weighEightCorners<Outputs>(samples, corners, out);
}

// g++ 12's own headers make each result vector of the widest forms from a vector they leave
// undefined on purpose, which its uninitialised-use warning then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
// The low or the high eight lanes of sixteen.
[[gnu::target("avx2,avx512f,avx512bw,avx512vl"), gnu::always_inline]] inline __m256i halfOf(__m512i lanes, bool high) {
  return high ? _mm512_extracti64x4_epi64(lanes, 1) : _mm512_castsi512_si256(lanes);
}

// weighEightFour for sixteen pixels, with the widest vectors: their corners and weights found
// for all sixteen at once, a pixel a lane, and weighed eight at a time.
template <int Outputs>
[[gnu::target("avx2,avx512f,avx512bw,avx512vl")]] void weighSixteenFour(const std::uint8_t* samples,
                                                                        const FourAxes& axes, const std::uint8_t* in,
                                                                        std::uint8_t* out) {
  FourCorners<Lanes16> at;
  fourCorners((Lanes16)(_mm512_loadu_si512(in)), axes, at);
  const __m512i along = _mm512_loadu_si512(axes.strides.data());
  const __m512i p0 = (__m512i)(at.p0), p1 = _mm512_add_epi32(p0, _mm512_permutexvar_epi32((__m512i)(at.k0), along)),
                p2 = _mm512_add_epi32(p1, _mm512_permutexvar_epi32((__m512i)(at.k1), along)),
                p3 = _mm512_add_epi32(p2, _mm512_permutexvar_epi32((__m512i)(at.k2), along)),
                p4 = _mm512_add_epi32(p3, _mm512_permutexvar_epi32((__m512i)(at.k3), along));
  const __m512i w01 = (__m512i)(at.w01), w23 = (__m512i)(at.w23), w4 = (__m512i)(at.w4);
  for (const bool high : {false, true}) {
    const EightFourCorners corners{halfOf(p0, high), halfOf(p1, high),  halfOf(p2, high),  halfOf(p3, high),
                                   halfOf(p4, high), halfOf(w01, high), halfOf(w23, high), halfOf(w4, high)};
    weighEightCorners<Outputs>(samples, corners, out + (high ? 8 * Outputs : 0));
  }
}
#pragma GCC diagnostic pop

// A run of CMYK bytes through an 8-bit table of `Outputs` outputs, three or four, `Width` pixels
// at a time through `Block`. A pixel that repeats the one before takes its outputs, as the loop
// pixel by pixel gives them, and so does the rest of its run, which is found four pixels at a
// time; the last pixels, fewer than `Width`, go through copies, so that nothing past the run is
// read or written.
template <int Outputs, std::uint32_t Width,
          void (*Block)(const std::uint8_t*, const FourAxes&, const std::uint8_t*, std::uint8_t*)>
void interpolateFourWide(const std::uint8_t* samples, const FourAxes& axes, const std::uint8_t* in, std::uint8_t* out,
                         std::uint32_t count) {
  constexpr std::size_t m = Outputs;
  const auto word = [](const std::uint8_t* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
  };
  std::uint32_t p = 0;
  while (p + Width <= count) {
    if (p > 0 && word(in + std::size_t{p} * 4) == word(in + std::size_t{p} * 4 - 4)) {
      const std::uint32_t colour = word(in + std::size_t{p} * 4 - 4);
      const __m128i repeated = _mm_set1_epi32(static_cast<std::int32_t>(colour));
      std::uint32_t end = p + 1;
      for (; end + 4 <= count; end += 4) {
        const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + std::size_t{end} * 4));
        const auto same = static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(now, repeated))));
        if (same != 0xF) {
          end += static_cast<std::uint32_t>(std::countr_one(same));
          break;
        }
      }
      while (end < count && word(in + std::size_t{end} * 4) == colour) ++end;
      // Three outputs go as a word of four, whose last byte the next pixel's outputs overwrite.
      const std::uint8_t* first = out + (p - 1) * m;
      std::uint32_t outputs = 0;
      std::memcpy(&outputs, first, m);
      for (std::uint32_t q = p; q + 1 < end; ++q) std::memcpy(out + std::size_t{q} * m, &outputs, 4);
      std::memcpy(out + std::size_t{end - 1} * m, &outputs, m);
      p = end;
      continue;
    }
    Block(samples, axes, in + std::size_t{p} * 4, out + std::size_t{p} * m);
    p += Width;
  }
  if (p < count) {
    const std::uint32_t rest = count - p;
    std::array<std::uint8_t, Width * 4> last{};
    std::array<std::uint8_t, Width * m> values{};
    std::memcpy(last.data(), in + std::size_t{p} * 4, std::size_t{rest} * 4);
    Block(samples, axes, last.data(), values.data());
    std::memcpy(out + std::size_t{p} * m, values.data(), std::size_t{rest} * m);
  }
}

// The widest road the processor has, for runs of sixteen pixels or more: shorter ones take eight
// at a time, whose copies of the last pixels are half as wide.
template <int Outputs>
void interpolateFourLanes(const std::uint8_t* samples, const FourAxes& axes, const std::uint8_t* in, std::uint8_t* out,
                          std::uint32_t count) {
  if (count >= 16 && CPUHasMaskedStores())
    interpolateFourWide<Outputs, 16, weighSixteenFour<Outputs>>(samples, axes, in, out, count);
  else
    interpolateFourWide<Outputs, 8, weighEightFour<Outputs>>(samples, axes, in, out, count);
}
#endif

// Four or more inputs, every axis of at least two points, with interpolateIntegersOf's positions
// and sum. That sum walks from the cell's base along the inputs in the order of decreasing
// fractions f1 >= f2 >= ... >= fN (those of 0 add nothing), so it is the N + 1 corners' weighed sum
//   p0 (2048 - f1) + p1 (f1 - f2) + ... + pN-1 (fN-1 - fN) + pN fN,
// in which the order among equal fractions changes no term. A sample on the last node is taken at
// the far end of the last cell instead: the same corner, reached along that input with the whole
// 2048, so that every corner lies inside the table. Byte samples take their positions from the
// table's axis steps where it has them.
template <int N, int M, typename In, typename T, typename Out>
[[gnu::noinline]] void interpolateCorners(const CSTableView& table, const In* in, Out* out, std::uint32_t count) {
  const T* samples = samplesOf<T>(table);
  const Strides strides(table);
  const int m = M != 0 ? M : table.outputs;
  constexpr std::uint32_t kMax = sizeof(In) == 1 ? 255 : 65535;
  constexpr auto n = static_cast<std::size_t>(N);
  std::array<std::uint64_t, n> steps{};
  for (std::size_t d = 0; d < n; ++d) steps[d] = table.grid[d] - 1u;
  const std::size_t entries = strides.last + static_cast<std::size_t>(m);
  const CSAxisStep* const axisSteps = sizeof(In) == 1 ? table.axisSteps : nullptr;
#if defined(__x86_64__)
  // CMYK bytes through a table of bytes, eight or sixteen pixels at a time where the processor has
  // the wider vectors and every entry's offset fits their signed lanes.
  if constexpr (N == 4 && (M == 3 || M == 4) && sizeof(In) == 1 && sizeof(T) == 1 && sizeof(Out) == 1) {
    if (count >= 2 && entries <= std::size_t{INT32_MAX} && CPUHasWideVectors())
      return interpolateFourLanes<M>(samples, FourAxes(table, strides), in, out, count);
  }
#endif
  for (std::uint32_t p = 0; p < count; ++p, in += n, out += m) {
    if (p > 0 && std::equal(in, in + n, in - n)) {
      std::copy_n(out - m, m, out);
      continue;
    }
    std::array<std::uint32_t, n> key{};
    std::size_t base = 0;
    if (axisSteps != nullptr) {
      for (std::size_t d = 0; d < n; ++d) {
        const CSAxisStep& step = axisSteps[d * 256 + in[d]];
        base += step.offset;
        key[d] = step.key;
      }
    } else {
      for (std::size_t d = 0; d < n; ++d) {
        const AxisPosition at = axisPosition<kMax>(steps[d], strides.of[d], in[d], d);
        base += at.offset;
        key[d] = at.key;
      }
    }
    sortKeys(key);
    std::array<const T*, n + 1> corner{};
    std::array<std::int32_t, n + 1> w{};
    corner[0] = samples + base;
    w[0] = kFractionOne - static_cast<std::int32_t>(key[0] >> 8);
    for (std::size_t k = 0; k < n; ++k) {
      corner[k + 1] = corner[k] + strides.of[key[k] & 0xFF];
      w[k + 1] = static_cast<std::int32_t>(key[k] >> 8) - (k + 1 < n ? static_cast<std::int32_t>(key[k + 1] >> 8) : 0);
    }
    if constexpr (sizeof(T) == 1 && sizeof(Out) == 1 && (M == 4 || M == 3)) {
      // Four bytes can be read at the last corner, which lies furthest into the table.
      if (M == 4 || static_cast<std::size_t>(corner[n] - samples) + 4 <= entries) {
        weighCorners<11>(corner, w, out, M);
        continue;
      }
    }
    for (int o = 0; o < m; ++o) {
      std::int32_t sum = kFractionOne / 2;
      for (std::size_t k = 0; k <= n; ++k) sum += corner[k][o] * w[k];
      out[o] = fromTable<Out>(sum >> kFractionBits, table.precision);
    }
  }
}

template <int N, typename In, typename T, typename Out>
void interpolateCornersOf(const CSTableView& table, const In* in, Out* out, std::uint32_t count) {
  switch (table.outputs) {
    case 1: return interpolateCorners<N, 1, In, T, Out>(table, in, out, count);
    case 3: return interpolateCorners<N, 3, In, T, Out>(table, in, out, count);
    case 4: return interpolateCorners<N, 4, In, T, Out>(table, in, out, count);
    default: return interpolateCorners<N, 0, In, T, Out>(table, in, out, count);
  }
}

// The usual shapes of byte images' tables (from CMYK, from RGB) with their sizes fixed; others
// take the loop over the table's own sizes, which does the same arithmetic.
template <typename In, typename T, typename Out>
void interpolateIntegers(const CSTableView& table, const In* in, Out* out, std::uint32_t count) {
  const bool spans = std::all_of(table.grid.begin(), table.grid.begin() + table.inputs, [](auto g) { return g >= 2; });
  if (spans && table.inputs == 4) return interpolateCornersOf<4, In, T, Out>(table, in, out, count);
  // More inputs than a CMYK image's, as images of several inks have: bytes in and out alone.
  if constexpr (sizeof(In) == 1 && sizeof(Out) == 1) {
    if (spans && table.inputs > 4) {
      switch (table.inputs) {
        case 5: return interpolateCornersOf<5, In, T, Out>(table, in, out, count);
        case 6: return interpolateCornersOf<6, In, T, Out>(table, in, out, count);
        case 7: return interpolateCornersOf<7, In, T, Out>(table, in, out, count);
        default: return interpolateCornersOf<8, In, T, Out>(table, in, out, count);
      }
    }
  }
  if constexpr (sizeof(In) == 1 && sizeof(Out) == 1) {
    const auto shape = [&](int inputs, int outputs) { return table.inputs == inputs && table.outputs == outputs; };
    if (shape(3, 3)) return interpolateIntegersOf<3, 3, In, T, Out>(table, in, out, count);
    if (shape(3, 4)) return interpolateIntegersOf<3, 4, In, T, Out>(table, in, out, count);
    if (shape(3, 1)) return interpolateIntegersOf<3, 1, In, T, Out>(table, in, out, count);
  }
  interpolateIntegersOf<0, 0, In, T, Out>(table, in, out, count);
}

template <typename T>
void interpolateFloats(const CSTableView& table, const float* in, float* out, std::uint32_t count) {
  const T* samples = samplesOf<T>(table);
  const Strides strides(table);
  const int n = table.inputs, m = table.outputs;
  const float scale = table.precision == 8 ? 255.0F : 65535.0F;
  for (std::uint32_t p = 0; p < count; ++p, in += n, out += m) {
    Cell<float> cell;
    std::array<float, kMaxChannels> fractions{};
    bool allMaximum = true;
    for (int d = n - 1; d >= 0; --d) {
      const float v = clamp01(in[d]);
      allMaximum = allMaximum && v == 1.0F;
      const float x = static_cast<float>(table.grid[d] - 1) * v;
      const std::uint32_t whole = static_cast<std::uint32_t>(x);
      cell.base += whole * strides.of[d];
      fractions[d] = x - static_cast<float>(whole);
    }
    if (allMaximum) {
      for (int o = 0; o < m; ++o) out[o] = clamp01(static_cast<float>(samples[strides.last + o]) / scale);
      continue;
    }
    std::array<int, kMaxChannels> dims{};
    sortSteps(cell, dims, fractions, strides.of, n);
    for (int o = 0; o < m; ++o) {
      std::size_t at = cell.base + o;
      float previous = samples[at];
      float sum = previous;
      for (int k = 0; k < cell.steps; ++k) {
        at += cell.stride[k];
        const float next = samples[at];
        sum += (next - previous) * cell.fraction[k];
        previous = next;
      }
      out[o] = clamp01(sum / scale);
    }
  }
}

// Where an 8-bit sample lies on an axis of 17 points: node i stands for 255 i / 16, so a sample v
// lies 16 v / 255 cells along, here in 256ths of a cell and rounded: the cell (0 to 15) and the
// weight of its upper corner (0 to 256, which 255 reaches in the last cell).
struct AxisPosition17 {
  std::uint8_t cell;
  std::uint16_t weight;
};
constexpr std::array<AxisPosition17, 256> kAxis17 = [] {
  std::array<AxisPosition17, 256> axis{};
  for (int v = 0; v < 256; ++v) {
    const int at = (v * 4096 + 127) / 255;
    const int cell = std::min(at >> 8, 15);
    axis[static_cast<std::size_t>(v)] = {static_cast<std::uint8_t>(cell), static_cast<std::uint16_t>(at - cell * 256)};
  }
  return axis;
}();

// The tetrahedron of a cell by which weights are at least which: bit 2 for r >= g, bit 1 for
// r >= b, bit 0 for g >= b. Its axes of the largest and of the smallest weight (0 r, 1 g, 2 b).
struct Tetrahedron {
  std::uint8_t largest, smallest;
};
constexpr std::array<Tetrahedron, 8> kTetrahedra = [] {
  std::array<Tetrahedron, 8> tetrahedra{};
  for (int k = 0; k < 8; ++k) {
    const bool rg = (k & 4) != 0, rb = (k & 2) != 0, gb = (k & 1) != 0;
    tetrahedra[static_cast<std::size_t>(k)] = {static_cast<std::uint8_t>(rg ? (rb ? 0 : 2) : (gb ? 1 : 2)),
                                               static_cast<std::uint8_t>(!rg ? (!rb ? 0 : 2) : (!gb ? 1 : 2))};
  }
  return tetrahedra;
}();

#if defined(__x86_64__)
// The corner strides of a table of `outputs` outputs by tetrahedron: along its largest weight's
// axis, and along its smallest one's.
constexpr std::array<std::int32_t, 8> cornerStrides(bool largest, std::int32_t outputs) {
  std::array<std::int32_t, 8> strides{};
  for (std::size_t k = 0; k < 8; ++k) {
    const std::uint8_t axis = largest ? kTetrahedra[k].largest : kTetrahedra[k].smallest;
    strides[k] = (axis == 0 ? 17 * 17 : axis == 1 ? 17 : 1) * outputs;
  }
  return strides;
}
constexpr std::array<std::array<std::int32_t, 8>, 2> kCornerStrides1{cornerStrides(true, 1), cornerStrides(false, 1)};
constexpr std::array<std::array<std::int32_t, 8>, 2> kCornerStrides4{cornerStrides(true, 4), cornerStrides(false, 4)};

// A sample's position on an axis, (4096 v + 127) / 255 as kAxis17 takes it, is (4112 v + 128) / 256
// for every sample, which the vectors work out without a division, whose latency each pixel's
// gathers of its corners would wait on. Positions run from 0 to 4096, so that the cell, at most 15,
// is the position's 256ths less 1 at 4096 alone.
constexpr bool positionsAgree() {
  for (int v = 0; v < 256; ++v) {
    const int at = (v * 4112 + 128) >> 8;
    if (at != (v * 4096 + 127) / 255 || (at >> 8) - (at >> 12) != kAxis17[static_cast<std::size_t>(v)].cell)
      return false;
  }
  return true;
}
static_assert(positionsAgree());

// Each lane's pixel on the table's axes, from its samples r, g and b: the cells (0 to 15), the
// fractions of a cell (in 256ths), and the largest, middle and smallest of the three fractions.
template <typename Lanes>
struct LanePositions {
  Lanes cr, cg, cb, fr, fg, fb, high, middle, low;
};
// The positions as positionsAgree has them. The vectors go by reference, so that no call passes
// them by the rules of a processor without them: the function is always part of its caller.
template <typename Lanes>
[[gnu::always_inline]] inline void lanePositions(const Lanes& r, const Lanes& g, const Lanes& b,
                                                 LanePositions<Lanes>& at) {
  const Lanes ar = (r * 4112 + 128) >> 8, ag = (g * 4112 + 128) >> 8, ab = (b * 4112 + 128) >> 8;
  at.cr = (ar >> 8) - (ar >> 12), at.cg = (ag >> 8) - (ag >> 12), at.cb = (ab >> 8) - (ab >> 12);
  at.fr = ar - (at.cr << 8), at.fg = ag - (at.cg << 8), at.fb = ab - (at.cb << 8);
  const Lanes higher = at.fr > at.fg ? at.fr : at.fg, lower = at.fr < at.fg ? at.fr : at.fg;
  at.high = higher > at.fb ? higher : at.fb;
  at.low = lower < at.fb ? lower : at.fb;
  at.middle = at.fr + at.fg + at.fb - (at.high + at.low);
}

// Eight pixels' 24 bytes from `in`, a pixel a lane as r | g << 8 | b << 16. The high lane holds
// bytes 8 to 23, pixels 4 to 7 from its fifth byte on.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i eightPixels(const std::uint8_t* in) {
  const __m256i loaded = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  return _mm256_shuffle_epi8(loaded, _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6, -1,
                                                      7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1));
}

// Eight pixels' tetrahedra: the offsets of their corners in a table of `strides`' outputs, and
// their weights as 16-bit pairs, w0 with w1 and w2 with w3. The pixels come a lane each, as
// eightPixels gives them.
struct EightCorners {
  __m256i p0, p1, p2, p3, w01, w23;
};
[[gnu::target("avx2"), gnu::always_inline]] inline EightCorners eightCorners(
    __m256i pixels, std::int32_t sz, const std::array<std::array<std::int32_t, 8>, 2>& strides) {
  const std::int32_t sy = 17 * sz, sx = 17 * sy;
  const __m256i bytes = _mm256_set1_epi32(0xFF);
  LanePositions<Lanes8> at;
  lanePositions((Lanes8)(_mm256_and_si256(pixels, bytes)),
                (Lanes8)(_mm256_and_si256(_mm256_srli_epi32(pixels, 8), bytes)),
                (Lanes8)(_mm256_srli_epi32(pixels, 16)), at);
  const __m256i cr = (__m256i)(at.cr), cg = (__m256i)(at.cg), cb = (__m256i)(at.cb), fr = (__m256i)(at.fr),
                fg = (__m256i)(at.fg), fb = (__m256i)(at.fb), high = (__m256i)(at.high), middle = (__m256i)(at.middle),
                low = (__m256i)(at.low);
  // The tetrahedron's index as kTetrahedra has it: each bit is set where a comparison is not less.
  const __m256i less =
      _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi32(fg, fr), _mm256_set1_epi32(4)),
                                      _mm256_and_si256(_mm256_cmpgt_epi32(fb, fr), _mm256_set1_epi32(2))),
                      _mm256_and_si256(_mm256_cmpgt_epi32(fb, fg), _mm256_set1_epi32(1)));
  const __m256i index = _mm256_xor_si256(less, _mm256_set1_epi32(7));
  const __m256i along =
      _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(strides[0].data())), index);
  const __m256i back =
      _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(strides[1].data())), index);
  EightCorners corners{};
  corners.p0 = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(cr, _mm256_set1_epi32(sx)), _mm256_mullo_epi32(cg, _mm256_set1_epi32(sy))),
      _mm256_mullo_epi32(cb, _mm256_set1_epi32(sz)));
  corners.p1 = _mm256_add_epi32(corners.p0, along);
  corners.p3 = _mm256_add_epi32(corners.p0, _mm256_set1_epi32(sx + sy + sz));
  corners.p2 = _mm256_sub_epi32(corners.p3, back);
  corners.w01 = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(256), high),
                                _mm256_slli_epi32(_mm256_sub_epi32(high, middle), 16));
  corners.w23 = _mm256_or_si256(_mm256_sub_epi32(middle, low), _mm256_slli_epi32(low, 16));
  return corners;
}

// One output of eight pixels, a pixel a lane, from its corners' outputs as the 16-bit halves of
// the lane, p0 with p1 in `first` and p2 with p3 in `second`: weighed, summed and rounded.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i weighLanes(__m256i first, __m256i second, __m256i w01,
                                                                      __m256i w23) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(first, w01), _mm256_madd_epi16(second, w23));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(128)), 8);
}

// Eight pixels of a table of four outputs at once, with the wider vectors: the same sum as
// weighCorners', each corner's four outputs gathered as one word. Each pixel stays in its lane, so
// that its weights need no spreading; a weighed output lies in 0 to 255 (the weights make 256),
// and goes into its byte of the lane as it stands.
[[gnu::target("avx2"), gnu::always_inline]] inline void weighEightLanes(const std::uint8_t* samples, __m256i pixels,
                                                                        std::uint8_t* out) {
  const EightCorners corners = eightCorners(pixels, 4, kCornerStrides4);
  const int* table = reinterpret_cast<const int*>(samples);
  const __m256i c0 = _mm256_i32gather_epi32(table, corners.p0, 1);
  const __m256i c1 = _mm256_i32gather_epi32(table, corners.p1, 1);
  const __m256i c2 = _mm256_i32gather_epi32(table, corners.p2, 1);
  const __m256i c3 = _mm256_i32gather_epi32(table, corners.p3, 1);
  // Outputs 0 and 1 (h), and 2 and 3 (g), of two corners side by side, a corner to each half of
  // the lane: the even output in the low byte of the half, the odd one in the high byte.
  const __m256i h01 = _mm256_blend_epi16(c0, _mm256_slli_epi32(c1, 16), 0xAA);
  const __m256i g01 = _mm256_blend_epi16(_mm256_srli_epi32(c0, 16), c1, 0xAA);
  const __m256i h23 = _mm256_blend_epi16(c2, _mm256_slli_epi32(c3, 16), 0xAA);
  const __m256i g23 = _mm256_blend_epi16(_mm256_srli_epi32(c2, 16), c3, 0xAA);
  const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i w01 = corners.w01, w23 = corners.w23;
  const __m256i o0 = weighLanes(_mm256_and_si256(h01, lowBytes), _mm256_and_si256(h23, lowBytes), w01, w23);
  const __m256i o1 = weighLanes(_mm256_srli_epi16(h01, 8), _mm256_srli_epi16(h23, 8), w01, w23);
  const __m256i o2 = weighLanes(_mm256_and_si256(g01, lowBytes), _mm256_and_si256(g23, lowBytes), w01, w23);
  const __m256i o3 = weighLanes(_mm256_srli_epi16(g01, 8), _mm256_srli_epi16(g23, 8), w01, w23);
  const __m256i packed = _mm256_or_si256(_mm256_or_si256(o0, _mm256_slli_epi32(o1, 8)),
                                         _mm256_or_si256(_mm256_slli_epi32(o2, 16), _mm256_slli_epi32(o3, 24)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
}
[[gnu::target("avx2")]] void weighEight(const std::uint8_t* samples, const std::uint8_t* in, std::uint8_t* out) {
  weighEightLanes(samples, eightPixels(in), out);
}

// g++ 12's own headers make each result vector of the widest forms from a vector they leave
// undefined on purpose, which its uninitialised-use warning then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
// kCornerStrides4 for sixteen lanes, the eight tetrahedra's strides twice over.
constexpr std::array<std::int32_t, 16> sixteenStrides(bool largest) {
  std::array<std::int32_t, 16> strides{};
  for (std::size_t k = 0; k < strides.size(); ++k) strides[k] = kCornerStrides4[largest ? 0 : 1][k % 8];
  return strides;
}
constexpr std::array<std::int32_t, 16> kAlong16 = sixteenStrides(true), kBack16 = sixteenStrides(false);

// One output of sixteen pixels from their corners' outputs as 16-bit halves, as weighLanes.
[[gnu::target("avx2,avx512f,avx512bw,avx512vl"), gnu::always_inline]] inline __m512i weighLanes16(__m512i first,
                                                                                                  __m512i second,
                                                                                                  __m512i w01,
                                                                                                  __m512i w23) {
  const __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(first, w01), _mm512_madd_epi16(second, w23));
  return _mm512_srli_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(128)), 8);
}

// Sixteen pixels' 48 bytes from `in`, a pixel a lane as eightPixels has them.
[[gnu::target("avx2,avx512f,avx512bw,avx512vl"), gnu::always_inline]] inline __m512i sixteenPixels(
    const std::uint8_t* in) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(eightPixels(in)), eightPixels(in + 24), 1);
}

// weighEight's sums for sixteen pixels at once, with the widest vectors: each half's pixels read
// as eightCorners reads them, then every step of eightCorners and weighEight for all sixteen, a
// pixel a lane.
[[gnu::target("avx2,avx512f,avx512bw,avx512vl"), gnu::always_inline]] inline void weighSixteenLanes(
    const std::uint8_t* samples, __m512i pixels, std::uint8_t* out) {
  constexpr std::int32_t sz = 4, sy = 17 * sz, sx = 17 * sy;
  const __m512i bytes = _mm512_set1_epi32(0xFF);
  LanePositions<Lanes16> at;
  lanePositions((Lanes16)(_mm512_and_si512(pixels, bytes)),
                (Lanes16)(_mm512_and_si512(_mm512_srli_epi32(pixels, 8), bytes)),
                (Lanes16)(_mm512_srli_epi32(pixels, 16)), at);
  const __m512i cr = (__m512i)(at.cr), cg = (__m512i)(at.cg), cb = (__m512i)(at.cb), fr = (__m512i)(at.fr),
                fg = (__m512i)(at.fg), fb = (__m512i)(at.fb), high = (__m512i)(at.high), middle = (__m512i)(at.middle),
                low = (__m512i)(at.low);
  // The tetrahedron's index as kTetrahedra has it, a bit for each comparison that is not less.
  __m512i index = _mm512_maskz_mov_epi32(_mm512_cmpge_epi32_mask(fr, fg), _mm512_set1_epi32(4));
  index = _mm512_mask_add_epi32(index, _mm512_cmpge_epi32_mask(fr, fb), index, _mm512_set1_epi32(2));
  index = _mm512_mask_add_epi32(index, _mm512_cmpge_epi32_mask(fg, fb), index, _mm512_set1_epi32(1));
  const __m512i along = _mm512_permutexvar_epi32(index, _mm512_loadu_si512(kAlong16.data()));
  const __m512i back = _mm512_permutexvar_epi32(index, _mm512_loadu_si512(kBack16.data()));
  const __m512i p0 = _mm512_add_epi32(
      _mm512_add_epi32(_mm512_mullo_epi32(cr, _mm512_set1_epi32(sx)), _mm512_mullo_epi32(cg, _mm512_set1_epi32(sy))),
      _mm512_mullo_epi32(cb, _mm512_set1_epi32(sz)));
  const __m512i p3 = _mm512_add_epi32(p0, _mm512_set1_epi32(sx + sy + sz));
  const __m512i w01 = _mm512_or_si512(_mm512_sub_epi32(_mm512_set1_epi32(256), high),
                                      _mm512_slli_epi32(_mm512_sub_epi32(high, middle), 16));
  const __m512i w23 = _mm512_or_si512(_mm512_sub_epi32(middle, low), _mm512_slli_epi32(low, 16));
  const __m512i c0 = _mm512_i32gather_epi32(p0, samples, 1);
  const __m512i c1 = _mm512_i32gather_epi32(_mm512_add_epi32(p0, along), samples, 1);
  const __m512i c2 = _mm512_i32gather_epi32(_mm512_sub_epi32(p3, back), samples, 1);
  const __m512i c3 = _mm512_i32gather_epi32(p3, samples, 1);
  // As in weighEight: outputs 0 and 1 (h), and 2 and 3 (g), of two corners, a corner to each half
  // of the lane.
  constexpr __mmask32 kHighHalves = 0xAAAAAAAAU;
  const __m512i h01 = _mm512_mask_blend_epi16(kHighHalves, c0, _mm512_slli_epi32(c1, 16));
  const __m512i g01 = _mm512_mask_blend_epi16(kHighHalves, _mm512_srli_epi32(c0, 16), c1);
  const __m512i h23 = _mm512_mask_blend_epi16(kHighHalves, c2, _mm512_slli_epi32(c3, 16));
  const __m512i g23 = _mm512_mask_blend_epi16(kHighHalves, _mm512_srli_epi32(c2, 16), c3);
  const __m512i lowBytes = _mm512_set1_epi32(0x00FF00FF);
  const __m512i o0 = weighLanes16(_mm512_and_si512(h01, lowBytes), _mm512_and_si512(h23, lowBytes), w01, w23);
  const __m512i o1 = weighLanes16(_mm512_srli_epi16(h01, 8), _mm512_srli_epi16(h23, 8), w01, w23);
  const __m512i o2 = weighLanes16(_mm512_and_si512(g01, lowBytes), _mm512_and_si512(g23, lowBytes), w01, w23);
  const __m512i o3 = weighLanes16(_mm512_srli_epi16(g01, 8), _mm512_srli_epi16(g23, 8), w01, w23);
  _mm512_storeu_si512(out, _mm512_or_si512(_mm512_or_si512(o0, _mm512_slli_epi32(o1, 8)),
                                           _mm512_or_si512(_mm512_slli_epi32(o2, 16), _mm512_slli_epi32(o3, 24))));
}
[[gnu::target("avx2,avx512f,avx512bw,avx512vl")]] void weighSixteen(const std::uint8_t* samples, const std::uint8_t* in,
                                                                    std::uint8_t* out) {
  weighSixteenLanes(samples, sixteenPixels(in), out);
}

#pragma GCC diagnostic pop

// A table's byte at each offset, read as the word that ends at it (or, at the table's start,
// begins with it) and shifted down into the low byte: no word reaches past the table.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i gatherBytes(const std::uint8_t* samples, __m256i at) {
  const __m256i from = _mm256_max_epi32(_mm256_sub_epi32(at, _mm256_set1_epi32(3)), _mm256_setzero_si256());
  const __m256i word = _mm256_i32gather_epi32(reinterpret_cast<const int*>(samples), from, 1);
  return _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_slli_epi32(_mm256_sub_epi32(at, from), 3)),
                          _mm256_set1_epi32(0xFF));
}

// The same for a table of one output.
[[gnu::target("avx2")]] void weighEightOne(const std::uint8_t* samples, const std::uint8_t* in, std::uint8_t* out) {
  const EightCorners corners = eightCorners(eightPixels(in), 1, kCornerStrides1);
  const __m256i c01 =
      _mm256_or_si256(gatherBytes(samples, corners.p0), _mm256_slli_epi32(gatherBytes(samples, corners.p1), 16));
  const __m256i c23 =
      _mm256_or_si256(gatherBytes(samples, corners.p2), _mm256_slli_epi32(gatherBytes(samples, corners.p3), 16));
  __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(c01, corners.w01), _mm256_madd_epi16(c23, corners.w23));
  sum = _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(128)), 8);
  // Each lane's four words packed into its first four bytes, and the two lanes' side by side.
  const __m256i words = _mm256_packs_epi32(sum, sum);
  const __m256i packed =
      _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}

// Eight pixels through the wide form for a table of `Outputs` outputs, four or one.
template <int Outputs>
void weighEightOf(const std::uint8_t* samples, const std::uint8_t* in, std::uint8_t* out) {
  if constexpr (Outputs == 4)
    weighEight(samples, in, out);
  else
    weighEightOne(samples, in, out);
}

// For each set of lanes of eight, a bit a lane: the set lanes in order (the rest 0), for each
// lane the place among them of the last set lane at or before it (-1 before the first), and how
// many are set.
struct LaneOrders {
  std::array<std::array<std::int8_t, 8>, 256> setInOrder{}, lastSet{};
  std::array<std::uint8_t, 256> count{};
};
constexpr LaneOrders kLaneOrders = [] {
  LaneOrders orders;
  for (std::size_t set = 0; set < 256; ++set) {
    std::int8_t found = 0;
    for (std::size_t lane = 0; lane < 8; ++lane) {
      if ((set >> lane & 1) != 0)
        orders.setInOrder[set][static_cast<std::size_t>(found++)] = static_cast<std::int8_t>(lane);
      orders.lastSet[set][lane] = static_cast<std::int8_t>(found - 1);
    }
    orders.count[set] = static_cast<std::uint8_t>(found);
  }
  return orders;
}();

// Eight lanes of those bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i laneOrder(const std::array<std::int8_t, 8>& bytes) {
  return _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes.data())));
}

// A block of the wide form works out eight pixels whatever they hold, and a pixel that repeats the
// one on its left takes that pixel's outputs, as the rows of an enlarged image have it: here the
// pixels go eight at a time, and those that differ from their left neighbours are gathered, in
// order, into a block of their own until a group of eight would not fit (at most eight groups);
// the block's outputs then go to every pixel of the groups, a repeated pixel taking those of the
// last pixel gathered before it. Where more than half of the first eight differ, they go to the
// block as they stand. A pixel's outputs depend on its samples alone, in whichever lane of a block
// they are worked out. The first pixel counts as differing. Answers how many of the `count` pixels
// from `in` it converted, a multiple of eight, 0 where fewer than eight are left. For a table of
// four outputs.
[[gnu::target("avx2")]] std::uint32_t weighDistinctEights(const std::uint8_t* samples, const std::uint8_t* in,
                                                          std::uint8_t* out, std::uint32_t count) {
  constexpr std::uint32_t kLanes = 8, kGroups = 8;
  // The gathered pixels, each group's turned so that its first lands in the next free lane.
  __m256i block = _mm256_setzero_si256();
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // By group, the lane of the gathered block whose outputs each of its pixels takes.
  alignas(32) std::array<std::int32_t, kGroups * kLanes> lanes;  // written before it is read
  // The pixel before each group; a pixel's lane holds 0 above its three bytes, so that the first
  // group's first pixel differs from this one.
  std::int32_t before = -1;
  std::uint32_t filled = 0, groups = 0;
  for (; groups < kGroups && (groups + 1) * kLanes <= count; ++groups) {
    const __m256i pixels = eightPixels(in + std::size_t{groups} * kLanes * 3);
    const __m256i left = _mm256_blend_epi32(
        _mm256_permutevar8x32_epi32(pixels, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)), _mm256_set1_epi32(before), 1);
    const auto differs =
        static_cast<std::uint32_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(pixels, left))) & 0xFF);
    const std::uint32_t found = kLaneOrders.count[differs];
    // Where more than half of the first group differ, they go to a block as they stand.
    if (groups == 0 && found > kLanes / 2) {
      weighEightLanes(samples, pixels, out);
      return kLanes;
    }
    if (filled + found > kLanes) break;
    // Lane k of the block takes the group's differing pixel k - filled, for k from filled on.
    const __m256i from = _mm256_set1_epi32(static_cast<int>(filled));
    const __m256i ordered = _mm256_permutevar8x32_epi32(pixels, laneOrder(kLaneOrders.setInOrder[differs]));
    const __m256i turned = _mm256_permutevar8x32_epi32(ordered, _mm256_sub_epi32(lane, from));
    block = _mm256_blendv_epi8(block, turned, _mm256_cmpgt_epi32(_mm256_add_epi32(lane, _mm256_set1_epi32(1)), from));
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(lanes.data() + std::size_t{groups} * kLanes),
        _mm256_add_epi32(laneOrder(kLaneOrders.lastSet[differs]), _mm256_set1_epi32(static_cast<int>(filled))));
    filled += found;
    before = _mm256_extract_epi32(pixels, 7);
  }
  if (groups == 0) return 0;
  alignas(32) std::array<std::uint8_t, kLanes * 4> values;
  weighEightLanes(samples, block, values.data());
  const __m256i outputs = _mm256_load_si256(reinterpret_cast<const __m256i*>(values.data()));
  for (std::uint32_t g = 0; g < groups; ++g) {
    const __m256i taken = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.data() + std::size_t{g} * kLanes));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + std::size_t{g} * kLanes * 4),
                        _mm256_permutevar8x32_epi32(outputs, taken));
  }
  return groups * kLanes;
}

// weighDistinctEights with the widest vectors, sixteen pixels a group and a block.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
[[gnu::target("avx2,avx512f,avx512bw,avx512vl")]] std::uint32_t weighDistinctSixteens(const std::uint8_t* samples,
                                                                                      const std::uint8_t* in,
                                                                                      std::uint8_t* out,
                                                                                      std::uint32_t count) {
  constexpr std::uint32_t kLanes = 16, kGroups = 8;
  __m512i block = _mm512_setzero_si512();
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i none = _mm512_set1_epi32(-1);
  alignas(64) std::array<std::int32_t, kGroups * kLanes> lanes;  // written before it is read
  std::int32_t before = -1;
  std::uint32_t filled = 0, groups = 0;
  for (; groups < kGroups && (groups + 1) * kLanes <= count; ++groups) {
    const __m512i pixels = sixteenPixels(in + std::size_t{groups} * kLanes * 3);
    // Lane k holds pixel k - 1, lane 0 the pixel before the group.
    const __m512i left = _mm512_alignr_epi32(pixels, _mm512_set1_epi32(before), 15);
    const __mmask16 differs = _mm512_cmpneq_epi32_mask(pixels, left);
    const std::uint32_t found = kLaneOrders.count[differs & 0xFF] + kLaneOrders.count[differs >> 8];
    if (groups == 0 && found > kLanes / 2) {
      weighSixteenLanes(samples, pixels, out);
      return kLanes;
    }
    if (filled + found > kLanes) break;
    // Lane k of the block from `filled` on takes the group's differing pixel k - filled.
    const __m512i from = _mm512_set1_epi32(static_cast<int>(filled));
    block = _mm512_mask_permutexvar_epi32(block, static_cast<__mmask16>(0xFFFFu << filled),
                                          _mm512_sub_epi32(lane, from), _mm512_maskz_compress_epi32(differs, pixels));
    // Each pixel's place among the differing ones, carried on to the repeats after it: the lanes
    // that differ take their places in order, the others the largest of those to their left.
    __m512i places = _mm512_mask_expand_epi32(none, differs, lane);
    places = _mm512_max_epi32(places, _mm512_alignr_epi32(places, none, 15));
    places = _mm512_max_epi32(places, _mm512_alignr_epi32(places, none, 14));
    places = _mm512_max_epi32(places, _mm512_alignr_epi32(places, none, 12));
    places = _mm512_max_epi32(places, _mm512_alignr_epi32(places, none, 8));
    _mm512_store_si512(lanes.data() + std::size_t{groups} * kLanes, _mm512_add_epi32(places, from));
    filled += found;
    before = _mm_extract_epi32(_mm512_extracti32x4_epi32(pixels, 3), 3);
  }
  if (groups == 0) return 0;
  alignas(64) std::array<std::uint8_t, kLanes * 4> values;
  weighSixteenLanes(samples, block, values.data());
  const __m512i outputs = _mm512_load_si512(values.data());
  for (std::uint32_t g = 0; g < groups; ++g)
    _mm512_storeu_si512(out + std::size_t{g} * kLanes * 4,
                        _mm512_permutexvar_epi32(_mm512_load_si512(lanes.data() + std::size_t{g} * kLanes), outputs));
  return groups * kLanes;
}
#pragma GCC diagnostic pop
#endif

// Three 8-bit inputs through an 8-bit table of 17 points an axis: each sample's position picks the
// cell and one of its six tetrahedra, whose corners run from the cell's base p0 along the axis of
// the largest weight f1, then the middle one f2, then the smallest f3, to the far corner p3:
//   value = p0 × 256 + (p1 - p0) f1 + (p2 - p1) f2 + (p3 - p2) f3
//         = p0 (256 - f1) + p1 (f1 - f2) + p2 (f2 - f3) + p3 f3,    rounded: (value + 128) >> 8.
// A corner between two equal weights weighs 0, so ties may pick either tetrahedron, and the
// corners follow from the axes of the largest and the smallest weight alone. The four weights are
// at least 0 and make 256, so each product and the sum fit 16 bits. `Outputs` fixes the table's
// outputs where it is not 0.
// The pixels of three bytes from `in`, which repeats the pixel before it, to `end` that repeat it
// too, `in`'s own first: the run lasts while each byte repeats the one three before it, which is
// found sixteen at a time, the first that differs from the comparison's bits.
[[gnu::always_inline]] inline std::uint32_t repeatedRun(const std::uint8_t* in, const std::uint8_t* end) {
  const std::uint8_t* k = in + 3;
#if defined(__SSE2__)
  for (; k + 16 <= end; k += 16) {
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k - 3));
    const auto same = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(now, before)));
    if (same != 0xFFFF) {
      k += std::countr_one(same);
      break;
    }
  }
#endif
  while (k < end && k[0] == k[-3]) ++k;
  return static_cast<std::uint32_t>(static_cast<std::size_t>(k - in) / 3);
}

template <int Outputs, bool Sixteen = false>
void interpolateTetrahedral17(const CSTableView& table, const std::uint8_t* in, std::uint8_t* out,
                              std::uint32_t count) {
  const std::uint8_t* samples = table.samples8;
  const int m = Outputs != 0 ? Outputs : table.outputs;
  const std::size_t sz = static_cast<std::size_t>(m), sy = 17 * sz, sx = 17 * sy;
  const std::array<std::size_t, 3> strides{sx, sy, sz};
  // The last corner from which four bytes can be read.
  const std::uint8_t* const lastFour = samples + 17 * sx - 4;
  [[maybe_unused]] const bool wide = (Outputs == 4 || Outputs == 1) && CPUHasWideVectors();
  const auto copy = [&](std::uint8_t* to, const std::uint8_t* from) {
    if constexpr (Outputs != 0)
      std::memcpy(to, from, Outputs);
    else
      std::memcpy(to, from, sz);
  };
  // Gatherings in a row that went a group at a time, after which the run gathers no more.
  [[maybe_unused]] std::uint32_t misses = 0;
  constexpr std::uint32_t kMisses = 3;
  for (std::uint32_t p = 0; p < count; ++p, in += 3, out += m) {
    const int r = in[0], g = in[1], b = in[2];
    if (p > 0 && r == in[-3] && g == in[-2] && b == in[-1]) {
      // A run of one colour, as flat areas and enlarged images have: its first pixel's values.
      const std::uint32_t run = repeatedRun(in, in + std::size_t{count - p} * 3);
      const std::uint8_t* first = out - m;
      if constexpr (Outputs == 1) {
        std::memset(out, first[0], run);
      } else if constexpr (Outputs == 4) {
        // Four pixels' outputs a store.
        std::uint32_t i = 0;
#if defined(__SSE2__)
        std::int32_t word = 0;
        std::memcpy(&word, first, 4);
        const __m128i four = _mm_set1_epi32(word);
        for (; i + 4 <= run; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t{i} * 4), four);
#endif
        for (; i < run; ++i) copy(out + std::size_t{i} * 4, first);
      } else {
        for (std::uint32_t i = 0; i < run; ++i) copy(out + std::size_t{i} * sz, first);
      }
      p += run - 1, in += std::size_t{run - 1} * 3, out += std::size_t{run - 1} * sz;
      continue;
    }
#if defined(__x86_64__)
    if ((Outputs == 4 || Outputs == 1) && wide) {
      // A pixel that its right neighbour repeats, as an enlarged image's are, starts pixels that go
      // to the block only where they differ from their left neighbours; a run whose pixels then go
      // a group at a time a few times in a row, as a photograph's do, goes on in plain blocks.
      if constexpr (Outputs == 4) {
        if (misses < kMisses && count - p >= 8 && in[3] == r && in[4] == g && in[5] == b) {
          const std::uint32_t group = Sixteen && count - p >= 16 ? 16 : 8;
          const std::uint32_t done = group == 16 ? weighDistinctSixteens(samples, in, out, count - p)
                                                 : weighDistinctEights(samples, in, out, count - p);
          misses = done > group ? 0 : misses + 1;
          p += done - 1, in += std::size_t{done - 1} * 3, out += (done - 1) * sz;
          continue;
        }
      }
      if constexpr (Sixteen) {
        if (count - p >= 16) {
          weighSixteen(samples, in, out);
          p += 15, in += 45, out += 16 * sz - sz;
          continue;
        }
      }
      if (count - p >= 8) {
        weighEightOf<Outputs>(samples, in, out);
        p += 7, in += 21, out += 8 * sz - sz;
        continue;
      }
      if (Outputs == 4 && count - p >= 3) {
        // The last pixels, fewer than eight, through copies, so that nothing past them is read or
        // written: with four outputs the wide form still costs less than three pixels one by one
        // (with one, a pixel costs so little that it does not).
        const std::uint32_t rest = count - p;
        std::array<std::uint8_t, 24> last{};
        std::array<std::uint8_t, 8 * (Outputs == 4 ? 4 : 1)> values{};
        std::memcpy(last.data(), in, std::size_t{rest} * 3);
        weighEightOf<Outputs>(samples, last.data(), values.data());
        std::memcpy(out, values.data(), std::size_t{rest} * sz);
        break;
      }
    }
#endif
    const AxisPosition17 pr = kAxis17[static_cast<std::size_t>(r)], pg = kAxis17[static_cast<std::size_t>(g)],
                         pb = kAxis17[static_cast<std::size_t>(b)];
    const std::array<int, 3> f{pr.weight, pg.weight, pb.weight};
    const Tetrahedron t =
        kTetrahedra[static_cast<std::size_t>((f[0] >= f[1] ? 4 : 0) | (f[0] >= f[2] ? 2 : 0) | (f[1] >= f[2] ? 1 : 0))];
    const int high = f[t.largest], low = f[t.smallest], middle = f[0] + f[1] + f[2] - high - low;
    const std::uint8_t* p0 = samples + pr.cell * sx + pg.cell * sy + pb.cell * sz;
    const std::uint8_t* p1 = p0 + strides[t.largest];
    const std::uint8_t* p3 = p0 + sx + sy + sz;
    const std::uint8_t* p2 = p3 - strides[t.smallest];
    const std::array<std::int32_t, 4> w{256 - high, high - middle, middle - low, low};
    if (Outputs == 4 || (Outputs == 3 && p3 <= lastFour)) {
      weighCorners<8, 4>({p0, p1, p2, p3}, w, out, sz);
    } else {
      for (int o = 0; o < m; ++o)
        out[o] = static_cast<std::uint8_t>((p0[o] * w[0] + p1[o] * w[1] + p2[o] * w[2] + p3[o] * w[3] + 128) >> 8);
    }
  }
}

// One pixel of floats, as the evaluation of a profile asks for them: interpolateFloats'
// arithmetic, each output's sum taken in the same order, with the outputs of a corner together
// and nothing set up that the pixel does not use. In and out may be the same buffer.
template <typename T, int M>
void interpolatePoint(const CSTableView& table, const float* in, float* out) {
  const T* samples = samplesOf<T>(table);
  const int n = table.inputs, m = M != 0 ? M : table.outputs;
  const float scale = table.precision == 8 ? 255.0F : 65535.0F;
  std::array<std::size_t, kMaxChannels> strides{};
  std::array<float, kMaxChannels> fractions{};
  std::size_t base = 0, stride = static_cast<std::size_t>(m), last = 0;
  bool allMaximum = true;
  for (int d = n - 1; d >= 0; --d) {
    const auto axis = static_cast<std::size_t>(d);
    strides[axis] = stride;
    last += (table.grid[axis] - 1u) * stride;
    const float v = clamp01(in[d]);
    allMaximum = allMaximum && v == 1.0F;
    const float x = static_cast<float>(table.grid[axis] - 1) * v;
    const auto whole = static_cast<std::uint32_t>(x);
    base += whole * stride;
    fractions[axis] = x - static_cast<float>(whole);
    stride *= table.grid[axis];
  }
  std::array<float, kMaxChannels> result{};
  if (allMaximum) {
    for (int o = 0; o < m; ++o) result[o] = clamp01(static_cast<float>(samples[last + o]) / scale);
  } else {
    // The inputs with a fraction by decreasing fraction, the lower input first among equals.
    std::array<int, kMaxChannels> dims{};
    int steps = 0;
    for (int d = 0; d < n; ++d) {
      if (!(fractions[d] > 0)) continue;
      int at = steps++;
      for (; at > 0 && fractions[dims[at - 1]] < fractions[d]; --at) dims[at] = dims[at - 1];
      dims[at] = d;
    }
    const T* corner = samples + base;
    std::array<float, kMaxChannels> previous{};
    for (int o = 0; o < m; ++o) result[o] = previous[o] = corner[o];
    for (int k = 0; k < steps; ++k) {
      const auto axis = static_cast<std::size_t>(dims[k]);
      corner += strides[axis];
      for (int o = 0; o < m; ++o) {
        const float next = corner[o];
        result[o] += (next - previous[o]) * fractions[axis];
        previous[o] = next;
      }
    }
    for (int o = 0; o < m; ++o) result[o] = clamp01(result[o] / scale);
  }
  std::copy_n(result.begin(), m, out);
}

template <typename T>
void interpolatePointOf(const CSTableView& table, const float* in, float* out) {
  switch (table.outputs) {
    case 1: return interpolatePoint<T, 1>(table, in, out);
    case 3: return interpolatePoint<T, 3>(table, in, out);
    case 4: return interpolatePoint<T, 4>(table, in, out);
    default: return interpolatePoint<T, 0>(table, in, out);
  }
}

template <typename In, typename T>
bool interpolateTo(const CSPixelRun& source, const CSPixelRun& destination, const CSTableView& table) {
  const In* in = static_cast<const In*>(source.data);
  const int bits = destination.bits();
  if (bits == 32) {
    interpolateIntegers<In, T, float>(table, in, static_cast<float*>(destination.data), source.count);
  } else if (bits == 16) {
    interpolateIntegers<In, T, std::uint16_t>(table, in, static_cast<std::uint16_t*>(destination.data), source.count);
  } else if (bits <= 8) {
    interpolateIntegers<In, T, std::uint8_t>(table, in, static_cast<std::uint8_t*>(destination.data), source.count);
  } else {
    return false;
  }
  return true;
}

template <typename T>
[[gnu::noinline]] bool interpolateFrom(const CSPixelRun& source, const CSPixelRun& destination,
                                       const CSTableView& table) {
  const int bits = source.bits();
  if (bits == 32) {
    if (destination.bits() != 32) return false;
    interpolateFloats<T>(table, static_cast<const float*>(source.data), static_cast<float*>(destination.data),
                         source.count);
    return true;
  }
  if (bits == 16) return interpolateTo<std::uint16_t, T>(source, destination, table);
  if (bits <= 8) return interpolateTo<std::uint8_t, T>(source, destination, table);
  return false;
}

}  // namespace

bool CSFillAxisSteps(const CSTableView& table, std::span<CSAxisStep> steps) {
  if (table.inputs < 4 || table.inputs > kMaxChannels || table.outputs < 1 || table.outputs > kMaxChannels ||
      steps.size() < std::size_t{256} * static_cast<std::size_t>(table.inputs))
    return false;
  // Checked after each axis, so that the product never leaves 64 bits.
  std::uint64_t entries = static_cast<std::uint64_t>(table.outputs);
  for (int d = 0; d < table.inputs; ++d) {
    if (table.grid[static_cast<std::size_t>(d)] < 2) return false;
    entries *= table.grid[static_cast<std::size_t>(d)];
    if (entries > UINT32_MAX) return false;
  }
  const Strides strides(table);
  for (std::size_t d = 0; d < static_cast<std::size_t>(table.inputs); ++d)
    for (std::uint32_t v = 0; v < 256; ++v) {
      const AxisPosition at = axisPosition<255>(table.grid[d] - 1u, strides.of[d], v, d);
      steps[d * 256 + v] = {static_cast<std::uint32_t>(at.offset), at.key};
    }
  return true;
}

void CSEvalLUT(const float* in, float* out, const CSTableView& table) {
  if (table.inputs < 1 || table.inputs > kMaxChannels || table.outputs < 1 || table.outputs > kMaxChannels) return;
  if (table.precision == 8) interpolatePointOf<std::uint8_t>(table, in, out);
  if (table.precision == 16) interpolatePointOf<std::uint16_t>(table, in, out);
}

bool CSInterpolateND(const CSPixelRun& source, const CSPixelRun& destination, const CSTableView& table) {
  if (table.inputs < 1 || table.inputs > kMaxChannels || table.outputs < 1 || table.outputs > kMaxChannels)
    return false;
  if (table.precision == 8 && table.inputs == 3 && source.bits() <= 8 && destination.bits() <= 8 &&
      table.grid[0] == 17 && table.grid[1] == 17 && table.grid[2] == 17) {
    const auto* in = static_cast<const std::uint8_t*>(source.data);
    auto* out = static_cast<std::uint8_t*>(destination.data);
    switch (table.outputs) {
      case 1: interpolateTetrahedral17<1>(table, in, out, source.count); break;
      case 3: interpolateTetrahedral17<3>(table, in, out, source.count); break;
      case 4:
        // Sixteen pixels at a time where the processor has the widest vectors, else eight.
        if (CPUHasMaskedStores())
          interpolateTetrahedral17<4, true>(table, in, out, source.count);
        else
          interpolateTetrahedral17<4>(table, in, out, source.count);
        break;
      default: interpolateTetrahedral17<0>(table, in, out, source.count); break;
    }
    return true;
  }
  if (table.precision == 8) return interpolateFrom<std::uint8_t>(source, destination, table);
  if (table.precision == 16) return interpolateFrom<std::uint16_t>(source, destination, table);
  return false;
}

}  // namespace xpsrender
