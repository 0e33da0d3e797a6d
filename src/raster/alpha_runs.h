// Runs of an 8-bit alpha row: those of clear or opaque samples (0 or 255) and those of partial ones
// between them, found sixteen samples a vector at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xpsrender {

// The first index from `start` to `count` whose sample is partial (`partial` false) or is 0 or
// 255 (`partial` true): the end of the run of the other kind that begins at `start`; `count` when
// the run reaches it.
std::size_t DLAlphaRunEnd(const std::uint8_t* row, std::size_t start, std::size_t count, bool partial);

}  // namespace xpsrender
