// The row kernels' 8-bit loops eight pixels a step: compositePixels without a blend, and the
// removal of a backdrop. One source serves three builds: the baseline's 128-bit vectors, 256-bit
// ones where CPUHasWideVectors(), and those again with masked loads and stores where
// CPUHasMaskedStores(), which take a run's last count % 8 pixels as one more step.
#include <immintrin.h>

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

// The same steps twice: for the baseline, and for the masked loads and stores, which the compiler
// inlines only into code compiled for them, so the masked build needs a body of its own.
namespace steps {
#include "render/composite/row_vector_steps.inc"
}  // namespace steps

#include "base/masked_vectors_begin.inc"
namespace masked {
// NOLINTNEXTLINE(readability-duplicate-include): the second build of the same steps
#include "render/composite/row_vector_steps.inc"
}  // namespace masked
#include "base/masked_vectors_end.inc"

template <int N, bool Knockout>
[[gnu::target("avx2,avx512f,avx512bw,avx512vl")]] std::size_t translucentRunMasked(const TranslucentRun& run,
                                                                                   std::size_t count) {
  return masked::translucentRun<N, Knockout, true>(run, count);
}

template <int N, bool Knockout>
[[gnu::target("avx2")]] std::size_t translucentRunWide(const TranslucentRun& run, std::size_t count) {
  return steps::translucentRun<N, Knockout, false>(run, count);
}

template <int N, bool Knockout>
std::size_t translucentRunNarrow(const TranslucentRun& run, std::size_t count) {
  return steps::translucentRun<N, Knockout, false>(run, count);
}

template <int N>
[[gnu::target("avx2,avx512f,avx512bw,avx512vl")]] void removeEightsMasked(std::uint8_t* color,
                                                                          const std::uint8_t* alpha,
                                                                          const std::uint8_t* backdrop,
                                                                          const std::uint8_t* backdropAlpha,
                                                                          std::size_t count) {
  masked::removeEights<N, true>(color, alpha, backdrop, backdropAlpha, count);
}

template <int N>
[[gnu::target("avx2")]] void removeEightsWide(std::uint8_t* color, const std::uint8_t* alpha,
                                              const std::uint8_t* backdrop, const std::uint8_t* backdropAlpha,
                                              std::size_t count) {
  steps::removeEights<N, false>(color, alpha, backdrop, backdropAlpha, count);
}

template <int N>
void removeEightsNarrow(std::uint8_t* color, const std::uint8_t* alpha, const std::uint8_t* backdrop,
                        const std::uint8_t* backdropAlpha, std::size_t count) {
  steps::removeEights<N, false>(color, alpha, backdrop, backdropAlpha, count);
}

}  // namespace

template <int N>
void removeBackdropEights(std::uint8_t* color, const std::uint8_t* alpha, const std::uint8_t* backdrop,
                          const std::uint8_t* backdropAlpha, std::size_t count, RowVectors vectors) {
  if (vectors == RowVectors::Masked)
    removeEightsMasked<N>(color, alpha, backdrop, backdropAlpha, count);
  else if (vectors == RowVectors::Wide)
    removeEightsWide<N>(color, alpha, backdrop, backdropAlpha, count);
  else
    removeEightsNarrow<N>(color, alpha, backdrop, backdropAlpha, count);
}

template void removeBackdropEights<1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                      std::size_t, RowVectors);
template void removeBackdropEights<3>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                      std::size_t, RowVectors);
template void removeBackdropEights<4>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                      std::size_t, RowVectors);

template <int N, bool Knockout>
std::size_t compositeTranslucent(const TranslucentRun& run, std::size_t count, RowVectors vectors) {
  if (vectors == RowVectors::Masked) return count == 0 ? 0 : translucentRunMasked<N, Knockout>(run, count);
  if (vectors == RowVectors::Wide) return translucentRunWide<N, Knockout>(run, count);
  return translucentRunNarrow<N, Knockout>(run, count);
}

template std::size_t compositeTranslucent<1, false>(const TranslucentRun&, std::size_t, RowVectors);
template std::size_t compositeTranslucent<3, false>(const TranslucentRun&, std::size_t, RowVectors);
template std::size_t compositeTranslucent<4, false>(const TranslucentRun&, std::size_t, RowVectors);
template std::size_t compositeTranslucent<1, true>(const TranslucentRun&, std::size_t, RowVectors);
template std::size_t compositeTranslucent<3, true>(const TranslucentRun&, std::size_t, RowVectors);
template std::size_t compositeTranslucent<4, true>(const TranslucentRun&, std::size_t, RowVectors);

}  // namespace xpsrender
