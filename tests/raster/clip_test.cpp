/*
 * Tests how clips are merged, stacked and built from alpha rasters, mostly by comparing small
 * pictures drawn with '#' and '.'. One helper turns such rows into a clip with a bit mask, another
 * asks a clip about each pixel and draws the answer, so expectations hold whatever word layout the
 * mask has. Merging narrows the upper clip in place and links it to the lower one as its parent,
 * and the stack follows those same links. Every test has its own memory context, declared ahead of
 * the clips that allocate from it.
 */
#include "raster/clip.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/failing_heap.h"

namespace xpsrender {
namespace {

using testing::ElementsAre;

// A clip with a mask drawn from rows of '#' and '.', whose first column is at x.
std::shared_ptr<DLClip> maskClip(pmContext& memory, std::int32_t x, std::int32_t y,
                                 const std::vector<std::string>& rows) {
  // The width is taken from the first row, so rows must not be empty and all must be equally long.
  const auto width = static_cast<std::int32_t>(rows[0].size());
  const auto height = static_cast<std::int32_t>(rows.size());
  auto clip = DLClip::makeRect(memory, x, y, width, height);
  // The mask's words start at a multiple of 32, so x is rounded down, for negative values too: 30
  // gives 0 and -5 gives -32. The second remainder keeps an exact multiple where it is.
  const std::int64_t first = x - ((x % 32) + 32) % 32;
  // Counts the words from that boundary to the right edge, rounded up: x 30 and width 6 give (36 +
  // 31) / 32 = 2, since pixels 30 to 35 straddle two words.
  const auto words = static_cast<std::uint32_t>((x + width - first + 31) / 32);
  DLPlaneDesc& plane = clip->box.planes[0];
  plane = {.width = static_cast<std::uint32_t>(width),
           .height = static_cast<std::uint32_t>(height),
           .stride = words * 4,
           .size = words * 4 * height,
           .secondSize = words * 4 * height,
           .type = PlaneType::Coverage};
  // The bits must start at zero, because the loop below only sets those drawn as '#'.
  EXPECT_TRUE(clip->bits.allocateZeroed(memory, plane.size));
  plane.data = clip->bits.data();
  clip->box.planeCount = 1;
  for (std::int32_t r = 0; r < height; ++r)
    for (std::int32_t c = 0; c < width; ++c)
      if (rows[r][c] == '#') {
        // The leftmost pixel is the top bit of its word. With x 30, column 3 is bit 33: word 1,
        // mask 0x40000000.
        const std::int64_t bit = x + c - first;
        plane.rowWords(r)[bit / 32] |= 0x80000000u >> (bit % 32);
      }
  return clip;
}

// Both corners are included, so callers can draw a margin around the box and see that nothing
// outside it is painted.
std::vector<std::string> picture(const DLClip& clip, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                 std::int32_t y1) {
  std::vector<std::string> rows;
  for (std::int32_t y = y0; y <= y1; ++y) {
    std::string row;
    for (std::int32_t x = x0; x <= x1; ++x) row += clip.contains(x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(Clips, ARectangleOverAMaskBorrowsItsBits) {
  pmContext memory;
  // The mask covers columns 30 to 35 and rows 0 to 2. Against the rectangle from (32, 1), columns
  // 32 to 35 and rows 1 to 2 remain, hence the 4 by 2 box.
  auto masked = maskClip(memory, 30, 0, {"#.#.#.", ".#.#.#", "######"});
  auto rect = DLClip::makeRect(memory, 32, 1, 10, 5);
  ASSERT_EQ(DLClipMerge(memory, *rect, masked), DLResult::Ok);
  EXPECT_EQ(rect->maskOwner, masked);
  EXPECT_EQ(rect->parent, masked);
  EXPECT_EQ(rect->box.x, 32);
  EXPECT_EQ(rect->box.width, 4);
  EXPECT_EQ(rect->box.height, 2);

  // The lower clip goes first; the borrowed bits stay alive through the mask owner.
  const std::weak_ptr<DLClip> lower = masked;
  // Drops only the test's own reference; the merged rectangle still holds the lower clip.
  masked.reset();
  EXPECT_FALSE(lower.expired());
  EXPECT_THAT(picture(*rect, 30, 0, 37, 3), ElementsAre("........", "...#.#..", "..####..", "........"));

  // A clip that has been merged is not merged again.
  auto other = DLClip::makeRect(memory, 0, 0, 1, 1);
  // The rectangle already has a parent, so the call returns Ok without touching its box, although
  // the two do not share the same area.
  ASSERT_EQ(DLClipMerge(memory, *rect, other), DLResult::Ok);
  EXPECT_EQ(rect->box.width, 4);
}

TEST(Clips, AMaskOverARectangleKeepsOnlyTheWordsOfTheIntersection) {
  pmContext memory;
  std::string wide(80, '#');
  // Index 40 of a row starting at -5 is pixel 35, the gap expected in the picture between pixels
  // 34 and 36.
  wide[40] = '.';
  auto masked = maskClip(memory, -5, 0, {wide, wide});
  auto rect = DLClip::makeRect(memory, 30, 1, 20, 4);
  ASSERT_EQ(DLClipMerge(memory, *masked, rect), DLResult::Ok);
  EXPECT_EQ(masked->maskOwner, nullptr);
  EXPECT_EQ(masked->box.x, 30);
  EXPECT_EQ(masked->box.y, 1);
  EXPECT_EQ(masked->box.height, 1);
  // The intersection is pixels 30 to 49, which touches two words, so a row shrinks from four words
  // to two. With one row left, the whole mask is 8 bytes.
  EXPECT_EQ(masked->box.planes[0].stride, 8u);  // the words of pixels 0 to 63
  EXPECT_EQ(masked->bits.size(), 8u);
  EXPECT_THAT(picture(*masked, 28, 0, 51, 2),
              ElementsAre("........................", "..#####.##############..", "........................"));
}

TEST(Clips, TwoMasksAreAndedAndAnEmptyIntersectionPaintsNothing) {
  pmContext memory;
  auto lower = maskClip(memory, 0, 0, {"##..##", "######"});
  // The masks start at different columns, so a bit must be matched by pixel and not by position in
  // its row. In the top row, pixels 1 to 5 meet 0, 1, 4 and 5, leaving 1, 4 and 5.
  auto upper = maskClip(memory, 1, 0, {"#####", "#.#.#"});
  ASSERT_EQ(DLClipMerge(memory, *upper, lower), DLResult::Ok);
  EXPECT_THAT(picture(*upper, 0, 0, 5, 1), ElementsAre(".#..##", ".#.#.#"));

  auto apart = maskClip(memory, 100, 100, {"##"});
  // No overlap is not an error: the merge returns Ok and leaves a clip of zero width without a
  // mask.
  ASSERT_EQ(DLClipMerge(memory, *apart, lower), DLResult::Ok);
  EXPECT_FALSE(apart->hasMask());
  EXPECT_EQ(apart->box.width, 0);
  EXPECT_THAT(picture(*apart, 0, 0, 3, 0), ElementsAre("...."));
}

// A clip whose mask lies in someone else's memory is cut into a copy of its own; without memory
// for the copy it stays as it came, unmerged, and says so.
TEST(Clips, ABorrowedMaskThatCannotBeCopiedLeavesTheClipUnmerged) {
  const std::vector<std::uint32_t> bits{0xF0000000u, 0x0F000000u};  // two rows of one word
  const auto borrowing = [&](pmContext& memory) {
    auto clip = DLClip::makeRect(memory, 0, 0, 8, 2);
    // Only the plane points at the words; the clip's own bits stay empty, which is what marks the
    // mask as borrowed. The words are const, so the merge has to cut a copy and leave them as they
    // are.
    clip->box.planes[0] = {.width = 8,
                           .height = 2,
                           .stride = 4,
                           .size = 8,
                           .secondSize = 8,
                           .type = PlaneType::Coverage,
                           .data = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(bits.data()))};
    clip->box.planeCount = 1;
    return clip;
  };
  // Declared before the context that allocates from it, so that it is destroyed after it.
  FailingHeap heap;
  pmContext memory(pmContext::kNoCap, heap);
  auto rect = DLClip::makeRect(memory, 2, 0, 20, 1);
  auto clip = borrowing(memory);
  // Armed once both clips exist, so the failure falls inside the merge. It happens once, which
  // lets the same merge be tried again below.
  heap.failAt(heap.allocations(), FailingHeap::Failure::Once);
  EXPECT_EQ(DLClipMerge(memory, *clip, rect), DLResult::OutOfMemory);
  EXPECT_EQ(clip->parent, nullptr);
  EXPECT_THAT(picture(*clip, 0, 0, 7, 1), ElementsAre("####....", "....####"));

  ASSERT_EQ(DLClipMerge(memory, *clip, rect), DLResult::Ok);
  EXPECT_EQ(clip->parent, rect);
  EXPECT_FALSE(clip->bits.empty());
  // The rectangle covers row 0 from pixel 2, so of pixels 0 to 3 only 2 and 3 remain, and row 1
  // goes entirely.
  EXPECT_THAT(picture(*clip, 0, 0, 7, 1), ElementsAre("..##....", "........"));
}

TEST(ClipStacks, LinkPushedClipsAndRefuseForeignOnes) {
  pmContext memory;
  DLClipStack stack;
  EXPECT_EQ(stack.pop(), DLResult::ClipEmpty);
  auto first = DLClip::makeRect(memory, 0, 0, 10, 10);
  auto second = DLClip::makeRect(memory, 0, 0, 5, 5);
  ASSERT_EQ(stack.push(first), DLResult::Ok);
  ASSERT_EQ(stack.push(second), DLResult::Ok);
  EXPECT_EQ(second->parent, first);

  // A clip already linked over the top may be pushed (as after a merge); any other link is refused.
  auto merged = DLClip::makeRect(memory, 0, 0, 2, 2);
  merged->parent = second;
  EXPECT_EQ(stack.push(merged), DLResult::Ok);
  auto foreign = DLClip::makeRect(memory, 0, 0, 2, 2);
  // Its parent is first while the top is now merged, so the push is refused and the top stays as
  // it was.
  foreign->parent = first;
  EXPECT_EQ(stack.push(foreign), DLResult::ForeignClip);
  EXPECT_EQ(stack.top(), merged);

  // A null group's stack takes any clip.
  EXPECT_EQ(stack.pushReplacing(foreign), DLResult::Ok);
  EXPECT_EQ(stack.top(), foreign);
  // The pop goes to the popped clip's own parent, so first comes to the top and merged, pushed
  // just before, does not.
  ASSERT_EQ(stack.pop(), DLResult::Ok);
  EXPECT_EQ(stack.top(), first);
}

std::shared_ptr<IMGRaster> alphaRaster(pmContext& memory, std::int32_t x, std::int32_t y, std::int32_t width,
                                       std::int32_t height) {
  auto raster = memory.makeShared<IMGRaster>();
  raster->band = {.x = x, .y = y, .width = width, .height = height, .format = format::kGray8, .planeCount = 1};
  // Rows are padded to a multiple of four bytes: width 10 takes 12.
  const auto stride = static_cast<std::uint32_t>((width + 3) / 4 * 4);
  raster->band.planes[0] = {.width = static_cast<std::uint32_t>(width),
                            .height = static_cast<std::uint32_t>(height),
                            .stride = stride,
                            .size = stride * height,
                            .secondSize = stride * height,
                            .type = PlaneType::Alpha};
  EXPECT_TRUE(raster->store.allocate(memory, raster->band, 0, stride * height, true));
  // Sets every second sample, counted from the raster's left edge and not from column 0.
  for (std::int32_t r = 0; r < height; ++r)
    for (std::int32_t c = 0; c < width; c += 2) raster->band.planes[0].row(r)[c] = 255;
  return raster;
}

TEST(Clips, FromAnAlphaRasterCoverItsNonZeroSamples) {
  pmContext memory;
  auto raster = alphaRaster(memory, 40, 10, 8, 3);
  std::shared_ptr<DLClip> clip;
  ASSERT_EQ(DLClipFromRaster(memory, *raster, 0, 11, 100, 100, clip), DLResult::Ok);
  // The left edge 40 is rounded down to the word boundary at 32; columns 32 to 39 belong to the
  // box but paint nothing.
  EXPECT_EQ(clip->box.x, 32);
  EXPECT_EQ(clip->box.y, 11);
  EXPECT_EQ(clip->box.height, 2);
  EXPECT_EQ(clip->box.planes[0].type, PlaneType::Coverage);
  EXPECT_THAT(picture(*clip, 38, 10, 49, 13),
              ElementsAre("............", "..#.#.#.#...", "..#.#.#.#...", "............"));

  // -5 moves to 0, the multiple of 32 nearer to zero.
  auto left = alphaRaster(memory, -5, 0, 10, 1);
  ASSERT_EQ(DLClipFromRaster(memory, *left, -10, 0, 100, 1, clip), DLResult::Ok);
  EXPECT_EQ(clip->box.x, 0);
  // The raster sets -5, -3, -1, 1 and 3; with the clip starting at 0, only 1 and 3 are left.
  EXPECT_THAT(picture(*clip, -1, 0, 5, 0), ElementsAre("..#.#.."));
}

TEST(Clips, FromARasterOutsideTheBoxAreEmpty) {
  pmContext memory;
  auto raster = alphaRaster(memory, 100, 0, 8, 4);
  // Starts out non-null, so the check below proves that a failed call clears the result.
  std::shared_ptr<DLClip> clip = DLClip::makeRect(memory, 0, 0, 1, 1);
  EXPECT_EQ(DLClipFromRaster(memory, *raster, 0, 10, 200, 5, clip), DLResult::ClipEmpty);  // below the rows
  EXPECT_EQ(clip, nullptr);
  // A raster right of the box used to give a negative width.
  EXPECT_EQ(DLClipFromRaster(memory, *raster, 0, 0, 64, 4, clip), DLResult::ClipEmpty);
  EXPECT_EQ(clip, nullptr);
}

}  // namespace
}  // namespace xpsrender
