/*
 * Records drawing calls as compact records in a chain of fixed-size blocks, to be replayed later.
 * appendRecord claims the bytes and moves on to a new block when one is full, while clips, masks,
 * rasters and other shared objects are kept in lists beside the blocks and named by index. The
 * positions of the last two records and of the latest colour let a repeated colour add nothing and
 * let a band-high shape replace the one before it. Each open group has a bounding box inside its
 * begin record, which grows with the drawing and tells at the end whether the group painted
 * anything.
 */
#include "display/recorder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/checked.h"
#include "base/scope_exit.h"
#include "display/format_query.h"
#include "display/null_device.h"
#include "display/pattern.h"
#include "display/record_format.h"

namespace xpsrender {
namespace {

using namespace record;
// Without a valid format a colour takes no bytes, until DLSetColorSpace gives it a size.
std::uint32_t bytesPerColorOf(RasterFormatCode format) { return format.valid() ? format.bytesPerColor() : 0; }

// Components deeper than 8 bits take two bytes each: four of 16 bits make 8 bytes, four of 8 bits
// make 4.
std::uint32_t bytesPerColorOf(const DLColorSpace& space) {
  return space.format.components() * (space.format.bitsPerComponent() > 8 ? 2 : 1);
}

}  // namespace

// Sets the result and answers whether to go on. With `start` the status is ignored and the result
// begins at Ok; otherwise whatever is not Ok stops, OverLimit included.
bool DLReplayCheck(DLResult& result, DLResult status, bool start) {
  result = start ? DLResult::Ok : status;
  return result == DLResult::Ok;
}

// The same for steps that touch the clip, except that ClipEmpty counts as Ok and does not stop.
bool DLReplayCheckClip(DLResult& result, DLResult status, bool start) {
  result = start || status == DLResult::ClipEmpty ? DLResult::Ok : status;
  return result == DLResult::Ok;
}

// The first block is made here because a constructor cannot answer failure, and appendRecord
// refuses every record while there is no block.
std::shared_ptr<DLBuild> DLBuild::DLBuildCreate(pmContext& memory, RasterFormatCode format, std::uint32_t limit,
                                                std::int32_t firstRow, std::int32_t rowCount) {
  auto build = memory.makeShared<DLBuild>(memory, format, limit, firstRow, rowCount);
  if (build == nullptr || !build->newBlock()) return nullptr;
  return build;
}

// Rows are inclusive: a first row of 100 and 50 rows give a last row of 149, worked out in 64 bits
// so that a large count saturates instead of overflowing. DLSetColorSpace may change
// bytesPerColor_ later, while initialBytesPerColor_ takes the size given by the format.
DLBuild::DLBuild(pmContext& memory, RasterFormatCode format, std::uint32_t limit, std::int32_t firstRow,
                 std::int32_t rowCount)
    : DLRenderDevice(memory, DLDeviceType::Build, format),
      blocks_(&memory),
      objects_(std::allocator_arg, std::pmr::polymorphic_allocator<std::byte>(&memory)),
      openGroups_(&memory),
      firstRow_(firstRow),
      lastRow_(saturate<std::int32_t>(std::int64_t{firstRow} + rowCount - 1)),
      bytesPerColor_(bytesPerColorOf(format)),
      initialBytesPerColor_(bytesPerColor_),
      limit_(limit) {}

DLBuild::~DLBuild() = default;

void DLBuild::addMemory(std::uint64_t bytes) {
  // The sum stops at the 32-bit ceiling, as a wrapped one would look small and pass the limit test
  // in recorded().
  memoryUsed_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{memoryUsed_} + bytes, UINT32_MAX));
}

// The counter is shared by all recorders and starts at 1, so 0 is never handed out.
std::uint64_t DLBuild::newRecording() {
  static std::uint64_t recordings = 0;
  return ++recordings;
}

bool DLBuild::newBlock() {
  const ScopedValue busy(busy_, true);
  return catchOutOfMemory(false, [&] {
    // Room for the block before it is allocated, so that a failed push leaks nothing; the room
    // grows by doubling, as reserving one more each time copied the whole list for every block.
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(std::max<std::size_t>(16, 2 * blocks_.capacity()));
    pmBuffer<std::uint8_t> block;
    if (!block.allocateZeroed(memory(), kBlockBytes)) return false;
    blocks_.push_back(std::move(block));
    addMemory(kBlockBytes);
    blockBytes_ += kBlockBytes;
    freeBytes_ = kFirstFree;
    return true;
  });
}

