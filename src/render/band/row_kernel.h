// The one row loop of the band renderers: D = (rop(D, S, P) AND M) OR (D AND NOT M) over n words,
// the first word also under the left edge mask and the last under the right one. The codes that
// every page uses most get loops of their own; one generic loop serves all 256.
#pragma once

#include <cstdint>

#include "render/band/rop.h"

namespace xpsrender::band {

// A row operand: word i is row[i], or `word` for every i when there is no row.
struct Operand {
  const Word* row = nullptr;
  Word word = 0;

  Word at(std::int64_t i) const { return row != nullptr ? row[i] : word; }
};

namespace detail {

template <typename Function>
inline void applyRowWith(Function f, Word* d, std::int64_t n, Word left, Word right, Operand s, Operand p,
                         const Word* m) {
  for (std::int64_t i = 0; i < n; ++i) {
    Word mask = m != nullptr ? m[i] : ~Word{0};
    if (i == 0) mask &= left;
    if (i == n - 1) mask &= right;
    if (mask == 0) continue;
    d[i] = (f(d[i], s.at(i), p.at(i)) & mask) | (d[i] & ~mask);
  }
}

}  // namespace detail

inline void applyRow(const Rop& rop, Word* d, std::int64_t n, Word left, Word right, Operand s, Operand p,
                     const Word* m) {
  switch (rop.code()) {
    case rop::kLeaveDestination: return;
    case 0x00: return detail::applyRowWith([](Word, Word, Word) { return Word{0}; }, d, n, left, right, s, p, m);
    case 0xFF: return detail::applyRowWith([](Word, Word, Word) { return ~Word{0}; }, d, n, left, right, s, p, m);
    case rop::kCopyPattern:
      return detail::applyRowWith([](Word, Word, Word pw) { return pw; }, d, n, left, right, s, p, m);
    case rop::kCopySource:
      return detail::applyRowWith([](Word, Word sw, Word) { return sw; }, d, n, left, right, s, p, m);
    case 0xEE: return detail::applyRowWith([](Word dw, Word sw, Word) { return dw | sw; }, d, n, left, right, s, p, m);
    case 0x22: return detail::applyRowWith([](Word dw, Word sw, Word) { return dw & ~sw; }, d, n, left, right, s, p, m);
    case 0xE2:
      return detail::applyRowWith([](Word dw, Word sw, Word pw) { return (pw & sw) | (dw & ~sw); }, d, n, left, right,
                                  s, p, m);
    default: return detail::applyRowWith(rop, d, n, left, right, s, p, m);
  }
}

}  // namespace xpsrender::band
