/*
 * Builds clips, intersects them and keeps them in a stack linked through their parent pointers. A
 * clip starts as a rectangle or as the coverage of a raster; DLClipMerge cuts it to the clip in
 * force and sets its parent, and push then accepts it as long as that parent is still the top.
 * Mask rows begin at a multiple of 32 pixels, so two masks combine word by word without shifting.
 * A mask lies either in the clip's own bits or in those of another clip, which maskOwner then
 * keeps alive.
 */
#include "raster/clip.h"

#include <algorithm>
#include <utility>

#include "base/checked.h"
#include "base/result.h"
#include "raster/raster.h"

namespace xpsrender {
namespace {

// Rounds down for negative x as well, -5 to -32, where x - x % 32 would give 0 and put the mask's
// first word to the right of the pixel.
constexpr std::int64_t floor32(std::int64_t x) { return x - floorModulo(x, std::int64_t{32}); }

// Word `word` of a mask row, or 0 past the row's stride.
std::uint32_t maskWord(const DLPlaneDesc& plane, std::uint32_t row, std::int64_t word) {
  // Pixels that the mask does not store count as outside the clip, because their word reads as 0.
  if (word < 0 || word >= plane.stride / 4 || row >= plane.height) return 0;
  return plane.rowWords(row)[word];
}

// Clears the data pointer together with the owners, since without them it could point at freed
// bits. hasMask() is false afterwards.
void dropMask(DLClip& clip) {
  clip.maskOwner.reset();
  clip.bits.reset();
  clip.box.planes[0].data = nullptr;
  clip.box.planeCount = 0;
}

}  // namespace

std::shared_ptr<DLClip> DLClip::makeRect(pmContext& memory, std::int32_t x, std::int32_t y, std::int32_t width,
                                         std::int32_t height) {
  auto clip = memory.makeShared<DLClip>();
  if (clip == nullptr) return nullptr;
  clip->box.x = x;
  clip->box.y = y;
  clip->box.width = width;
  clip->box.height = height;
  clip->box.format = format::kK1;
  return clip;
}

bool DLClip::contains(std::int32_t x, std::int32_t y) const {
  // The far edges are summed in 64 bits, as box.x + box.width can exceed the 32-bit range.
  if (x < box.x || y < box.y || std::int64_t{x} >= std::int64_t{box.x} + box.width ||
      std::int64_t{y} >= std::int64_t{box.y} + box.height)
    return false;
  if (!hasMask()) return true;
  // Bits count from the rounded-down start, not from box.x. With box.x = 40 and x = 70 the bit is
  // 70 - 32 = 38, which is bit 6 from the top of word 1.
  const std::int64_t bit = std::int64_t{x} - floor32(box.x);
  return (maskWord(box.planes[0], static_cast<std::uint32_t>(y - box.y), bit >> 5) & (0x80000000u >> (bit & 31))) != 0;
}

DLResult DLClipMerge(pmContext& memory, DLClip& clip, const std::shared_ptr<DLClip>& current) {
  // A parent marks a clip as already merged, so a second call changes nothing.
  if (current == nullptr || clip.parent != nullptr) return DLResult::Ok;
  const DLBandDesc& other = current->box;
  DLBandDesc& box = clip.box;
  const std::int64_t x0 = std::max(box.x, other.x);
  const std::int64_t y0 = std::max(box.y, other.y);
  const std::int64_t x1 = std::min(std::int64_t{box.x} + box.width, std::int64_t{other.x} + other.width);
  const std::int64_t y1 = std::min(std::int64_t{box.y} + box.height, std::int64_t{other.y} + other.height);
  const std::int64_t width = x1 - x0;
  const std::int64_t height = y1 - y0;
  clip.parent = current;

  // An empty intersection is still a success: the clip keeps its parent and becomes a zero box
  // that contains no pixel, so pushes and pops stay paired.
  if (width < 1 || height < 1) {
    dropMask(clip);
    box.x = box.y = box.width = box.height = 0;
    return DLResult::Ok;
  }

  const std::int64_t firstWord = floor32(x0);
  // Counts each word that the columns touch. For x0 = 40 and x1 = 100 the words start at 32, 64
  // and 96: (128 - 32) / 32 = 3.
  const auto words = static_cast<std::uint32_t>((floor32(x1 + 31) - firstWord) / 32);
  const auto rows = static_cast<std::uint32_t>(height);
  DLPlaneDesc& plane = box.planes[0];

  if (clip.hasMask()) {
    // Cut the mask to the intersection. Rows are written from the start of the buffer with the
    // new, smaller stride, which never overtakes a row still to be read; a borrowed mask is
    // copied into a buffer of the clip's own first.
    const DLPlaneDesc source = plane;
    const auto sourceRow0 = static_cast<std::uint32_t>(y0 - box.y);
    // Both ends are multiples of 32, so the division is exact, and x0 >= box.x keeps the result
    // from being negative.
    const std::int64_t sourceWord0 = (firstWord - floor32(box.x)) / 32;
    const bool hasOther = current->hasMask();
    const auto otherRow0 = static_cast<std::uint32_t>(y0 - other.y);
    const std::int64_t otherWord0 = (firstWord - floor32(other.x)) / 32;
    const std::size_t newSize = std::size_t{words} * 4 * rows;

    pmBuffer<std::uint8_t> copy;
    std::uint32_t* out = nullptr;
    // Writing in place is allowed only in the clip's own buffer; in a borrowed one it would change
    // the lender's mask.
    if (clip.maskOwner != nullptr || clip.bits.empty()) {
      // Without memory for its own copy the clip stays as it came, unmerged.
      if (!copy.allocate(memory, newSize)) {
        clip.parent.reset();
        return DLResult::OutOfMemory;
      }
      out = reinterpret_cast<std::uint32_t*>(copy.data());
    } else {
      out = reinterpret_cast<std::uint32_t*>(clip.bits.data());
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t i = 0; i < words; ++i) {
        // Bits of the first and last word that lie outside x0 to x1 are not cleared here, so a
        // reader must test the box as well as the mask, as contains does.
        std::uint32_t word = maskWord(source, sourceRow0 + r, sourceWord0 + i);
        if (hasOther) word &= maskWord(other.planes[0], otherRow0 + r, otherWord0 + i);
        out[std::size_t{r} * words + i] = word;
      }
    }
    // The lender is released only now, because the loop above was still reading its bits through
    // source.
    if (!copy.empty()) {
      clip.maskOwner.reset();
      clip.bits = std::move(copy);
    } else if (newSize < clip.bits.size()) {
      (void)clip.bits.resize(memory, newSize);  // a failed shrink keeps the larger buffer
    }
    // Taken after the move or resize, so that it follows the buffer that bits ends up with.
    plane.data = clip.bits.data();
    plane.stride = words * 4;
    plane.size = plane.secondSize = static_cast<std::uint32_t>(newSize);
    plane.width = static_cast<std::uint32_t>(width);
    plane.height = rows;
    plane.type = PlaneType::Coverage;
  } else if (current->hasMask()) {
    // Borrow the current mask from the row and word where the intersection starts.
    const DLPlaneDesc& otherPlane = other.planes[0];
    const auto row = static_cast<std::uint32_t>(y0 - other.y);
    const std::int64_t word = (firstWord - floor32(other.x)) / 32;
    plane = otherPlane;
    // Nothing is copied; the pointer moves and the stride stays. If the current box starts at (0,
    // 10) and the intersection at (70, 15), it advances by 5 rows and 2 words.
    plane.data = otherPlane.data + std::size_t{row} * otherPlane.stride + static_cast<std::size_t>(word) * 4;
    plane.height = otherPlane.height - row;
    box.planeCount = 1;
    // Keeps the borrowed bits alive. If current borrows too, its own maskOwner holds the next
    // lender.
    clip.maskOwner = current;
  }

