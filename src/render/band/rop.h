// Raster operations of the band renderers.
//
// A code is the truth table of a function of three operands: bit 4P + 2S + D is the result for
// pattern bit P, source bit S and destination bit D. The ROP3 codes that the display list records
// are defined on light (1 = white); the renderers evaluate them on their planes' own polarity and
// on a source given as ink (1 = full ink): see RopCodes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace xpsrender::band {

using Word = std::uint32_t;

namespace rop {

constexpr std::uint8_t kLeaveDestination = 0xAA;
constexpr std::uint8_t kCopyPattern = 0xF0;
constexpr std::uint8_t kCopySource = 0xCC;

constexpr std::uint8_t reverseBits(std::uint8_t code) {
  std::uint8_t reversed = 0;
  for (int bit = 0; bit < 8; ++bit) reversed |= static_cast<std::uint8_t>(((code >> bit) & 1) << (7 - bit));
  return reversed;
}
// The same function on complemented operands with a complemented result.
constexpr std::uint8_t complementOperands(std::uint8_t code) { return static_cast<std::uint8_t>(~reverseBits(code)); }
// The source fixed at 1, or inverted.
constexpr std::uint8_t sourceOne(std::uint8_t c) { return static_cast<std::uint8_t>((c & 0xCC) | ((c & 0xCC) >> 2)); }
constexpr std::uint8_t sourceInverted(std::uint8_t c) {
  return static_cast<std::uint8_t>(((c >> 2) & 0x33) | ((c & 0x33) << 2));
}
// The pattern fixed at 0 (a paint of all zeros) or at 1 (all ones).
constexpr std::uint8_t patternZero(std::uint8_t c) { return static_cast<std::uint8_t>((c & 0x0F) | (c << 4)); }
constexpr std::uint8_t patternOne(std::uint8_t c) { return static_cast<std::uint8_t>((c & 0xF0) | (c >> 4)); }
constexpr bool readsSource(std::uint8_t c) { return ((c ^ (c >> 2)) & 0x33) != 0; }
constexpr bool readsPattern(std::uint8_t c) { return ((c ^ (c >> 4)) & 0x0F) != 0; }
// Where the source is 0 the destination stays.
constexpr bool keepsWhereSourceZero(std::uint8_t c) { return (c & 0x33) == 0x22; }

}  // namespace rop

// One code as eight words of 0 or ~0, evaluated by seven bitwise selects.
class Rop {
 public:
  constexpr Rop() = default;
  constexpr explicit Rop(std::uint8_t code) : code_(code) {
    for (int i = 0; i < 8; ++i) table_[i] = ((code >> i) & 1) != 0 ? ~Word{0} : Word{0};
  }

  constexpr std::uint8_t code() const { return code_; }
  constexpr Word operator()(Word d, Word s, Word p) const {
    const Word p1 = select(s, select(d, table_[7], table_[6]), select(d, table_[5], table_[4]));
    const Word p0 = select(s, select(d, table_[3], table_[2]), select(d, table_[1], table_[0]));
    return select(p, p1, p0);
  }

 private:
  static constexpr Word select(Word mask, Word ones, Word zeros) { return (ones & mask) | (zeros & ~mask); }

  std::uint8_t code_ = rop::kLeaveDestination;
  std::array<Word, 8> table_{};
};

// Every code's words, made once: a row takes its plane's from here rather than building them.
inline constexpr std::array<Rop, 256> kRops = [] {
  std::array<Rop, 256> rops{};
  for (std::size_t code = 0; code < rops.size(); ++code) rops[code] = Rop(static_cast<std::uint8_t>(code));
  return rops;
}();

}  // namespace xpsrender::band
