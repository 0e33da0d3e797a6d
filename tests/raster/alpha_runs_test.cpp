#include "raster/alpha_runs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace xpsrender {
namespace {

std::size_t plainRunEnd(const std::vector<std::uint8_t>& row, std::size_t start, bool partial) {
  std::size_t x = start;
  while (x < row.size() && (row[x] != 0 && row[x] != 255) == partial) ++x;
  return x;
}

// Every run end, from every start, as a sample at a time finds it: rows of long and short runs
// of clear, opaque and partial samples, 1 and 254 among them, runs longer than the vectors too.
TEST(AlphaRuns, VectorAtATimeAgreesWithSampleBySample) {
  std::mt19937 random(11);
  const std::uint8_t picks[] = {0, 255, 1, 254, 128, 127, 0x80, 0x7F};
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<std::uint8_t> row(trial % 2 == 0 ? random() % 90 : random() % 400);
    for (std::size_t x = 0; x < row.size();) {
      const std::size_t length = random() % 3 == 0 ? random() % (trial % 2 == 0 ? 30 : 200) : random() % 4 + 1;
      const bool partial = random() % 2 == 0;
      for (std::size_t i = 0; i < length && x < row.size(); ++i, ++x) {
        const std::uint8_t pick = picks[random() % 8];
        row[x] = partial ? (pick == 0 || pick == 255 ? static_cast<std::uint8_t>(random() % 254 + 1) : pick)
                         : static_cast<std::uint8_t>(random() % 2 * 255);
      }
    }
    for (std::size_t start = 0; start <= row.size(); ++start) {
      for (const bool partial : {false, true}) {
        ASSERT_EQ(DLAlphaRunEnd(row.data(), start, row.size(), partial), plainRunEnd(row, start, partial))
            << "trial " << trial << " start " << start << " partial " << partial;
      }
    }
  }
}

}  // namespace
}  // namespace xpsrender