// Claims one record and answers its payload, or null without changing the records already there.
// The length is rounded up to 4 bytes, so a payload of 5 makes a total of 12; the padding stays
// zero from the block's allocation.
std::uint8_t* DLBuild::appendRecord(std::uint16_t opcode, std::uint32_t payloadBytes) {
  const std::uint32_t total = roundUp4(payloadBytes) + 4;
  if (blocks_.empty() || total > kMaxRecordBytes) return nullptr;
  // Eight bytes stay in reserve so that a Continue opcode fits behind the last record. With 20
  // free, a total of 12 still goes in and leaves 8, while 16 opens a new block. As the count never
  // falls below 8 this way, the unsigned subtraction cannot wrap.
  if (total > freeBytes_ - 8) {
    const Position marker = write_;
    // The marker is written only once the next block exists; a failure before that leaves the list
    // ending where it did.
    if (!newBlock()) return nullptr;
    put<std::uint16_t>(recordAt(marker), static_cast<std::uint16_t>(Op::Continue));
    ++recordCount_;
    write_ = Position{static_cast<std::uint32_t>(blocks_.size() - 1), 0};
  }
  std::uint8_t* record = recordAt(write_);
  put<std::uint16_t>(record, opcode);
  put<std::uint16_t>(record + 2, static_cast<std::uint16_t>(total));
  // The Continue marker does not pass through here, so the two positions step over a block change:
  // the record before the first one of a block is the last one of the block before.
  previous_ = last_;
  last_ = write_;
  write_.offset += total;
  freeBytes_ -= total;
  ++recordCount_;
  return record + 4;
}

// Files the object in the list of its own type and gives its place there. A failure returns before
// the move, so the caller still has the object and the list has its old length.
template <typename T>
bool DLBuild::keep(std::shared_ptr<T>&& object, std::uint32_t& index) {
  Objects<T>& objects = objectsOf<T>();
  // Room first, so that the push itself cannot fail: a glyph's record files one object, and a
  // band's list of them starts with room for a few words of text.
  if (objects.size() == objects.capacity() && !catchOutOfMemory(false, [&] {
        objects.reserve(std::max<std::size_t>(kFirstObjects, 2 * objects.capacity()));
        return true;
      }))
    return false;
  index = static_cast<std::uint32_t>(objects.size());
  objects.push_back(std::move(object));
  return true;
}

// OverLimit is a notice, not a refusal: the record is already in the list when this is asked.
// Using exactly the limit is still Ok. Callers that pass false leave the notice to a later call.
DLResult DLBuild::recorded(bool memoryTest) const {
  return memoryTest && limit_ < memoryUsed_ ? DLResult::OverLimit : DLResult::Ok;
}

void DLBuild::growOpenGroups(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  // Every open group grows, not just the innermost, since what a nested group draws also lies
  // within the groups around it.
  for (const OpenGroup& group : openGroups_) {
    std::uint8_t* box = recordAt(group.record) + 4 + kGroupBox;
    DLBox grown{get<std::int32_t>(box), get<std::int32_t>(box + 4), get<std::int32_t>(box + 8),
                get<std::int32_t>(box + 12)};
    grown.add(x0, y0, x1, y1);
    put(box, grown.x0);
    put(box + 4, grown.y0);
    put(box + 8, grown.x1);
    put(box + 12, grown.y1);
  }
}

// `slotOffset` is where the object's slot lies in the payload. An absent object files nothing and
// is named kNoObject, so a null setting can be recorded too.
template <typename T>
std::uint8_t* DLBuild::appendWithObject(std::uint16_t opcode, std::shared_ptr<T> object, bool present,
                                        std::uint32_t payloadBytes, std::uint32_t slotOffset, bool drawing) {
  // The object is filed first, so that a failure leaves the list as it was.
  std::uint32_t index = kNoObject;
  if (present && !keep(std::move(object), index)) return nullptr;
  std::uint8_t* payload = drawing ? appendDrawing(opcode, payloadBytes) : append(opcode, payloadBytes);
  if (payload == nullptr) {
    // Nothing else was filed since, so the last object is the one to take back.
    if (present) objectsOf<T>().pop_back();
    return nullptr;
  }
  put<std::uint32_t>(payload + slotOffset, index);
  return payload;
}

