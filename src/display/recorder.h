// The recorder: a device that keeps what it is sent as a display list, to be replayed later into
// any other device. Records are a compact byte stream in fixed-size blocks; the objects they refer
// to (clips, masks, rasters, patterns, screens, colour spaces, converters, soft masks) are held
// beside it and shared with the device that a replay calls.
//
// The recorder accounts for the memory its list holds, block by block and raster by raster, and
// each mask and clip once however many records draw or borrow it, and answers OverLimit once that
// passes its limit: that is how the page decides to render a band early. It can also merge a
// band-covering rectangle or trapezoid with the one just before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <tuple>
#include <vector>

#include "base/buffer.h"
#include "display/device.h"

namespace xpsrender {

// Sees the status of every record of a replay and decides whether it goes on: it is called with
// `start` before the first record, and after each with the target's answer (Ok for records that
// call nothing, Malformed for a malformed record, OutOfMemory when a group could not be opened or
// closed). It stores the replay's result in `result`.
using DLReplayCallback = bool (*)(DLResult& result, DLResult status, bool start);

// Goes on while every status is Ok.
bool DLReplayCheck(DLResult& result, DLResult status, bool start);
// The same, but lets a target refuse a clip with ClipEmpty.
bool DLReplayCheckClip(DLResult& result, DLResult status, bool start);

class DLBuild final : public DLRenderDevice {
 public:
  static constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;
  static constexpr std::size_t kBlockBytes = 624;        // the record bytes of a block
  static constexpr std::uint32_t kMaxRecordBytes = 612;  // no record is longer

  // A recorder of the rows firstRow to firstRow + rowCount - 1. Null without memory.
  static std::shared_ptr<DLBuild> DLBuildCreate(pmContext& memory, RasterFormatCode format, std::uint32_t limit,
                                                std::int32_t firstRow, std::int32_t rowCount);

  DLBuild(pmContext& memory, RasterFormatCode format, std::uint32_t limit, std::int32_t firstRow,
          std::int32_t rowCount);
  ~DLBuild() override;

  // Reads the list from its first record and calls `target`'s operation for each. With `consume`
  // the list is handed over as it is read and the recorder keeps no blocks afterwards. The result
  // is what the callback stored last; BadArgument without a callback, OutOfMemory when the list
  // has been consumed. Groups left open are closed on the target, and the target that is current
  // when the list ends is the one that was given.
  DLResult DLBuildReplay(DLRenderDevice* target, bool consume, DLReplayCallback callback);

  // Called before a band-covering object whose paint does not depend on the destination is
  // recorded: NotReplaced, ReplacedPrevious, ColorOverwrite or Identical.
  DLResult DLBuildReplaceRect(DLRect rect, bool colorPending);
  DLResult DLBuildReplaceTrapezoid(const DLTrapezoid& trapezoid);

  bool DLBuildIsBusy() const { return busy_; }
  std::uint32_t recordCount() const { return recordCount_; }
  std::uint32_t bytesPerColor() const { return bytesPerColor_; }
  std::int32_t firstRow() const { return firstRow_; }
  std::int32_t lastRow() const { return lastRow_; }
  bool hasBlocks() const { return !blocks_.empty(); }

