// The one row loop of the band renderers: D = (rop(D, S, P) AND M) OR (D AND NOT M) over n words,
// the first word also under the left edge mask and the last under the right one. The codes that
// every page uses most get loops of their own; one generic loop serves all 256. Each is
// instantiated for whether the source, the paint and the mask are rows or one word.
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

// The plain loop, word by word; it is the reference that the fast loop must match.
template <typename Function>
inline void applyRowPlain(Function f, Word* d, std::int64_t n, Word left, Word right, Operand s, Operand p,
                          const Word* m) {
  for (std::int64_t i = 0; i < n; ++i) {
    Word mask = m != nullptr ? m[i] : ~Word{0};
    if (i == 0) mask &= left;
    if (i == n - 1) mask &= right;
    if (mask == 0) continue;
    d[i] = (f(d[i], s.at(i), p.at(i)) & mask) | (d[i] & ~mask);
  }
}

// The same with the operands' kinds fixed: the edge words take their masks apart, and the inner
// words run without a branch, which the compiler vectorises. A word outside the mask is written
// back unchanged, so the bytes are those of the plain loop.
template <bool SourceRow, bool PatternRow, bool MaskRow, typename Function>
inline void applyRowShaped(Function f, Word* d, std::int64_t n, Word left, Word right, Operand s, Operand p,
                           const Word* m) {
  const auto word = [&](std::int64_t i, Word mask) {
    if constexpr (MaskRow) mask &= m[i];
    if (mask == 0) return;
    const Word sw = SourceRow ? s.row[i] : s.word;
    const Word pw = PatternRow ? p.row[i] : p.word;
    d[i] = (f(d[i], sw, pw) & mask) | (d[i] & ~mask);
  };
  if (n <= 0) return;
  if (n == 1) return word(0, left & right);
  word(0, left);
  const Word* sr = s.row;
  const Word* pr = p.row;
  const Word sw = s.word, pw = p.word;
  for (std::int64_t i = 1; i < n - 1; ++i) {
    const Word value = f(d[i], SourceRow ? sr[i] : sw, PatternRow ? pr[i] : pw);
    if constexpr (MaskRow)
      d[i] = (value & m[i]) | (d[i] & ~m[i]);
    else
      d[i] = value;
  }
  word(n - 1, right);
}

template <typename Function>
inline void applyRowWith(Function f, Word* d, std::int64_t n, Word left, Word right, Operand s, Operand p,
                         const Word* m) {
  const int shape = (s.row != nullptr ? 4 : 0) | (p.row != nullptr ? 2 : 0) | (m != nullptr ? 1 : 0);
  switch (shape) {
    case 0: return applyRowShaped<false, false, false>(f, d, n, left, right, s, p, m);
    case 1: return applyRowShaped<false, false, true>(f, d, n, left, right, s, p, m);
    case 2: return applyRowShaped<false, true, false>(f, d, n, left, right, s, p, m);
    case 3: return applyRowShaped<false, true, true>(f, d, n, left, right, s, p, m);
    case 4: return applyRowShaped<true, false, false>(f, d, n, left, right, s, p, m);
    case 5: return applyRowShaped<true, false, true>(f, d, n, left, right, s, p, m);
    case 6: return applyRowShaped<true, true, false>(f, d, n, left, right, s, p, m);
    default: return applyRowShaped<true, true, true>(f, d, n, left, right, s, p, m);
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

// The plain row loop under any code, for checking the fast one.
inline void applyRowPlain(const Rop& rop, Word* d, std::int64_t n, Word left, Word right, Operand s, Operand p,
                          const Word* m) {
  if (rop.code() == rop::kLeaveDestination) return;
  detail::applyRowPlain(rop, d, n, left, right, s, p, m);
}

}  // namespace xpsrender::band