  // The box changes last, since the row and word offsets above are measured from its old origin.
  box.x = static_cast<std::int32_t>(x0);
  box.y = static_cast<std::int32_t>(y0);
  box.width = static_cast<std::int32_t>(width);
  box.height = static_cast<std::int32_t>(height);
  return DLResult::Ok;
}

DLResult DLClipStack::push(std::shared_ptr<DLClip> clip) {
  if (clip == nullptr) return DLResult::BadArgument;
  // A clip that never went through DLClipMerge is linked here, without being intersected. The
  // refusal below leaves the stack as it was.
  if (clip->parent == nullptr) {
    clip->parent = std::move(top_);
  } else if (clip->parent != top_) {
    return DLResult::ForeignClip;
  }
  top_ = std::move(clip);
  return DLResult::Ok;
}

DLResult DLClipStack::pushReplacing(std::shared_ptr<DLClip> clip) {
  if (clip == nullptr) return DLResult::BadArgument;
  // An existing parent is kept even if it is not the top, so the next pop returns to that parent
  // and skips the clips above it.
  if (clip->parent == nullptr) clip->parent = top_;
  top_ = std::move(clip);
  return DLResult::Ok;
}

DLResult DLClipStack::pop() {
  if (top_ == nullptr) return DLResult::ClipEmpty;
  // The parent is copied, not moved out, so a popped clip that is held elsewhere keeps its link
  // and can be pushed again over the same top.
  top_ = top_->parent;
  return DLResult::Ok;
}

