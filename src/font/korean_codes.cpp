/*
 * Turns Unicode characters into KS X 1001 codes for Wansung character maps by searching an
 * embedded table; codes for other maps pass through unchanged.
 */
#include "font/korean_codes.h"

#include "base/bytes.h"
#include "embedded/ksx1001.h"

namespace xpsrender {
namespace {

constexpr std::size_t kPairBytes = 4;  // big-endian character, then its code

}  // namespace

std::uint16_t UnicodeToKSX1001(char16_t character) {
  const ByteSpan table = embedded::ksx1001();
  const std::size_t count = table.size() / kPairBytes;
  std::size_t low = 0;
  std::size_t high = count;
  // Relies on pairs sorted by ascending character. The range from low up to, but excluding, high
  // shrinks each round: 8 pairs take at most 4 rounds, and an empty table gives 0.
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const auto key = loadBigEndian<std::uint16_t>(&table[middle * kPairBytes]);
    if (key == character) return loadBigEndian<std::uint16_t>(&table[middle * kPairBytes + 2]);
    if (key < character) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return 0;
}

std::uint32_t XPSMapWansungChar(std::uint32_t platform, std::uint32_t encoding, std::uint32_t code) {
  if (!XPSIsWansungCharmap(platform, encoding)) return code;
  // The set has nothing beyond the basic plane.
  return code <= 0xFFFF ? UnicodeToKSX1001(static_cast<char16_t>(code)) : 0;
}

}  // namespace xpsrender