DLResult DLBuild::DLFinish() {
  endOfPage_ = true;
  return DLResult::Ok;
}

// Takes the cheapest of three ways: write over a colour record whose rectangle is being replaced,
// add nothing when the colour is already in force, or append a new record. A value longer than the
// colour size is accepted and only its first bytes are used.
DLResult DLBuild::DLSetColor(DLColorValue color) {
  const std::uint32_t n = bytesPerColor_;
  if (color.size() < n) return DLResult::BadArgument;
  // The permission to overwrite that DLBuildReplaceRect gives holds for one colour only, and is
  // dropped whether or not it can be used.
  if (overwriteColor_ && pendingColor_ != kNowhere) {
    overwriteColor_ = false;
    std::uint8_t* record = recordAt(pendingColor_);
    // DLSetColorSpace may have changed the colour size since, and the new bytes must fit the old
    // record. Sizes are compared after rounding: 3 and 4 bytes both make a record of 8.
    if (get<std::uint16_t>(record + 2) == roundUp4(n) + 4) {
      std::memcpy(record + 4, color.data(), n);
      // Only the rectangle that takes the new colour follows the record.
      heldColor_ = pendingColor_;
      return recorded();
    }
  }
  overwriteColor_ = false;
  // The colour in force again adds nothing, but after a deleted object: a band-high rectangle that
  // follows finds its colour record just before it, to be overwritten by the next colour.
  if (heldColor_ != kNowhere && get<std::uint16_t>(recordAt(last_)) != static_cast<std::uint16_t>(Op::Filler)) {
    const std::uint8_t* record = recordAt(heldColor_);
    if (get<std::uint16_t>(record + 2) == roundUp4(n) + 4 && std::memcmp(record + 4, color.data(), n) == 0)
      return recorded();
  }
  std::uint8_t* payload = append(static_cast<std::uint16_t>(Op::SetColor), n);
  if (payload == nullptr) return DLResult::OutOfMemory;
  std::memcpy(payload, color.data(), n);
  pendingColor_ = heldColor_ = last_;
  return recorded();
}

DLResult DLBuild::DLSetColor2(DLColorValue color) {
  const std::uint32_t n = bytesPerColor_;
  if (color.size() < n) return DLResult::BadArgument;
  std::uint8_t* payload = append(static_cast<std::uint16_t>(Op::SetColor2), n);
  if (payload == nullptr) return DLResult::OutOfMemory;
  std::memcpy(payload, color.data(), n);
  return recorded();
}

DLResult DLBuild::DLSetColorRamp(const DLColorRamp& ramp) {
  const std::uint32_t n = std::min<std::uint32_t>(bytesPerColor_, DLColorRamp::kMaxBytes);
  // The payload is x0 and y0, then all of dx, all of dy and the base bytes. For 4 colour bytes
  // that is 44 bytes, with dx at 8, dy at 24 and the base at 40.
  std::uint8_t* payload = append(static_cast<std::uint16_t>(Op::SetColorRamp), 9 * n + 8);
  if (payload == nullptr) return DLResult::OutOfMemory;
  // Suppose a rectangle's colour was released for overwriting and a ramp comes instead. A later
  // plain colour must not go into the record ahead of the ramp, so it finds none pending and is
  // appended.
  pendingColor_ = kNowhere;
  put(payload, ramp.x0);
  put(payload + 4, ramp.y0);
  for (std::uint32_t c = 0; c < n; ++c) {
    put(payload + 8 + 4 * c, ramp.dx[c]);
    put(payload + 8 + 4 * n + 4 * c, ramp.dy[c]);
    payload[8 + 8 * n + c] = ramp.base[c];
  }
  return recorded();
}

DLResult DLBuild::DLSetPattern(std::shared_ptr<DLPatternCell> pattern) {
  const bool present = pattern != nullptr;
  if (appendWithObject(static_cast<std::uint16_t>(Op::SetPattern), std::move(pattern), present, kSlotBytes) == nullptr)
    return DLResult::OutOfMemory;
  pendingColor_ = kNowhere;
  return recorded();
}

