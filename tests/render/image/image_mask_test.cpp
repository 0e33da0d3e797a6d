/*
 * Draws random one-bit masks through IMGMaskDispatch and checks the result pixel by pixel against
 * a sampler written out in the test. Each case and polarity builds a source window and a 128 by 40
 * tile; the renderer then writes the plane and trims the coverage mask in place. The comparison
 * works from the matrix, the source bits and a copy of the mask taken before the call.
 */
#include "render/image/image_mask.h"

#include <gmock/gmock.h>

#include <cmath>
#include <random>
#include <vector>

namespace xpsrender {
namespace {

// Null entries on each side of the row table, so a read up to four rows outside the window meets a
// null pointer instead of another row's bits.
constexpr std::int32_t kGuardRows = 4;

struct Case {
  const char* name;
  std::array<double, 6> matrix;
  std::int32_t width, height;
  std::int32_t first, rows;  // the buffered window
};

// Every matrix here maps pixel edges and centres to exact binary values, so the plain rule below
// is exact: a device row belongs to the source row (column) whose span holds its centre, the upper
// one on a tie; a device column samples the source position under its centre.
std::array<double, 6> invert(const std::array<double, 6>& m) {
  // The determinants here are 4, 0.25 and -4, so the divisions are exact. The quarter turn gives
  // {0, 0.5, 0.5, 0, -0.5, -20}.
  const double det = m[0] * m[3] - m[1] * m[2];
  return {m[3] / det,
          -m[1] / det,
          -m[2] / det,
          m[0] / det,
          (m[2] * m[5] - m[3] * m[4]) / det,
          (m[1] * m[4] - m[0] * m[5]) / det};
}

TEST(ImageMaskRenderers, MarkThePixelsOfTheSourceBitsAndClearCoverageOutsideTheImage) {
  const Case cases[] = {
      {"upright, magnified", {2, 0, 0, 2, 37, 5}, 20, 12, 0, 12},
      {"upright, reduced", {0.5, 0, 0, 0.5, 10, 4}, 40, 30, 0, 30},
      {"mirrored left-right", {-2, 0, 0, 2, 90, 3}, 30, 15, 0, 15},
      {"quarter turn", {0, 2, 2, 0, 40, 1}, 14, 9, 0, 9},
      {"upright, window cut short", {2, 0, 0, 2, 37, 5}, 20, 12, 4, 4},
      {"quarter turn, window cut short", {0, 2, 2, 0, 40, 1}, 14, 9, 3, 5},
  };
  std::mt19937 random(5);
  for (const auto& c : cases) {
    // Only 1 marks set bits; 2 is expected to mark clear bits, as 0 does.
    for (const std::uint32_t polarity : {1u, 0u, 2u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", polarity " << polarity);
      std::vector<std::vector<std::uint8_t>> bits(c.height, std::vector<std::uint8_t>((c.width + 7) / 8));
      for (auto& row : bits)
        for (auto& byte : row) byte = static_cast<std::uint8_t>(random());
      std::vector<const std::uint8_t*> table(c.rows + 2 * kGuardRows, nullptr);
      for (std::int32_t k = 0; k < c.rows; ++k) table[kGuardRows + k] = bits[c.first + k].data();
      IMGSpanSource source;
      source.width = c.width;
      source.height = c.height;
      source.first = c.first;
      source.rowCount = c.rows;
      source.rows = table.data() + kGuardRows;
      source.matrix = c.matrix;
      source.inverse = invert(c.matrix);
      source.maskPolarity = polarity;

      IMGSpanTile tile;
      tile.x0 = 0;
      tile.x1 = 127;
      tile.y0 = 0;
      tile.y1 = 39;
      tile.srcRowFirst = 0;
      tile.srcRowLast = c.height - 1;
      tile.srcColFirst = 0;
      std::vector<std::uint32_t> plane(4 * 40, 0), mask(4 * 40);
      for (auto& word : mask) word = static_cast<std::uint32_t>(random());  // the clip's coverage
      // The renderer changes the mask in place, so the comparison needs the earlier coverage.
      const std::vector<std::uint32_t> clip = mask;
      tile.planeCount = 1;
      tile.planeStride = 16;
      tile.planes[0] = reinterpret_cast<std::uint8_t*>(plane.data());
      tile.mask = mask.data();
      IMGMaskDispatch({}, source, tile);

      const auto& m = c.matrix;
      const auto inv = source.inverse;
      const bool quarter = m[1] != 0;
      for (std::int32_t Y = 0; Y < 40; ++Y) {
        for (std::int32_t X = 0; X < 128; ++X) {
          // The source row (axis) or column (quarter turn) along device y, and the other along x.
          const double step = quarter ? m[1] : m[3];
          // Ceil minus one sends a tie to the upper row: reduced, Y = 4 gives (4.5 - 4) / 0.5 = 1,
          // hence row 0, where floor would give 1.
          const std::int64_t along = static_cast<std::int64_t>(std::ceil((Y + 0.5 - m[5]) / step)) - 1;
          const double across = quarter ? (X + 0.5) * inv[1] + inv[5] : (X + 0.5) * inv[0] + inv[4];
          const std::int64_t sample = static_cast<std::int64_t>(std::floor(across));
          const std::int64_t sx = quarter ? along : sample;
          const std::int64_t sy = quarter ? sample : along;
          const bool inside = sx >= 0 && sx < c.width && sy >= 0 && sy < c.height;
          const bool buffered = inside && sy >= c.first && sy < c.first + c.rows;
          // The buffered test must come first, as it keeps negative or too large indices away from
          // bits.
          const bool set = buffered && (((bits[sy][sx / 8] >> (7 - sx % 8)) & 1) != 0) == (polarity == 1);
          const std::uint32_t bit = 0x80000000u >> (X % 32);
          ASSERT_EQ((plane[Y * 4 + X / 32] & bit) != 0, set) << "pixel " << X << ", " << Y;
          // Coverage depends on the image, not the window: an unbuffered row inside the image
          // stays unmarked but keeps its clip bits.
          ASSERT_EQ((mask[Y * 4 + X / 32] & bit) != 0, inside && (clip[Y * 4 + X / 32] & bit) != 0)
              << "coverage " << X << ", " << Y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace xpsrender
