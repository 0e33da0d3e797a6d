#include "raster/alpha_runs.h"

#include <cstring>

namespace xpsrender {
namespace {

constexpr std::uint64_t kLow = 0x0101010101010101u;
constexpr std::uint64_t kHigh = 0x8080808080808080u;

bool extreme(std::uint8_t sample) { return sample == 0 || sample == 255; }

// A word whose bytes are 0 where the sample is 0 or 255: each byte against its top bit spread.
std::uint64_t partials(std::uint64_t word) { return word ^ ((word & kHigh) >> 7) * 0xFF; }

}  // namespace

std::size_t DLAlphaRunEnd(const std::uint8_t* row, std::size_t start, std::size_t count, bool partial) {
  std::size_t x = start;
  for (; x + 8 <= count; x += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + x, sizeof word);
    const std::uint64_t marks = partials(word);
    // All eight extreme, or (the classic zero-byte test) none of them.
    if (partial ? ((marks - kLow) & ~marks & kHigh) != 0 : marks != 0) break;
  }
  while (x < count && extreme(row[x]) != partial) ++x;
  return x;
}

}  // namespace xpsrender