DLResult DLBuild::DLSetPatternOrigin(std::int32_t x, std::int32_t y) {
  std::uint8_t* payload = append(static_cast<std::uint16_t>(Op::SetPatternOrigin), 8);
  if (payload == nullptr) return DLResult::OutOfMemory;
  put(payload, x);
  put(payload + 4, y);
  return recorded();
}

DLResult DLBuild::DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) {
  const auto count = static_cast<std::uint32_t>(screens.size());
  if (count > kMaxScreens) return DLResult::BadArgument;
  Objects<DLScreen>& objects = objectsOf<DLScreen>();
  const std::size_t first = objects.size();
  // Null screens take a place in the list too, which keeps each index at first + i. With 5 objects
  // there already, a screen, a null and another screen give the slots 5, kNoObject and 7.
  const bool kept = catchOutOfMemory(false, [&] {
    objects.insert(objects.end(), screens.begin(), screens.end());
    return true;
  });
  std::uint8_t* payload = kept ? append(static_cast<std::uint16_t>(Op::SetScreens), 8 + count * kSlotBytes) : nullptr;
  if (payload == nullptr) {
    // The minimum makes sure that this only ever shrinks the list, as growing it could fail again.
    objects.resize(std::min(objects.size(), first));
    return DLResult::OutOfMemory;
  }
  put(payload, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto index = static_cast<std::uint32_t>(first + i);
    put<std::uint32_t>(payload + 8 + i * kSlotBytes, screens[i] != nullptr ? index : kNoObject);
  }
  return recorded();
}

DLResult DLBuild::DLPushClip(std::shared_ptr<DLClip> clip) {
  if (clip == nullptr) return DLResult::BadArgument;
  RETURN_IF_FAILED(clips_.push(clip));
  if (appendWithObject(static_cast<std::uint16_t>(Op::PushClip), clip, true, kSlotBytes) == nullptr) {
    (void)clips_.pop();  // the stack took the clip before the record was refused
    return DLResult::OutOfMemory;
  }
  // A clip may use mask bits that belong to another clip; the cost is then counted on the owner's
  // holders.
  DLClip& owner = clip->maskOwner != nullptr ? *clip->maskOwner : *clip;
  countShared(owner.holders, sizeof(DLClip) + owner.bits.size());
  return recorded();
}

DLResult DLBuild::DLPopClip() {
  if (clips_.empty()) return DLResult::ClipEmpty;
  // The record goes first, the reverse of DLPushClip: if it is refused, the stack still holds the
  // clip and the two stay in step.
  std::uint8_t* payload = append(static_cast<std::uint16_t>(Op::PopClip), 0);
  if (payload == nullptr) return DLResult::OutOfMemory;
  (void)clips_.pop();
  return recorded();
}

DLResult DLBuild::DLSetRop(std::uint8_t rop) {
  std::uint8_t* payload = append(static_cast<std::uint16_t>(Op::SetRop), 1);
  if (payload == nullptr) return DLResult::OutOfMemory;
  payload[0] = rop;
  return recorded();
}

DLResult DLBuild::DLSetMode(std::uint32_t mode) {
  std::uint8_t* payload = append(static_cast<std::uint16_t>(Op::SetMode), 4);
  if (payload == nullptr) return DLResult::OutOfMemory;
  put(payload, mode);
  return recorded();
}

DLResult DLBuild::DLSetParams(const Params& params) {
  std::uint8_t* payload = append(static_cast<std::uint16_t>(Op::SetParams), 12);
  if (payload == nullptr) return DLResult::OutOfMemory;
  for (std::size_t i = 0; i < params.size(); ++i) put(payload + 4 * i, params[i]);
  return recorded();
}

DLResult DLBuild::DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) {
  if (mask == nullptr) return DLResult::BadArgument;
  const std::int32_t width = mask->width;
  const std::int32_t height = mask->height;
  std::uint8_t* payload = appendWithObject(static_cast<std::uint16_t>(Op::MaskFill), mask, true, 16, 0, true);
  if (payload == nullptr) return DLResult::OutOfMemory;
  countShared(mask->holders, mask->memoryCost());
  put(payload + 8, x);
  put(payload + 12, y);
  // An empty mask is recorded but leaves the group boxes alone, as its last column would lie
  // before its first. A width of 10 at column 5 reaches to 14.
  if (width > 0 && height > 0)
    growGroups(x, y, saturate<std::int32_t>(std::int64_t{x} + width - 1),
               saturate<std::int32_t>(std::int64_t{y} + height - 1));
  return recorded();
}