DLResult DLClipFromRaster(pmContext& memory, const IMGRaster& mask, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t height, std::shared_ptr<DLClip>& clip) {
  clip.reset();
  if (mask.band.planeCount == 0) return DLResult::BadArgument;
  const DLBandDesc& raster = mask.band;
  const std::int64_t left = std::max(x, raster.x);
  // 70 gives 64 and -40 gives -32. As box.x is then itself a multiple of 32, bit 0 of a mask row
  // is the box's first column.
  const std::int64_t x0 = left - left % 32;  // towards zero
  const std::int64_t y0 = std::max(y, raster.y);
  const std::int64_t rows = std::min(std::int64_t{raster.y} + raster.height, std::int64_t{y} + height) - y0;
  const std::int64_t reach = std::min(std::int64_t{raster.x} + raster.width, std::int64_t{x} + width) - x0;
  // A box left of the raster, or a raster right of the box, leaves nothing. The width counts from
  // the rounded start, so it is a whole number of words that reaches the last column.
  if (rows < 1 || reach < 1) return DLResult::ClipEmpty;
  // With x0 = 64 and a right edge of 130, reach is 66 and columns 96, a stride of 12 bytes. The
  // clip's box can thus be wider than the one asked for.
  const std::int64_t columns = (reach + 31) / 32 * 32;
  const auto stride = checkedMultiply(columns / 8, 1);
  const auto size = checkedMultiply(columns / 8, rows);
  // The plane stores its sizes in 32 bits and the box its width as a signed 32-bit number, so
  // larger results are refused before the casts below.
  if (!stride || !size || *size > UINT32_MAX || columns > INT32_MAX) return DLResult::OutOfMemory;

  auto made = memory.makeShared<DLClip>();
  if (made == nullptr) return DLResult::OutOfMemory;
  DLBandDesc& box = made->box;
  box.x = static_cast<std::int32_t>(x0);
  box.y = static_cast<std::int32_t>(y0);
  box.width = static_cast<std::int32_t>(columns);
  box.height = static_cast<std::int32_t>(rows);
  box.format = format::kK1;
  box.planeCount = 1;
  DLPlaneDesc& plane = box.planes[0];
  plane = DLPlaneDesc{
      .width = static_cast<std::uint32_t>(columns),
      .height = static_cast<std::uint32_t>(rows),
      .stride = static_cast<std::uint32_t>(*stride),
      .size = static_cast<std::uint32_t>(*size),
      .secondSize = static_cast<std::uint32_t>(*size),
      .type = PlaneType::K,
  };
  if (!made->bits.allocate(memory, *size)) return DLResult::OutOfMemory;
  plane.data = made->bits.data();
  RETURN_IF_FAILED(DLRasterCoverage(memory, mask, box));
  // The plane is of type K, as the kK1 format lists it, while DLRasterCoverage gets the box as its
  // target, and becomes Coverage once the call has succeeded.
  plane.type = PlaneType::Coverage;
  // Handed over only on success, so after a failure the caller holds null, not a partly built
  // clip.
  clip = std::move(made);
  return DLResult::Ok;
}

}  // namespace xpsrender