  DLResult DLFinish() override;
  DLResult DLSetColor(DLColorValue color) override;
  DLResult DLSetColorRamp(const DLColorRamp& ramp) override;
  DLResult DLSetPattern(std::shared_ptr<DLPatternCell> pattern) override;
  DLResult DLSetPatternOrigin(std::int32_t x, std::int32_t y) override;
  DLResult DLSetColor2(DLColorValue color) override;
  DLResult DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) override;
  DLResult DLPushClip(std::shared_ptr<DLClip> clip) override;
  DLResult DLPopClip() override;
  DLResult DLSetRop(std::uint8_t rop) override;
  DLResult DLSetMode(std::uint32_t mode) override;
  DLResult DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) override;
  DLResult DLFillRect(DLRect rect) override;
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override;
  DLResult DLFillSpan(DLSpan span) override;
  DLResult DLDrawRaster(std::shared_ptr<IMGRaster> raster) override;
  // Asked for before every object that a page sends: the class in force again records nothing.
  DLResult DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) override {
    if (objectClass == cachedClass_ && flag == cachedClassFlag_) return DLResult::Ok;
    return recordObjectClass(objectClass, flag);
  }
  DLResult DLReclaim(std::uint32_t, std::uint16_t) override { return DLResult::NothingDone; }
  DLResult DLFillBand() override;
  DLResult DLGetBand(DLBandDesc&) override { return DLResult::MustReplay; }
  std::uint32_t DLBandChecksum() override { return 0; }
  DLResult DLQuery(DLQueryKey key, DLQueryData data) override;
  std::uint64_t DLQueryMemory(DLMemoryKey key) override;
  DLResult DLSetColorSpace(std::shared_ptr<DLColorSpace> space) override;
  DLResult DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) override;
  DLResult DLSetAlpha(std::uint8_t alpha) override;
  DLResult DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t flag) override;
  DLResult DLSetKnockout(std::uint32_t knockout) override;
  DLResult DLSetBlendMode(std::uint8_t mode) override;
  std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo& info) override;
  std::shared_ptr<DLRenderDevice> DLEndGroup() override;
  // The box of what the group that ended last drew, inclusive; empty when it drew nothing.
  const DLBox& endedGroupBox() const { return endedGroupBox_; }
  DLResult DLReserved() override { return DLResult::NotSupported; }
  DLResult DLSetParams(const Params& params) override;

 private:
  class Replay;
  // The objects beside the list, one list a kind: a record's opcode says which list its slot
  // indexes. A glyph files one mask a record, so filing is a push of one pointer.
  template <typename T>
  using Objects = std::pmr::vector<std::shared_ptr<T>>;
  static constexpr std::size_t kFirstObjects = 16;
  using ObjectLists =
      std::tuple<Objects<DLClip>, Objects<DLMask>, Objects<IMGRaster>, Objects<DLPatternCell>, Objects<DLScreen>,
                 Objects<DLColorSpace>, Objects<DLColorConverter>, Objects<const DLSoftMaskArray>>;
  template <typename T>
  Objects<T>& objectsOf() {
    return std::get<Objects<T>>(objects_);
  }
  // Where a record lies: its block and its offset in the block.
  struct Position {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
    friend bool operator==(const Position&, const Position&) = default;
  };
  static constexpr Position kNowhere{0xFFFFFFFF, 0};

  std::uint8_t* appendRecord(std::uint16_t opcode, std::uint32_t payloadBytes);
  // A record that may change what a colour set again after it paints: every record but those of
  // appendDrawing, which draw in the colour in force and change nothing else.
  std::uint8_t* append(std::uint16_t opcode, std::uint32_t payloadBytes) {
    heldColor_ = kNowhere;
    return appendRecord(opcode, payloadBytes);
  }
  std::uint8_t* appendDrawing(std::uint16_t opcode, std::uint32_t payloadBytes) {
    return appendRecord(opcode, payloadBytes);
  }
  std::uint8_t* recordAt(Position position) { return blocks_[position.block].data() + position.offset; }
  bool newBlock();
  DLResult recorded(bool memoryTest = true) const;
  // Files an object beside the list; its index, or none without memory.
  template <typename T>
  bool keep(std::shared_ptr<T>&& object, std::uint32_t& index);
  // Appends a record that names an object (when `present`) in the slot at `slotOffset`, a drawing
  // record when `drawing` says so.
  template <typename T>
  std::uint8_t* appendWithObject(std::uint16_t opcode, std::shared_ptr<T> object, bool present,
                                 std::uint32_t payloadBytes, std::uint32_t slotOffset = 0, bool drawing = false);
  // Grows the box of every open group to hold the given one; most records are drawn outside any.
  void growGroups(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    if (!openGroups_.empty()) growOpenGroups(x0, y0, x1, y1);
  }
  void growOpenGroups(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
  DLResult appendTrapezoid(const DLTrapezoid& trapezoid);
  DLResult recordObjectClass(std::uint32_t objectClass, std::uint8_t flag);
  void deleteRecord(Position position);
  void addMemory(std::uint64_t bytes);
  // Counts the bytes of an object that the list now holds, unless it holds it already: a glyph's
  // mask is shared by every record that draws the glyph and by the cache it came from, a clip's
  // mask by the clips of every band that borrow it, and the list keeps them alive.
  void countShared(DLHolders& holders, std::size_t bytes) {
    if (holders.take(recording_)) addMemory(bytes);
  }
  // A number no other recording, nor this one before it last began, has had.
  static std::uint64_t newRecording();

  std::pmr::vector<pmBuffer<std::uint8_t>> blocks_;
  ObjectLists objects_;
  std::uint64_t recording_ = newRecording();  // what the shared objects it has counted are marked with
  // An open group's record, and the settings in force when it was opened.
  struct OpenGroup {
    Position record;
    std::uint8_t rop;
    std::uint32_t mode;
    Params params;
    std::uint8_t objectClass;
    std::uint8_t objectClassFlag;
  };
  std::pmr::vector<OpenGroup> openGroups_;  // innermost last
  DLBox endedGroupBox_;
  Position write_{};
  Position last_ = kNowhere;
  Position previous_ = kNowhere;
  Position pendingColor_ = kNowhere;
  bool overwriteColor_ = false;
  // The colour record that a replay's target holds at the end of the list: only drawing records,
  // which leave the colour as they find it, follow it. The same colour again records nothing.
  Position heldColor_ = kNowhere;
  std::uint32_t recordCount_ = 0;
  std::int32_t firstRow_;
  std::int32_t lastRow_;
  std::uint32_t freeBytes_ = 0;
  std::uint32_t memoryUsed_ = 0;
  std::uint32_t blockBytes_ = 0;
  std::uint32_t residentPlaneBytes_ = 0;
  std::uint32_t fetchedPlaneBytes_ = 0;
  std::uint32_t rasterCount_ = 0;
  std::uint32_t bytesPerColor_;
  std::uint32_t initialBytesPerColor_;  // what a replay reads colours with until a colour-space record
  std::uint32_t limit_;
  std::uint8_t cachedClass_ = 0xFF;
  std::uint8_t cachedClassFlag_ = 0xFF;
  bool busy_ = false;
  bool endOfPage_ = false;
  bool groupReplayed_ = false;
};

}  // namespace xpsrender