DLResult DLBuild::DLDrawRaster(std::shared_ptr<IMGRaster> raster) {
  if (raster == nullptr) return DLResult::BadArgument;
  // The band and the cost are read before the raster is moved into the object list, where `raster`
  // no longer gives access to it.
  const DLBandDesc band = raster->band;
  const std::uint64_t cost = raster->memoryCost();
  if (appendWithObject(static_cast<std::uint16_t>(Op::DrawRaster), std::move(raster), true, kSlotBytes) == nullptr)
    return DLResult::OutOfMemory;
  addMemory(cost);
  ++rasterCount_;
  bool fetched = false;
  for (const DLPlaneDesc& plane : band.activePlanes()) {
    // Once one plane has a fetch, the planes after it count as fetched too: of three planes with a
    // fetch on the second, the first is resident and the other two are fetched.
    fetched = fetched || plane.fetch != nullptr;
    (fetched ? fetchedPlaneBytes_ : residentPlaneBytes_) += plane.size;
  }
  if (band.width > 0 && band.height > 0)
    growGroups(band.x, band.y, saturate<std::int32_t>(std::int64_t{band.x} + band.width - 1),
               saturate<std::int32_t>(std::int64_t{band.y} + band.height - 1));
  return recorded();
}

DLResult DLBuild::DLFillRect(DLRect rect) {
  std::uint8_t* payload = appendDrawing(static_cast<std::uint16_t>(Op::FillRect), 16);
  if (payload == nullptr) return DLResult::OutOfMemory;
  put(payload, rect.x0);
  put(payload + 4, rect.y0);
  put(payload + 8, rect.x1);
  put(payload + 12, rect.y1);
  growGroups(rect.x0, rect.y0, rect.x1, rect.y1);
  return recorded();
}

DLResult DLBuild::DLFillSpan(DLSpan span) {
  std::uint8_t* payload = appendDrawing(static_cast<std::uint16_t>(Op::FillSpan), 12);
  if (payload == nullptr) return DLResult::OutOfMemory;
  put(payload, span.y);
  put(payload + 4, span.x0);
  put(payload + 8, span.x1);
  growGroups(span.x0, span.y, span.x1, span.y);
  return recorded();
}

DLResult DLBuild::appendTrapezoid(const DLTrapezoid& trapezoid) {
  const bool left = trapezoid.left.present();
  const bool right = trapezoid.right.present();
  const std::uint32_t streamBytes = streamRecordBytes(trapezoid.y, trapezoid.rows);
  const std::uint32_t payloadBytes = kTrapezoidBytes + streamBytes * ((left ? 1 : 0) + (right ? 1 : 0));
  // The payload carries no flag for its streams, so the opcode has to tell the reader: 14 for
  // none, 15 for left, 16 for right and 17 for both.
  const auto opcode =
      static_cast<std::uint16_t>(static_cast<std::uint16_t>(Op::Trapezoid) + (left ? 1 : 0) + (right ? 2 : 0));
  std::uint8_t* payload = appendDrawing(opcode, payloadBytes);
  if (payload == nullptr) return DLResult::OutOfMemory;
  put(payload, trapezoid.y);
  put(payload + 4, trapezoid.xl);
  put(payload + 8, trapezoid.xr);
  put(payload + 12, trapezoid.rows);
  put(payload + 16, trapezoid.dxl);
  put(payload + 20, trapezoid.dxr);
  std::uint8_t* stream = payload + kTrapezoidBytes;
  if (left) {
    trapezoid.left.writeStream({stream, streamBytes}, trapezoid.y);
    stream += streamBytes;
  }
  if (right) trapezoid.right.writeStream({stream, streamBytes}, trapezoid.y);

  if (openGroups_.empty()) return DLResult::Ok;  // no group box to grow
  // Each edge moves one way, so its extreme lies on the first or the last row.
  const std::int64_t leftBound = trapezoid.dxl < 0 ? trapezoid.lastLeft() : trapezoid.xl;
  // A left edge that runs from 50 to 30 and a right edge that runs from 80 to 60 give a box from
  // 30 to 80, the widest reach on each side.
  const std::int64_t rightBound = trapezoid.dxr < 0 ? std::int64_t{trapezoid.xr} : trapezoid.lastRight();
  growGroups(saturate<std::int32_t>(leftBound), trapezoid.y, saturate<std::int32_t>(rightBound),
             saturate<std::int32_t>(std::int64_t{trapezoid.y} + trapezoid.rows - 1));
  return DLResult::Ok;
}

