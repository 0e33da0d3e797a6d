/*
 * Fills small shapes on a 40 by 30 test device and compares the pixels set with positions worked
 * out by hand. The trapezoid goes through the row and span stages, while edges, triangles and
 * quadrilaterals are first classified from glue lists and then filled straight onto a device.
 */
#include "graphics/fill/shape_fills.h"

#include <gtest/gtest.h>

#include "graphics/bit_plane_device.h"
#include "graphics/oracle.h"

namespace xpsrender {
namespace {

using testing::BitPlaneDevice;

TEST(ShapeFills, TrapezoidsPaintEveryPixelTheyTouch) {
  // Left edge at x = 0, right edge from (10, 0) to (30, 20).
  BitPlaneDevice device(40, 30);
  PDISpanCoalescer runs(device);
  PDIShapeRows rows(runs);
  // Coordinates are in 256ths of a pixel.
  ASSERT_EQ(PDITrapezoidToRuns({0, 10 * 256, 0, 30 * 256, 0, 20 * 256}, rows), GlueResult::Ok);
  // Rows feed the span coalescer, so they are flushed first; the other order could leave the last
  // spans undelivered.
  ASSERT_EQ(rows.flush(), GlueResult::Ok);
  ASSERT_EQ(runs.flush(), GlueResult::Ok);
  // The right edge moves one pixel per row, so row 5 is painted from 0 through 15. Row 20, which
  // the shape only touches with its bottom, is painted through 30.
  for (int y = 0; y <= 20; ++y)
    for (int x = 0; x < 40; ++x) EXPECT_EQ(device.at(x, y), x <= (y < 20 ? 10 + y : 30) ? 1 : 0) << x << "," << y;
}

TEST(ShapeFills, RecognisesEdgesTrianglesAndConvexQuadrilaterals) {
  const struct {
    // The edge cases stay in one pixel column or row: x is 10.5 throughout the first, and y runs
    // from 7.1 to 7.9 in the third.
    std::vector<PDIPoint> points;
    bool edge, triangle, quad;
  } cases[] = {
      {{{10.5f, 10.5f}, {10.5f, 20.5f}}, true, false, false},
      {{{0, 0}, {5, 5}}, false, false, false},  // an exact pixel diagonal
      {{{3.2f, 7.9f}, {9.7f, 7.1f}, {3.2f, 7.9f}}, true, false, false},
      {{{1, 1}, {9, 2}, {4, 8}}, false, true, false},
      {{{1, 1}, {1, 1}, {4, 8}}, false, false, false},
      {{{1, 1}, {9, 1}, {9, 9}, {1, 9}}, false, false, true},
      {{{1, 1}, {9, 9}, {9, 1}, {1, 9}}, false, false, false},  // a bow tie
  };
  for (const auto& c : cases) {
    PDIGlueList list = testing::glueOf({c.points});
    EXPECT_EQ(PDIGlueIsEdge(list), c.edge);
    EXPECT_EQ(PDIGlueIsTriangle(list), c.triangle);
    EXPECT_EQ(PDIGlueIsConvexQuad(list), c.quad);
  }
  BitPlaneDevice hairline(40, 30);
  ASSERT_EQ(PDIFillEdge(hairline, testing::glueOf({{{10.5f, 10.5f}, {10.5f, 20.5f}}})), GlueResult::Ok);
  // Rows 10 through 20 make 11 pixels, so the total also rules out strays outside column 10.
  EXPECT_EQ(hairline.painted(), 11);
  for (int y = 10; y <= 20; ++y) EXPECT_EQ(hairline.at(10, y), 1);
  BitPlaneDevice row(40, 30);
  ASSERT_EQ(PDIFillEdge(row, testing::glueOf({{{3.2f, 7.9f}, {9.7f, 7.1f}}})), GlueResult::Ok);
  // Columns 3 through 9, both ends included.
  EXPECT_EQ(row.painted(), 7);
  EXPECT_EQ(row.at(3, 7) + row.at(9, 7), 2);
  // A flat-topped triangle and a quadrilateral whose lower vertices share a row. A right edge that
  // ends exactly on a pixel's left side leaves that pixel out.
  BitPlaneDevice triangle(40, 30), quad(40, 30);
  ASSERT_EQ(PDIFillTriangle(triangle, testing::glueOf({{{2, 2}, {20, 2}, {11, 20}}})), GlueResult::Ok);
  EXPECT_FALSE(triangle.paintedTwice());
  EXPECT_EQ(triangle.at(2, 2) + triangle.at(20, 2) + triangle.at(10, 20), 3);
  EXPECT_EQ(triangle.at(11, 20), 0);
  ASSERT_EQ(PDIFillConvexQuad(quad, testing::glueOf({{{10, 2}, {20, 10}, {12, 15}, {4, 15}}})), GlueResult::Ok);
  EXPECT_FALSE(quad.paintedTwice());
  EXPECT_EQ(quad.at(10, 2) + quad.at(20, 10) + quad.at(4, 15) + quad.at(11, 15), 4);
  EXPECT_EQ(quad.at(12, 15), 0);
}

}  // namespace
}  // namespace xpsrender
