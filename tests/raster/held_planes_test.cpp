#include <gmock/gmock.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/memory.h"
#include "raster/band.h"

namespace xpsrender {
namespace {

// One plane of 8-bit pixels whose owner knows what it holds.
struct KeptPlane {
  std::int32_t width = 0;
  std::vector<std::uint8_t> bytes;  // rows of `width` bytes, as many as the buffer has
  DLHeldPlanes held;
};

bool cellMarked(const DLDirtyCells& cells, std::int32_t x, std::int32_t y) {
  const std::int32_t cell = x / 32;
  return (cells.bits[std::size_t(std::int64_t{cell / 32} * cells.rows + y)] >> (31 - cell % 32) & 1) != 0;
}

// Every byte of the band's `held.rows` rows that the knowledge says holds the value does.
void expectKnowledgeTrue(const KeptPlane& plane) {
  const DLHeldPlanes& held = plane.held;
  ASSERT_TRUE(held.known);
  const bool cells = held.cells != nullptr && held.cells->fits(held.rows, plane.width);
  for (std::int32_t y = 0; y < held.rows; ++y) {
    const bool dirty = y >= held.dirtyTop && y <= held.dirtyBottom;
    for (std::int32_t x = 0; x < plane.width; ++x) {
      const bool known = held.clean[0] || !dirty || (cells && !cellMarked(*held.cells, x, y));
      if (known) {
        ASSERT_EQ(plane.bytes[std::size_t(std::int64_t{y} * plane.width + x)], held.value) << "row " << y << " x " << x;
      }
    }
  }
}

// A plane of `rows` rows known as the value but for random boxes, whose cells are marked.
KeptPlane keptPlane(pmContext& memory, std::mt19937& random, std::int32_t width, std::int32_t rows,
                    std::int32_t bufferRows) {
  KeptPlane plane;
  plane.width = width;
  plane.bytes.assign(std::size_t(std::int64_t{width} * bufferRows), 0x5A);  // rows past the band hold anything
  std::fill_n(plane.bytes.begin(), width * rows, std::uint8_t{0xFF});
  auto cells = memory.makeShared<DLDirtyCells>();
  const std::int64_t words = DLDirtyCells::wordsFor(width);
  EXPECT_TRUE(cells->bits.allocateZeroed(memory, std::size_t(words * rows)));
  cells->rows = rows;
  cells->wordsPerRow = words;
  plane.held = {true, 0xFF, rows, rows, -1, false, {}, cells};
  for (int box = 0; box < 12; ++box) {
    const std::int32_t x0 = std::uniform_int_distribution<std::int32_t>(0, width - 1)(random);
    const std::int32_t x1 = std::uniform_int_distribution<std::int32_t>(x0, width - 1)(random);
    const std::int32_t y0 = std::uniform_int_distribution<std::int32_t>(0, rows - 1)(random);
    const std::int32_t y1 = std::uniform_int_distribution<std::int32_t>(y0, rows - 1)(random);
    for (std::int32_t y = y0; y <= y1; ++y) {
      for (std::int32_t x = x0; x <= x1; ++x) plane.bytes[std::size_t(std::int64_t{y} * width + x)] = 0x11;
      for (std::int32_t c = x0 / 32; c <= x1 / 32; ++c)
        cells->bits[std::size_t(std::int64_t{c / 32} * rows + y)] |= std::uint32_t{1} << (31 - c % 32);
    }
    plane.held.dirtyTop = std::min(plane.held.dirtyTop, y0);
    plane.held.dirtyBottom = std::max(plane.held.dirtyBottom, y1);
  }
  return plane;
}

// A band that its owner draws again at another height over the same rows knows what the rows it
// keeps hold, cell by cell where it is shorter, and knows nothing of the rows it gains.
TEST(HeldPlanes, AResizedBandKnowsOnlyWhatItsRowsHold) {
  pmContext memory;
  std::mt19937 random(25);
  const struct {
    std::int32_t width, rows, resized;
  } cases[] = {
      {2100, 128, 104},  // three words of cells a row
      {2100, 128, 1},   {1000, 128, 60}, {3000, 40, 128}, {2100, 104, 128}, {64, 16, 16},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(testing::Message() << c.width << " wide, " << c.rows << " rows to " << c.resized);
      KeptPlane plane = keptPlane(memory, random, c.width, c.rows, std::max(c.rows, c.resized));
      const KeptPlane before = plane;
      std::vector<std::uint32_t> cellsBefore(plane.held.cells->bits.begin(), plane.held.cells->bits.end());
      DLHeldPlanesResize(plane.held, c.resized);
      EXPECT_EQ(plane.held.rows, c.resized);
      expectKnowledgeTrue(plane);
      if (c.resized > c.rows) {
        EXPECT_EQ(plane.held.dirtyBottom, c.resized - 1);
        continue;
      }
      // A shorter band loses nothing of what its rows were known to hold.
      ASSERT_NE(plane.held.cells, nullptr);
      ASSERT_TRUE(plane.held.cells->fits(c.resized, c.width));
      EXPECT_EQ(plane.held.dirtyTop, before.held.dirtyTop);
      EXPECT_EQ(plane.held.dirtyBottom, std::min(before.held.dirtyBottom, c.resized - 1));
      for (std::int64_t w = 0; w < plane.held.cells->wordsPerRow; ++w)
        for (std::int32_t y = 0; y < c.resized; ++y)
          ASSERT_EQ(plane.held.cells->bits[std::size_t(w * c.resized + y)], cellsBefore[std::size_t(w * c.rows + y)]);
    }
  }
}

// Nothing known stays unknown; a clean plane stays clean in the rows it keeps, not in rows gained.
TEST(HeldPlanes, ResizingKeepsUnknownAndCleanPlanesAsTheyAre) {
  DLHeldPlanes unknown;
  DLHeldPlanesResize(unknown, 40);
  EXPECT_FALSE(unknown.known);

  DLHeldPlanes clean{true, 0x00, 128, 0, 127, false, {true, true}, nullptr};
  DLHeldPlanesResize(clean, 100);
  EXPECT_TRUE(clean.clean[0] && clean.clean[1]);
  EXPECT_EQ(clean.dirtyBottom, 99);
  DLHeldPlanesResize(clean, 128);
  EXPECT_FALSE(clean.clean[0] || clean.clean[1]);
  EXPECT_EQ(clean.dirtyTop, 0);
  EXPECT_EQ(clean.dirtyBottom, 127);

  DLHeldPlanes none{true, 0x00, 100, 100, -1, false, {}, nullptr};
  DLHeldPlanesResize(none, 128);
  EXPECT_EQ(none.dirtyTop, 100);
  EXPECT_EQ(none.dirtyBottom, 127);
}

}  // namespace
}  // namespace xpsrender