DLResult DLBuild::DLFillTrapezoid(const DLTrapezoid& trapezoid) {
  if (trapezoid.rows < 1) return DLResult::BadArgument;
  if (trapezoid.rows <= kTrapezoidChunkRows) {
    RETURN_IF_FAILED(appendTrapezoid(trapezoid));
    return recorded();
  }
  // A record holds at most a few thousand rows of streams; a taller trapezoid goes in pieces.
  for (std::int32_t from = 0; from < trapezoid.rows; from += kTrapezoidChunkRows) {
    // 5000 rows go in as pieces of 2048, 2048 and 904. If one fails, the pieces before it stay in
    // the list.
    const std::int32_t rows = std::min(kTrapezoidChunkRows, trapezoid.rows - from);
    RETURN_IF_FAILED(appendTrapezoid(trapezoid.slice(from, rows)));
  }
  return recorded();
}

DLResult DLBuild::recordObjectClass(std::uint32_t objectClass, std::uint8_t flag) {
  std::uint8_t* payload = append(static_cast<std::uint16_t>(Op::SetObjectClass), 5);
  if (payload == nullptr) return DLResult::OutOfMemory;
  put(payload, objectClass);
  payload[4] = flag;
  // The cache changes only after the record is in, so it keeps matching what the list has set.
  cachedClass_ = objectClass;
  cachedClassFlag_ = flag;
  return recorded();
}

DLResult DLBuild::DLFillBand() {
  if (appendDrawing(static_cast<std::uint16_t>(Op::FillBand), 0) == nullptr) return DLResult::OutOfMemory;
  // The band's whole width, whatever it is.
  growGroups(std::numeric_limits<std::int32_t>::min(), firstRow_, std::numeric_limits<std::int32_t>::max(), lastRow_);
  return recorded();
}

DLResult DLBuild::DLQuery(DLQueryKey key, DLQueryData data) { return DLQueryFormat(format(), key, data); }

std::uint64_t DLBuild::DLQueryMemory(DLMemoryKey key) {
  switch (key) {
    case DLMemoryKey::BlockBytes: return blockBytes_;
    case DLMemoryKey::ResidentPlaneBytes: return residentPlaneBytes_;
    case DLMemoryKey::FetchedPlaneBytes: return fetchedPlaneBytes_;
    case DLMemoryKey::MemoryUsed: return memoryUsed_;
    case DLMemoryKey::RasterCount: return rasterCount_;
    default: return 0;
  }
}

DLResult DLBuild::DLSetColorSpace(std::shared_ptr<DLColorSpace> space) {
  // Worked out before the space is moved away. A null space keeps the size in force, and the new
  // size counts only once the record has been written, since the colours after it are measured by
  // it.
  const std::uint32_t bytes = space != nullptr ? bytesPerColorOf(*space) : bytesPerColor_;
  const bool present = space != nullptr;
  if (appendWithObject(static_cast<std::uint16_t>(Op::SetColorSpace), std::move(space), present, kSlotBytes) == nullptr)
    return DLResult::OutOfMemory;
  bytesPerColor_ = bytes;
  return recorded(false);
}

DLResult DLBuild::DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) {
  const bool present = converter != nullptr;
  if (appendWithObject(static_cast<std::uint16_t>(Op::SetColorConverter), std::move(converter), present, kSlotBytes) ==
      nullptr)
    return DLResult::OutOfMemory;
  return recorded(false);
}

DLResult DLBuild::DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t flag) {
  // The count has to be read before the masks are moved into the object list.
  const auto count = static_cast<std::uint32_t>(masks != nullptr ? masks->masks.size() : 0);
  const bool present = masks != nullptr;
  std::uint8_t* payload = appendWithObject(static_cast<std::uint16_t>(Op::SetSoftMask), std::move(masks), present, 16);
  if (payload == nullptr) return DLResult::OutOfMemory;
  put(payload + 8, count);
  payload[12] = flag;
  return recorded(false);
}

DLResult DLBuild::DLSetAlpha(std::uint8_t alpha) {
  std::uint8_t* payload = append(static_cast<std::uint16_t>(Op::SetAlpha), 1);
  if (payload == nullptr) return DLResult::OutOfMemory;
  payload[0] = alpha;
  return recorded(false);
}

DLResult DLBuild::DLSetKnockout(std::uint32_t knockout) {
  std::uint8_t* payload = append(static_cast<std::uint16_t>(Op::SetKnockout), 4);
  if (payload == nullptr) return DLResult::OutOfMemory;
  put(payload, knockout);
  return recorded(false);
}

DLResult DLBuild::DLSetBlendMode(std::uint8_t mode) {
  std::uint8_t* payload = append(static_cast<std::uint16_t>(Op::SetBlendMode), 1);
  if (payload == nullptr) return DLResult::OutOfMemory;
  payload[0] = mode;
  return recorded(false);
}

std::shared_ptr<DLRenderDevice> DLBuild::DLBeginGroup(const DLGroupInfo& info) {
  if (!catchOutOfMemory(false, [&] {
        // Room for the group is made before its record is written, so that the push at the end
        // cannot fail and leave a begin record that no open group stands for.
        openGroups_.reserve(openGroups_.size() + 1);
        return true;
      }))
    return nullptr;
  std::uint8_t* payload = appendWithObject(static_cast<std::uint16_t>(Op::BeginGroup), info.space,
                                           info.space != nullptr, kGroupBytes, kGroupSpace);
  if (payload == nullptr) return nullptr;
  {
    // The box starts out empty and is grown in place by growOpenGroups; if it is still empty at
    // the end, the group drew nothing.
    const DLBox empty;
    put(payload + kGroupBox, empty.x0);
    put(payload + kGroupBox + 4, empty.y0);
    put(payload + kGroupBox + 8, empty.x1);
    put(payload + kGroupBox + 12, empty.y1);
    payload[kGroupIsolated] = info.isolated != 0 ? 1 : 0;
    payload[kGroupKnockout] = info.knockout != 0 ? 1 : 0;
  }
  // last_ is the begin record just appended. The settings are saved with it because DLEndGroup has
  // to go back to them if the group turns out empty.
  openGroups_.push_back({last_, rop(), fillMode(), params(), cachedClass_, cachedClassFlag_});
  return self();
}

std::shared_ptr<DLRenderDevice> DLBuild::DLEndGroup() {
  // The end is recorded before the group is taken off, so a failure leaves the group open.
  if (append(static_cast<std::uint16_t>(Op::EndGroup), 0) == nullptr) return nullptr;
  if (openGroups_.empty()) return self();
  const OpenGroup group = openGroups_.back();
  openGroups_.pop_back();
  const std::uint8_t* const box = recordAt(group.record) + 4 + kGroupBox;
  endedGroupBox_ = {get<std::int32_t>(box), get<std::int32_t>(box + 4), get<std::int32_t>(box + 8),
                    get<std::int32_t>(box + 12)};
  if (endedGroupBox_.empty()) {
    // A group that draws nothing is not replayed, so the settings it made never reach the target:
    // the next setting is compared with what the target holds.
    restoreCachedFields(group.rop, group.mode, group.params);
    cachedClass_ = group.objectClass;
    cachedClassFlag_ = group.objectClassFlag;
  }
  return self();
}

// Only the opcode changes: the length stays, so that a reader can step over the record. last_ may
// still point here, which is how DLSetColor sees that a shape was just deleted.
void DLBuild::deleteRecord(Position position) {
  put<std::uint16_t>(recordAt(position), static_cast<std::uint16_t>(Op::Filler));
  if (pendingColor_ == position) pendingColor_ = kNowhere;
}

// Looks for a band-high rectangle that the new one would paint over entirely. Only the last record
// is considered, so no other setting was recorded between the two. The new rectangle is not
// appended here; the answer tells what became of the old one.
DLResult DLBuild::DLBuildReplaceRect(DLRect rect, bool colorPending) {
  if (last_ == kNowhere) return DLResult::NotReplaced;
  std::uint8_t* record = recordAt(last_);
  if (get<std::uint16_t>(record) != static_cast<std::uint16_t>(Op::FillRect)) return DLResult::NotReplaced;
  const std::uint8_t* payload = record + 4;
  const DLRect old{get<std::int32_t>(payload), get<std::int32_t>(payload + 4), get<std::int32_t>(payload + 8),
                   get<std::int32_t>(payload + 12)};
  // Both must have the same columns and cover every row of the band, though they may reach past
  // it: in a band from 100 to 149, rows 90 to 160 and rows 100 to 149 match.
  if (old.x0 != rect.x0 || old.x1 != rect.x1 || rect.y0 > firstRow_ || rect.y1 < lastRow_ || old.y0 > firstRow_ ||
      old.y1 < lastRow_)
    return DLResult::NotReplaced;
  // With no new colour waiting, the rectangle already recorded gives the same picture.
  if (!colorPending) return DLResult::Identical;
  // The colour record stands right before the rectangle and serves nothing else, so the rectangle
  // can stay and the next DLSetColor changes its colour in place.
  if (previous_ != kNowhere && previous_ == pendingColor_) {
    overwriteColor_ = true;
    return DLResult::ColorOverwrite;
  }
  deleteRecord(last_);
  return DLResult::ReplacedPrevious;
}

// Does the same for two shapes that share a standing edge and differ in the slanting one. The old
// shape is deleted or trimmed, and the new one is not appended here.
DLResult DLBuild::DLBuildReplaceTrapezoid(const DLTrapezoid& trapezoid) {
  const bool left = trapezoid.left.present();
  const bool right = trapezoid.right.present();
  if (left == right) return DLResult::NotReplaced;  // one edge must slant and the other stand
  if (last_ == kNowhere) return DLResult::NotReplaced;
  std::uint8_t* record = recordAt(last_);
  const auto opcode = static_cast<std::uint16_t>(static_cast<std::uint16_t>(Op::Trapezoid) + (left ? 1 : 2));
  if (get<std::uint16_t>(record) != opcode) return DLResult::NotReplaced;
  std::uint8_t* payload = record + 4;
  const DLTrapezoid old = readTrapezoid(payload, left, !left);
  // Both must fill exactly the band's rows, stricter than for rectangles, because the walk below
  // compares the two row by row and needs them to start and end together.
  if (trapezoid.y != firstRow_ || std::int64_t{trapezoid.y} + trapezoid.rows - 1 != lastRow_ || old.y != firstRow_ ||
      std::int64_t{old.y} + old.rows - 1 != lastRow_ || old.rows != trapezoid.rows)
    return DLResult::NotReplaced;
  // The standing edge must be vertical in both and in the same column.
  if (left ? trapezoid.xr != old.xr || trapezoid.dxr != 0 || old.dxr != 0
           : trapezoid.xl != old.xl || trapezoid.dxl != 0 || old.dxl != 0)
    return DLResult::NotReplaced;

  // Only the slanting edge differs. The old trapezoid goes when the new one covers every row of it;
  // otherwise it is trimmed to what the new one leaves, which is drawn first and then painted over
  // where the two meet.
  bool covered = true;
  std::int64_t reach = left ? trapezoid.xl : trapezoid.xr;  // how far the new edge reaches into the old
  // `covered` holds while the new edge lies on or outside the old one in each row. `reach` ends up
  // as the innermost column that the new edge touches: the largest for a left edge, the smallest
  // for a right one.
  for (DLTrapezoidRows now(trapezoid), before(old); !now.done(); now.next(), before.next()) {
    if (left) {
      covered = covered && now.left() <= before.left();
      reach = std::max(reach, now.left());
    } else {
      covered = covered && now.right() >= before.right();
      reach = std::min(reach, now.right());
    }
  }
  if (covered) {
    deleteRecord(last_);
    return DLResult::ReplacedPrevious;
  }
  // Where the new edge comes as far in as the old standing edge, trimming would take nothing off,
  // so the old shape stays whole.
  if (left ? reach >= old.xr : reach <= old.xl) return DLResult::NotReplaced;
  // Only the standing edge is moved. With it at 100, an old left edge from 50 to 55 and a new one
  // from 40 to 60, the last row is not covered and the reach is 60: the old shape now ends at 60,
  // and the new one paints from its own edge to 100.
  put(payload + (left ? 8 : 4), static_cast<std::int32_t>(reach));
  return DLResult::ReplacedPrevious;
}

}  // namespace xpsrender
